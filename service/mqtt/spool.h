// The outbound queue on disk, so that a daemon restart loses nothing the broker has not
// acknowledged. The file is append-only: a record for every message queued and one for every
// message finished (acknowledged by the broker, or dropped by the queue bound). Records carry
// a length and a CRC-32, so a tail torn by a crash or a full disk is recognised and cut off
// while every whole record before it is kept. When no message is left unfinished the file is
// truncated; when finished records make up most of a large file it is rewritten with the
// live messages only (to a temporary file, then renamed over the old one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "service/mqtt/outbound_queue.h"

namespace uhfd::mqtt {

class Spool {
 public:
  struct Recovered {
    std::vector<Message> messages;  // unfinished messages, in the order they were queued
    uint64_t nextId = 1;            // the first id a new message may take
    size_t damagedBytes = 0;        // bytes of a damaged tail that were cut off
    bool replacedFile = false;      // the file was not a spool: moved aside to <path>.bad
  };

  // Opens or creates the spool at `path` and reads back what it holds. nullptr when the
  // file cannot be opened or created (`error` says why).
  static std::unique_ptr<Spool> open(const std::string& path, Recovered* recovered,
                                     std::string* error);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Both only buffer the record; flush() writes it.
  void queued(const Message& message);
  void finished(uint64_t id);

  // Writes the buffered records (one write), then fsyncs when `sync` is set. Truncates the
  // file when nothing is left unfinished. False on a write error (`error` says why); the
  // records stay buffered for the next try.
  bool flush(bool sync, std::string* error);
  // fdatasync only: safe beside queued()/finished() on another thread, as it touches no
  // buffer; not beside flush() or compact().
  bool syncFile();

  // Whether the file has grown well past what its live messages need.
  [[nodiscard]] bool wantsCompaction() const;
  // Rewrites the file with `live` (the unfinished messages, in queue order) only.
  bool compact(const std::vector<const Message*>& live, std::string* error);

  // Written or truncated since the last sync.
  [[nodiscard]] bool unsynced() const { return unsynced_; }
  [[nodiscard]] size_t liveMessages() const { return liveSizes_.size(); }
  [[nodiscard]] uint64_t fileBytes() const { return fileBytes_; }
  [[nodiscard]] const std::string& path() const { return path_; }

  // Rewriting starts once the file passes this size.
  static constexpr uint64_t kCompactBytes = 64ull << 20;

 private:
  Spool(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  void appendRecord(const std::string& body);

  std::string path_;
  int fd_ = -1;
  std::string buffer_;
  uint64_t fileBytes_ = 0;
  bool unsynced_ = false;
  uint64_t liveBytes_ = 0;
  std::unordered_map<uint64_t, uint32_t> liveSizes_;  // id -> bytes of its record
};

// CRC-32 (IEEE 802.3, reflected, as zlib computes it).
uint32_t crc32(const void* data, size_t size);

}  // namespace uhfd::mqtt
