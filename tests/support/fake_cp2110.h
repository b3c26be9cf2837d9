// A test double of the HID layer that behaves like a CP2110: feature reports with the chip's
// layouts, data reports both ways, a UART that is disabled until enabled, purge, read
// time-outs on a virtual clock, and an unplug. What the far side of the UART sends comes
// from queued bytes or from a peer (the virtual reader, say).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridges/hid_device.h"
#include "support/frames.h"

namespace uhf::test {

class FakeCp2110 {
 public:
  enum class Kind { SetFeature, GetFeature, Write };
  struct Event {
    Kind kind;
    Bytes report;  // as sent, or as answered for a get
    bool operator==(const Event&) const = default;
  };

  // --- The UART's far side ---
  // Bytes that arrive at the UART; reported to the host while the UART is enabled.
  void arrive(const Bytes& bytes);
  // Asked for the next byte when no queued byte is left; nullopt when it has none.
  std::function<std::optional<uint8_t>()> peer;
  // Sees every byte the UART sends.
  std::function<void(const Bytes&)> onTransmit;
  // Told when a purge drops the receive FIFO (the peer's unsent bytes go with it).
  std::function<void()> onReceivePurge;

  // --- How input reports are cut ---
  // Data counts of the next input reports (each at most 63); later reports carry up to 63.
  void cutReports(std::vector<size_t> sizes);
  // A raw input report, delivered ahead of anything else.
  void queueReport(const Bytes& report);

  // --- Faults ---
  void refuseSet(uint8_t id) { refusedSets_.insert(id); }
  void refuseGet(uint8_t id) { refusedGets_.insert(id); }
  // The chip takes a UART config set but keeps its old settings.
  bool ignoreConfig = false;
  // From now on every call fails, as hidapi does for an unplugged device.
  void unplug() { unplugged_ = true; }

  // --- What happened ---
  const std::vector<Event>& log() const { return log_; }
  void clearLog() { log_.clear(); }
  // Data reports written (their bytes are in log()).
  std::vector<Bytes> writes() const;
  const Bytes& transmitted() const { return transmitted_; }
  bool uartEnabled() const { return enabled_; }
  const Bytes& config() const { return config_; }
  // The time-out of every read that waited and got nothing, in order.
  const std::vector<int>& timeouts() const { return timeouts_; }
  int opens() const { return opens_; }
  int closes() const { return closes_; }
  bool open() const { return opens_ > closes_; }
  // Bytes that arrived at the UART and have not been reported to the host.
  size_t waiting() const { return rx_.size(); }

  // A handle for the transport, as hid_open_path gives one.
  std::unique_ptr<HidDevice> openHandle();

  // The HidDevice calls, as the handle forwards them.
  int write(const uint8_t* report, size_t length);
  int read(uint8_t* report, size_t capacity, int timeoutMs);
  int sendFeatureReport(const uint8_t* report, size_t length);
  int getFeatureReport(uint8_t* report, size_t capacity);
  void closed() { ++closes_; }

 private:
  // The chip's answer to a get, or nullopt for a report it stalls on.
  std::optional<Bytes> featureReport(uint8_t id) const;
  bool setFeature(const Bytes& report);

  bool unplugged_ = false;
  bool enabled_ = false;
  Bytes config_ = hex("50 00 00 25 80 00 00 03 00");  // after reset: 9600 8N1
  std::deque<uint8_t> rx_;
  std::deque<Bytes> reports_;
  std::deque<size_t> cuts_;
  std::set<uint8_t> refusedSets_;
  std::set<uint8_t> refusedGets_;
  std::vector<Event> log_;
  Bytes transmitted_;
  std::vector<int> timeouts_;
  int opens_ = 0;
  int closes_ = 0;
};

// A HID backend listing fake devices; a device opens when its chip is there, openable and
// not open already (the real backend locks the device node).
class FakeHidBackend : public HidBackend {
 public:
  struct Device {
    std::string path;
    std::string serial;
    bool serialReadable = true;
    bool openable = true;  // false: held by another program, or no permission
    FakeCp2110* chip = nullptr;
  };

  FakeHidBackend() : scope_(*this) {}

  void add(Device device) { devices_.push_back(std::move(device)); }
  Device& device(size_t index) { return devices_.at(index); }
  bool failEnumeration = false;
  // The ids of the last enumeration and the paths opened, in order.
  uint16_t enumeratedVendor = 0;
  uint16_t enumeratedProduct = 0;
  std::vector<std::string> opened;

  bool enumerate(uint16_t vendorId, uint16_t productId, std::vector<HidDeviceInfo>& out) override;
  std::unique_ptr<HidDevice> open(std::string_view path) override;

 private:
  std::vector<Device> devices_;
  ScopedHidBackend scope_;  // in hidapi's place while the fake lives
};

}  // namespace uhf::test
