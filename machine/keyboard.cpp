#include "machine/keyboard.h"

#include <utility>

#include "edit/utf8.h"

namespace cd::keys {
namespace {

constexpr int32_t Sdl(int usage) { return kSdlNoCharacter | usage; }

// The PC BIOS codes: Shift with a cursor key gives the plain code; F1 to F10 run in rows of
// ten (0x3B, 0x54, 0x5E, 0x68), F11 and F12 in pairs. SDL's numbers are the keys' USB usages.
// One key a row:
// clang-format off
constexpr Key kTable[] = {
  {.name = "F1",  .scan = {0x3B, 0x54, 0x5E, 0x68}, .final = 'P', .alsoNumbers = {11}, .linuxFinal = 'A', .terminfo = "kf1",  .sdl = {Sdl(58)}},
  {.name = "F2",  .scan = {0x3C, 0x55, 0x5F, 0x69}, .final = 'Q', .alsoNumbers = {12}, .linuxFinal = 'B', .terminfo = "kf2",  .sdl = {Sdl(59)}},
  {.name = "F3",  .scan = {0x3D, 0x56, 0x60, 0x6A}, .final = 'R', .alsoNumbers = {13}, .linuxFinal = 'C', .terminfo = "kf3",  .sdl = {Sdl(60)}},
  {.name = "F4",  .scan = {0x3E, 0x57, 0x61, 0x6B}, .final = 'S', .alsoNumbers = {14}, .linuxFinal = 'D', .terminfo = "kf4",  .sdl = {Sdl(61)}},
  {.name = "F5",  .scan = {0x3F, 0x58, 0x62, 0x6C}, .number = 15, .linuxFinal = 'E', .terminfo = "kf5",  .sdl = {Sdl(62)}},
  {.name = "F6",  .scan = {0x40, 0x59, 0x63, 0x6D}, .number = 17, .terminfo = "kf6",  .sdl = {Sdl(63)}},
  {.name = "F7",  .scan = {0x41, 0x5A, 0x64, 0x6E}, .number = 18, .terminfo = "kf7",  .sdl = {Sdl(64)}},
  {.name = "F8",  .scan = {0x42, 0x5B, 0x65, 0x6F}, .number = 19, .terminfo = "kf8",  .sdl = {Sdl(65)}},
  {.name = "F9",  .scan = {0x43, 0x5C, 0x66, 0x70}, .number = 20, .terminfo = "kf9",  .sdl = {Sdl(66)}},
  {.name = "F10", .scan = {0x44, 0x5D, 0x67, 0x71}, .number = 21, .terminfo = "kf10", .sdl = {Sdl(67)}},
  {.name = "F11", .scan = {0x85, 0x87, 0x89, 0x8B}, .number = 23, .terminfo = "kf11", .sdl = {Sdl(68)}},
  {.name = "F12", .scan = {0x86, 0x88, 0x8A, 0x8C}, .number = 24, .terminfo = "kf12", .sdl = {Sdl(69)}},
  {.name = "Up",    .scan = {0x48, 0x48, 0x8D, 0x98}, .final = 'A', .terminfo = "kcuu1", .sdl = {Sdl(82)}, .sdlKeypad = 96},
  {.name = "Down",  .scan = {0x50, 0x50, 0x91, 0xA0}, .final = 'B', .terminfo = "kcud1", .sdl = {Sdl(81)}, .sdlKeypad = 90},
  {.name = "Right", .scan = {0x4D, 0x4D, 0x74, 0x9D}, .final = 'C', .terminfo = "kcuf1", .sdl = {Sdl(79)}, .sdlKeypad = 94},
  {.name = "Left",  .scan = {0x4B, 0x4B, 0x73, 0x9B}, .final = 'D', .terminfo = "kcub1", .sdl = {Sdl(80)}, .sdlKeypad = 92},
  {.name = "Home",  .scan = {0x47, 0x47, 0x77, 0x97}, .final = 'H', .alsoNumbers = {1, 7}, .terminfo = "khome", .sdl = {Sdl(74)}, .sdlKeypad = 95},
  {.name = "End",   .scan = {0x4F, 0x4F, 0x75, 0x9F}, .final = 'F', .alsoNumbers = {4, 8}, .terminfo = "kend",  .sdl = {Sdl(77)}, .sdlKeypad = 89},
  {.name = "PgUp",  .scan = {0x49, 0x49, 0x84, 0x99}, .number = 5, .terminfo = "kpp",   .sdl = {Sdl(75)}, .sdlKeypad = 97},
  {.name = "PgDn",  .scan = {0x51, 0x51, 0x76, 0xA1}, .number = 6, .terminfo = "knp",   .sdl = {Sdl(78)}, .sdlKeypad = 91},
  {.name = "Ins",   .scan = {0x52, 0x52, 0x92, 0xA2}, .number = 2, .terminfo = "kich1", .sdl = {Sdl(73)}, .sdlKeypad = 98},
  // SDL gives Delete the ASCII code DEL.
  {.name = "Del",   .scan = {0x53, 0x53, 0x93, 0xA3}, .number = 3, .terminfo = "kdch1", .sdl = {0x7F},    .sdlKeypad = 99},
  // Keys that type a character; SDL's key codes for them are their ASCII codes.
  {.name = "Tab",       .scan = {0, 0x0F}, .text = "\t", .final = 'Z', .sdl = {'\t'}},
  {.name = "Enter",     .text = "\r", .sdl = {'\r', Sdl(88)}},
  {.name = "Backspace", .text = "\b", .sends = "\x7f", .sdl = {'\b'}},
  {.name = "Esc",       .text = "\x1b", .sdl = {'\x1b'}},
};
// clang-format on

// The column of `mods` in a key's scan codes: the strongest modifier that gives one.
int Column(const Key& key, unsigned mods) {
  if ((mods & kAlt) && key.scan[3]) return 3;
  if ((mods & kCtrl) && key.scan[2]) return 2;
  if ((mods & kShift) && key.scan[1]) return 1;
  return 0;
}

}  // namespace

std::span<const Key> Table() { return kTable; }

std::string Scan(int code) { return std::string(1, '\0') + char(code); }

std::string Text(const Key& key, unsigned mods) {
  const int column = Column(key, mods);
  if (column == 0 && !key.text.empty()) return std::string(key.text);
  return Scan(key.scan[size_t(column)]);
}

Pressed FromScan(int code) {
  if (code <= 0) return {};
  static constexpr unsigned kColumnMods[4] = {0, kShift, kCtrl, kAlt};
  for (const Key& k : kTable)
    for (size_t c = 0; c < 4; ++c)
      if (k.scan[c] == code) return {&k, kColumnMods[c]};
  return {};
}

int AltCode(char c) {
  // The letters' codes follow their places on the keyboard, row by row.
  static constexpr uint8_t kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                           0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                           0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  if (c >= 'a' && c <= 'z') return kLetters[c - 'a'];
  if (c >= '1' && c <= '9') return 0x78 + (c - '1');  // Alt+1 to Alt+9, then Alt+0
  if (c == '0') return 0x81;
  return 0;
}

bool IsBreakName(std::string_view name) { return name == "Ctrl+Break"; }

std::optional<std::string> FromName(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> kChars[] = {
      {"Space", " "}, {"Ctrl+C", "\x03"}, {"Ctrl+Space", std::string_view("\0", 1)}};
  for (auto& [n, text] : kChars)
    if (n == name) return std::string(text);
  // Ctrl with a letter types its control character (Ctrl+A is code 1).
  if (name.size() == 6 && name.starts_with("Ctrl+")) {
    const char c = name[5];
    if (c >= 'A' && c <= 'Z') return std::string(1, char(c - 'A' + 1));
    if (c >= 'a' && c <= 'z') return std::string(1, char(c - 'a' + 1));
  }
  // Modifiers before a key of the table, each at most once: only a combination that has a
  // code of its own names a key.
  static const std::pair<std::string_view, unsigned> kModifiers[] = {
      {"Shift+", kShift}, {"Ctrl+", kCtrl}, {"Alt+", kAlt}};
  unsigned mods = 0;
  for (bool more = true; more;) {
    more = false;
    for (auto& [prefix, bit] : kModifiers)
      if (!(mods & bit) && name.size() > prefix.size() && name.starts_with(prefix)) {
        mods |= bit;
        name.remove_prefix(prefix.size());
        more = true;
      }
  }
  if (const Key* k = Find([&](const Key& key) { return key.name == name; })) {
    if (mods && Column(*k, mods) == 0) return std::nullopt;
    return Text(*k, mods);
  }
  if (mods || name.empty()) return std::nullopt;
  // A single character, possibly several UTF-8 bytes long.
  std::string one;
  AppendUtf8(one, FirstUtf8(name).cp);
  if (one == name) return one;
  return std::nullopt;
}

}  // namespace cd::keys
