// Watches udev for readers being plugged in (libudev monitor on hidraw and tty devices) and
// kicks the worker waiting for that device, so it reconnects at once instead of at its next
// back-off retry. CP2110 readers are matched by their USB serial string; a new serial port
// kicks every reader waiting on a path. The workers' own periodic retries remain the
// fallback when udev is not there (containers, no /run/udev).
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "service/log.h"
#include "service/reader_worker.h"

struct udev;
struct udev_monitor;

namespace uhfd {

// A device udev reports added, as far as matching it to a reader goes.
struct AddedDevice {
  std::string subsystem;  // "hidraw" or "tty"
  std::string serial;     // the USB serial string of the device it sits on; "" when none
};

// Whether a reader waiting to reconnect should try again at once for `device`: a reader with
// a serial string when the device carries the same one; a reader on a serial port path (a
// by-id link among them) whenever a serial port appears.
bool wantsDevice(const ReaderConfig& reader, const AddedDevice& device);

class Hotplug {
 public:
  Hotplug(std::vector<ReaderWorker*> workers, Log& log);
  ~Hotplug();
  // False when no udev monitor could be set up (the retries still run).
  bool start();
  void stop();

 private:
  void run();

  std::vector<ReaderWorker*> workers_;
  Log& log_;
  ::udev* udev_ = nullptr;
  ::udev_monitor* monitor_ = nullptr;
  int wakeFd_ = -1;
  std::thread thread_;
};

}  // namespace uhfd
