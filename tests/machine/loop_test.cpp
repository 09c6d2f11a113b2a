// The machine's event loop against a device with a clock of its own: how long each wait may
// sleep. Nothing due must mean a sleep without a timeout, a pause its own length and no more.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace cd {
namespace {

// The cases write the time in milliseconds after the start of the run; Loop turns it into clock
// time, so 5000 becomes 15000 on a clock that starts at 10000.
struct Arrival {
  int64_t atMs;
  InputEvent event;
};

InputEvent Key(const std::string& k) {
  InputEvent e;
  e.key = k;
  return e;
}

InputEvent Mouse(int x, int y, int buttons) {
  InputEvent e;
  e.type = InputEvent::Type::Mouse;
  e.x = x;
  e.y = y;
  e.buttons = buttons;
  return e;
}

// A device whose time passes only in the fake wait, which also delivers the input due by then.
class ClockedDevice : public Device {
 public:
  bool HasMouse() const override { return true; }
  void Take(std::vector<InputEvent>& out) override {
    for (InputEvent& e : ready) out.push_back(std::move(e));
    ready.clear();
  }
  int InputFd() const override { return kFd; }
  int64_t NowMs() override { return now; }
  bool Blinks() const override { return blinks; }
  void Present(const Frame& f) override {
    if (hidden.empty() || hidden.back() != f.blinkHidden) hidden.push_back(f.blinkHidden);
  }

  static constexpr int kFd = 1000;  // never read: the fake wait stands for it
  int64_t now = 10000;
  bool blinks = false;
  std::vector<bool> hidden;  // the blink halves presented, each change once
  std::deque<Arrival> arriving;
  std::vector<InputEvent> ready;
};

struct Loop {
  // Points into the device that machine owns, so it is good only as long as machine lives.
  ClockedDevice* device;
  std::unique_ptr<Machine> machine;
  std::vector<int> timeouts;  // of every wait, as the loop asked for them

