#include "devices/terminfo.h"

#include <cstring>
#include <string>

#include "machine/keyboard.h"

// Last: it defines every capability name as a macro.
#include <term.h>

namespace cd::tinfo {

Setup Load(int fd) {
  int err = 0;
  if (setupterm(nullptr, fd, &err) == 0) return Setup::Ok;  // OK lives in curses.h
  // 0 is an unknown type as well as a generic or hardcopy one; -1 a missing database.
  return err == -1 ? Setup::NoDatabase : Setup::Unusable;
}

void Free() { del_curterm(cur_term); }

const char* String(const char* name) {
  const char* s = tigetstr(name);
  return s == reinterpret_cast<const char*>(-1) ? nullptr : s;
}

int Number(const char* name) {
  const int n = tigetnum(name);
  return n < 0 ? -1 : n;
}

bool Flag(const char* name) { return tigetflag(name) > 0; }

std::string Cap(const char* name, const char* fallback) {
  const char* s = String(name);
  if (s == nullptr) return fallback;
  std::string out;
  for (const char* p = s; *p; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end) {
        p = end;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

bool HasCap(const char* name) { return String(name) != nullptr; }
term::KeyTable KeysFromTerminfo() {
  term::KeyTable table;
  for (const keys::Key& k : keys::Table()) {
    if (k.terminfo.empty()) continue;
    std::string s = Cap(std::string(k.terminfo).c_str());
    // Only escape sequences: single bytes mean the same on every terminal.
    if (s.size() > 1 && s[0] == '\x1b') table.emplace_back(std::move(s), keys::Text(k, 0));
  }
  return table;
}

}  // namespace cd::tinfo
