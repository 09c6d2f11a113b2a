#include "command/command_line.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "edit/wrap.h"

namespace cd {

// Quotes group and are dropped, and there is no escape character: a "b c"d "" gives a, b cd and an
// empty argument. A quote left open runs to the end of the line.
std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  std::string cur;
  bool inArg = false;  // a quote alone makes an argument, so this is not !cur.empty()
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      inArg = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (inArg) args.push_back(std::move(cur));
      // A moved-from string has no promised content, so it is emptied before reuse.
      cur.clear();
      inArg = false;
    } else {
      cur += c;
      inArg = true;
    }
  }
  if (inArg) args.push_back(std::move(cur));
  return args;
}

std::vector<std::string> WrapAtBlanks(std::string_view text, size_t width) {
  static const WrapRules kMessageRows = [] {
    WrapRules rules;
    rules.count = WrapRules::Count::Characters;
    rules.margin = false;
    rules.endBlanksStay = false;
    return rules;
  }();
  return WrapRows(text, width, kMessageRows);
}

std::optional<std::string> ToolFolder(const std::string& exePath) {
  const size_t slash = exePath.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  // For /opt/x/bin/prog this is /opt/x/libexec/cipherdesk; realpath fails when it does not exist.
  const std::string candidate = exePath.substr(0, slash) + "/../libexec/cipherdesk";
  char resolved[PATH_MAX];
  if (!realpath(candidate.c_str(), resolved)) return std::nullopt;
  struct stat st;
  if (stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return std::string(resolved);
}

// The tool folder comes last, so a program of the same name on the user's path wins.
std::string ChildSearchPath(const char* userPath, const std::optional<std::string>& toolFolder) {
  std::string path;
  if (userPath) {
    path = userPath;
  } else {
    // No PATH at all: what the C library's execvp would search.
    size_t n = confstr(_CS_PATH, nullptr, 0);
    if (n > 0) {
      path.resize(n);
      confstr(_CS_PATH, path.data(), n);
      // confstr counts the closing null, which must not stay in the string.
      path.resize(n - 1);
    }
  }
  if (toolFolder) {
    // Always a separator of our own: a trailing or lone empty entry (the current folder) keeps
    // its meaning.
    if (userPath || !path.empty()) path += ':';
    path += *toolFolder;
  }
  return path;
}

namespace {

std::string SelfExe() {
  char buf[PATH_MAX];
  // readlink adds no closing null, so the length has to come from its result.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

}  // namespace

// The pointers lead into `strings`, which must outlive them and stay unchanged; exec needs the
// null at the end.
std::vector<char*> ExecStrings(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

std::string ToolSearchPath() { return ChildSearchPath(std::getenv("PATH"), ToolFolder(SelfExe())); }

// `dropped` holds prefixes, not names: "TERM" would also drop TERMINFO, while "TERM=" drops only
// TERM.
std::vector<std::string> ChildEnvironment(const std::string& searchPath,
                                          std::initializer_list<std::string_view> dropped) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view v(*e);
    bool drop = v.starts_with("PATH=");
    for (std::string_view d : dropped) drop = drop || v.starts_with(d);
    if (!drop) env.emplace_back(v);
  }
  // The inherited PATH was left out above, so the child gets exactly one.
  env.push_back("PATH=" + searchPath);
  return env;
}

}  // namespace cd
