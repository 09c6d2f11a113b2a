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

// The PC scan codes, the one table every device and the console use.
// F1 to F10 are ten codes in a row from each first code, plain and with Shift, Ctrl and Alt.
constexpr int kF1 = 0x3B, kShiftF1 = 0x54, kCtrlF1 = 0x5E, kAltF1 = 0x68;
// F11 and F12 are two codes in a row, likewise.
constexpr int kF11 = 0x85, kF12 = 0x86, kShiftF11 = 0x87, kCtrlF11 = 0x89, kAltF11 = 0x8B;
constexpr int kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kLeft = 0x4B, kRight = 0x4D, kEnd = 0x4F,
              kDown = 0x50, kPgDn = 0x51, kIns = 0x52, kDel = 0x53;
constexpr int kShiftTab = 0x0F, kCtrlLeft = 0x73, kCtrlRight = 0x74, kCtrlEnd = 0x75,
              kCtrlHome = 0x77;

}  // namespace cd::keys
