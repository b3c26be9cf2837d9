// Where bridges come from: providers that enumerate attached devices by serial string and
// open them. CP2110 devices are listed by the default provider; tests install their own.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/bridge.h"

namespace uhf {

class BridgeProvider;

// One attached device as an enumeration saw it.
struct DeviceEntry {
  BridgeProvider* provider = nullptr;
  std::string serial;          // the USB serial string (what UhfSearchHids lists)
  bool serialReadable = true;  // false: asking for the serial string fails
  std::string path;            // provider-specific address used to open it
};

class BridgeProvider {
 public:
  virtual ~BridgeProvider() = default;
  // Appends the attached devices; false when enumeration itself failed.
  virtual bool enumerate(std::vector<DeviceEntry>& out) = 0;
  // Opens one of the entries this provider listed; null when it cannot be opened.
  virtual std::unique_ptr<Bridge> open(const DeviceEntry& entry) = 0;
};

class BridgeRegistry {
 public:
  static BridgeRegistry& instance();

  void add(std::shared_ptr<BridgeProvider> provider);
  void remove(const BridgeProvider* provider);
  // Replaces every provider (tests); returns the previous set so it can be restored.
  std::vector<std::shared_ptr<BridgeProvider>> replaceAll(
      std::vector<std::shared_ptr<BridgeProvider>> providers);

  // Lists every provider's devices in order; false when no provider could enumerate.
  bool snapshot(std::vector<DeviceEntry>& out);

 private:
  BridgeRegistry();
  std::mutex mutex_;
  std::vector<std::shared_ptr<BridgeProvider>> providers_;
};

// Installs a set of providers for the lifetime of the object and restores the old set after.
class ScopedProviders {
 public:
  explicit ScopedProviders(std::vector<std::shared_ptr<BridgeProvider>> providers)
      : saved_(BridgeRegistry::instance().replaceAll(std::move(providers))) {}
  ~ScopedProviders() { BridgeRegistry::instance().replaceAll(std::move(saved_)); }
  ScopedProviders(const ScopedProviders&) = delete;
  ScopedProviders& operator=(const ScopedProviders&) = delete;

 private:
  std::vector<std::shared_ptr<BridgeProvider>> saved_;
};

// The providers a fresh registry starts with (the CP2110 provider where hidapi is built in).
std::vector<std::shared_ptr<BridgeProvider>> defaultBridgeProviders();

}  // namespace uhf
