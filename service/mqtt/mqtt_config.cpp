#include "service/mqtt/mqtt_config.h"

#include <toml++/toml.h>
#include <fstream>

#include "service/mqtt/topics.h"

namespace uhfd::mqtt {

int MqttConfig::qosFor(const std::string& type) const {
  auto it = qos.find(type);
  return it == qos.end() ? defaultQos : it->second;
}

namespace {

template <typename T>
bool take(const toml::table& t, const char* key, T* out, std::vector<std::string>* errors) {
  const toml::node* node = t.get(key);
  if (!node) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (auto v = node->value<std::string>()) {
      *out = *v;
      return true;
    }
    errors->push_back(std::string("mqtt.") + key + ": expected a string");
  } else if constexpr (std::is_same_v<T, bool>) {
    if (auto v = node->value_exact<bool>()) {
      *out = *v;
      return true;
    }
    errors->push_back(std::string("mqtt.") + key + ": expected true or false");
  } else {
    if (auto v = node->value_exact<int64_t>();
        v && *v >= 0 && static_cast<uint64_t>(*v) <= UINT32_MAX) {
      *out = static_cast<T>(*v);
      return true;
    }
    errors->push_back(std::string("mqtt.") + key + ": expected a whole number from 0");
  }
  return false;
}

bool validQos(int64_t q) {
  return q >= 0 && q <= 2;
}

}  // namespace

bool readMqttSection(const toml::table& table, MqttConfig* c, std::vector<std::string>* errors) {
  size_t before = errors->size();
  c->enabled = true;
  static const char* const kKeys[] = {"enabled",
                                      "broker",
                                      "protocol",
                                      "client_id",
                                      "prefix",
                                      "command_prefix",
                                      "host",
                                      "keepalive",
                                      "session_expiry",
                                      "reconnect_min_ms",
                                      "reconnect_max_ms",
                                      "queue_limit",
                                      "inflight",
                                      "spool",
                                      "spool_sync_ms",
                                      "qos",
                                      "default_qos",
                                      "commands",
                                      "max_command_bytes",
                                      "ca_file",
                                      "ca_path",
                                      "cert_file",
                                      "key_file",
                                      "username",
                                      "password_file"};
  for (auto&& [key, node] : table) {
    bool known = false;
    for (const char* k : kKeys)
      known = known || key.str() == k;
    if (!known) errors->push_back("mqtt." + std::string(key.str()) + ": unknown setting");
  }
  take(table, "enabled", &c->enabled, errors);
  std::string broker;
  if (take(table, "broker", &broker, errors) && !broker.empty()) {
    std::string error;
    if (!parseBrokerAddress(broker, c, &error)) errors->push_back("mqtt.broker: " + error);
  }
  std::string protocol;
  if (take(table, "protocol", &protocol, errors) && !protocol.empty()) {
    if (protocol == "auto")
      c->protocol = Protocol::Auto;
    else if (protocol == "5")
      c->protocol = Protocol::V5;
    else if (protocol == "3.1.1")
      c->protocol = Protocol::V311;
    else
      errors->push_back("mqtt.protocol: expected \"auto\", \"5\" or \"3.1.1\"");
  }
  take(table, "client_id", &c->clientId, errors);
  take(table, "prefix", &c->prefix, errors);
  take(table, "command_prefix", &c->commandPrefix, errors);
  take(table, "host", &c->host, errors);
  take(table, "keepalive", &c->keepAliveSeconds, errors);
  take(table, "session_expiry", &c->sessionExpirySeconds, errors);
  take(table, "reconnect_min_ms", &c->reconnectMinMs, errors);
  take(table, "reconnect_max_ms", &c->reconnectMaxMs, errors);
  take(table, "queue_limit", &c->queueLimit, errors);
  take(table, "inflight", &c->inflight, errors);
  take(table, "spool", &c->spoolPath, errors);
  take(table, "spool_sync_ms", &c->spoolSyncMs, errors);
  take(table, "default_qos", &c->defaultQos, errors);
  if (!validQos(c->defaultQos)) errors->push_back("mqtt.default_qos: expected 0, 1 or 2");
  if (const toml::node* node = table.get("qos")) {
    if (const toml::table* qos = node->as_table()) {
      for (auto&& [type, value] : *qos) {
        auto q = value.value_exact<int64_t>();
        if (!q || !validQos(*q))
          errors->push_back("mqtt.qos." + std::string(type.str()) + ": expected 0, 1 or 2");
        else
          c->qos[std::string(type.str())] = static_cast<int>(*q);
      }
    } else {
      errors->push_back("mqtt.qos: expected a table of event type = QoS");
    }
  }
  take(table, "commands", &c->commands, errors);
  take(table, "max_command_bytes", &c->maxCommandBytes, errors);
  take(table, "ca_file", &c->caFile, errors);
  take(table, "ca_path", &c->caPath, errors);
  take(table, "cert_file", &c->certFile, errors);
  take(table, "key_file", &c->keyFile, errors);
  take(table, "username", &c->username, errors);
  take(table, "password_file", &c->passwordFile, errors);
  return errors->size() == before;
}

