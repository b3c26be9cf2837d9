// Settings from flags and TOML, and the token file.
#include "service/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace uhfd {
namespace {

ParseResult parse(std::vector<const char*> args) {
  args.insert(args.begin(), "uhfd");
  return parseCommandLine(int(args.size()), args.data());
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("uhfd-config-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name) << text;
    return (dir / name).string();
  }
  std::filesystem::path dir;
};

TEST(CommandLine, ReadersListenAndErrors) {
  ParseResult ok = parse({"--reader", "sim", "--reader", "cp2110:0001", "--listen", "[::1]:0"});
  ASSERT_TRUE(ok.config) << ok.message;
  ASSERT_EQ(ok.config->readers.size(), 2u);
  EXPECT_EQ(ok.config->readers[0].id, "r0");
  EXPECT_EQ(ok.config->readers[1].id, "r1");
  EXPECT_EQ(ok.config->readers[1].serial, "0001");
  EXPECT_FALSE(ok.config->readers[0].inventory);
  EXPECT_EQ(ok.config->listenHost, "::1");
  EXPECT_EQ(ok.config->port, 0);

  struct Bad {
    std::vector<const char*> args;
  };
  for (const Bad& b : {Bad{{"--reader"}}, Bad{{"--listen", "8787"}}, Bad{{"--listen", ":1"}},
                       Bad{{"--listen", "h:70000"}}, Bad{{"--frobnicate"}}}) {
    ParseResult r = parse(b.args);
    EXPECT_FALSE(r.config);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_FALSE(r.message.empty());
  }
  EXPECT_EQ(parse({"--help"}).exitCode, 0);
}

TEST_F(TempDir, TomlReadersAndSettings) {
  const std::string file = write("uhfd.toml", R"(
listen = "127.0.0.1:9000"
cors_origins = ["http://a.example"]
[reconnect]
min_ms = 100
max_ms = 400
[[reader]]
id = "dock"
locator = "sim:tags=2"
[reader.inventory]
absence_ms = 500
tid = true
[[reader]]
locator = "/dev/ttyUSB0"
)");
  ParseResult r = parse({"--config", file.c_str(), "--reader", "sim"});
  ASSERT_TRUE(r.config) << r.message;
  const Config& c = *r.config;
  EXPECT_EQ(c.port, 9000);
  EXPECT_EQ(c.corsOrigins, std::vector<std::string>{"http://a.example"});
  ASSERT_EQ(c.readers.size(), 3u);
  EXPECT_EQ(c.readers[0].id, "dock");
  ASSERT_TRUE(c.readers[0].inventory);
  EXPECT_EQ(c.readers[0].inventory->absenceMs, 500);
  EXPECT_TRUE(c.readers[0].inventory->tid);
  EXPECT_EQ(c.readers[0].reconnectMaxMs, 400);
  EXPECT_EQ(c.readers[1].id, "r1");
  EXPECT_EQ(c.readers[2].id, "r2");
  EXPECT_EQ(c.readers[2].locator, "sim");
}

TEST_F(TempDir, TomlMistakesNameTheirPlace) {
  struct Case {
    const char* text;
    const char* says;
  };
  const Case cases[] = {
      {"listen = 8787\n", "listen"},
      {"lisen = \"x:1\"\n", "lisen"},
      {"[[reader]]\nid = \"a\"\n", "no locator"},
      {"[[reader]]\nid = \"a\"\nlocator = \"sim\"\n[[reader]]\nid = \"a\"\nlocator = \"sim\"\n",
       "two readers"},
      {"[[reader]]\nid = \"a b\"\nlocator = \"sim\"\n", "reader id"},
      {"[[reader]]\nlocator = \"sim\"\n[reader.inventory]\nabsence_ms = 1\n", "absence_ms"},
      {"token = \"short\"\n", "token"},
      {"tls_cert = \"c.pem\"\n", "TLS"},
      {"max_body = \"big\"\n", "max_body"},
      {"[[reader]\n", ":1"},
  };
  for (const Case& c : cases) {
    const std::string file = write("bad.toml", c.text);
    ParseResult r = parse({"--config", file.c_str()});
    EXPECT_FALSE(r.config) << c.text;
    EXPECT_NE(r.message.find(c.says), std::string::npos) << c.text << " -> " << r.message;
  }
}

TEST_F(TempDir, TheTokenFileIsMadeOnceOwnerOnlyAndReused) {
  const std::string path = (dir / "token").string();
  std::string error;
  bool created = false;
  std::optional<std::string> first = loadOrCreateToken(path, error, &created);
  ASSERT_TRUE(first) << error;
  EXPECT_TRUE(created);
  EXPECT_EQ(first->size(), 64u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::optional<std::string> again = loadOrCreateToken(path, error, &created);
  EXPECT_EQ(again, first);
  EXPECT_FALSE(created);
  write("empty", "\n");
  EXPECT_FALSE(loadOrCreateToken((dir / "empty").string(), error));
  EXPECT_FALSE(loadOrCreateToken((dir / "no/such/dir/token").string(), error));
}

}  // namespace
}  // namespace uhfd
