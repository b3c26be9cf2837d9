// A CP2110 USB HID-to-UART bridge as a Bridge, speaking the chip's HID reports.
//
// Data travel in numbered reports whose id is the count of data bytes (1 to 63). A write goes
// out at once in reports of up to 63 bytes, so a frame costs a report per 63 bytes, not one
// per byte. Reads take input reports into a receive buffer and serve bytes from it; when the
// frame reader has said how many bytes its frame still needs, a read waits for the reports
// that carry them, and never asks for a report more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "bridges/hid_device.h"
#include "link/bridge.h"
#include "link/bridge_registry.h"

namespace uhf {

namespace cp2110 {
inline constexpr uint16_t kVendorId = 0x10C4;
inline constexpr uint16_t kProductId = 0xEA80;

inline constexpr uint8_t kUartEnableReport = 0x41;
inline constexpr uint8_t kPurgeReport = 0x43;
inline constexpr uint8_t kUartConfigReport = 0x50;
inline constexpr uint8_t kPurgeTransmit = 0x01;
inline constexpr uint8_t kPurgeReceive = 0x02;

inline constexpr size_t kReportSize = 64;
inline constexpr size_t kMaxDataPerReport = 63;
inline constexpr uint32_t kMinBaud = 300;
inline constexpr uint32_t kMaxBaud = 1'000'000;
}  // namespace cp2110

class Cp2110Bridge final : public Bridge {
 public:
  // Takes the device and enables its UART; null when the device refuses.
  static std::unique_ptr<Cp2110Bridge> open(std::unique_ptr<HidDevice> device);
  ~Cp2110Bridge() override;

  int setUartConfig(uint32_t baud, int dataBits, int parity, int stopBits, int flow) override;
  int setTimeouts(uint32_t readMs, uint32_t writeMs) override;
  int flushBuffers(bool transmit, bool receive) override;
  int write(const uint8_t* bytes, uint32_t count, uint32_t* written) override;
  int read(uint8_t* bytes, uint32_t count, uint32_t* got) override;

  // Input reports asked of the device so far (one per report taken, and one per wait that
  // ended without a report).
  uint64_t reportReads() const { return reportReads_; }

 private:
  explicit Cp2110Bridge(std::unique_ptr<HidDevice> device) : device_(std::move(device)) {}

  // Waits up to the read time-out for a report, then for the further reports that the frame
  // being read still needs.
  int fill();
  // Takes one input report into the receive buffer; false when none was taken.
  bool take(int timeoutMs, int* result);
  // Drops the input reports already queued on the host.
  int drain();
  // Sets a one-byte feature report.
  int setFeature(uint8_t id, uint8_t value);

  // Room for every report the host queues (hidraw keeps 64 per handle).
  static constexpr size_t kInboxCapacity = 64 * cp2110::kMaxDataPerReport;

  std::unique_ptr<HidDevice> device_;
  bool gone_ = false;
  int deferred_ = kBridgeOk;  // a failure met while draining, reported after the bytes before it
  uint32_t readTimeoutMs_ = 2000;
  uint64_t reportReads_ = 0;
  size_t inboxStart_ = 0;
  size_t inboxEnd_ = 0;
  uint8_t inbox_[kInboxCapacity];
};

// CP2110 devices by serial string, through the current HID backend (see hid_device.h).
class Cp2110Provider final : public BridgeProvider {
 public:
  explicit Cp2110Provider(uint16_t vendorId = cp2110::kVendorId,
                          uint16_t productId = cp2110::kProductId)
      : vendorId_(vendorId), productId_(productId) {}

  bool enumerate(std::vector<DeviceEntry>& out) override;
  std::unique_ptr<Bridge> open(const DeviceEntry& entry) override;

 private:
  uint16_t vendorId_;
  uint16_t productId_;
};

}  // namespace uhf
