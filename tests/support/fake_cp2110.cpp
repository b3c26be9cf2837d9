#include "support/fake_cp2110.h"

#include <algorithm>
#include <cstring>

namespace uhf::test {
namespace {

constexpr size_t kMaxData = 63;

uint32_t baudOf(const Bytes& config) {
  return uint32_t(config[1]) << 24 | uint32_t(config[2]) << 16 | uint32_t(config[3]) << 8 |
         config[4];
}

class Handle final : public HidDevice {
 public:
  explicit Handle(FakeCp2110& chip) : chip_(chip) {}
  ~Handle() override { chip_.closed(); }
  int write(const uint8_t* report, size_t length) override { return chip_.write(report, length); }
  int read(uint8_t* report, size_t capacity, int timeoutMs) override {
    return chip_.read(report, capacity, timeoutMs);
  }
  int sendFeatureReport(const uint8_t* report, size_t length) override {
    return chip_.sendFeatureReport(report, length);
  }
  int getFeatureReport(uint8_t* report, size_t capacity) override {
    return chip_.getFeatureReport(report, capacity);
  }

 private:
  FakeCp2110& chip_;
};

}  // namespace

void FakeCp2110::arrive(const Bytes& bytes) {
  rx_.insert(rx_.end(), bytes.begin(), bytes.end());
}

void FakeCp2110::cutReports(std::vector<size_t> sizes) {
  cuts_.assign(sizes.begin(), sizes.end());
}

void FakeCp2110::queueReport(const Bytes& report) {
  reports_.push_back(report);
}

std::vector<Bytes> FakeCp2110::writes() const {
  std::vector<Bytes> out;
  for (const Event& e : log_) {
    if (e.kind == Kind::Write) out.push_back(e.report);
  }
  return out;
}

std::unique_ptr<HidDevice> FakeCp2110::openHandle() {
  ++opens_;
  return std::make_unique<Handle>(*this);
}

int FakeCp2110::write(const uint8_t* report, size_t length) {
  if (unplugged_ || report == nullptr || length == 0) return -1;
  const Bytes sent(report, report + length);
  log_.push_back({Kind::Write, sent});
  const size_t count = report[0];
  if (count == 0 || count > kMaxData || length < count + 1) return -1;
  // A disabled UART sends nothing.
  if (!enabled_) return int(length);
  const Bytes data(report + 1, report + 1 + count);
  transmitted_.insert(transmitted_.end(), data.begin(), data.end());
  if (onTransmit) onTransmit(data);
  return int(length);
}

int FakeCp2110::read(uint8_t* report, size_t capacity, int timeoutMs) {
  if (unplugged_ || report == nullptr) return -1;
  if (!reports_.empty()) {
    const Bytes next = reports_.front();
    reports_.pop_front();
    const size_t n = std::min(capacity, next.size());
    if (n > 0) std::memcpy(report, next.data(), n);
    return int(n);
  }
  size_t limit = kMaxData;
  if (!cuts_.empty()) limit = std::min(kMaxData, cuts_.front());
  size_t count = 0;
  while (enabled_ && count < limit && count + 1 < capacity) {
    if (!rx_.empty()) {
      report[1 + count++] = rx_.front();
      rx_.pop_front();
    } else if (auto byte = peer ? peer() : std::nullopt) {
      report[1 + count++] = *byte;
    } else {
      break;
    }
  }
  if (count == 0) {
    if (timeoutMs > 0) timeouts_.push_back(timeoutMs);
    return 0;
  }
  if (!cuts_.empty()) cuts_.pop_front();
  report[0] = uint8_t(count);
  return int(count + 1);
}

std::optional<Bytes> FakeCp2110::featureReport(uint8_t id) const {
  switch (id) {
    case 0x41:
      return Bytes{0x41, uint8_t(enabled_ ? 1 : 0)};
    case 0x42:  // UART status: TX count, RX count, error flags, break
      return Bytes{0x42, 0, 0, uint8_t(std::min<size_t>(rx_.size(), 0xFF)), 0, 0, 0};
    case 0x46:  // version: part number 0x0A is a CP2110
      return Bytes{0x46, 0x0A, 0x01};
    case 0x50:
      return config_;
    default:
      return std::nullopt;
  }
}

bool FakeCp2110::setFeature(const Bytes& report) {
  switch (report[0]) {
    case 0x41:
      if (report[1] > 1) return false;
      enabled_ = report[1] == 1;
      return true;
    case 0x43:
      if (report[1] < 1 || report[1] > 3) return false;
      // Transmit bytes leave at once here, so only the receive FIFO holds anything.
      if (report[1] & 0x02) {
        rx_.clear();
        if (onReceivePurge) onReceivePurge();
      }
      return true;
    case 0x50: {
      if (report.size() < 9) return false;
      const uint32_t baud = baudOf(report);
      if (baud < 300 || baud > 1'000'000 || report[5] > 4 || report[6] > 1 || report[7] > 3 ||
          report[8] > 1) {
        return false;
      }
      if (!ignoreConfig) config_.assign(report.begin(), report.begin() + 9);
      return true;
    }
    default:
      // Everything else is either read-only or programs the one-time PROM: stall.
      return false;
  }
}

int FakeCp2110::sendFeatureReport(const uint8_t* report, size_t length) {
  if (unplugged_ || report == nullptr || length < 2) return -1;
  const Bytes sent(report, report + length);
  log_.push_back({Kind::SetFeature, sent});
  if (refusedSets_.count(report[0]) != 0 || !setFeature(sent)) return -1;
  return int(length);
}

int FakeCp2110::getFeatureReport(uint8_t* report, size_t capacity) {
  if (unplugged_ || report == nullptr || capacity == 0) return -1;
  const uint8_t id = report[0];
  std::optional<Bytes> answer = featureReport(id);
  if (refusedGets_.count(id) != 0 || !answer) {
    log_.push_back({Kind::GetFeature, Bytes{id}});
    return -1;
  }
  const size_t n = std::min(capacity, answer->size());
  std::memcpy(report, answer->data(), n);
  log_.push_back({Kind::GetFeature, Bytes(answer->begin(), answer->begin() + n)});
  return int(n);
}

bool FakeHidBackend::enumerate(uint16_t vendorId, uint16_t productId,
                               std::vector<HidDeviceInfo>& out) {
  enumeratedVendor = vendorId;
  enumeratedProduct = productId;
  if (failEnumeration) return false;
  for (const Device& d : devices_)
    out.push_back({d.path, d.serial, d.serialReadable});
  return true;
}

std::unique_ptr<HidDevice> FakeHidBackend::open(std::string_view path) {
  opened.emplace_back(path);
  for (Device& d : devices_) {
    // An open chip is locked, as the real backend locks the device node.
    if (d.path == path) {
      return d.openable && d.chip != nullptr && !d.chip->open() ? d.chip->openHandle() : nullptr;
    }
  }
  return nullptr;
}

}  // namespace uhf::test
