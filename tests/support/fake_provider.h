// A BridgeProvider for tests: a list of devices by serial string, each opening a
// ScriptedBridge that the test can script and inspect while the library holds it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/bridge_registry.h"
#include "support/scripted_bridge.h"

namespace uhf::test {

class FakeProvider : public BridgeProvider {
 public:
  struct Device {
    std::string serial;
    bool serialReadable = true;
    bool openable = true;            // false: held open elsewhere
    ScriptedBridge* open = nullptr;  // the bridge while the library holds it open
    int opens = 0;
    int closes = 0;
  };

  // Adds a device; returns its index.
  size_t add(std::string serial, bool openable = true, bool serialReadable = true);
  Device& device(size_t index) { return devices_.at(index); }
  // Scripting applied to every bridge this provider opens, before it is handed out.
  std::function<void(ScriptedBridge&)> onOpen;
  bool failEnumeration = false;

  bool enumerate(std::vector<DeviceEntry>& out) override;
  std::unique_ptr<Bridge> open(const DeviceEntry& entry) override;

 private:
  std::vector<Device> devices_;
};

// Installs one FakeProvider as the registry's only provider for a test's lifetime.
struct FakeDevices {
  std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
  ScopedProviders scope{{provider}};
  FakeProvider* operator->() { return provider.get(); }
};

}  // namespace uhf::test
