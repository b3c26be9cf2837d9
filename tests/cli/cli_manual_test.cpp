// The manual page and the shell completions the build generates from the command definitions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "run_cli.h"

namespace uhf::test {
namespace {

using ::testing::HasSubstr;

TEST(CliManual, NamesEveryCommandAndItsOptions) {
  Outcome man = uhf({"--man"});
  ASSERT_EQ(man.code, 0);
  for (const char* text : {".TH UHF 1", ".SS read\n", ".SS reg set\n", ".SS filter add\n",
                           ".B \\-\\-bank BANK\n", ".B UHF_DEVICE", ".SH EXIT STATUS"})
    EXPECT_THAT(man.out, HasSubstr(text));
}

// What bash offers after `words` (the last one is the word being completed).
std::string bashOffers(const std::string& script, const std::string& words, int current) {
  const std::string path = ::testing::TempDir() + "uhf_completion.bash";
  std::ofstream(path) << script;
  const std::string command = "bash -c 'source " + path + "; COMP_WORDS=(" + words +
                              "); COMP_CWORD=" + std::to_string(current) +
                              "; _uhf; echo \"${COMPREPLY[*]}\"'";
  std::string offered;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 512> chunk{};
    while (std::fgets(chunk.data(), int(chunk.size()), pipe))
      offered += chunk.data();
    ::pclose(pipe);
  }
  std::remove(path.c_str());
  return offered;
}

TEST(CliManual, BashCompletesCommandsAndOptions) {
  Outcome bash = uhf({"--completion", "bash"});
  ASSERT_EQ(bash.code, 0);
  EXPECT_EQ(bashOffers(bash.out, "uhf reg \"\"", 2), "get set dump save reset\n");
  EXPECT_EQ(bashOffers(bash.out, "uhf -d sim read --b", 4), "--bank\n");
  EXPECT_EQ(bashOffers(bash.out, "uhf inv", 1), "inventory\n");

  Outcome zsh = uhf({"--completion", "zsh"});
  ASSERT_EQ(zsh.code, 0);
  EXPECT_THAT(zsh.out, HasSubstr("#compdef uhf"));
  EXPECT_EQ(uhf({"--completion", "fish"}).code, 2);
}

}  // namespace
}  // namespace uhf::test
