// One key, one code, on every display: the terminal's bytes, the window's SDL key presses and
// the script's names give the PC scan code of the key with its modifiers, and the console sends
// each code on to a command as xterm would send the key.
#include <SDL_keyboard.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "command/console.h"
#include "devices/terminal_input.h"
#include "devices/window_keys.h"
#include "machine/keyboard.h"

namespace cd {
namespace {

// The four columns: plain, Shift, Ctrl, Alt, with xterm's parameter for each (1 + modifiers).
constexpr int kParameter[4] = {1, 2, 5, 3};
constexpr const char* kPrefix[4] = {"", "Shift+", "Ctrl+", "Alt+"};
constexpr Uint16 kSdlMod[4] = {KMOD_NONE, KMOD_LSHIFT, KMOD_LCTRL, KMOD_LALT};

struct KeyRow {
  const char* name;
  std::array<int, 4> codes;  // the PC BIOS codes: plain, Shift, Ctrl, Alt
  const char* xterm;         // what xterm sends for the plain key (normal cursor mode)
  SDL_Keycode sym;
  SDL_Scancode keypad;  // the keypad key that is this key without Num Lock
};

const KeyRow kKeys[] = {
    {"F1", {0x3B, 0x54, 0x5E, 0x68}, "\x1bOP", SDLK_F1, SDL_SCANCODE_UNKNOWN},
    {"F2", {0x3C, 0x55, 0x5F, 0x69}, "\x1bOQ", SDLK_F2, SDL_SCANCODE_UNKNOWN},
    {"F3", {0x3D, 0x56, 0x60, 0x6A}, "\x1bOR", SDLK_F3, SDL_SCANCODE_UNKNOWN},
    {"F4", {0x3E, 0x57, 0x61, 0x6B}, "\x1bOS", SDLK_F4, SDL_SCANCODE_UNKNOWN},
    {"F5", {0x3F, 0x58, 0x62, 0x6C}, "\x1b[15~", SDLK_F5, SDL_SCANCODE_UNKNOWN},
    {"F6", {0x40, 0x59, 0x63, 0x6D}, "\x1b[17~", SDLK_F6, SDL_SCANCODE_UNKNOWN},
    {"F7", {0x41, 0x5A, 0x64, 0x6E}, "\x1b[18~", SDLK_F7, SDL_SCANCODE_UNKNOWN},
    {"F8", {0x42, 0x5B, 0x65, 0x6F}, "\x1b[19~", SDLK_F8, SDL_SCANCODE_UNKNOWN},
    {"F9", {0x43, 0x5C, 0x66, 0x70}, "\x1b[20~", SDLK_F9, SDL_SCANCODE_UNKNOWN},
    {"F10", {0x44, 0x5D, 0x67, 0x71}, "\x1b[21~", SDLK_F10, SDL_SCANCODE_UNKNOWN},
    {"F11", {0x85, 0x87, 0x89, 0x8B}, "\x1b[23~", SDLK_F11, SDL_SCANCODE_UNKNOWN},
    {"F12", {0x86, 0x88, 0x8A, 0x8C}, "\x1b[24~", SDLK_F12, SDL_SCANCODE_UNKNOWN},
    // Shift with a cursor key gives the plain key's code on a PC.
    {"Up", {0x48, 0x48, 0x8D, 0x98}, "\x1b[A", SDLK_UP, SDL_SCANCODE_KP_8},
    {"Down", {0x50, 0x50, 0x91, 0xA0}, "\x1b[B", SDLK_DOWN, SDL_SCANCODE_KP_2},
    {"Right", {0x4D, 0x4D, 0x74, 0x9D}, "\x1b[C", SDLK_RIGHT, SDL_SCANCODE_KP_6},
    {"Left", {0x4B, 0x4B, 0x73, 0x9B}, "\x1b[D", SDLK_LEFT, SDL_SCANCODE_KP_4},
    {"Home", {0x47, 0x47, 0x77, 0x97}, "\x1b[H", SDLK_HOME, SDL_SCANCODE_KP_7},
    {"End", {0x4F, 0x4F, 0x75, 0x9F}, "\x1b[F", SDLK_END, SDL_SCANCODE_KP_1},
    {"PgUp", {0x49, 0x49, 0x84, 0x99}, "\x1b[5~", SDLK_PAGEUP, SDL_SCANCODE_KP_9},
    {"PgDn", {0x51, 0x51, 0x76, 0xA1}, "\x1b[6~", SDLK_PAGEDOWN, SDL_SCANCODE_KP_3},
    {"Ins", {0x52, 0x52, 0x92, 0xA2}, "\x1b[2~", SDLK_INSERT, SDL_SCANCODE_KP_0},
    {"Del", {0x53, 0x53, 0x93, 0xA3}, "\x1b[3~", SDLK_DELETE, SDL_SCANCODE_KP_PERIOD},
};

// xterm's form of a key with modifiers: CSI 1;P and the final of CSI X or SS3 X, or CSI N;P~.
std::string WithModifiers(const std::string& plain, int parameter) {
  if (parameter == 1) return plain;
  const std::string p = std::to_string(parameter);
  if (plain.back() == '~') return plain.substr(0, plain.size() - 1) + ";" + p + "~";
  return "\x1b[1;" + p + plain.back();
}

std::string Terminal(const std::string& bytes) {
  term::InputDecoder d;
  std::vector<InputEvent> out;
  d.Feed(bytes, true, out);
  std::string keys;
  for (const InputEvent& e : out) keys += e.key + "|";
  return keys;
}

std::string Window(SDL_Keycode sym, SDL_Scancode scancode, Uint16 mod) {
  SDL_Keysym k{};
  k.sym = sym;
  k.scancode = scancode;
  k.mod = mod;
  return window::KeyText(k).value_or("(none)");
}

// What the console sends a command for `key`, after the command has written `setup`.
std::string Console(const std::string& key, const std::string& setup = "") {
  Screen screen;
  cd::Console console(screen, 7);
  std::string sent;
  console.SetOutput([&](std::string_view b) { sent += b; });
  console.Push(setup);
  sent.clear();
  console.Key(key);
  return sent;
}

TEST(KeyTable, EveryKeyAndModifierOnEveryDisplay) {
  for (const KeyRow& r : kKeys) {
    for (int c = 0; c < 4; ++c) {
      SCOPED_TRACE(std::string(kPrefix[c]) + r.name);
      const std::string code = keys::Scan(r.codes[size_t(c)]);
      EXPECT_EQ(Terminal(WithModifiers(r.xterm, kParameter[c])), code + "|");
      EXPECT_EQ(Window(r.sym, SDL_SCANCODE_UNKNOWN, kSdlMod[c]), code);
      if (r.keypad != SDL_SCANCODE_UNKNOWN) {
        EXPECT_EQ(Window(SDLK_UNKNOWN, r.keypad, kSdlMod[c]), code);
      }
      EXPECT_EQ(keys::FromName(std::string(kPrefix[c]) + r.name), code);
      // A code that stands for the plain key too is sent as the plain key.
      int first = 0;
      while (r.codes[size_t(first)] != r.codes[size_t(c)]) ++first;
      EXPECT_EQ(Console(code), WithModifiers(r.xterm, kParameter[first]));
    }
  }
}

TEST(KeyTable, SeveralModifiersGiveTheStrongestThatHasACode) {
  const struct {
    const char* what;
    std::string xterm;
    Uint16 sdlMod;
    int code;
  } cases[] = {
      {"Ctrl+Shift+F5", "\x1b[15;6~", KMOD_LCTRL | KMOD_LSHIFT, 0x62},
      {"Alt+Shift+F1", "\x1b[1;4P", KMOD_LALT | KMOD_LSHIFT, 0x68},
      {"Ctrl+Alt+F12", "\x1b[24;7~", KMOD_LCTRL | KMOD_LALT, 0x8C},
      {"Ctrl+Shift+Up", "\x1b[1;6A", KMOD_RCTRL | KMOD_RSHIFT, 0x8D},
      {"Shift+Home", "\x1b[1;2H", KMOD_RSHIFT, 0x47},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = c.what;
    const std::string key = name.substr(name.rfind('+') + 1);
    const KeyRow* row = nullptr;
    for (const KeyRow& r : kKeys)
      if (key == r.name) row = &r;
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(Terminal(c.xterm), keys::Scan(c.code) + "|");
    EXPECT_EQ(Window(row->sym, SDL_SCANCODE_UNKNOWN, c.sdlMod), keys::Scan(c.code));
    EXPECT_EQ(keys::FromName(c.what), keys::Scan(c.code));
  }
}

TEST(KeyTable, OtherTerminalsFormsAndTheApplicationCursorMode) {
  const struct {
    const char* bytes;
    int code;
  } terminal[] = {
      {"\x1bOA", 0x48},    {"\x1bOH", 0x47},     {"\x1bOF", 0x4F},     {"\x1b[P", 0x3B},
      {"\x1b[11~", 0x3B},  {"\x1b[14~", 0x3E},   {"\x1b[[A", 0x3B},    {"\x1b[[E", 0x3F},
      {"\x1b[1~", 0x47},   {"\x1b[7~", 0x47},    {"\x1b[4~", 0x4F},    {"\x1b[8~", 0x4F},
      {"\x1b[7;5~", 0x77}, {"\x1b[11;2~", 0x54}, {"\x1b[1;13A", 0x8D},  // Meta is no PC key
      {"\x1b[Z", 0x0F},
  };
  for (const auto& t : terminal) {
    SCOPED_TRACE(t.bytes + 1);
    EXPECT_EQ(Terminal(t.bytes), keys::Scan(t.code) + "|");
  }
  // Application cursor keys: plain keys in the SS3 form, keys with modifiers as before.
  EXPECT_EQ(Console(keys::Scan(0x48), "\x1b[?1h"), "\x1bOA");
  EXPECT_EQ(Console(keys::Scan(0x77), "\x1b[?1h"), "\x1b[1;5H");
  EXPECT_EQ(Console(keys::Scan(0x3B), "\x1b[?1h"), "\x1bOP");
}

TEST(KeyTable, KeysThatTypeACharacter) {
  const struct {
    const char* name;
    SDL_Keycode sym;
    Uint16 mod;
    std::string text;     // what every display gives
    std::string console;  // what the console sends for it
  } cases[] = {
      {"Enter", SDLK_RETURN, KMOD_NONE, "\r", "\r"},
      {"Enter", SDLK_KP_ENTER, KMOD_NONE, "\r", "\r"},
      {"Backspace", SDLK_BACKSPACE, KMOD_NONE, "\b", "\x7f"},
      {"Tab", SDLK_TAB, KMOD_NONE, "\t", "\t"},
      {"Tab", SDLK_TAB, KMOD_LCTRL, "\t", "\t"},  // no code of its own
      {"Shift+Tab", SDLK_TAB, KMOD_LSHIFT, keys::Scan(0x0F), "\x1b[Z"},
      {"Esc", SDLK_ESCAPE, KMOD_NONE, "\x1b", "\x1b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Window(c.sym, SDL_SCANCODE_UNKNOWN, c.mod), c.text);
    EXPECT_EQ(keys::FromName(c.name), c.text);
    EXPECT_EQ(Console(c.text), c.console);
  }
  EXPECT_EQ(Terminal("\x7f"), "\b|");  // what xterm sends for Backspace
  EXPECT_EQ(Terminal("\x1b[Z"), keys::Scan(0x0F) + "|");
}

TEST(KeyTable, ScriptNamesOnlyForKeysThatExist) {
  // The names scripts have always used.
  EXPECT_EQ(keys::FromName("Space"), " ");
  EXPECT_EQ(keys::FromName("Ctrl+C"), "\x03");
  EXPECT_EQ(keys::FromName("Ctrl+A"), "\x01");
  EXPECT_EQ(keys::FromName("Ctrl+w"), "\x17");
  EXPECT_EQ(keys::FromName("a"), "a");
  EXPECT_EQ(keys::FromName("\xc3\xa9"), "\xc3\xa9");
  EXPECT_EQ(keys::FromName("+"), "+");
  for (const char* bad : {"Ctrl+Tab", "Shift+Enter", "Shift+Shift+F1", "Ctrl+", "Shift+a", "F13",
                          "up", "\xc3", "ab"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(keys::FromName(bad), std::nullopt);
  }
}

TEST(KeyTable, AltWithALetterOrDigitInTheWindow) {
  const struct {
    SDL_Scancode scancode;
    Uint16 mod;
    int code;  // 0: no code
  } cases[] = {
      {SDL_SCANCODE_X, KMOD_LALT, 0x2D},
      {SDL_SCANCODE_A, KMOD_LALT, 0x1E},
      {SDL_SCANCODE_1, KMOD_LALT, 0x78},
      {SDL_SCANCODE_0, KMOD_LALT, 0x81},
      {SDL_SCANCODE_X, KMOD_RALT, 0},  // AltGr on many layouts
      {SDL_SCANCODE_X, KMOD_LALT | KMOD_LCTRL, 0},
  };
  for (const auto& c : cases) {
    SDL_Keysym k{};
    k.scancode = c.scancode;
    k.mod = c.mod;
    EXPECT_EQ(window::AltCode(k), c.code) << SDL_GetScancodeName(c.scancode);
  }
}

// Every code stands for one key: the table has no code twice but Shift's on the cursor keys.
TEST(KeyTable, EachCodeIsOneKey) {
  std::vector<int> seen;
  for (const keys::Key& k : keys::Table())
    for (size_t c = 0; c < 4; ++c) {
      if (!k.scan[c] || (c == 1 && k.scan[1] == k.scan[0])) continue;
      for (int s : seen) EXPECT_NE(s, k.scan[c]) << k.name;
      seen.push_back(k.scan[c]);
      EXPECT_EQ(keys::FromScan(k.scan[c]).key, &k);
    }
}

}  // namespace
}  // namespace cd
