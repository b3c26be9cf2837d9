// The topic scheme of uhfd on a broker:
//   <prefix>/<host>/<reader>/events/<type>      every event, as JSON
//   <prefix>/<host>/<reader>/status             retained reader status (online/offline/error)
//   <commandPrefix>/<host>/<reader>/cmd/<op>    commands in (op may hold '/': tags/read)
//   <prefix>/<host>/<reader>/reply/<op>         answers when a command names no response topic
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace uhfd::mqtt {

// A name made safe to stand as one topic level: '/', '+', '#', control characters and NUL
// become '_' (a host or reader id must neither add levels nor act as a wildcard); an empty
// name becomes "_".
std::string topicLevel(std::string_view name);

// A configured prefix: one or more levels, no wildcards, no empty level, no leading or
// trailing '/'. False leaves the reason in `error`.
bool validPrefix(std::string_view prefix, std::string* error);

class Topics {
 public:
  Topics(std::string prefix, std::string commandPrefix, std::string host);

  [[nodiscard]] std::string event(std::string_view reader, std::string_view type) const;
  [[nodiscard]] std::string status(std::string_view reader) const;
  [[nodiscard]] std::string reply(std::string_view reader, std::string_view operation) const;
  // The one filter the daemon subscribes to for commands: <commandPrefix>/<host>/+/cmd/#.
  [[nodiscard]] std::string commandFilter() const;

  struct Command {
    std::string reader;
    std::string operation;
  };
  // The reader and operation of a command topic of this host; nullopt for any other topic
  // (another host, another prefix, no operation, an empty level).
  [[nodiscard]] std::optional<Command> parseCommand(std::string_view topic) const;

  // Whether a requester may have answers sent to `topic`: never into a command tree (an
  // answer would come back as a command) nor over events or status of any host.
  [[nodiscard]] bool allowedResponseTopic(std::string_view topic) const;

  [[nodiscard]] const std::string& host() const { return host_; }

 private:
  std::string prefix_;
  std::string commandPrefix_;
  std::string host_;
};

}  // namespace uhfd::mqtt
