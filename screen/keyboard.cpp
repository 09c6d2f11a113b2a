/*
 * Turns key names into the texts that the keyboard queue carries. Named keys are looked up in two
 * tables, scan codes first, and what remains must be a single character standing for itself.
 */
#include "keyboard.h"

#include <utility>

#include "screen/utf8.h"

namespace cd::keys {

// The zero byte is built by count, since a "\0" literal would convert to an empty string. Up gives
// the bytes 00 48.
std::string Scan(int code) { return std::string(1, '\0') + char(code); }

bool IsBreakName(std::string_view name) { return name == "Ctrl+Break"; }

std::optional<std::string> FromName(std::string_view name) {
  static const std::pair<std::string_view, int> kScans[] = {
      {"Up", kUp},     {"Down", kDown}, {"Left", kLeft}, {"Right", kRight}, {"Home", kHome},
      {"End", kEnd},   {"PgUp", kPgUp}, {"PgDn", kPgDn}, {"Ins", kIns},     {"Del", kDel},
      {"F1", kF1},     {"F2", kF1 + 1}, {"F3", kF1 + 2}, {"F4", kF1 + 3},   {"F5", kF1 + 4},
      {"F6", kF1 + 5}, {"F7", kF1 + 6}, {"F8", kF1 + 7}, {"F9", kF1 + 8},   {"F10", kF1 + 9}};
  static const std::pair<std::string_view, std::string_view> kChars[] = {
      {"Enter", "\r"}, {"Backspace", "\b"}, {"Tab", "\t"},
      {"Esc", "\x1b"}, {"Space", " "},      {"Ctrl+C", "\x03"}};
  for (auto& [n, code] : kScans)
    if (n == name) return Scan(code);
  for (auto& [n, text] : kChars)
    if (n == name) return std::string(text);
  // A single character, possibly several UTF-8 bytes long.
  if (name.empty()) return std::nullopt;
  std::string one;
  AppendUtf8(one, FirstUtf8(name).cp);
  // Only the first character was re-encoded, so a longer name such as "ab" yields "a", differs and
  // is refused.
  if (one == name) return one;
  return std::nullopt;
}

}  // namespace cd::keys
