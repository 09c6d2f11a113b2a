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

struct Group {
  Op op;
  bool wipe = false, eyesOnly = false, armor = false, allSigs = false, fingerprints = false;
};

bool OnlyLetters(const std::string& s, const std::string& allowed) {
  return std::all_of(s.begin(), s.end(),
                     [&](char c) { return allowed.find(c) != std::string::npos; });
}

std::optional<Group> ParseGroup(const std::string& g) {
  // g is the switch group without its leading '-'.
  if (g.empty()) return std::nullopt;
  if (g[0] == 'k') {
    static const struct {
      const char* letters;
      Group group;
    } keys[] = {
        {"kg", {Op::KeyGenerate}},
        {"ka", {Op::KeyAdd}},
        {"kr", {Op::KeyRemove}},
        {"kx", {Op::KeyExtract}},
        {"kxa", {Op::KeyExtract, false, false, true}},
        {"kv", {Op::KeyView}},
        {"kvv", {Op::KeyView, false, false, false, true}},
        {"kvc", {Op::KeyView, false, false, false, false, true}},
        {"ks", {Op::KeySign}},
        {"krs", {Op::KeyRemoveSigs}},
        {"ke", {Op::KeyEdit}},
        {"kd", {Op::KeyDisable}},
    };
    for (const auto& k : keys)
      if (g == k.letters) return k.group;
    return std::nullopt;
  }
  if (!OnlyLetters(g, "escbwma")) return std::nullopt;
  auto has = [&](char c) { return g.find(c) != std::string::npos; };
  std::string sorted = g;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    return std::nullopt;  // a letter given twice is a typing error, not a wish
  Group r{Op::Usage};
  r.armor = has('a');
  if (has('e')) {
    if (has('c') || has('b')) return std::nullopt;
    r.op = has('s') ? Op::SignEncrypt : Op::Encrypt;
    r.wipe = has('w');
    r.eyesOnly = has('m');
    return r;
  }
  if (has('s')) {
    if (has('c') || has('w') || has('m')) return std::nullopt;
    r.op = has('b') ? Op::DetachSign : Op::Sign;
    return r;
  }
  if (has('c')) {
    if (has('b') || has('m')) return std::nullopt;
    r.op = Op::Conventional;
    r.wipe = has('w');
    return r;
  }
  if (g == "m") return Group{Op::ShowOnly};
  if (g == "b") return Group{Op::Split};
  return std::nullopt;
}

bool TakesFile(Op op) {
  switch (op) {
    case Op::Encrypt:
    case Op::Sign:
    case Op::SignEncrypt:
    case Op::Conventional:
    case Op::DetachSign:
    case Op::Decrypt:
    case Op::ShowOnly:
    case Op::Split:
    case Op::KeyAdd:
      return true;
    default:
      return false;
  }
}

// The old tool's keyrings are "*.pgp" files; a bare ".pgp" is a hidden file's whole name.
bool HasKeyringExtension(const std::string& name) {
  size_t slash = name.find_last_of('/');
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  return base.size() > 4 && strcasecmp(base.c_str() + base.size() - 4, ".pgp") == 0;
}

bool Signs(Op op) {
  return op == Op::Sign || op == Op::SignEncrypt || op == Op::DetachSign || op == Op::KeySign;
}

}  // namespace

bool IsKeyCommand(Op op) {
  switch (op) {
    case Op::KeyGenerate:
    case Op::KeyAdd:
    case Op::KeyRemove:
    case Op::KeyExtract:
    case Op::KeyView:
    case Op::KeySign:
    case Op::KeyRemoveSigs:
    case Op::KeyEdit:
    case Op::KeyDisable:
      return true;
    default:
      return false;
  }
}

