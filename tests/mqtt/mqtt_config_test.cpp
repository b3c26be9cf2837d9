#include "service/mqtt/mqtt_config.h"

#include <gtest/gtest.h>

#include <toml++/toml.h>

namespace uhfd::mqtt {
namespace {

TEST(MqttConfig, BrokerAddresses) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: refused
    int port;
    bool tls;
  };
  const Case cases[] = {
      {"broker.lan", "broker.lan", 1883, false},
      {"10.0.0.5:1884", "10.0.0.5", 1884, false},
      {"mqtt://b:2000/", "b", 2000, false},
      {"mqtts://b", "b", 8883, true},
      {"[::1]:1885", "::1", 1885, false},
      {"[fe80::1]", "fe80::1", 1883, false},
      {"", nullptr, 0, false},
      {"b:0", nullptr, 0, false},
      {"b:65536", nullptr, 0, false},
      {"b:12x", nullptr, 0, false},
      {"[::1", nullptr, 0, false},
      {"[::1]x", nullptr, 0, false},
      {"mqtt://", nullptr, 0, false},
      {"a b:1", nullptr, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    MqttConfig config;
    std::string error;
    bool ok = parseBrokerAddress(c.text, &config, &error);
    ASSERT_EQ(ok, c.host != nullptr) << error;
    if (!ok) continue;
    EXPECT_EQ(config.brokerHost, c.host);
    EXPECT_EQ(config.brokerPort, c.port);
    EXPECT_EQ(config.tls(), c.tls);
  }
}

TEST(MqttConfig, SectionsAreReadAndBadOnesNamed) {
  struct Case {
    const char* toml;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"broker = \"b:1\"\nqos = { \"tag.read\" = 1, \"tag.arrived\" = 2 }\ncommands = true\n",
       nullptr},
      {"brokr = \"b\"\n", "mqtt.brokr: unknown setting"},
      {"commands = \"yes\"\n", "mqtt.commands: expected true or false"},
      {"queue_limit = -5\n", "mqtt.queue_limit: expected a whole number from 0"},
      {"qos = { \"tag.read\" = 3 }\n", "mqtt.qos.tag.read: expected 0, 1 or 2"},
      {"qos = 1\n", "mqtt.qos: expected a table of event type = QoS"},
      {"protocol = \"4\"\n", "mqtt.protocol: expected \"auto\", \"5\" or \"3.1.1\""},
      {"broker = \"b:99999\"\n", "mqtt.broker: bad port in \"b:99999\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toml);
    MqttConfig config;
    std::vector<std::string> errors;
    bool ok = readMqttSection(toml::parse(c.toml), &config, &errors);
    ASSERT_EQ(ok, c.error == nullptr);
    if (c.error) {
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(errors.front(), c.error);
    } else {
      EXPECT_TRUE(config.enabled);
      EXPECT_EQ(config.qosFor("tag.read"), 1);
      EXPECT_EQ(config.qosFor("tag.arrived"), 2);
      EXPECT_EQ(config.qosFor("reader.error"), 1);
      EXPECT_TRUE(config.commands);
    }
  }
}

TEST(MqttConfig, FinishingFillsDefaultsAndRefusesWhatCannotWork) {
  MqttConfig plain;
  std::vector<std::string> errors;
  ASSERT_TRUE(finishMqttConfig(&plain, "dock/3", &errors));
  EXPECT_EQ(plain.host, "dock/3");  // made safe where topics are built
  EXPECT_EQ(plain.clientId, "uhfd-dock_3");
  EXPECT_EQ(plain.commandPrefix, "uhf");
  EXPECT_EQ(plain.qosFor("tag.read"), 0);
  EXPECT_EQ(plain.qosFor("tag.arrived"), 1);

  struct Case {
    const char* name;
    void (*change)(MqttConfig&);
  };
  const Case cases[] = {
      {"wildcard prefix", [](MqttConfig& c) { c.prefix = "uhf/+"; }},
      {"empty command level", [](MqttConfig& c) { c.commandPrefix = "a//b"; }},
      {"certificate without key",
       [](MqttConfig& c) {
         c.caFile = "ca";
         c.certFile = "cert";
       }},
      {"certificate without a CA",
       [](MqttConfig& c) {
         c.certFile = "cert";
         c.keyFile = "key";
       }},
      {"password without user", [](MqttConfig& c) { c.passwordFile = "p"; }},
      {"back-off upside down",
       [](MqttConfig& c) {
         c.reconnectMinMs = 5000;
         c.reconnectMaxMs = 100;
       }},
      {"no queue", [](MqttConfig& c) { c.queueLimit = 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MqttConfig config;
    c.change(config);
    errors.clear();
    EXPECT_FALSE(finishMqttConfig(&config, "h", &errors));
    EXPECT_FALSE(errors.empty());
  }
}

}  // namespace
}  // namespace uhfd::mqtt
