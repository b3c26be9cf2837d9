#include "service/mqtt/spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>

namespace uhfd::mqtt {

namespace {

constexpr std::string_view kMagic = "UHFSPOOL";
constexpr uint32_t kFormat = 1;
constexpr size_t kHeaderBytes = 12;
constexpr size_t kRecordHead = 8;         // length, CRC
constexpr uint32_t kMaxBody = 64u << 20;  // longer lengths can only be damage
constexpr char kQueued = 'M';
constexpr char kFinished = 'X';

void put(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Reads little-endian fields from a record body; any read past the end sets `bad`.
struct Reader {
  std::string_view data;
  size_t at = 0;
  bool bad = false;
  uint64_t number(int bytes) {
    if (data.size() - at < static_cast<size_t>(bytes)) {
      bad = true;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
      v |= static_cast<uint64_t>(static_cast<unsigned char>(data[at + i])) << (8 * i);
    at += bytes;
    return v;
  }
  std::string text(size_t n) {
    if (bad || data.size() - at < n) {
      bad = true;
      return {};
    }
    std::string s(data.substr(at, n));
    at += n;
    return s;
  }
};

std::string header() {
  std::string h(kMagic);
  put(h, kFormat, 4);
  return h;
}

std::string queuedBody(const Message& m) {
  std::string body(1, kQueued);
  put(body, m.id, 8);
  put(body, m.qos, 1);
  put(body, m.retain ? 1 : 0, 1);
  put(body, static_cast<uint8_t>(m.priority), 1);
  put(body, m.reader.size(), 2);
  body += m.reader;
  put(body, m.topic.size(), 2);
  body += m.topic;
  put(body, m.payload.size(), 4);
  body += m.payload;
  return body;
}

std::string record(const std::string& body) {
  std::string out;
  put(out, body.size(), 4);
  put(out, crc32(body.data(), body.size()), 4);
  return out + body;
}

bool decodeQueued(std::string_view body, Message* m) {
  Reader r{body, 1};
  m->id = r.number(8);
  m->qos = static_cast<uint8_t>(r.number(1));
  m->retain = r.number(1) != 0;
  auto priority = r.number(1);
  m->reader = r.text(r.number(2));
  m->topic = r.text(r.number(2));
  m->payload = r.text(r.number(4));
  if (r.bad || r.at != body.size() || m->qos > 2 || priority >= kPriorities) return false;
  m->priority = static_cast<Priority>(priority);
  return true;
}

bool readAll(int fd, std::string* out) {
  std::array<char, 65536> chunk;
  while (true) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(chunk.data(), static_cast<size_t>(n));
  }
}

bool writeAll(int fd, std::string_view data, size_t* written) {
  *written = 0;
  while (*written < data.size()) {
    ssize_t n = ::write(fd, data.data() + *written, data.size() - *written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    *written += static_cast<size_t>(n);
  }
  return true;
}

std::string errnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

int openFile(const std::string& path, int extra) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_APPEND | extra, 0600);
}

void syncDirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

uint32_t crc32(const void* data, size_t size) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i)
    crc = table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::unique_ptr<Spool> Spool::open(const std::string& path, Recovered* recovered,
                                   std::string* error) {
  *recovered = {};
  int fd = openFile(path, 0);
  if (fd < 0) {
    if (error) *error = errnoText("cannot open the spool " + path);
    return nullptr;
  }
  std::string data;
  if (!readAll(fd, &data)) {
    if (error) *error = errnoText("cannot read the spool " + path);
    ::close(fd);
    return nullptr;
  }
  if (!data.empty() && (data.size() < kHeaderBytes || data.compare(0, kHeaderBytes, header()))) {
    // Not ours (or its very header is torn): keep it for a human, start afresh.
    ::close(fd);
    if (::rename(path.c_str(), (path + ".bad").c_str()) != 0 ||
        (fd = openFile(path, O_TRUNC)) < 0) {
      if (error) *error = errnoText("cannot replace the unreadable spool " + path);
      return nullptr;
    }
    recovered->replacedFile = true;
    data.clear();
  }
  std::unique_ptr<Spool> spool(new Spool(path, fd));
  if (data.empty()) {
    size_t written = 0;
    if (!writeAll(fd, header(), &written)) {
      if (error) *error = errnoText("cannot write the spool " + path);
      return nullptr;
    }
    spool->fileBytes_ = kHeaderBytes;
    return spool;
  }

  std::map<uint64_t, Message> live;
  size_t at = kHeaderBytes;
  uint64_t maxId = 0;
  while (data.size() - at >= kRecordHead) {
    Reader head{std::string_view(data).substr(at, kRecordHead)};
    auto length = static_cast<uint32_t>(head.number(4));
    auto crc = static_cast<uint32_t>(head.number(4));
    if (length == 0 || length > kMaxBody || data.size() - at - kRecordHead < length) break;
    std::string_view body = std::string_view(data).substr(at + kRecordHead, length);
    if (crc32(body.data(), body.size()) != crc) break;
    if (body[0] == kQueued) {
      Message m;
      if (!decodeQueued(body, &m)) break;
      maxId = std::max(maxId, m.id);
      spool->liveSizes_[m.id] = static_cast<uint32_t>(kRecordHead + length);
      spool->liveBytes_ += kRecordHead + length;
      live[m.id] = std::move(m);
    } else if (body[0] == kFinished && body.size() == 9) {
      Reader r{body, 1};
      uint64_t id = r.number(8);
      auto it = spool->liveSizes_.find(id);
      if (it != spool->liveSizes_.end()) {
        spool->liveBytes_ -= it->second;
        spool->liveSizes_.erase(it);
      }
      live.erase(id);
    } else {
      break;
    }
    at += kRecordHead + length;
  }
  if (at < data.size()) {
    recovered->damagedBytes = data.size() - at;
    if (::ftruncate(fd, static_cast<off_t>(at)) != 0) {
      if (error) *error = errnoText("cannot cut the damaged tail of the spool " + path);
      return nullptr;
    }
  }
  spool->fileBytes_ = at;
  recovered->nextId = maxId + 1;
  recovered->messages.reserve(live.size());
  for (auto& [id, m] : live)
    recovered->messages.push_back(std::move(m));
  std::string ignored;
  spool->flush(false, &ignored);  // truncates a file whose messages are all finished
  return spool;
}

Spool::~Spool() {
  std::string ignored;
  flush(true, &ignored);
  if (fd_ >= 0) ::close(fd_);
}

void Spool::appendRecord(const std::string& body) {
  buffer_ += record(body);
}

void Spool::queued(const Message& message) {
  std::string body = queuedBody(message);
  auto size = static_cast<uint32_t>(kRecordHead + body.size());
  auto [it, fresh] = liveSizes_.emplace(message.id, size);
  if (!fresh) return;
  liveBytes_ += size;
  appendRecord(body);
}

void Spool::finished(uint64_t id) {
  auto it = liveSizes_.find(id);
  if (it == liveSizes_.end()) return;
  liveBytes_ -= it->second;
  liveSizes_.erase(it);
  std::string body(1, kFinished);
  put(body, id, 8);
  appendRecord(body);
}

bool Spool::flush(bool sync, std::string* error) {
  if (liveSizes_.empty()) {
    // Everything written or buffered is finished: nothing in the file is worth keeping.
    buffer_.clear();
    if (fileBytes_ > kHeaderBytes) {
      if (::ftruncate(fd_, kHeaderBytes) != 0) {
        if (error) *error = errnoText("cannot truncate the spool " + path_);
        return false;
      }
      fileBytes_ = kHeaderBytes;
      unsynced_ = true;
    }
    if (sync && unsynced_ && ::fdatasync(fd_) == 0) unsynced_ = false;
    return true;
  }
  if (!buffer_.empty()) {
    size_t written = 0;
    bool ok = writeAll(fd_, buffer_, &written);
    fileBytes_ += written;
    unsynced_ = unsynced_ || written > 0;
    buffer_.erase(0, written);
    if (!ok) {
      if (error) *error = errnoText("cannot write the spool " + path_);
      return false;
    }
  }
  if (sync && unsynced_) {
    if (::fdatasync(fd_) != 0) {
      if (error) *error = errnoText("cannot sync the spool " + path_);
      return false;
    }
    unsynced_ = false;
  }
  return true;
}

bool Spool::syncFile() {
  // unsynced_ is only changed by the thread that also calls this.
  if (::fdatasync(fd_) != 0) return false;
  unsynced_ = false;
  return true;
}

bool Spool::wantsCompaction() const {
  return fileBytes_ > kCompactBytes && fileBytes_ > 4 * (liveBytes_ + kHeaderBytes);
}

bool Spool::compact(const std::vector<const Message*>& live, std::string* error) {
  if (!flush(false, error)) return false;
  std::string tmpPath = path_ + ".tmp";
  int fd = ::open(tmpPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_APPEND, 0600);
  if (fd < 0) {
    if (error) *error = errnoText("cannot create " + tmpPath);
    return false;
  }
  std::string data = header();
  std::unordered_map<uint64_t, uint32_t> sizes;
  uint64_t liveBytes = 0;
  for (const Message* m : live) {
    std::string r = record(queuedBody(*m));
    sizes[m->id] = static_cast<uint32_t>(r.size());
    liveBytes += r.size();
    data += r;
  }
  size_t written = 0;
  if (!writeAll(fd, data, &written) || ::fsync(fd) != 0 ||
      ::rename(tmpPath.c_str(), path_.c_str()) != 0) {
    if (error) *error = errnoText("cannot rewrite the spool " + path_);
    ::close(fd);
    ::unlink(tmpPath.c_str());
    return false;
  }
  syncDirectoryOf(path_);
  ::close(fd_);
  fd_ = fd;
  fileBytes_ = data.size();
  liveSizes_ = std::move(sizes);
  liveBytes_ = liveBytes;
  return true;
}

}  // namespace uhfd::mqtt
