// The reader's SRs: have the SAM's answer to an APDU kept in SR A or SR B, and read an SR.
#include <cstring>

#include "link/exchange.h"
#include "sam/apdu.h"
#include "uhflink.h"

using namespace uhf;

namespace {

constexpr size_t kSrSize = 80;

// The reader keeps the response data: whatever Le the APDU asks for, only SW1 SW2 come back.
int samToSr(const Command& command, DeviceHandle handle, const unsigned char* apdu, int apduLength,
            unsigned char* sw1, unsigned char* sw2, unsigned char* status, int crcFlag) {
  const ApduShape shape = classifyApdu(apdu, apduLength);
  if (!shape.valid) return refuse(handle);
  return sendApdu(handle, command, apdu, shape, 0, nullptr, sw1, sw2, status, crcFlag);
}

}  // namespace

int UhfGetInfoSAMtoSRA(DeviceHandle handle, const unsigned char* apdu, int apduLength,
                       unsigned char* sw1, unsigned char* sw2, unsigned char* status,
                       int crcFlag) noexcept {
  if (!present(handle, apdu, sw1, sw2, status)) return 0;
  return samToSr(command::kSamToSrA, handle, apdu, apduLength, sw1, sw2, status, crcFlag);
}

int UhfGetInfoSAMtoSRB(DeviceHandle handle, const unsigned char* apdu, int apduLength,
                       unsigned char* sw1, unsigned char* sw2, unsigned char* status,
                       int crcFlag) noexcept {
  if (!present(handle, apdu, sw1, sw2, status)) return 0;
  return samToSr(command::kSamToSrB, handle, apdu, apduLength, sw1, sw2, status, crcFlag);
}

int UhfGetSR(DeviceHandle handle, int srSelector, unsigned char* srData, unsigned char* status,
             int crcFlag) noexcept {
  if (!present(handle, srData, status)) return 0;
  Reply reply;
  const Outcome outcome =
      exchange(handle, CommandFrame(command::kGetSr, crcFlag).byte(srSelector), reply);
  if (outcome == Outcome::LinkFailed) return 0;
  if (outcome != Outcome::Accepted) {
    *status = reply.status();
    return 0;
  }
  // Fewer than 80 SR bytes is a broken reply, not a short SR.
  if (!reply.holds(0, kSrSize)) return 0;
  std::memcpy(srData, reply.payload(), kSrSize);
  *status = 0x00;
  return 1;
}
