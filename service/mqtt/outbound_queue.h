// The messages waiting for the broker, bounded. When the bound is reached, a new message
// pushes out the oldest message of the least important kind present: tag reads go first,
// reader and inventory events next, arrivals and departures last. Messages leave in the
// order they came, whatever their kind.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace uhfd::mqtt {

enum class Priority : uint8_t { Low = 0, Normal = 1, High = 2 };
inline constexpr size_t kPriorities = 3;

// tag.read (and frame traces) are Low, tag.arrived and tag.departed High, the rest Normal.
Priority priorityOf(std::string_view eventType);

struct Message {
  uint64_t id = 0;  // increasing in the order messages were queued
  std::string reader;
  std::string topic;
  std::string payload;
  uint8_t qos = 0;
  bool retain = false;
  Priority priority = Priority::Normal;
};

class OutboundQueue {
 public:
  explicit OutboundQueue(size_t bound) : bound_(bound == 0 ? 1 : bound) {}

  // Queues `message`. When the queue is full, the oldest message of the lowest priority
  // present that is not above the new message's is dropped to make room; when everything
  // queued outranks the new message, the new message itself is dropped. Returns what was
  // dropped, if anything.
  std::optional<Message> push(Message message);
  // Puts back a message taken by pop() that could not be sent, ahead of the messages of its
  // priority queued after it. Not bounded: the caller returns at most what it took.
  void putBack(Message message);
  // The oldest message of all (smallest id).
  std::optional<Message> pop();

  [[nodiscard]] size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] size_t bound() const { return bound_; }
  // Calls f(const Message&) for every queued message (any order).
  template <typename F>
  void forEach(F&& f) const {
    for (const auto& lane : lanes_)
      for (const auto& m : lane)
        f(m);
  }

 private:
  size_t bound_;
  size_t size_ = 0;
  std::array<std::deque<Message>, kPriorities> lanes_;
};

}  // namespace uhfd::mqtt
