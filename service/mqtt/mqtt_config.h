// The [mqtt] section of uhfd's configuration and the flags that override it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace toml {
inline namespace v3 {
class table;
}
}  // namespace toml

namespace uhfd::mqtt {

enum class Protocol { Auto, V5, V311 };

struct MqttConfig {
  bool enabled = false;  // set by a [mqtt] section or --mqtt
  std::string brokerHost = "127.0.0.1";
  int brokerPort = 1883;  // 8883 when TLS is configured and no port is given
  Protocol protocol = Protocol::Auto;
  std::string clientId;  // empty: "uhfd-<host>"
  std::string prefix = "uhf";
  std::string commandPrefix;  // empty: the same as prefix
  std::string host;           // the host level of every topic; empty: the machine's name
  int keepAliveSeconds = 30;
  uint32_t sessionExpirySeconds = 7 * 24 * 3600;  // MQTT 5: how long the broker keeps us
  int reconnectMinMs = 500;                       // the first retry after a lost connection
  int reconnectMaxMs = 30000;                     // the back-off doubles up to this

  // Outbound queue and spool.
  size_t queueLimit = 100000;
  size_t inflight = 256;  // messages handed to the broker connection and not yet acknowledged
  std::string spoolPath;  // empty: memory only
  int spoolSyncMs = 200;

  // QoS by event type; types not named use defaultQos.
  std::map<std::string, int> qos = {{"tag.read", 0}};
  int defaultQos = 1;

  // Commands.
  bool commands = false;
  size_t maxCommandBytes = 1 << 20;

  // Security.
  std::string caFile;
  std::string caPath;
  std::string certFile;
  std::string keyFile;
  std::string username;
  std::string passwordFile;  // the password, first line of the file

  [[nodiscard]] bool tls() const { return !caFile.empty() || !caPath.empty(); }
  [[nodiscard]] int qosFor(const std::string& type) const;
};

// Reads `table` (the [mqtt] section) into `config`. Unknown keys and wrong types are
// errors, listed in `errors`; false when there is any.
bool readMqttSection(const toml::table& table, MqttConfig* config,
                     std::vector<std::string>* errors);

// "host", "host:port", "[::1]:port", "mqtt://host[:port]" or "mqtts://host[:port]" (TLS with
// the system's CA store unless a CA file is configured). False for anything else.
bool parseBrokerAddress(const std::string& text, MqttConfig* config, std::string* error);

// Checks what the section cannot check on its own (prefixes, ranges, TLS files given in
// pairs) and fills the defaults that depend on other settings. Errors go to `errors`.
bool finishMqttConfig(MqttConfig* config, const std::string& machineHost,
                      std::vector<std::string>* errors);

// The password from `path` (first line, without its line end); nullopt and `error` when it
// cannot be read. The password itself never appears in `error`.
std::optional<std::string> readPasswordFile(const std::string& path, std::string* error);

}  // namespace uhfd::mqtt
