#include "service/mqtt/topics.h"

#include <gtest/gtest.h>

namespace uhfd::mqtt {
namespace {

TEST(Topics, NamesCannotAddLevelsOrWildcards) {
  EXPECT_EQ(topicLevel("dock-3"), "dock-3");
  EXPECT_EQ(topicLevel("a/b"), "a_b");
  EXPECT_EQ(topicLevel("+#"), "__");
  EXPECT_EQ(topicLevel(std::string("x\0y\n", 4)), "x_y_");
  EXPECT_EQ(topicLevel(""), "_");
  Topics t("uhf", "uhf", "gate/1");
  EXPECT_EQ(t.event("r0", "tag.arrived"), "uhf/gate_1/r0/events/tag.arrived");
  EXPECT_EQ(t.status("r#"), "uhf/gate_1/r_/status");
  EXPECT_EQ(t.reply("r0", "tags/read"), "uhf/gate_1/r0/reply/tags/read");
  EXPECT_EQ(t.commandFilter(), "uhf/gate_1/+/cmd/#");
}

TEST(Topics, PrefixesAreChecked) {
  for (const char* good : {"uhf", "site/a/uhf"})
    EXPECT_TRUE(validPrefix(good, nullptr)) << good;
  for (const char* bad : {"", "/uhf", "uhf/", "a//b", "uhf/+", "uhf/#"})
    EXPECT_FALSE(validPrefix(bad, nullptr)) << bad;
}

TEST(Topics, OnlyThisHostsCommandTopicsAreCommands) {
  Topics t("uhf", "secure/uhf", "h1");
  struct Case {
    const char* topic;
    const char* reader;  // nullptr: not a command
    const char* operation;
  };
  const Case cases[] = {
      {"secure/uhf/h1/r0/cmd/info", "r0", "info"},
      {"secure/uhf/h1/r0/cmd/tags/read", "r0", "tags/read"},
      {"secure/uhf/h1/r1/cmd/inventory/start", "r1", "inventory/start"},
      {"uhf/h1/r0/cmd/info", nullptr, nullptr},         // outside the command prefix
      {"secure/uhf/h2/r0/cmd/info", nullptr, nullptr},  // another host
      {"secure/uhf/h1/r0/cmd", nullptr, nullptr},       // no operation
      {"secure/uhf/h1/r0/cmd/", nullptr, nullptr},      // empty operation
      {"secure/uhf/h1/r0/cmd/tags//read", nullptr, nullptr},
      {"secure/uhf/h1//cmd/info", nullptr, nullptr},
      {"secure/uhf/h1/r0/events/info", nullptr, nullptr},
      {"secure/uhf/h1x/r0/cmd/info", nullptr, nullptr},  // host is a whole level
      {"secure/uhfx/h1/r0/cmd/info", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.topic);
    auto parsed = t.parseCommand(c.topic);
    ASSERT_EQ(parsed.has_value(), c.reader != nullptr);
    if (parsed) {
      EXPECT_EQ(parsed->reader, c.reader);
      EXPECT_EQ(parsed->operation, c.operation);
    }
  }
}

TEST(Topics, AnswersNeverGoWhereTheyWouldActOrMislead) {
  Topics same("uhf", "uhf", "h1");
  Topics apart("uhf", "ctl", "h1");
  struct Case {
    const char* topic;
    bool same;
    bool apart;
  };
  const Case cases[] = {
      {"clients/app-7/answers", true, true},
      {"uhf/h1/r0/reply/tags/read", true, true},
      {"uhf/h9/r0/reply/info", true, true},
      {"uhf/h1/r0/cmd/tags/kill", false, false},  // would come back as a command
      {"ctl/h1/r0/cmd/tags/kill", true, false},
      {"ctl/anything", true, false},
      {"uhf/h1/r0/events/tag.arrived", false, false},  // would pose as an event
      {"uhf/h1/r0/status", false, false},
      {"uhf", false, false},
      {"uhf/h1/r0/reply/", false, false},
      {"clients/+/answers", false, false},
      {"clients/#", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same.allowedResponseTopic(c.topic), c.same) << c.topic;
    EXPECT_EQ(apart.allowedResponseTopic(c.topic), c.apart) << c.topic;
  }
}

}  // namespace
}  // namespace uhfd::mqtt
