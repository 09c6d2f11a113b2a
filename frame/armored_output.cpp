#include "frame/armored_output.h"

#include <strings.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "command/command_line.h"

namespace cd {
namespace {

bool EndsWithAsc(const std::string& name) {
  return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".asc") == 0;
}

// The names under which the tool writes an armored output for a file argument: the argument
// itself when it ends in .asc, else with .asc added or in place of its own extension (.pgp,
// .sig, .gpg).
std::vector<std::string> AscNames(const std::string& arg) {
  if (EndsWithAsc(arg)) return {arg};
  std::vector<std::string> names = {arg + ".asc"};
  const size_t dot = arg.size() > 4 ? arg.size() - 4 : 0;
  for (const char* ext : {".pgp", ".sig", ".gpg"})
    if (dot > 0 && arg[dot - 1] != '/' && strcasecmp(arg.c_str() + dot, ext) == 0)
      names.push_back(arg.substr(0, dot) + ".asc");
  return names;
}

}  // namespace

ArmoredOutput::ArmoredOutput(std::string_view cmdLine) {
  const std::vector<std::string> args = SplitCommandLine(cmdLine);
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].empty() || args[i].starts_with('-')) continue;
    for (const std::string& name : AscNames(args[i])) before_.push_back(Look(name));
  }
}

ArmoredOutput::Seen ArmoredOutput::Look(const std::string& name) {
  Seen s{name};
  struct stat st {};
  if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return s;
  s.existed = true;
  s.ino = (long long)st.st_ino;
  s.size = (long long)st.st_size;
  s.mtimeNs = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  return s;
}

std::string ArmoredOutput::Written() const {
  for (const Seen& was : before_) {
    const Seen now = Look(was.name);
    if (!now.existed) continue;
    const bool changed =
        !was.existed || now.ino != was.ino || now.size != was.size || now.mtimeNs != was.mtimeNs;
    if (changed && !ArmoredText(was.name).empty()) return was.name;
  }
  return "";
}

std::string ArmoredText(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return "";
  std::string text(kMaxCopiedBytes + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(size_t(in.gcount()));
  if (text.size() > kMaxCopiedBytes) return "";
  // Armor starts a line; a file that holds none is no text to paste anywhere.
  if (!text.starts_with("-----BEGIN PGP ") && text.find("\n-----BEGIN PGP ") == std::string::npos)
    return "";
  return text;
}

}  // namespace cd
