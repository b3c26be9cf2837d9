#include "link/bridge.h"

#include <chrono>
#include <thread>

namespace uhf {

uint32_t Bridge::tickMs() {
  using namespace std::chrono;
  return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void Bridge::sleepMs(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace uhf
