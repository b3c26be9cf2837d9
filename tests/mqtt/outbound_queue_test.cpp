#include "service/mqtt/outbound_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace uhfd::mqtt {
namespace {

Message msg(uint64_t id, Priority p) {
  Message m;
  m.id = id;
  m.priority = p;
  m.topic = "t/" + std::to_string(id);
  return m;
}

std::vector<uint64_t> drain(OutboundQueue& q) {
  std::vector<uint64_t> ids;
  while (auto m = q.pop())
    ids.push_back(m->id);
  return ids;
}

constexpr auto L = Priority::Low;
constexpr auto N = Priority::Normal;
constexpr auto H = Priority::High;

struct Case {
  const char* name;
  size_t bound;
  std::vector<Priority> pushes;  // message i+1 has pushes[i]
  std::vector<uint64_t> dropped;
  std::vector<uint64_t> left;  // in the order they leave
};

TEST(OutboundQueue, DropsTheOldestOfTheLeastImportantKind) {
  const Case cases[] = {
      {"under the bound nothing goes, order kept across kinds",
       5,
       {H, L, N, L, H},
       {},
       {1, 2, 3, 4, 5}},
      {"oldest tag read goes first", 3, {L, H, L, N}, {1}, {2, 3, 4}},
      {"reads go before reader events, however old those are",
       3,
       {N, H, L, L, L},
       {3, 4},
       {1, 2, 5}},
      {"no read left: the oldest reader event goes", 3, {N, H, N, H}, {1}, {2, 3, 4}},
      {"arrivals go last, oldest first", 2, {H, H, H}, {1}, {2, 3}},
      {"a read meeting a queue of arrivals is itself dropped", 2, {H, H, L}, {3}, {1, 2}},
      {"a reader event meeting arrivals only is dropped", 2, {H, H, N}, {3}, {1, 2}},
      {"bound of one", 1, {L, N, H, L}, {1, 2, 4}, {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutboundQueue q(c.bound);
    std::vector<uint64_t> dropped;
    for (size_t i = 0; i < c.pushes.size(); ++i)
      if (auto d = q.push(msg(i + 1, c.pushes[i]))) dropped.push_back(d->id);
    EXPECT_EQ(dropped, c.dropped);
    EXPECT_LE(q.size(), c.bound);
    EXPECT_EQ(drain(q), c.left);
  }
}

TEST(OutboundQueue, PutBackRestoresTheOrder) {
  OutboundQueue q(10);
  for (uint64_t id = 1; id <= 6; ++id)
    q.push(msg(id, id % 2 ? H : L));
  auto a = q.pop();  // 1
  auto b = q.pop();  // 2
  auto c = q.pop();  // 3
  ASSERT_TRUE(a && b && c);
  // Returned in any order, they leave again before everything queued after them.
  q.putBack(std::move(*c));
  q.putBack(std::move(*a));
  q.putBack(std::move(*b));
  EXPECT_EQ(drain(q), (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
}

TEST(OutboundQueue, EventTypesMapToPriorities) {
  EXPECT_EQ(priorityOf("tag.read"), Priority::Low);
  EXPECT_EQ(priorityOf("tag.arrived"), Priority::High);
  EXPECT_EQ(priorityOf("tag.departed"), Priority::High);
  for (const char* t : {"reader.connected", "reader.error", "inventory.started", "mqtt.dropped",
                        "update.progress", "something.new"})
    EXPECT_EQ(priorityOf(t), Priority::Normal) << t;
}

}  // namespace
}  // namespace uhfd::mqtt
