#include "support/fake_provider.h"

namespace uhf::test {
namespace {

// Tells the provider when the library closes (destroys) a bridge it handed out.
class TrackedBridge : public ScriptedBridge {
 public:
  explicit TrackedBridge(FakeProvider::Device& device) : device_(device) {}
  ~TrackedBridge() override {
    ++device_.closes;
    device_.open = nullptr;
  }

 private:
  FakeProvider::Device& device_;
};

}  // namespace

size_t FakeProvider::add(std::string serial, bool openable, bool serialReadable) {
  devices_.push_back(Device{std::move(serial), serialReadable, openable});
  return devices_.size() - 1;
}

bool FakeProvider::enumerate(std::vector<DeviceEntry>& out) {
  if (failEnumeration) return false;
  for (size_t i = 0; i < devices_.size(); ++i) {
    out.push_back(
        DeviceEntry{this, devices_[i].serial, devices_[i].serialReadable, std::to_string(i)});
  }
  return true;
}

std::unique_ptr<Bridge> FakeProvider::open(const DeviceEntry& entry) {
  Device& device = devices_.at(std::stoul(entry.path));
  if (!device.openable || device.open != nullptr) return nullptr;
  auto bridge = std::make_unique<TrackedBridge>(device);
  ++device.opens;
  device.open = bridge.get();
  if (onOpen) onOpen(*bridge);
  return bridge;
}

}  // namespace uhf::test
