#include "service/hotplug.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace uhfd {

bool wantsDevice(const ReaderConfig& reader, const AddedDevice& device) {
  if (!reader.serial.empty()) return reader.serial == device.serial;
  return device.subsystem == "tty" && reader.locator.rfind("sim", 0) != 0;
}

Hotplug::Hotplug(std::vector<ReaderWorker*> workers, Log& log)
    : workers_(std::move(workers)), log_(log) {}

Hotplug::~Hotplug() {
  stop();
}

bool Hotplug::start() {
  udev_ = udev_new();
  if (udev_ == nullptr) return false;
  monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  if (monitor_ == nullptr ||
      udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
      udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor_) < 0) {
    log_.warning("no udev monitor: readers are found again by periodic retries only");
    stop();
    return false;
  }
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    stop();
    return false;
  }
  thread_ = std::thread([this] { run(); });
  return true;
}

void Hotplug::stop() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
    }
    thread_.join();
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
  if (monitor_) udev_monitor_unref(monitor_);
  monitor_ = nullptr;
  if (udev_) udev_unref(udev_);
  udev_ = nullptr;
}

void Hotplug::run() {
  pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    udev_device* dev = udev_monitor_receive_device(monitor_);
    if (dev == nullptr) continue;
    const char* action = udev_device_get_action(dev);
    if (action == nullptr || std::strcmp(action, "add") != 0) {
      udev_device_unref(dev);
      continue;
    }
    AddedDevice added;
    if (const char* subsystem = udev_device_get_subsystem(dev)) added.subsystem = subsystem;
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device"))
      if (const char* s = udev_device_get_sysattr_value(usb, "serial")) added.serial = s;
    const char* node = udev_device_get_devnode(dev);
    log_.debug(std::string("device added: ") + (node ? node : "?") +
               (added.serial.empty() ? "" : " serial " + added.serial));
    for (ReaderWorker* w : workers_) {
      if (w->state() != ReaderState::Connected && wantsDevice(w->config(), added)) w->kick();
    }
    udev_device_unref(dev);
  }
}

}  // namespace uhfd
