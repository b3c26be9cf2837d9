// Watches udev for readers being plugged in (libudev monitor on hidraw and tty devices) and
// kicks the worker waiting for that device, so it reconnects at once instead of at its next
// back-off retry. CP2110 readers are matched by their USB serial string; a new serial port
// kicks every reader waiting on a path. The workers' own periodic retries remain the
// fallback when udev is not there (containers, no /run/udev).
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "service/log.h"
#include "service/reader_worker.h"

struct udev;
struct udev_monitor;

namespace uhfd {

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
