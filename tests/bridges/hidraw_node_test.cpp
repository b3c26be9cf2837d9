// A cp2110 locator with a path reaches hidapi only when the path is a hidraw node: hidapi
// fails on other nodes in ways that end the process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bridges/hidraw_node.h"
#include "bridges/pty.h"
#include "uhflink.h"

namespace uhf {
namespace {

DeviceHandle const kUntouched = reinterpret_cast<DeviceHandle>(uintptr_t(0x5A5A));

TEST(HidrawNode, OnlyHidrawNodesReachHidapi) {
  test::Pty pty;
  char regular[] = "/tmp/uhf-hidraw-test-XXXXXX";
  const int fd = ::mkstemp(regular);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::string paths[] = {"/dev/null", "/dev/zero",     pty.path(), regular,
                               "/tmp",      "/no/such/node", ""};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(isHidrawNode(path));
    DeviceHandle handle = kUntouched;
    EXPECT_EQ(UhfOpenDevice(&handle, ("cp2110:" + path).c_str(), 6), 0);
    EXPECT_EQ(handle, kUntouched);
    unsigned char status = 0xEE;
    uint32_t init = 0;
    handle = kUntouched;
    EXPECT_EQ(UhfUpdateInit(&handle, ("cp2110:" + path).c_str(), &status, &init, 6), 0);
    EXPECT_EQ(status, 0xEE);
  }
  // A NUL inside the path names another file than the caller's whole string.
  EXPECT_FALSE(isHidrawNode(std::string_view("/dev/null\0x", 11)));
  ::unlink(regular);
}

}  // namespace
}  // namespace uhf
