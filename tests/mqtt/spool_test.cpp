#include "service/mqtt/spool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace uhfd::mqtt {
namespace {

namespace fs = std::filesystem;

class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("uhfd-spool-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "mqtt.spool").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<Spool> open(Spool::Recovered* r) {
    std::string error;
    auto s = Spool::open(path_, r, &error);
    EXPECT_TRUE(s) << error;
    return s;
  }
  std::string bytes() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void writeBytes(const std::string& b) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << b;
  }

  fs::path dir_;
  std::string path_;
};

Message msg(uint64_t id, std::string payload, uint8_t qos = 1, Priority p = Priority::High) {
  Message m;
  m.id = id;
  m.reader = "r" + std::to_string(id % 3);
  m.topic = "uhf/host/" + m.reader + "/events/tag.arrived";
  m.payload = std::move(payload);
  m.qos = qos;
  m.priority = p;
  return m;
}

std::vector<uint64_t> ids(const Spool::Recovered& r) {
  std::vector<uint64_t> out;
  for (const auto& m : r.messages)
    out.push_back(m.id);
  return out;
}

TEST(SpoolCrc, MatchesTheStandardCheckValue) {
  EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
}

TEST_F(SpoolTest, KeepsUnfinishedMessagesAcrossARestartInOrder) {
  Spool::Recovered r;
  {
    auto s = open(&r);
    EXPECT_TRUE(r.messages.empty());
    EXPECT_EQ(r.nextId, 1u);
    for (uint64_t id = 1; id <= 5; ++id)
      s->queued(msg(id, std::string(id * 10, 'a' + static_cast<char>(id)), id == 4 ? 0 : 1,
                    id == 2 ? Priority::Low : Priority::High));
    s->finished(1);
    s->finished(3);
    std::string error;
    ASSERT_TRUE(s->flush(true, &error)) << error;
  }
  auto s = open(&r);
  EXPECT_EQ(ids(r), (std::vector<uint64_t>{2, 4, 5}));
  EXPECT_EQ(r.nextId, 6u);
  EXPECT_EQ(r.damagedBytes, 0u);
  ASSERT_EQ(r.messages.size(), 3u);
  const Message& two = r.messages[0];
  EXPECT_EQ(two.payload, std::string(20, 'c'));
  EXPECT_EQ(two.topic, "uhf/host/r2/events/tag.arrived");
  EXPECT_EQ(two.reader, "r2");
  EXPECT_EQ(two.priority, Priority::Low);
  EXPECT_EQ(r.messages[1].qos, 0);
  EXPECT_EQ(s->liveMessages(), 3u);
}

TEST_F(SpoolTest, IsTruncatedOnceEverythingIsAcknowledged) {
  Spool::Recovered r;
  auto s = open(&r);
  std::string error;
  for (uint64_t id = 1; id <= 100; ++id)
    s->queued(msg(id, std::string(100, 'x')));
  ASSERT_TRUE(s->flush(false, &error));
  EXPECT_GT(fs::file_size(path_), 10000u);
  for (uint64_t id = 1; id <= 99; ++id)
    s->finished(id);
  ASSERT_TRUE(s->flush(false, &error));
  EXPECT_GT(fs::file_size(path_), 10000u);  // one still open
  s->finished(100);
  ASSERT_TRUE(s->flush(false, &error));
  EXPECT_EQ(fs::file_size(path_), 12u);  // the header alone
  s.reset();
  open(&r);
  EXPECT_TRUE(r.messages.empty());
}

TEST_F(SpoolTest, ADamagedTailIsCutAndEverythingBeforeItKept) {
  // Three whole records, then damage of several kinds at the end of the file.
  std::string good;
  {
    Spool::Recovered r;
    auto s = open(&r);
    for (uint64_t id = 1; id <= 3; ++id)
      s->queued(msg(id, "{\"seq\":" + std::to_string(id) + "}"));
    std::string error;
    ASSERT_TRUE(s->flush(true, &error));
  }
  good = bytes();
  std::string fourth;
  {
    Spool::Recovered r;
    auto s = open(&r);
    s->queued(msg(4, "{\"seq\":4}"));
    std::string error;
    ASSERT_TRUE(s->flush(true, &error));
  }
  fourth = bytes().substr(good.size());
  ASSERT_GT(fourth.size(), 12u);

  struct Damage {
    const char* name;
    std::string tail;
  };
  std::string flipped = fourth;
  flipped[fourth.size() - 2] ^= 0x40;
  std::string hugeLength = fourth;
  hugeLength[3] = '\x7f';
  const Damage damages[] = {
      {"record cut short", fourth.substr(0, fourth.size() - 3)},
      {"only part of a length", fourth.substr(0, 3)},
      {"a payload byte changed", flipped},
      {"a length far past the file", hugeLength},
      {"zeros, as after a crash on some file systems", std::string(64, '\0')},
      {"noise", "\x13\x37\xde\xad\xbe\xef\x01\x02\x03\x04\x05"},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    writeBytes(good + d.tail);
    Spool::Recovered r;
    auto s = open(&r);
    ASSERT_TRUE(s);
    EXPECT_EQ(ids(r), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(r.damagedBytes, d.tail.size());
    EXPECT_EQ(bytes(), good);
    // The file takes new records after the cut and reads back whole.
    s->queued(msg(r.nextId, "{\"seq\":9}"));
    std::string error;
    ASSERT_TRUE(s->flush(true, &error));
    s.reset();
    Spool::Recovered again;
    open(&again);
    EXPECT_EQ(ids(again), (std::vector<uint64_t>{1, 2, 3, 4}));
    EXPECT_EQ(again.damagedBytes, 0u);
  }
}

TEST_F(SpoolTest, AFileThatIsNoSpoolIsMovedAsideNotRead) {
  writeBytes("this is somebody's notes, not a spool\n");
  Spool::Recovered r;
  auto s = open(&r);
  EXPECT_TRUE(r.replacedFile);
  EXPECT_TRUE(r.messages.empty());
  EXPECT_EQ(fs::file_size(path_ + ".bad"), 38u);
  EXPECT_EQ(fs::file_size(path_), 12u);
}

TEST_F(SpoolTest, CompactionKeepsOnlyTheLiveMessages) {
  Spool::Recovered r;
  auto s = open(&r);
  std::vector<Message> all;
  for (uint64_t id = 1; id <= 50; ++id)
    all.push_back(msg(id, std::string(200, 'p')));
  for (const auto& m : all)
    s->queued(m);
  for (uint64_t id = 1; id <= 45; ++id)
    s->finished(id);
  std::string error;
  ASSERT_TRUE(s->flush(false, &error));
  auto before = fs::file_size(path_);
  std::vector<const Message*> live;
  for (size_t i = 45; i < 50; ++i)
    live.push_back(&all[i]);
  ASSERT_TRUE(s->compact(live, &error)) << error;
  EXPECT_LT(fs::file_size(path_) * 5, before);
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));
  // Appends go to the new file.
  s->queued(msg(51, "last"));
  s->finished(46);
  ASSERT_TRUE(s->flush(true, &error));
  s.reset();
  open(&r);
  EXPECT_EQ(ids(r), (std::vector<uint64_t>{47, 48, 49, 50, 51}));
  EXPECT_EQ(r.nextId, 52u);
}

}  // namespace
}  // namespace uhfd::mqtt
