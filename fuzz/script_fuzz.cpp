// The headless script parser under any text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/headless.h"
#include "machine/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    auto events = cd::ParseScript(std::string(reinterpret_cast<const char*>(data), size), "fuzz");
    // Accepted events must lie on a 640 by 350 screen, with buttons as a three-bit mask.
    for (auto& e : events)
      if (e.x < 0 || e.x > 639 || e.y < 0 || e.y > 349 || e.buttons < 0 || e.buttons > 7)
        __builtin_trap();
  } catch (const cd::ProgramEnd& e) {
    // Refusing the text is fine, but only with the bad-script status.
    if (e.status != cd::kExitBadScript) __builtin_trap();
  }
  return 0;
}
