#pragma once
// The keyboard as every display and the console see it: one table of the keys that type no
// character (and of the few whose character terminals send otherwise), with their PC scan codes
// plain and with Shift, Ctrl and Alt, the sequences terminals send for them, the keys SDL
// reports for them and their names in scripts. PollKey gives such a key as two characters:
// code 0, then the scan code.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cd::keys {

// The modifiers, as xterm counts them: it sends 1 + their sum as a parameter.
enum Modifier : unsigned { kShift = 1, kAlt = 2, kCtrl = 4 };

// SDL's key code of a key that types no character: its USB usage number with this bit.
constexpr int32_t kSdlNoCharacter = 1 << 30;

struct Key {
  std::string_view name{};  // as scripts write it, without modifiers
  // The PC scan codes plain, with Shift, with Ctrl and with Alt; 0 where the PC gives the
  // plain key. With several modifiers the strongest that gives a code of its own counts (Alt,
  // then Ctrl, then Shift).
  std::array<uint8_t, 4> scan{};
  std::string_view text{};   // the character the key types plain, if it types one
  std::string_view sends{};  // what terminals send for that character, where it differs
  // How xterm sends it: CSI or SS3 and `final` (1;MODS before the final with modifiers), or
  // CSI `number` ~ (number;MODS~). CSI Z is Shift+Tab.
  char final = 0;
  uint8_t number = 0;
  std::array<uint8_t, 2> alsoNumbers{};  // the numbers other terminals send for it (rxvt, VT220)
  char linuxFinal = 0;                   // the Linux console's CSI [ final
  std::string_view terminfo{};           // the terminal description's name for it
  std::array<int32_t, 2> sdl{};          // SDL's key codes for it
  uint16_t sdlKeypad = 0;  // SDL's scancode of the keypad key that is it without Num Lock
};

std::span<const Key> Table();

template <class Pred>
const Key* Find(Pred pred) {
  for (const Key& k : Table())
    if (pred(k)) return &k;
  return nullptr;
}

// The text `key` gives with `mods`: its scan code, or the character it types.
std::string Text(const Key& key, unsigned mods);

// The key and the modifiers a scan code stands for (key null when none does).
struct Pressed {
  const Key* key = nullptr;
  unsigned mods = 0;
};
Pressed FromScan(int code);

// The code of Alt with a letter or digit (Alt+X is 0x2D), or 0.
int AltCode(char letterOrDigit);

// "Enter", "F1", "Shift+F5", "Ctrl+Left", "Ctrl+C" (any Ctrl+letter), "Ctrl+Space" (NUL), "a",
// ... -> the key's text.
// Ctrl+Break is not a key text (it is an event of its own); it gives nullopt here and is recognised
// with IsBreakName.
std::optional<std::string> FromName(std::string_view name);
bool IsBreakName(std::string_view name);

std::string Scan(int code);

// The scan codes the menus and forms name; the table holds the rest.
constexpr int kF1 = 0x3B;
constexpr int kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kLeft = 0x4B, kRight = 0x4D, kEnd = 0x4F,
              kDown = 0x50, kPgDn = 0x51, kIns = 0x52, kDel = 0x53, kCtrlLeft = 0x73,
              kCtrlRight = 0x74;

}  // namespace cd::keys
