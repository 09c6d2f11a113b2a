#include "pgp/format/arguments.h"

#include <strings.h>

#include <algorithm>

#include "pgp/system/refusal.h"

namespace pgp {
namespace {

// An argument as it may be shown in a one-line message: control characters (a line end, an
// escape sequence for the terminal) are shown as '?'.
std::string Shown(const std::string& arg) {
  std::string out = arg;
  for (char& c : out)
    if ((unsigned char)c < 0x20 || c == 0x7f) c = '?';
  return out;
}

// The row of a command: the first of its switches.
const Switch* RowOf(Op op) {
  for (const Switch& s : kSwitches)
    if (s.op == op) return &s;
  return nullptr;
}

// A switch group read: its row, and what its letters add to it.
struct Group {
  const Switch* row;
  bool wipe = false, eyesOnly = false, armor = false;
};

bool OnlyLetters(const std::string& s, const std::string& allowed) {
  return std::all_of(s.begin(), s.end(),
                     [&](char c) { return allowed.find(c) != std::string::npos; });
}

// -e, -s and -c with the letters that go with them (b, w, m, a), each letter at most once.
std::optional<Group> ParseCombination(const std::string& g) {
  if (!OnlyLetters(g, "escbwma")) return std::nullopt;
  auto has = [&](char c) { return g.find(c) != std::string::npos; };
  std::string sorted = g;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    return std::nullopt;  // a letter given twice is a typing error, not a wish
  Group r{nullptr};
  r.armor = has('a');
  if (has('e')) {
    if (has('c') || has('b')) return std::nullopt;
    r.row = RowOf(has('s') ? Op::SignEncrypt : Op::Encrypt);
    r.wipe = has('w');
    r.eyesOnly = has('m');
    return r;
  }
  if (has('s')) {
    if (has('c') || has('w') || has('m')) return std::nullopt;
    r.row = RowOf(has('b') ? Op::DetachSign : Op::Sign);
    return r;
  }
  if (has('b') || has('m')) return std::nullopt;
  r.row = RowOf(Op::Conventional);
  r.wipe = has('w');
  return r;
}

std::optional<Group> ParseGroup(const std::string& g) {
  // g is the switch group without its leading '-'.
  if (g.empty()) return std::nullopt;
  if (g[0] != 'k' && g.find_first_of("esc") != std::string::npos) return ParseCombination(g);
  for (const Switch& s : kSwitches)
    if (*s.letters && g == s.letters) return Group{&s, false, false, (s.means & kArmor) != 0};
  return std::nullopt;
}

// The old tool's keyrings are "*.pgp" files; a bare ".pgp" is a hidden file's whole name.
bool HasKeyringExtension(const std::string& name) {
  size_t slash = name.find_last_of('/');
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  return base.size() > 4 && strcasecmp(base.c_str() + base.size() - 4, ".pgp") == 0;
}

}  // namespace

bool IsKeyCommand(Op op) {
  const Switch* row = RowOf(op);
  return row && row->IsKeySwitch();
}

std::string UsageText() {
  std::string text = "Usage: pgp [switches] file [user IDs]\n";
  for (const Switch& s : kSwitches)
    if (s.usage) text += std::string("  ") + s.usage + "\n";
  return text + "The keyring \"pubring.pgp\" is the default one.\n";
}

namespace {

// The switch group in the first place (if any) into req; its row and the index of the next
// argument, or the error line.
std::variant<std::pair<const Switch*, size_t>, std::string> ReadSwitchGroup(
    const std::vector<std::string>& args, Request& req) {
  const std::string& first = args[0];
  // A line without a switch decrypts.
  const Switch* plain = RowOf(Op::Decrypt);
  req.op = plain->op;
  if (first == "--") return std::make_pair(plain, size_t{1});
  if (first.size() <= 1 || first[0] != '-') return std::make_pair(plain, size_t{0});
  auto g = ParseGroup(first.substr(1));
  if (!g) return "Unknown switch " + Shown(first) + ". Type pgp -h for help.";
  req.op = g->row->op;
  req.wipe = g->wipe;
  req.eyesOnly = g->eyesOnly;
  req.armor = g->armor;
  req.allSigs = (g->row->means & kAllSigs) != 0;
  req.fingerprints = (g->row->means & kFingerprints) != 0;
  return std::make_pair(g->row, size_t{1});
}

// A key command's places after the switch group: every one holds a user id, a key file or a
// keyring, whatever it looks like; the one switch is the signer of a command that signs (-ks),
// right after the key's user id.
std::optional<Refusal> ReadKeyPlaces(const std::vector<std::string>& args, size_t i,
                                     const Switch& row, Request& req,
                                     std::vector<std::string>& rest) {
  rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if ((row.takes & kSigner) && rest.size() >= 2 && rest[1] == "-u") {
    if (rest.size() < 3) return Refusal{"The switch -u needs a value after it."};
    if (rest[2].empty()) return Refusal{"The switch -u needs a user ID."};
    req.signer = rest[2];
    rest.erase(rest.begin() + 1, rest.begin() + 3);
  }
  return std::nullopt;
}

// After a message command's file come the switches -u and -o, each with its value, and the
// recipients.
std::optional<Refusal> ReadSwitches(const std::vector<std::string>& args, size_t i,
                                    const Switch& row, Request& req,
                                    std::vector<std::string>& rest) {
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a != "-u" && a != "-o") {
      rest.push_back(a);
      continue;
    }
    if (i + 1 >= args.size()) return Refusal{"The switch " + Shown(a) + " needs a value after it."};
    const std::string& v = args[++i];
    if (a == "-u") {
      if (!(row.takes & kSigner)) return Refusal{"The switch -u is only for signing."};
      if (v.empty()) return Refusal{"The switch -u needs a user ID."};
      req.signer = v;
    } else {
      if (!(row.takes & kOutput)) return Refusal{"The switch -o can't be used here."};
      if (v.empty()) return Refusal{"The switch -o needs a file name."};
      req.output = v;
    }
  }
  return std::nullopt;
}

