// The command console under any bytes a command may write, in any chunks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "screen/console.h"
#include "screen/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cd::Screen screen;
  screen.SetForeground(7);
  cd::Console console(screen, 7);
  std::string replies;
  console.SetOutput([&](std::string_view b) { replies += b; });
  // The first byte sets the chunk size, so sequences and characters get split at odd places.
  const size_t chunk = size ? (data[0] % 17) + 1 : 1;
  for (size_t i = size ? 1 : 0; i < size; i += chunk)
    console.Push(std::string_view(reinterpret_cast<const char*>(data) + i,
                                  std::min(chunk, size - i)));
  const int row = console.CursorRow(), col = console.CursorCol();
  if (row < 1 || row > cd::kRows || col < 1 || col > cd::kCols + 1) __builtin_trap();
  return 0;
}
