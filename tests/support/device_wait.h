#pragma once
// Waiting on one device alone, as the machine's loop does with all its sources: for the
// devices' own tests and the benchmarks.
#include <poll.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "machine/device.h"

namespace cd::test {

// Takes the input that arrives within `timeoutMs` (-1: for as long as it takes) into `out`,
// returning as soon as any has.
inline void WaitForInput(Device& device, int timeoutMs, std::vector<InputEvent>& out) {
  const int64_t deadline = timeoutMs < 0 ? -1 : device.NowMs() + timeoutMs;
  const size_t before = out.size();
  for (;;) {
    device.Take(out);
    if (out.size() > before) return;
    const int64_t now = device.NowMs();
    if (deadline >= 0 && now >= deadline) return;
    int64_t timeout = device.TimeoutMs();
    if (deadline >= 0) timeout = timeout < 0 ? deadline - now : std::min(timeout, deadline - now);
    pollfd p{device.InputFd(), POLLIN, 0};
    poll(&p, device.InputFd() >= 0 ? 1 : 0, int(std::min<int64_t>(timeout, INT32_MAX)));
  }
}

}  // namespace cd::test