Refusal TooMany(const std::string& a) { return {"Unexpected argument '" + Shown(a) + "'."}; }

// [user id] [keyring] of -kv; a lone argument that names a keyring is the keyring: one with the
// keyring extension (secring.pgp too, wherever it is) or one that names an existing file.
std::optional<Refusal> PlaceViewed(const std::vector<std::string>& rest, Request& req,
                                   bool (*namesKeyring)(const std::string&)) {
  if (rest.size() > 2) return TooMany(rest[2]);
  if (rest.size() == 1 && (HasKeyringExtension(rest[0]) || namesKeyring(rest[0]))) {
    req.keyring = rest[0];
    return std::nullopt;
  }
  if (!rest.empty() && !rest[0].empty()) req.userIds.push_back(rest[0]);
  if (rest.size() == 2 && !rest[1].empty()) req.keyring = rest[1];
  return std::nullopt;
}

// The places after the file and switches, by what the command takes there.
std::optional<Refusal> PlaceRest(const std::vector<std::string>& rest, Places places, Request& req,
                                 bool (*namesKeyring)(const std::string&)) {
  switch (places) {
    case Places::Recipients:
      req.userIds = rest;
      return std::nullopt;
    case Places::Keyring:
      if (rest.size() > 1) return TooMany(rest[1]);
      if (rest.size() == 1 && !rest[0].empty()) req.keyring = rest[0];
      return std::nullopt;
    case Places::ViewedKeys:
      return PlaceViewed(rest, req, namesKeyring);
    case Places::KeyToFile:
      // The second place is always the key file written, even one that exists and holds keys,
      // and the keyring only ever the third.
      if (rest.size() > 3) return TooMany(rest[3]);
      if (!rest.empty()) req.userIds.push_back(rest[0]);
      if (rest.size() >= 2 && !rest[1].empty()) req.output = rest[1];
      if (rest.size() == 3 && !rest[2].empty()) req.keyring = rest[2];
      return std::nullopt;
    case Places::KeyInRing:
      if (rest.size() > 2) return TooMany(rest[2]);
      if (!rest.empty()) req.userIds.push_back(rest[0]);
      if (rest.size() == 2 && !rest[1].empty()) req.keyring = rest[1];
      return std::nullopt;
    case Places::Nothing:
      break;
  }
  if (!rest.empty()) return TooMany(rest[0]);
  return std::nullopt;
}

}  // namespace

ParseResult ParseCommandLine(const std::vector<std::string>& args,
                             bool (*namesKeyring)(const std::string&)) {
  if (args.empty()) return Request{};
  const std::string& first = args[0];
  if (first == "-h" || first == "--help" || first == "-?") return Request{};

  Request req;
  auto next = ReadSwitchGroup(args, req);
  if (auto* err = std::get_if<std::string>(&next)) return *err;
  auto [row, i] = std::get<std::pair<const Switch*, size_t>>(next);
  // The file always comes right after the switch group, so a file named
  // "-u" or "-o" is still taken as a file.
  if (row->takes & kFile) {
    if (i >= args.size() || args[i].empty()) return std::string("No file name given.");
    req.file = args[i++];
  }
  std::vector<std::string> rest;
  auto err = row->IsKeySwitch() ? ReadKeyPlaces(args, i, *row, req, rest)
                                : ReadSwitches(args, i, *row, req, rest);
  if (!err) err = PlaceRest(rest, row->places, req, namesKeyring);
  if (err) return err->line;
  return req;
}

}  // namespace pgp
