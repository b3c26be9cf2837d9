// --trace: every frame sent and received on the reader's link, decoded, one line each on
// stderr: direction, command name and code, CRC mode, the antenna of the multi-antenna form,
// the status byte of replies, the parameters or payload, and the bytes as they travelled.
// Access and kill passwords in requests show as "**": a trace is pasted into bug reports.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "uhflink.hpp"

namespace uhf::cli {

// The command a code names (bit 7, the CRC bit, ignored); empty when the code is unknown.
std::string_view commandName(uint8_t code);

// Un-stuffs one direction's wire bytes into frames.
class FrameSplitter {
 public:
  struct Piece {
    bool frame;   // a whole frame (AA .. 55), or bytes outside or of a broken frame
    Bytes bytes;  // un-stuffed
    Bytes wire;   // as they travelled
  };
  // Feeds bytes; returns the pieces they completed.
  std::vector<Piece> feed(ByteView bytes);

 private:
  Bytes frame_, wire_, noise_;
  bool inFrame_ = false;
  bool escaped_ = false;
};

// One line for a whole un-stuffed frame.
std::string describeFrame(Direction direction, ByteView frame);

// Where a request's password starts in its un-stuffed frame; 0 when it carries none.
size_t passwordPosition(Direction direction, ByteView frame);

class Trace {
 public:
  explicit Trace(std::ostream& err) : err_(err) {}
  void bytes(Direction direction, ByteView bytes);

 private:
  std::ostream& err_;
  FrameSplitter sent_, received_;
};

}  // namespace uhf::cli
