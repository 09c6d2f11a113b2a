// The device contract's own code: the clock and the wait a device's own tests use.
#include "screen/device.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <climits>

namespace cd {

int64_t MonotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t Device::NowMs() { return MonotonicMs(); }

// Take comes first in each round, so a timeout of 0 still collects input already there. Only
// events added after `before` end the wait, and a Pause outlasts even those.
void Device::Wait(const WaitRequest& req, std::vector<InputEvent>& out) {
  const int64_t deadline = req.timeoutMs < 0 ? -1 : NowMs() + req.timeoutMs;
  const size_t before = out.size();
  for (;;) {
    if (Take(req, out) || (out.size() > before && req.kind != WaitKind::Pause)) return;
    const int64_t now = NowMs();
    if (deadline >= 0 && now >= deadline) return;
    int64_t timeout = TimeoutMs(req);
    // -1 means no limit, so a plain min would wrongly pick it: -1 with 300 ms left gives 300.
    if (deadline >= 0) timeout = timeout < 0 ? deadline - now : std::min(timeout, deadline - now);
    pollfd p{InputFd(), POLLIN, 0};
    poll(&p, InputFd() >= 0 ? 1 : 0, int(std::min<int64_t>(timeout, INT32_MAX)));
  }
}

}  // namespace cd
