#include "keyboard.h"

#include <utility>

namespace cd::keys {

std::string Scan(int code) { return std::string(1, '\0') + char(code); }

bool IsBreakName(std::string_view name) { return name == "Ctrl+Break"; }

std::optional<std::string> FromName(std::string_view name) {
  static const std::pair<std::string_view, int> kScans[] = {
      {"Up", kUp},   {"Down", kDown}, {"Left", kLeft}, {"Right", kRight}, {"Home", kHome},
      {"End", kEnd}, {"PgUp", kPgUp}, {"PgDn", kPgDn}, {"Ins", kIns},     {"Del", kDel},
      {"F1", 0x3B},  {"F2", 0x3C},    {"F3", 0x3D},    {"F4", 0x3E},      {"F5", 0x3F},
      {"F6", 0x40},  {"F7", 0x41},    {"F8", 0x42},    {"F9", 0x43},      {"F10", 0x44}};
  static const std::pair<std::string_view, std::string_view> kChars[] = {
      {"Enter", "\r"}, {"Backspace", "\b"}, {"Tab", "\t"},
      {"Esc", "\x1b"}, {"Space", " "},      {"Ctrl+C", "\x03"}};
  for (auto& [n, code] : kScans)
    if (n == name) return Scan(code);
  for (auto& [n, text] : kChars)
    if (n == name) return std::string(text);
  // A single character, possibly several UTF-8 bytes long.
  if (!name.empty()) {
    unsigned char b = (unsigned char)name[0];
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len != 0 && len == name.size()) return std::string(name);
  }
  return std::nullopt;
}

}  // namespace cd::keys
