#include "service/hotplug.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "worker_fixture.h"

namespace uhfd {
namespace {

ReaderConfig reader(std::string locator, std::string serial = "") {
  ReaderConfig r;
  r.id = "r0";
  r.locator = std::move(locator);
  r.serial = std::move(serial);
  return r;
}

TEST(HotplugMatch, AReaderIsTriedAgainOnlyForADeviceThatCanBeIt) {
  const std::string byId = "/dev/serial/by-id/usb-Silicon_Labs_CP2110-if00";
  struct Case {
    const char* what;
    ReaderConfig reader;
    AddedDevice device;
    bool wanted;
  };
  const Case cases[] = {
      {"its serial string on a hidraw node",
       reader("cp2110:0001", "0001"),
       {"hidraw", "0001"},
       true},
      {"its serial string on a tty", reader(byId, "0001"), {"tty", "0001"}, true},
      {"another reader's serial string", reader("cp2110:0001", "0001"), {"hidraw", "0002"}, false},
      {"a device without a serial string", reader("cp2110:0001", "0001"), {"hidraw", ""}, false},
      {"a serial port for a reader known by its serial only",
       reader(byId, "0001"),
       {"tty", ""},
       false},
      {"any serial port for a reader on a path", reader(byId), {"tty", ""}, true},
      {"a serial port on a USB device for a reader on a path",
       reader("serial:/dev/ttyUSB0"),
       {"tty", "A50285BI"},
       true},
      {"a hidraw node for a reader on a path", reader(byId), {"hidraw", "0001"}, false},
      {"a serial port for the virtual reader", reader("sim:tags=3"), {"tty", ""}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wantsDevice(c.reader, c.device), c.wanted) << c.what;
}

// MurmurHash2 (seed 0), which udev puts in its messages so that a monitor's socket filter
// can drop subsystems it does not watch.
uint32_t murmur2(const std::string& data) {
  constexpr uint32_t m = 0x5bd1e995;
  uint32_t h = uint32_t(data.size());
  size_t i = 0, n = data.size();
  for (; n >= 4; i += 4, n -= 4) {
    uint32_t k = 0;
    std::memcpy(&k, data.data() + i, 4);
    k *= m;
    k ^= k >> 24;
    k *= m;
    h = h * m ^ k;
  }
  if (n == 3) h ^= uint32_t(uint8_t(data[i + 2])) << 16;
  if (n >= 2) h ^= uint32_t(uint8_t(data[i + 1])) << 8;
  if (n >= 1) {
    h ^= uint8_t(data[i]);
    h *= m;
  }
  h ^= h >> 13;
  h *= m;
  return h ^ (h >> 15);
}

// Plays udevd: announces a device on the udev netlink group, in the form its monitors read
// (a "libudev" header, then the device's properties). False when this machine does not let
// the test send there.
bool announceDevice(const std::string& subsystem, const std::string& name) {
  std::string properties;
  for (const std::string& p :
       {std::string("ACTION=add"), "DEVPATH=/devices/virtual/" + subsystem + "/" + name,
        "SUBSYSTEM=" + subsystem, "DEVNAME=/dev/" + name, std::string("SEQNUM=4242")}) {
    properties += p;
    properties += '\0';
  }
  struct Header {
    char prefix[8];
    uint32_t magic, headerSize, propertiesOffset, propertiesLength, subsystemHash, devtypeHash,
        tagBloomHigh, tagBloomLow;
  } header{};
  std::memcpy(header.prefix, "libudev", 8);
  header.magic = htonl(0xfeedcafe);
  header.headerSize = header.propertiesOffset = sizeof header;
  header.propertiesLength = uint32_t(properties.size());
  header.subsystemHash = htonl(murmur2(subsystem));
  std::string message(reinterpret_cast<const char*>(&header), sizeof header);
  message += properties;

  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) return false;
  sockaddr_nl to{};
  to.nl_family = AF_NETLINK;
  to.nl_groups = 2;  // udev's group; the kernel's own is 1
  const bool sent =
      ::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) == ssize_t(message.size());
  ::close(fd);
  return sent;
}

class HotplugMonitor : public test::WorkerFixture {};

// A reader on a by-id path waits a minute between retries; the udev event of a new serial
// port has it try at once.
TEST_F(HotplugMonitor, ANewSerialPortHasAWaitingReaderReconnectAtOnce) {
  ReaderConfig c = config("/dev/serial/by-id/usb-Test_Reader-if00", std::nullopt);
  c.reconnectMinMs = c.reconnectMaxMs = 60'000;
  failOpens = 1;
  makeWorker(c, "sim:tags=1");  // whatever the path, the reader behind it is the virtual one
  Log log(Log::Error);
  Hotplug hotplug({worker.get()}, log);
  if (!hotplug.start()) GTEST_SKIP() << "no udev monitor on this machine";
  worker->start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (opens.load() < 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(opens.load(), 1) << "the worker never tried to open its reader";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(countOf("reader.connected"), 0u);

  if (!announceDevice("tty", "ttyUSB7")) GTEST_SKIP() << "cannot send on the udev netlink group";
  EXPECT_EQ(waitFor("reader.connected", 1).size(), 1u);
  EXPECT_EQ(opens.load(), 2);
  hotplug.stop();
}

}  // namespace
}  // namespace uhfd