bool parseBrokerAddress(const std::string& text, MqttConfig* c, std::string* error) {
  std::string rest = text;
  bool tls = false;
  if (rest.rfind("mqtts://", 0) == 0) {
    tls = true;
    rest = rest.substr(8);
  } else if (rest.rfind("mqtt://", 0) == 0) {
    rest = rest.substr(7);
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string host = rest;
  std::string port;
  if (!rest.empty() && rest[0] == '[') {
    auto close = rest.find(']');
    if (close == std::string::npos) {
      *error = "unclosed [ in \"" + text + "\"";
      return false;
    }
    host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') {
        *error = "expected :port after ] in \"" + text + "\"";
        return false;
      }
      port = rest.substr(close + 2);
    }
  } else if (auto colon = rest.rfind(':'); colon != std::string::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.empty() || host.find_first_of("/ ") != std::string::npos) {
    *error = "no broker host in \"" + text + "\"";
    return false;
  }
  int number = tls ? 8883 : 1883;
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) < 1 || std::stoi(port) > 65535) {
      *error = "bad port in \"" + text + "\"";
      return false;
    }
    number = std::stoi(port);
  }
  c->brokerHost = host;
  c->brokerPort = number;
  if (tls && c->caFile.empty() && c->caPath.empty()) c->caPath = "/etc/ssl/certs";
  return true;
}

bool finishMqttConfig(MqttConfig* c, const std::string& machineHost,
                      std::vector<std::string>* errors) {
  size_t before = errors->size();
  if (c->host.empty()) c->host = machineHost.empty() ? "localhost" : machineHost;
  if (c->commandPrefix.empty()) c->commandPrefix = c->prefix;
  std::string why;
  if (!validPrefix(c->prefix, &why)) errors->push_back("mqtt.prefix: " + why);
  if (!validPrefix(c->commandPrefix, &why)) errors->push_back("mqtt.command_prefix: " + why);
  if (c->clientId.empty()) c->clientId = "uhfd-" + topicLevel(c->host);
  if (c->clientId.size() > 200) errors->push_back("mqtt.client_id: longer than 200 bytes");
  if (c->keepAliveSeconds < 5 || c->keepAliveSeconds > 65535)
    errors->push_back("mqtt.keepalive: expected 5 to 65535 seconds");
  if (c->reconnectMinMs < 1 || c->reconnectMaxMs < c->reconnectMinMs)
    errors->push_back("mqtt.reconnect_min_ms/max_ms: expected 1 <= min <= max");
  if (c->queueLimit < 1) errors->push_back("mqtt.queue_limit: expected at least 1");
  if (c->inflight < 1 || c->inflight > 20000)
    errors->push_back("mqtt.inflight: expected 1 to 20000");
  if (c->spoolSyncMs < 1) errors->push_back("mqtt.spool_sync_ms: expected at least 1");
  if (c->maxCommandBytes < 2) errors->push_back("mqtt.max_command_bytes: expected at least 2");
  if (c->certFile.empty() != c->keyFile.empty())
    errors->push_back("mqtt.cert_file and mqtt.key_file: give both or neither");
  if (!c->certFile.empty() && !c->tls())
    errors->push_back("mqtt.cert_file: a client certificate needs ca_file or ca_path");
  if (!c->passwordFile.empty() && c->username.empty())
    errors->push_back("mqtt.password_file: needs mqtt.username");
  return errors->size() == before;
}

std::optional<std::string> readPasswordFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read the password file " + path;
    return std::nullopt;
  }
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) {
    *error = "the password file " + path + " is empty";
    return std::nullopt;
  }
  return line;
}

}  // namespace uhfd::mqtt
