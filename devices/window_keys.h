#pragma once
// The window's keys: what an SDL key press gives the program, read from the one key table.
#include <SDL_keyboard.h>

#include <optional>
#include <string>

namespace cd::window {

// The text of a key press that SDL gives no text input for, or nothing. Keys with a character
// come as SDL_TEXTINPUT instead, and SDL sends no text for control characters.
std::optional<std::string> KeyText(const SDL_Keysym& k);

// The code of Left Alt with a letter or digit, whose text input is then dropped; 0 for any
// other key.
int AltCode(const SDL_Keysym& k);

}  // namespace cd::window