  explicit Loop(std::deque<Arrival> arriving) {
    auto d = std::make_unique<ClockedDevice>();
    device = d.get();
    for (Arrival& a : arriving) a.atMs += device->now;
    device->arriving = std::move(arriving);
    machine = std::make_unique<Machine>(std::move(d), std::vector<std::string>{});
    // The lambda stands for poll() and keeps a pointer to this Loop, so a Loop must stay where it
    // was built. It returns 1 when input came and 0 when the time ran out; the input itself goes
    // through ready.
    machine->SetPollForTesting([this](pollfd* fds, nfds_t n, int timeout) {
      timeouts.push_back(timeout);
      bool watched = false;
      for (nfds_t i = 0; i < n; ++i) watched |= fds[i].fd == ClockedDevice::kFd;
      if (!watched) throw ProgramEnd{97, "the device's descriptor is not waited on"};
      auto& in = device->arriving;
      // A negative timeout takes the next arrival however far off, any other only one due before
      // it ends. In a pause of 3000 from 10000, a key at 11500 is within 13000, so the clock stops
      // at 11500.
      if (!in.empty() && (timeout < 0 || in.front().atMs <= device->now + timeout)) {
        device->now = std::max(device->now, in.front().atMs);
        device->ready.push_back(in.front().event);
        in.pop_front();
        return 1;
      }
      // A real wait would hang here; the throw ends the case with a message instead.
      if (timeout < 0) throw ProgramEnd{98, "waits for ever with nothing to come"};
      device->now += timeout;
      return 0;
    });
  }
};

TEST(EventLoop, SleepsWithoutATimeoutWhenNothingIsDueAndUntilTheDeadlineWhenSomethingIs) {
  struct Case {
    const char* what;
    std::deque<Arrival> arriving;
    std::function<std::string(Machine&)> run;
    std::string result;
    std::vector<int> timeouts;
    int64_t elapsedMs;
  };
  const std::vector<Case> cases = {
      {"an answer typed slowly: one sleep without a timeout per key",
       {{5000, Key("o")}, {6000, Key("k")}, {9000, Key("\r")}},
       [](Machine& m) { return m.ReadAnswer("", false); },
       "ok",
       {-1, -1, -1},
       9000},
      {"a menu polling keys: one look, then one sleep until the key",
       {{4000, Key("x")}},
       [](Machine& m) {
         std::string k;
         int polls = 0;
         // The bound ends the loop if no key is ever returned. Two polls with one wait mean that
         // one of them came back empty without sleeping.
         while (k.empty() && polls < 10) {
           k = m.PollKey();
           ++polls;
         }
         return k + " after " + std::to_string(polls) + " polls";
       },
       "x after 2 polls",
       {-1},
       4000},
      {"a menu polling the mouse: the same, until the button goes down",
       {{3000, Mouse(100, 50, 0)}, {7000, Mouse(100, 50, 1)}},
       [](Machine& m) {
         int16_t ax = 0, bx = 0, cx = 0, dx = 0;
         m.MouseDriver(ax, bx, cx, dx);  // reset
         int polls = 0;
         // The move at 3000 ends a wait with no button down, so polling goes on until the press at
         // 7000.
         do {
           int16_t f = 3, status = 0, x = 0, y = 0;
           m.MouseDriver(f, status, x, y);
           bx = status;
           ++polls;
         } while (bx != 1 && polls < 10);
         return std::to_string(polls) + " polls";
       },
       "4 polls",
       {-1, -1},
       7000},
      {"a pause with nothing typed: one sleep of its length",
       {},
       [](Machine& m) {
         m.Sleep(2);
         return std::string("slept");
       },
       "slept",
       {2000},
       2000},
      {"a pause ended early by a key, which stays typed",
       {{1500, Key("k")}},
       [](Machine& m) {
         // The pause asks for 3000 ms and is cut at 1500. PollKey must then find the key without
         // another wait, which would show up in timeouts.
         m.Sleep(3);
         return m.PollKey();
       },
       "k",
       {3000},
       1500},
  };
  for (const Case& c : cases) {
    Loop loop(c.arriving);
    const int64_t start = loop.device->now;
    std::string result;
    // The fake wait throws ProgramEnd; catching it inside the loop reports this case, skips its
    // comparisons and lets the later cases run.
    try {
      result = c.run(*loop.machine);
    } catch (const ProgramEnd& e) {
      ADD_FAILURE() << c.what << ": " << e.message;
      continue;
    }
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(loop.timeouts, c.timeouts) << c.what;
    EXPECT_EQ(loop.device->now - start, c.elapsedMs) << c.what;
  }
}

TEST(EventLoop, WakesForTheBlinkOnlyWhileABlinkingCellIsShownOnADisplayThatBlinks) {
  // An answer typed 1 s after the wait began; the clock starts 121 ms into a hidden half.
  constexpr int kLeft = kBlinkHalfMs - 10000 % kBlinkHalfMs;
  static_assert(10000 / kBlinkHalfMs % 2 == 1);
  struct Case {
    const char* what;
    bool blinks;
    uint8_t attrs;
    char32_t ch;
    std::vector<int> timeouts;
    std::vector<bool> hidden;
  } cases[] = {
      {"a blinking character on a display that blinks: a wake-up at each half",
       true,
       kBlink,
       U'B',
       {kLeft, kBlinkHalfMs, kBlinkHalfMs, kBlinkHalfMs, kBlinkHalfMs},
       {true, false, true, false, true}},
      {"no blinking cell: no wake-up", true, kUnderline, U'B', {-1}, {false}},
      {"a blinking blank shows nothing to blink: no wake-up", true, kBlink, U' ', {-1}, {false}},
      {"a display that does not blink (the terminal's own does, headless never): no wake-up",
       false,
       kBlink,
       U'B',
       {-1},
       {false}},
  };
  for (const Case& c : cases) {
    Loop loop({{1000, Key("\r")}});
    loop.device->blinks = c.blinks;
    loop.machine->screen().DrawCell(3, 3, c.ch, 7, 0, c.attrs);
    loop.machine->ReadAnswer("", false);
    EXPECT_EQ(loop.timeouts, c.timeouts) << c.what;
    EXPECT_EQ(loop.device->hidden, c.hidden) << c.what;
  }
}

}  // namespace
}  // namespace cd
