// Gen2 TID memory: the class E2 header (XTID, security and file bits, mask designer, model
// number), the XTID header and the segments it announces.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace uhf::epc {

// The maker (mask designer) and model names of the register; empty when it has none.
std::string makerName(int mdid);
std::string modelName(int mdid, int tmn);

// A JSON object describing the TID; "error" says what it lacks or why it is not class E2.
std::string describeTidJson(std::span<const uint8_t> tid);

}  // namespace uhf::epc
