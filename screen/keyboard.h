#pragma once
// Names of keys as scripts and tests write them, and the two-character texts (code 0, then the
// PC scan code) that PollKey gives for keys without a character.
#include <optional>
#include <string>
#include <string_view>

namespace cd::keys {

// "Enter", "F1", "Ctrl+C", "a", ... -> the key's text. Ctrl+Break is not a key text (it is an
// event of its own); it gives nullopt here and is recognised with IsBreakName.
std::optional<std::string> FromName(std::string_view name);
bool IsBreakName(std::string_view name);

std::string Scan(int code);

constexpr int kF1 = 0x3B;  // F1 to F10 are 0x3B to 0x44
constexpr int kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kLeft = 0x4B, kRight = 0x4D, kEnd = 0x4F,
              kDown = 0x50, kPgDn = 0x51, kIns = 0x52, kDel = 0x53;

}  // namespace cd::keys
