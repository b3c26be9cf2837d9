// uhfd: serves UHF RFID readers over HTTP. Settings: --help and docs/service.md.
#include <signal.h>
#include <sys/resource.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "service/config.h"
#include "service/daemon.h"

int main(int argc, char** argv) {
  uhfd::ParseResult parsed = uhfd::parseCommandLine(argc, argv);
  if (!parsed.config) {
    std::fputs(parsed.message.c_str(), parsed.exitCode ? stderr : stdout);
    return parsed.exitCode;
  }
  // Signals are taken by sigwait() below, so every thread started later must block them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  // Every client connection costs a descriptor: a burst of them must not starve the readers'
  // own handles, so take all the descriptors the system allows, as servers do.
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  uhfd::Log log;
  uhfd::Daemon daemon(*parsed.config, log);
  if (parsed.config->checkOnly) return daemon.check();
  if (!daemon.start()) return 1;
  sd_notify(0, "READY=1");
  int signal = 0;
  sigwait(&signals, &signal);
  sd_notify(0, "STOPPING=1");
  log.info(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
  daemon.stop();
  return 0;
}