namespace {

// The switch group in the first place (if any) into req; the index of the next argument, or the
// error line.
std::variant<size_t, std::string> ReadSwitchGroup(const std::vector<std::string>& args,
                                                  Request& req) {
  const std::string& first = args[0];
  if (first == "--") {
    req.op = Op::Decrypt;
    return size_t{1};
  }
  if (first.size() <= 1 || first[0] != '-') {
    req.op = Op::Decrypt;
    return size_t{0};
  }
  auto g = ParseGroup(first.substr(1));
  if (!g) return "Unknown switch " + Shown(first) + ". Type pgp -h for help.";
  req.op = g->op;
  req.wipe = g->wipe;
  req.eyesOnly = g->eyesOnly;
  req.armor = g->armor;
  req.allSigs = g->allSigs;
  req.fingerprints = g->fingerprints;
  return size_t{1};
}

// A key command's places after the switch group: every one holds a user id, a key file or a
// keyring, whatever it looks like; the one switch is the signer of -ks, right after the key's
// user id.
std::optional<Refusal> ReadKeyPlaces(const std::vector<std::string>& args, size_t i, Request& req,
                                     std::vector<std::string>& rest) {
  rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (req.op == Op::KeySign && rest.size() >= 2 && rest[1] == "-u") {
    if (rest.size() < 3) return Refusal{"The switch -u needs a value after it."};
    if (rest[2].empty()) return Refusal{"The switch -u needs a user ID."};
    req.signer = rest[2];
    rest.erase(rest.begin() + 1, rest.begin() + 3);
  }
  return std::nullopt;
}

// After a message command's file come the switches -u and -o, each with its value, and the
// recipients.
std::optional<Refusal> ReadSwitches(const std::vector<std::string>& args, size_t i, Request& req,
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
      if (!Signs(req.op)) return Refusal{"The switch -u is only for signing."};
      if (v.empty()) return Refusal{"The switch -u needs a user ID."};
      req.signer = v;
    } else {
      if (!TakesFile(req.op) || req.op == Op::ShowOnly)
        return Refusal{"The switch -o can't be used here."};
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
std::optional<Refusal> PlaceRest(const std::vector<std::string>& rest, Request& req,
                                 bool (*namesKeyring)(const std::string&)) {
  switch (req.op) {
    case Op::Usage:
      return std::nullopt;
    case Op::Encrypt:
    case Op::SignEncrypt:
      req.userIds = rest;
      return std::nullopt;
    case Op::KeyAdd:
      if (rest.size() > 1) return TooMany(rest[1]);
      if (rest.size() == 1 && !rest[0].empty()) req.keyring = rest[0];
      return std::nullopt;
    case Op::KeyView:
      return PlaceViewed(rest, req, namesKeyring);
    case Op::KeyExtract:
      // user id [key file [keyring]]: the second place is always the key file written, even one
      // that exists and holds keys, and the keyring only ever the third.
      if (rest.size() > 3) return TooMany(rest[3]);
      if (!rest.empty()) req.userIds.push_back(rest[0]);
      if (rest.size() >= 2 && !rest[1].empty()) req.output = rest[1];
      if (rest.size() == 3 && !rest[2].empty()) req.keyring = rest[2];
      return std::nullopt;
    case Op::KeyRemove:
    case Op::KeySign:
    case Op::KeyRemoveSigs:
    case Op::KeyEdit:
    case Op::KeyDisable:
      if (rest.size() > 2) return TooMany(rest[2]);
      if (!rest.empty()) req.userIds.push_back(rest[0]);
      if (rest.size() == 2 && !rest[1].empty()) req.keyring = rest[1];
      return std::nullopt;
    default:  // the signing, decrypting and splitting commands and -kg take nothing more
      if (!rest.empty()) return TooMany(rest[0]);
      return std::nullopt;
  }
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
  size_t i = std::get<size_t>(next);
  // The file always comes right after the switch group, so a file named
  // "-u" or "-o" is still taken as a file.
  if (TakesFile(req.op)) {
    if (i >= args.size() || args[i].empty()) return std::string("No file name given.");
    req.file = args[i++];
  }
  std::vector<std::string> rest;
  auto err =
      IsKeyCommand(req.op) ? ReadKeyPlaces(args, i, req, rest) : ReadSwitches(args, i, req, rest);
  if (!err) err = PlaceRest(rest, req, namesKeyring);
  if (err) return err->line;
  return req;
}

}  // namespace pgp
