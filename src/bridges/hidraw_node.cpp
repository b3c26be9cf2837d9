#include "bridges/hidraw_node.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace uhf {
namespace {

enum class Sysfs { Hidraw, Other, Unknown };

// The kernel names the subsystem of every character device: ".../class/hidraw" for ours.
// Asked first because it opens nothing: opening a serial port would change its lines.
Sysfs subsystemOf(dev_t device) {
  const std::string link = "/sys/dev/char/" + std::to_string(major(device)) + ":" +
                           std::to_string(minor(device)) + "/subsystem";
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return Sysfs::Unknown;
  const std::string_view name(target, size_t(n));
  const size_t slash = name.rfind('/');
  return name.substr(slash == std::string_view::npos ? 0 : slash + 1) == "hidraw" ? Sysfs::Hidraw
                                                                                  : Sysfs::Other;
}

// Without sysfs: only a hidraw node answers HIDIOCGRAWINFO.
bool answersRawInfo(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened {};
  hidraw_devinfo info{};
  const bool ok = ::fstat(fd, &opened) == 0 && S_ISCHR(opened.st_mode) &&
                  ::ioctl(fd, HIDIOCGRAWINFO, &info) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool isHidrawNode(std::string_view path) {
  const std::string name(path);
  if (name.empty() || name.size() != std::char_traits<char>::length(name.c_str())) return false;
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  switch (subsystemOf(st.st_rdev)) {
    case Sysfs::Hidraw:
      return true;
    case Sysfs::Other:
      return false;
    case Sysfs::Unknown:
      break;
  }
  return answersRawInfo(name);
}

}  // namespace uhf
