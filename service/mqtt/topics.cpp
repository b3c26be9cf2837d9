#include "service/mqtt/topics.h"

#include <vector>

namespace uhfd::mqtt {

std::string topicLevel(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    out += (c == '/' || c == '+' || c == '#' || u < 0x20 || u == 0x7f) ? '_' : c;
  }
  return out.empty() ? "_" : out;
}

namespace {

std::vector<std::string_view> levels(std::string_view topic) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t slash = topic.find('/', start);
    out.push_back(topic.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

bool startsWithLevels(std::string_view topic, std::string_view prefix) {
  return topic.size() > prefix.size() && topic.substr(0, prefix.size()) == prefix &&
         topic[prefix.size()] == '/';
}

}  // namespace

bool validPrefix(std::string_view prefix, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (prefix.empty()) return fail("the prefix is empty");
  if (prefix.find_first_of("+#") != std::string_view::npos)
    return fail("the prefix holds a wildcard");
  if (prefix.find('\0') != std::string_view::npos) return fail("the prefix holds a NUL");
  for (auto level : levels(prefix))
    if (level.empty()) return fail("the prefix has an empty level");
  return true;
}

Topics::Topics(std::string prefix, std::string commandPrefix, std::string host)
    : prefix_(std::move(prefix)),
      commandPrefix_(std::move(commandPrefix)),
      host_(topicLevel(host)) {}

std::string Topics::event(std::string_view reader, std::string_view type) const {
  return prefix_ + '/' + host_ + '/' + topicLevel(reader) + "/events/" + topicLevel(type);
}

std::string Topics::status(std::string_view reader) const {
  return prefix_ + '/' + host_ + '/' + topicLevel(reader) + "/status";
}

std::string Topics::reply(std::string_view reader, std::string_view operation) const {
  std::string out = prefix_ + '/' + host_ + '/' + topicLevel(reader) + "/reply";
  for (auto level : levels(operation))
    out += '/' + topicLevel(level);
  return out;
}

std::string Topics::commandFilter() const {
  return commandPrefix_ + '/' + host_ + "/+/cmd/#";
}

std::optional<Topics::Command> Topics::parseCommand(std::string_view topic) const {
  std::string head = commandPrefix_ + '/' + host_;
  if (!startsWithLevels(topic, head)) return std::nullopt;
  auto rest = levels(topic.substr(head.size() + 1));
  // reader, "cmd", at least one operation level, none of them empty
  if (rest.size() < 3 || rest[1] != "cmd") return std::nullopt;
  Command command;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i].empty()) return std::nullopt;
    if (i >= 2) {
      if (!command.operation.empty()) command.operation += '/';
      command.operation += rest[i];
    }
  }
  command.reader = std::string(rest[0]);
  return command;
}

bool Topics::allowedResponseTopic(std::string_view topic) const {
  if (topic.empty() || topic.find_first_of("+#") != std::string_view::npos) return false;
  if (topic.find('\0') != std::string_view::npos) return false;
  if (topic == prefix_ || topic == commandPrefix_) return false;
  if (startsWithLevels(topic, prefix_)) {
    // <prefix>/<host>/<reader>/reply/... is where answers belong; nothing else under the
    // prefix (events, status, commands when both prefixes are one) is a requester's to pick.
    auto rest = levels(topic.substr(prefix_.size() + 1));
    if (rest.size() < 4 || rest[2] != "reply") return false;
    for (auto level : rest)
      if (level.empty()) return false;
    return true;
  }
  // An answer written into the command tree would come back as a command.
  return !startsWithLevels(topic, commandPrefix_);
}

}  // namespace uhfd::mqtt
