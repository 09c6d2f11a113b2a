// The device contract's own code: the clock.
#include "machine/device.h"

#include <chrono>

namespace cd {

int64_t MonotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t Device::NowMs() { return MonotonicMs(); }

}  // namespace cd
