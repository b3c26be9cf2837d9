#include "service/http_server.h"

#include <gtest/gtest.h>

#include <thread>

#include "service/operations.h"

namespace uhfd {
namespace {

// The daemon stops as soon as it is told, whenever that is: a SIGTERM may come right after
// start, before the server's thread has begun to listen. A stop that came too early for the
// server used to be lost, and the daemon then served on for ever.
TEST(HttpServerStop, AStopRightAfterTheStartEndsTheServer) {
  Config config;
  config.port = 0;
  config.hotplug = false;
  Log log(Log::Error);
  EventBus bus("test-host");
  Metrics metrics;
  Operations operations({}, bus);
  for (int i = 0; i < 50; ++i) {
    HttpServer http(config, "test-token-0123456789", bus, operations, metrics, log);
    ASSERT_TRUE(http.bind());
    std::thread serving([&] { http.serve(); });
    if (i % 2) std::this_thread::yield();
    http.stop();
    serving.join();  // hangs (and the test times out) when the stop was lost
  }
}

}  // namespace
}  // namespace uhfd
