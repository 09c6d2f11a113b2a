#include "devices/window_keys.h"

#include "machine/keyboard.h"

namespace cd::window {

int AltCode(const SDL_Keysym& k) {
  // Left Alt gives no character on a PC, only the key's own code; Right Alt is left alone: on
  // many layouts it is AltGr. SDL's scancodes follow the keys' places, as the letters' codes do.
  if (!(k.mod & KMOD_LALT) || (k.mod & KMOD_CTRL)) return 0;
  if (k.scancode >= SDL_SCANCODE_A && k.scancode <= SDL_SCANCODE_Z)
    return keys::AltCode(char('a' + (k.scancode - SDL_SCANCODE_A)));
  if (k.scancode >= SDL_SCANCODE_1 && k.scancode <= SDL_SCANCODE_9)
    return keys::AltCode(char('1' + (k.scancode - SDL_SCANCODE_1)));
  if (k.scancode == SDL_SCANCODE_0) return keys::AltCode('0');
  return 0;
}

std::optional<std::string> KeyText(const SDL_Keysym& k) {
  const bool ctrl = k.mod & KMOD_CTRL, alt = k.mod & KMOD_ALT;
  if (ctrl && (k.sym == SDLK_RETURN || k.sym == SDLK_KP_ENTER)) return std::string("\n");
  if (ctrl && !alt && k.sym >= SDLK_a && k.sym <= SDLK_z)
    return std::string(1, char(k.sym - SDLK_a + 1));
  // The two control characters a command may want that are no letter's (Ctrl+Break is
  // Ctrl+Pause here).
  if (ctrl && !alt && k.sym == SDLK_BACKSLASH) return std::string("\x1c");
  if (ctrl && !alt && k.sym == SDLK_SPACE) return std::string(1, '\0');
  if (int code = AltCode(k)) return keys::Scan(code);
  unsigned mods = 0;
  if (k.mod & KMOD_SHIFT) mods |= keys::kShift;
  if (ctrl) mods |= keys::kCtrl;
  if (alt) mods |= keys::kAlt;
  // The keypad without Num Lock is the cursor block; with it, its digits arrive as text.
  const bool keypad = !(k.mod & KMOD_NUM);
  const keys::Key* key = keys::Find([&](const keys::Key& e) {
    return e.sdl[0] == k.sym || (e.sdl[1] && e.sdl[1] == k.sym) ||
           (keypad && e.sdlKeypad && e.sdlKeypad == k.scancode);
  });
  if (!key) return std::nullopt;
  return keys::Text(*key, mods);
}

}  // namespace cd::window
