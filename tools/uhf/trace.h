// --trace: every frame sent and received on the reader's link, decoded, one line each on
// stderr: direction, command name and code, CRC mode, the antenna of the multi-antenna form,
// the status byte of replies, the parameters or payload, and the frame's bytes (un-stuffed).
// Access and kill passwords in requests show as four "**", and so does nothing else that
// would give them away (the CRC of such a frame): a trace is pasted into bug reports.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "uhflink.hpp"

namespace uhf::cli {

// The command a code names (bit 7, the CRC bit, ignored); empty when the code is unknown.
std::string_view commandName(uint8_t code);

// One line for a whole un-stuffed frame.
std::string describeFrame(Direction direction, ByteView frame);

// Where a request's password starts in its un-stuffed frame; 0 when it carries none.
size_t passwordPosition(Direction direction, ByteView frame);

class Trace {
 public:
  explicit Trace(std::ostream& err) : err_(err) {}
  // One frame from the library's frame listener; `cause` says why a reply broke off.
  void frame(Direction direction, ByteView frame, LinkCause cause);
  // As a C frame listener, with a Trace as its context.
  static void listener(void* trace, int direction, const unsigned char* frame, int length,
                       int linkError);

 private:
  std::ostream& err_;
};

}  // namespace uhf::cli
