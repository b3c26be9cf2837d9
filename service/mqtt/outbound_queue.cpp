#include "service/mqtt/outbound_queue.h"

#include <algorithm>

namespace uhfd::mqtt {

Priority priorityOf(std::string_view eventType) {
  if (eventType == "tag.read" || eventType == "reader.frame") return Priority::Low;
  if (eventType == "tag.arrived" || eventType == "tag.departed") return Priority::High;
  return Priority::Normal;
}

std::optional<Message> OutboundQueue::push(Message message) {
  std::optional<Message> dropped;
  if (size_ >= bound_) {
    auto incoming = static_cast<size_t>(message.priority);
    size_t lane = 0;
    while (lane < kPriorities && lanes_[lane].empty())
      ++lane;
    if (lane > incoming) return message;  // everything waiting matters more
    dropped = std::move(lanes_[lane].front());
    lanes_[lane].pop_front();
    --size_;
  }
  lanes_[static_cast<size_t>(message.priority)].push_back(std::move(message));
  ++size_;
  return dropped;
}

void OutboundQueue::putBack(Message message) {
  auto& lane = lanes_[static_cast<size_t>(message.priority)];
  auto at = std::lower_bound(lane.begin(), lane.end(), message.id,
                             [](const Message& m, uint64_t id) { return m.id < id; });
  lane.insert(at, std::move(message));
  ++size_;
}

std::optional<Message> OutboundQueue::pop() {
  std::deque<Message>* oldest = nullptr;
  for (auto& lane : lanes_)
    if (!lane.empty() && (!oldest || lane.front().id < oldest->front().id)) oldest = &lane;
  if (!oldest) return std::nullopt;
  Message m = std::move(oldest->front());
  oldest->pop_front();
  --size_;
  return m;
}

}  // namespace uhfd::mqtt
