// Building test input frames and reading expected bytes, independently of the library's
// codec: hex text to bytes, stuffing of a whole frame and a reference CRC.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace uhf::test {

using Bytes = std::vector<uint8_t>;

// "AA 04 80 BF BC 55" (spaces optional) to bytes.
Bytes hex(std::string_view text);
// Bytes as "AA 04 80", for readable failure messages.
std::string toHex(const Bytes& bytes);

// Stuffs every AA, 55, FF between the first and the last byte of an un-stuffed frame.
Bytes stuff(const Bytes& frame);

// Bit-by-bit CRC-16/GENIBUS, written apart from the library's so that tests do not check
// the codec against itself.
uint16_t referenceCrc(const uint8_t* bytes, size_t count);

// AA, L, body, [CRC], 55 for a reply body (code, status, payload): L and the CRC worked out
// here. The long length form is used when L would pass 127. With `crc`, the CRC is added
// (the code in `body` should then have bit 7 set).
Bytes replyFrame(const Bytes& body, bool crc = false);

Bytes concat(std::initializer_list<Bytes> parts);

}  // namespace uhf::test
