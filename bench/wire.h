// The UART the reader talks over: 8N1, ten bit times a byte.
#pragma once

namespace uhf::bench {

inline constexpr double kBaud = 115200.0;
inline constexpr double kWireNsPerByte = 10.0 / kBaud * 1e9;  // 86.8 µs

}  // namespace uhf::bench
