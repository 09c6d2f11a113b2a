// The command console under any bytes a command may write, in any chunks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "command/console.h"
#include "command/console_filter.h"
#include "machine/screen.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "console fuzz: %s\n", what);
  __builtin_trap();
}

struct Run {
  cd::Screen screen;
  cd::Console console{screen, 7};
  std::string replies;
  Run() {
    console.SetOutput([this](std::string_view b) { replies += b; });
  }
  void Check() const {
    const int row = console.CursorRow(), col = console.CursorCol();
    if (row < 1 || row > cd::kRows || col < 1 || col > cd::kCols) Fail("cursor off the screen");
  }
};

bool SameCells(const cd::Screen& a, const cd::Screen& b) {
  for (int row = 1; row <= cd::kRows; ++row)
    for (int col = 1; col <= cd::kCols; ++col) {
      const cd::Cell &x = a.CellAt(row, col), &y = b.CellAt(row, col);
      if (x.ch != y.ch || x.fg != y.fg || x.bg != y.bg || x.attrs != y.attrs) {
        std::fprintf(stderr, "cell %d,%d: U+%04X %d on %d (%d) against U+%04X %d on %d (%d)\n", row,
                     col, unsigned(x.ch), x.fg, x.bg, x.attrs, unsigned(y.ch), y.fg, y.bg, y.attrs);
        return false;
      }
    }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets the chunk size, so sequences and characters get split at odd places,
  // and how many chunks go by between two drawings.
  const size_t chunk = (data[0] % 17) + 1;
  const size_t drawEvery = (data[0] / 17) + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  // What the library is given does not depend on the chunks, and is its own safe form (with
  // lines scrolling off kept, which depends on the chunks by design).
  cd::ConsoleFilter whole, pieces, again;
  for (cd::ConsoleFilter* f : {&whole, &pieces, &again}) f->SetSkipScrolledOff(false);
  std::string once, chunked, twice;
  whole.Filter(bytes, once);
  for (size_t i = 0; i < bytes.size(); i += chunk) pieces.Filter(bytes.substr(i, chunk), chunked);
  again.Filter(once, twice);
  if (chunked != once) Fail("the filter's output depends on the chunks");
  // Each byte becomes at most a replacement character; repeats add at most their reserve and
  // what the bytes saved up, in characters of at most four bytes.
  using F = cd::ConsoleFilter;
  if (once.size() > 3 * bytes.size() + 4 * (F::kRepeatReserve + F::kRepeatPerByte * bytes.size()))
    Fail("the filter's output outgrew what was read");
  if (twice != once) Fail("the filter's output is not its own safe form");

  // In chunks, drawn now and then; and whole, drawn once, where lines that scroll off are left
  // out: the screens must agree cell for cell, and so must the replies.
  Run a, b;
  size_t n = 0;
  for (size_t i = 0; i < bytes.size(); i += chunk) {
    a.console.Feed(bytes.substr(i, chunk));
    if (++n % drawEvery == 0) a.console.Flush();
  }
  a.console.Flush();
  b.console.Push(bytes);
  a.Check();
  b.Check();
  if (a.console.CursorRow() != b.console.CursorRow() ||
      a.console.CursorCol() != b.console.CursorCol())
    Fail("the cursors differ");
  if (!SameCells(a.screen, b.screen)) Fail("the screens differ");
  // And pixel for pixel: what a cell shows follows from what it holds (the right half of a
  // wide character from the character before it).
  if (std::memcmp(a.screen.Pixels(), b.screen.Pixels(), size_t(cd::kWidth) * cd::kHeight) != 0)
    Fail("the pictures differ");
  if (a.replies != b.replies) Fail("the replies differ");
  return 0;
}
