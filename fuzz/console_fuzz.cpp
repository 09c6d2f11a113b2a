// The command console under any bytes a command may write, in any chunks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "screen/console.h"
#include "screen/console_filter.h"
#include "screen/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets the chunk size, so sequences and characters get split at odd places,
  // and how many chunks go by between two drawings.
  const size_t chunk = (data[0] % 17) + 1;
  const size_t drawEvery = (data[0] / 17) + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  // What the library is given does not depend on the chunks, and is its own safe form.
  cd::ConsoleFilter whole, pieces, again;
  std::string once, chunked, twice;
  whole.Filter(bytes, once);
  for (size_t i = 0; i < bytes.size(); i += chunk) pieces.Filter(bytes.substr(i, chunk), chunked);
  again.Filter(once, twice);
  if (chunked != once || twice != once) __builtin_trap();

  cd::Screen screen;
  screen.SetForeground(7);
  cd::Console console(screen, 7);
  std::string replies;
  console.SetOutput([&](std::string_view b) { replies += b; });
  size_t n = 0;
  for (size_t i = 0; i < bytes.size(); i += chunk) {
    console.Feed(bytes.substr(i, chunk));
    if (++n % drawEvery == 0) console.Flush();
  }
  console.Flush();
  const int row = console.CursorRow(), col = console.CursorCol();
  if (row < 1 || row > cd::kRows || col < 1 || col > cd::kCols) __builtin_trap();
  return 0;
}
