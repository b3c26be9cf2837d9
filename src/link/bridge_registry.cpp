#include "link/bridge_registry.h"

namespace uhf {

BridgeRegistry& BridgeRegistry::instance() {
  static BridgeRegistry registry;
  return registry;
}

BridgeRegistry::BridgeRegistry() : providers_(defaultBridgeProviders()) {}

void BridgeRegistry::add(std::shared_ptr<BridgeProvider> provider) {
  std::lock_guard lock(mutex_);
  providers_.push_back(std::move(provider));
}

void BridgeRegistry::remove(const BridgeProvider* provider) {
  std::lock_guard lock(mutex_);
  std::erase_if(providers_, [provider](const auto& p) { return p.get() == provider; });
}

std::vector<std::shared_ptr<BridgeProvider>> BridgeRegistry::replaceAll(
    std::vector<std::shared_ptr<BridgeProvider>> providers) {
  std::lock_guard lock(mutex_);
  providers_.swap(providers);
  return providers;
}

bool BridgeRegistry::snapshot(std::vector<DeviceEntry>& out) {
  std::vector<std::shared_ptr<BridgeProvider>> providers;
  {
    std::lock_guard lock(mutex_);
    providers = providers_;
  }
  out.clear();
  bool any = false;
  for (const auto& provider : providers)
    any = provider->enumerate(out) || any;
  return any;
}

}  // namespace uhf
