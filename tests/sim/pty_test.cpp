// The virtual reader on a pseudo-terminal, reached through the serial transport as an
// application reaches a reader on a serial port: in-process, and as the uhf-sim program.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "sim/pty_server.h"
#include "sim_fixture.h"

namespace uhf {
namespace {

using Bytes = std::vector<uint8_t>;

// Version, a one-round inventory and a tag read over an open handle; the tag count seen.
size_t smokeFlow(DeviceHandle handle) {
  std::array<unsigned char, 6> head{};
  std::array<unsigned char, 3> tail{};
  EXPECT_EQ(UhfGetVersion(handle, head.data(), tail.data(), 1), 1);
  EXPECT_EQ(Bytes(head.begin(), head.end()), Bytes({'U', 'H', 'F', 'S', 'I', 'M'}));
  EXPECT_EQ(UhfStartInventory(handle, 0, 0, 0), 1);
  std::vector<Bytes> seen;
  std::array<unsigned char, 64> identity{};
  unsigned char length = 0;
  while (UhfReadInventory(handle, &length, identity.data()) == 1) {
    seen.emplace_back(identity.begin(), identity.begin() + length);
  }
  EXPECT_EQ(UhfGetLinkError(handle), UHF_LINK_OK) << "ended on the reader's last frame";
  if (!seen.empty()) {
    const unsigned char password[4] = {0, 0, 0, 0};
    const unsigned char zero[1] = {0};
    std::array<unsigned char, 12> tid{};
    unsigned char error = 0;
    EXPECT_EQ(UhfReadDataByEPC(handle, password, 2, zero, 6, seen[0].data(), tid.data(), &error, 1),
              1);
    EXPECT_EQ(tid[0], 0xE2) << "a Gen2 TID";
  }
  return seen.size();
}

TEST(Pty, ServerInProcessThroughTheSerialTransport) {
  sim::SimOptions options;
  options.tags = 3;
  sim::PtyServer server(options);
  std::string error;
  ASSERT_TRUE(server.open(&error)) << error;
  std::thread serving([&] { server.run(); });
  for (int baudCode : {6, 0}) {  // 115200, then 9600: replies follow the host's rate
    DeviceHandle handle = nullptr;
    ASSERT_EQ(UhfOpenDevice(&handle, server.slavePath().c_str(), baudCode), 1);
    EXPECT_EQ(smokeFlow(handle), 3u);
    UhfClosePort(&handle);
  }
  server.stop();
  serving.join();
  EXPECT_EQ(server.reader().baud(), 9600u);
}

TEST(Pty, TheUhfSimProgramServesUntilTerminated) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(UHF_SIM_EXECUTABLE, UHF_SIM_EXECUTABLE, "--pty", "tags=2,seed=5", nullptr);
    _exit(127);
  }
  close(out[1]);
  std::FILE* lines = fdopen(out[0], "r");
  ASSERT_NE(lines, nullptr);
  char path[256] = {};
  ASSERT_NE(std::fgets(path, sizeof path, lines), nullptr);
  std::string slave(path);
  while (!slave.empty() && (slave.back() == '\n' || slave.back() == '\r'))
    slave.pop_back();
  ASSERT_EQ(slave.rfind("/dev/", 0), 0u) << slave;

  DeviceHandle handle = nullptr;
  ASSERT_EQ(UhfOpenDevice(&handle, slave.c_str(), 6), 1);
  EXPECT_EQ(smokeFlow(handle), 2u);
  UhfClosePort(&handle);

  ASSERT_EQ(kill(child, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a clean exit on SIGTERM";
  std::fclose(lines);
}

}  // namespace
}  // namespace uhf
