// Runs the uhf tool in-process and keeps what it printed and returned.
#pragma once

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "json.h"

namespace uhf::test {

struct Outcome {
  int code;
  std::string out;
  std::string err;

  std::vector<std::string> lines() const {
    std::vector<std::string> all;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
      all.push_back(line);
    return all;
  }
  std::vector<JsonObject> json() const {
    std::vector<JsonObject> objects;
    for (const std::string& line : lines())
      objects.push_back(JsonReader::object(line));
    return objects;
  }
  // Frames the trace shows going out.
  int framesSent() const { return count("trace: -->"); }
  int count(const std::string& text) const {
    int n = 0;
    for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1))
      ++n;
    return n;
  }
};

// Where the tool's output goes and what it takes for a terminal.
struct Streams {
  bool outTerminal = false;
  bool errTerminal = false;
  std::ostream* out = nullptr;  // default: a string stream kept in the Outcome
};

inline Outcome runUhf(const std::vector<std::string>& args, Streams streams = {}) {
  std::vector<std::string> words{"uhf"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<const char*> argv;
  for (const std::string& w : words)
    argv.push_back(w.c_str());
  std::ostringstream out, err;
  std::ostream& o = streams.out ? *streams.out : out;
  int code =
      cli::run(int(argv.size()), argv.data(), o, err, streams.outTerminal, streams.errTerminal);
  return {code, out.str(), err.str()};
}

inline Outcome uhf(std::initializer_list<std::string> args) {
  return runUhf(std::vector<std::string>(args));
}

}  // namespace uhf::test
