// Line input under any keystrokes: the parser alone, then the editor fed key by key.
#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/headless.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  cd::ParseAnswer(bytes);

  // Each byte a keystroke; a few bytes stand for the keys without a character.
  std::vector<cd::ScriptEvent> script(1);
  for (uint8_t b : bytes) {
    cd::InputEvent k;
    if (b >= 0xF0 && b <= 0xF9)
      k.key = cd::keys::Scan(cd::keys::kF1 + (b - 0xF0));
    else if (b == 0xFA)
      k.type = cd::InputEvent::Type::Break;
    else
      k.key = std::string(1, char(b));
    script[0].inputs.push_back(k);
  }
  cd::Machine m(std::make_unique<cd::HeadlessDevice>(script, "fuzz", false), {});
  try {
    for (int i = 0; i < 64; ++i) {
      std::string a = m.ReadAnswer(" Answer ", true);
      if (cd::DecodeUtf8(a).size() > 255) __builtin_trap();  // the limit is in characters
    }
  } catch (const cd::ProgramEnd&) {
  }
  return 0;
}
