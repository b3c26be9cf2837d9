#include "encode_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace uhf::cli {

namespace {

std::runtime_error journalError(const std::string& path, const char* what) {
  return std::runtime_error("journal " + path + ": " + what + ": " + std::strerror(errno));
}

}  // namespace

Journal::Journal(const std::string& path) : path_(path) {
  {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
      record(line);
  }
  const bool existed = ::access(path.c_str(), F_OK) == 0;
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) throw journalError(path, "cannot open");
  if (!existed) {
    // A new file is only durable once its directory entry is.
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      ::fsync(dirFd);
      ::close(dirFd);
    }
  }
}

Journal::~Journal() {
  if (fd_ >= 0) ::close(fd_);
}

void Journal::record(const std::string& line) {
  if (line.size() < 2 || line.front() != '{' || line.back() != '}') return;  // cut short
  const Description d(line);
  if (d["result"] != "verified") return;
  verifiedTids_.insert(d["tid"]);
  if (d.has("serial")) {
    try {
      const uint64_t serial = std::stoull(d["serial"]);
      if (!lastSerial_ || serial > *lastSerial_) lastSerial_ = serial;
    } catch (const std::exception&) {
      // not a number: a hand-edited line; it names no serial
    }
  }
}

void Journal::append(const Json& json) {
  const std::string line = json.str() + "\n";
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw journalError(path_, "cannot write");
    done += size_t(n);
  }
  if (::fsync(fd_) != 0) throw journalError(path_, "cannot sync");
  record(json.str());
}

}  // namespace uhf::cli
