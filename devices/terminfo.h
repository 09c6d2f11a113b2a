#pragma once
// What the terminal's description says, through the terminfo half of ncurses: its header
// defines every capability name (lines, columns, buttons...) as a macro, so only terminfo.cpp
// includes it and the rest of the terminal display asks through these names.
#include <string>

#include "devices/terminal_input.h"

namespace cd::tinfo {

enum class Setup { Ok, Unusable, NoDatabase };
Setup Load(int fd);
void Free();
const char* String(const char* name);  // nullptr when absent
int Number(const char* name);          // -1 when absent
bool Flag(const char* name);

// A terminfo string without its padding ("$<5>"), or `fallback` when the terminal lacks it.
std::string Cap(const char* name, const char* fallback = "");
bool HasCap(const char* name);
// The escape sequences the description gives for the keys of the key table, as those keys.
term::KeyTable KeysFromTerminfo();

}  // namespace cd::tinfo
