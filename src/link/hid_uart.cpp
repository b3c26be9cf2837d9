#include "link/hid_uart.h"

#include <cstring>
#include <memory>
#include <vector>

#include "link/bridge.h"
#include "link/bridge_registry.h"

namespace uhf {
namespace {

// The enumeration that GetString and Open refer to by index. Per thread, so that two threads
// listing readers at once never see each other's snapshot.
thread_local std::vector<DeviceEntry> tSnapshot;

const DeviceEntry* entryAt(uint32_t index) {
  return index < tSnapshot.size() ? &tSnapshot[index] : nullptr;
}

}  // namespace

int HidUart_GetNumDevices(uint32_t* count, uint16_t /*vid*/, uint16_t /*pid*/) {
  if (count == nullptr) return kBridgeBadArgument;
  // Entries hold their provider by raw pointer; keep the providers alive as long as the
  // snapshot by taking them from the registry each time.
  if (!BridgeRegistry::instance().snapshot(tSnapshot)) {
    tSnapshot.clear();
    return kBridgeIoError;
  }
  *count = uint32_t(tSnapshot.size());
  return kBridgeOk;
}

int HidUart_GetString(uint32_t index, uint16_t /*vid*/, uint16_t /*pid*/, char* text,
                      uint32_t option) {
  const DeviceEntry* entry = entryAt(index);
  if (entry == nullptr || text == nullptr || option != kHidUartSerialString) {
    return kBridgeBadArgument;
  }
  if (!entry->serialReadable) return kBridgeIoError;
  const size_t n = std::min<size_t>(entry->serial.size(), kSerialStringCapacity - 1);
  std::memcpy(text, entry->serial.data(), n);
  text[n] = '\0';
  return kBridgeOk;
}

int HidUart_Open(void** handle, uint32_t index, uint16_t /*vid*/, uint16_t /*pid*/) {
  const DeviceEntry* entry = entryAt(index);
  if (entry == nullptr || handle == nullptr || entry->provider == nullptr) {
    return kBridgeBadArgument;
  }
  std::unique_ptr<Bridge> bridge = entry->provider->open(*entry);
  if (!bridge) return kBridgeIoError;
  *handle = adoptBridge(std::move(bridge));
  return kBridgeOk;
}

int HidUart_Close(void* handle) {
  // A handle that is not open (closed twice, never opened) is left alone.
  closeHandle(handle);
  return kBridgeOk;
}

int HidUart_SetUartConfig(void* handle, uint32_t baud, int dataBits, int parity, int stopBits,
                          int flow) {
  Bridge* bridge = bridgeOf(handle);
  return bridge ? bridge->setUartConfig(baud, dataBits, parity, stopBits, flow)
                : kBridgeBadArgument;
}

int HidUart_SetTimeouts(void* handle, uint32_t readMs, uint32_t writeMs) {
  Bridge* bridge = bridgeOf(handle);
  return bridge ? bridge->setTimeouts(readMs, writeMs) : kBridgeBadArgument;
}

int HidUart_FlushBuffers(void* handle, int transmit, int receive) {
  Bridge* bridge = bridgeOf(handle);
  return bridge ? bridge->flushBuffers(transmit != 0, receive != 0) : kBridgeBadArgument;
}

int HidUart_Write(void* handle, const uint8_t* bytes, uint32_t count, uint32_t* written) {
  Bridge* bridge = bridgeOf(handle);
  if (bridge == nullptr || bytes == nullptr) return kBridgeBadArgument;
  uint32_t done = 0;
  const int result = bridge->write(bytes, count, &done);
  if (written != nullptr) *written = done;
  if (result == kBridgeOk) bridge->notify(UHF_DIRECTION_SENT, bytes, count);
  return result;
}

int HidUart_Read(void* handle, uint8_t* bytes, uint32_t count, uint32_t* got) {
  Bridge* bridge = bridgeOf(handle);
  if (bridge == nullptr || bytes == nullptr) return kBridgeBadArgument;
  uint32_t done = 0;
  int result = bridge->read(bytes, count, &done);
  // Success means the bytes are there: a transport that returns without any is a time-out.
  if (result == kBridgeOk && done == 0 && count > 0) result = kBridgeTimeout;
  if (got != nullptr) *got = done;
  if (result == kBridgeOk) bridge->notify(UHF_DIRECTION_RECEIVED, bytes, done);
  return result;
}

uint32_t HidUart_TickMs(void* handle) {
  Bridge* bridge = bridgeOf(handle);
  return bridge ? bridge->tickMs() : 0;
}

void HidUart_SleepMs(void* handle, uint32_t ms) {
  if (Bridge* bridge = bridgeOf(handle)) bridge->sleepMs(ms);
}

}  // namespace uhf
