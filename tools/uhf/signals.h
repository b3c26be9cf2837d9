// Signals that end a reader operation cleanly. While a StopSignals lives, SIGINT, SIGTERM and
// SIGHUP only raise a flag that the operation polls between frames, so that it stops the
// reader and releases the port instead of dying mid-stream. SIGPIPE is ignored for the whole
// run (see ignoreBrokenPipe): a closed pipe shows as a failed write on the stream.
#pragma once

namespace uhf::cli {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal that asked to stop, or 0.
  static int raised() noexcept;
};

// Called once at start-up by the tool.
void ignoreBrokenPipe() noexcept;

}  // namespace uhf::cli
