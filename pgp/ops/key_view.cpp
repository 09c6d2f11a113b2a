#include "pgp/ops/key_view.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pgp/format/key_listing.h"
#include "pgp/format/trust_db.h"
#include "pgp/ops/common.h"
#include "pgp/ops/key_feeds.h"
#include "pgp/system/agent.h"
#include "pgp/system/engine.h"
#include "pgp/system/files.h"
#include "pgp/system/keyrings.h"
#include "pgp/system/pager.h"
#include "pgp/system/visible_text.h"
#include "pgp/system/wrap.h"

namespace pgp {
namespace {

// The listing's text goes out as it is made: paged on a terminal, else in blocks of 64 KiB, so
// that a keyring of any size takes no more memory than a few keys do.
class ListingOut {
 public:
  explicit ListingOut(Terminal& tty) {
    if (isatty(STDOUT_FILENO) && tty.Available()) pager_.emplace(tty);
  }
  ~ListingOut() { Finish(); }
  void Line(const std::string& l) {
    text_ += l;
    text_ += '\n';
    if (text_.size() >= kBlock) Flush();
  }
  void Text(const std::string& text) {
    text_ += text;
    if (text_.size() >= kBlock) Flush();
  }
  void Finish() {
    Flush();
    if (pager_) pager_->Finish();
    pager_.reset();
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;
  void Flush() {
    if (text_.empty()) return;
    if (pager_) {
      pager_->Add(text_.data(), text_.size());
    } else {
      std::fflush(stdout);
      const char* p = text_.data();
      size_t n = text_.size();
      while (n > 0) {
        ssize_t w = write(STDOUT_FILENO, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        p += w;
        n -= static_cast<size_t>(w);
      }
    }
    text_.clear();
  }
  std::optional<StreamPager> pager_;
  std::string text_;
};

constexpr const char* kRevokedMark = "  *** KEY REVOKED ***";

// Shows each key as the listing does; a long user ID goes on under itself, in its column.
class KeyPrinter {
 public:
  KeyPrinter(const Request& req, ListingOut& out)
      : req_(req), out_(out), columns_(TerminalColumns(STDOUT_FILENO)) {}
  size_t Count() const { return count_; }
  void Key(const KeyInfo& k) {
    if (count_++ == 0) out_.Line("Type Bits KeyID            Created    User ID");
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s %4d %-16s %s ", k.hasSecret ? "sec" : "pub", k.bits,
                  k.keyId.c_str(), FormatDate(k.created).c_str());
    UserIds(k, buf);
    for (const auto& s : k.subkeys) {
      std::snprintf(buf, sizeof buf, "sub %4d %-16s %s", s.bits, s.keyId.c_str(),
                    FormatDate(s.created).c_str());
      out_.Line(std::string(buf) + (s.Revoked() ? kRevokedMark : ""));
    }
  }

 private:
  void Column(const std::string& l, size_t at) { out_.Line(WrapWords(l, columns_, at)); }
  void UserIds(const KeyInfo& k, const std::string& head) {
    std::string flag = k.Revoked()    ? kRevokedMark
                       : k.Disabled() ? "  (disabled)"
                       : k.Expired()  ? "  (expired)"
                                      : "";
    for (size_t u = 0; u < k.uids.size(); ++u) {
      Column((u == 0 ? head : std::string(head.size(), ' ')) + VisibleText(k.uids[u].text) +
                 (u == 0 ? flag : ""),
             head.size());
      if (u == 0 && req_.fingerprints)
        out_.Line("          Key fingerprint = " + FormatFingerprint(k.fingerprint));
      if (req_.allSigs)
        for (const auto& s : k.uids[u].sigs)
          Column(std::string(s.revocation ? "rev" : "sig") + "      " + s.keyId + "            " +
                     (s.signer.empty() ? "(unknown signer)" : VisibleText(s.signer)),
                 head.size());
    }
    if (k.uids.empty()) out_.Line(head + "(no user ID)" + flag);
  }
  const Request& req_;
  ListingOut& out_;
  const size_t columns_;
  size_t count_ = 0;
};

bool HasKeygrip(const KeyInfo& k, const std::set<std::string>& grips) {
  bool has = grips.count(k.keygrip) > 0;
  for (const auto& s : k.subkeys) has = has || grips.count(s.keygrip) > 0;
  return has;
}

// Reads the plain listing as it comes, one key at a time: each key as it says, or from the
// colon listing (the same keys in the same order) where it may say less than that one does.
class PlainReader {
 public:
  PlainReader(KeyPrinter& printer, ColonFeed& colons, ExportFeed& exports, TrustFlags& trust)
      : printer_(printer), colons_(colons), exports_(exports), trust_(trust) {}
  void Take(const char* data, size_t n) {
    lines_.Take(data, n, [this](std::string_view l) { Line(l); });
  }
  void Finish() {
    lines_.Finish([this](std::string_view l) { Line(l); });
    if (!block_.empty()) EndKey();
  }

 private:
  // A key runs from its "pub" line to a blank line; the keyring's name stands between keys.
  void Line(std::string_view l) {
    if (l.rfind("pub", 0) == 0 && !block_.empty()) EndKey();
    if (l.rfind("pub", 0) != 0 && block_.empty()) return;
    block_.append(l);
    if (l == "\n") EndKey();
  }
  void EndKey() {
    PlainKey p = ParsePlainKey(block_);
    block_.clear();
    const size_t index = index_++;
    auto fromColons = [&] {
      if (auto k = colons_.At(index)) p.key = std::move(*k);
    };
    if (!p.certain) fromColons();
    auto scanned = exports_.Next(p.key.fingerprint);
    if (p.certain && (!scanned || !scanned->plainUids))
      fromColons();
    else if (p.certain && trust_.Wait().count(p.key.fingerprint))
      p.key.caps = "D";
    p.key.hasSecret = scanned ? scanned->own : exports_.Own(p.key.fingerprint);
    printer_.Key(p.key);
  }
  KeyPrinter& printer_;
  ColonFeed& colons_;
  ExportFeed& exports_;
  TrustFlags& trust_;
  Lines lines_;
  std::string block_;
  size_t index_ = 0;
};

std::vector<std::string> ListingArgs(std::vector<std::string> args,
                                     const std::vector<std::string>& keyringArgs,
                                     const char* command, const std::string& pattern) {
  args.insert(args.end(), keyringArgs.begin(), keyringArgs.end());
  args.insert(args.end(), {command, "--"});
  if (!pattern.empty()) args.push_back(pattern);
  return args;
}

// Whether the keyring is small enough for the colon listing with keygrips to cost no more than
// the plain listing and the export beside it (about 600 bytes a key).
bool SmallKeyring(const std::optional<std::string>& keyring) {
  constexpr off_t kSmall = 32 * 1024;
  struct stat st;
  if (!IsDefaultKeyring(keyring)) return stat(keyring->c_str(), &st) == 0 && st.st_size < kSmall;
  const std::string home = GnupgHomeDir();
  if (stat((home + "/pubring.kbx").c_str(), &st) != 0 &&
      stat((home + "/pubring.gpg").c_str(), &st) != 0)
    return true;
  return st.st_size < kSmall;
}

// The file the keys of a listing of the whole keyring come from, when gpg reads just that one:
// its key blocks are then read in place of an export.
std::optional<std::string> KeyringFile(const std::optional<std::string>& keyring,
                                       const std::string& pattern) {
  const std::string home = GnupgHomeDir();
  if (!pattern.empty() || !EngineFilesWhereExpected(home)) return std::nullopt;
  if (!IsDefaultKeyring(keyring)) return AbsolutePath(*keyring);
  for (const char* name : {"/pubring.kbx", "/pubring.gpg"})
    if (IsRegularFile(home + name)) return home + name;
  return std::nullopt;
}

// The plain listing, with the colon listing for what it can't say exactly.
ProcessResult ShowPlain(const std::optional<std::string>& keyring,
                        const std::vector<std::string>& keyringArgs, const std::string& pattern,
                        const std::set<std::string>& grips, KeyPrinter& printer, ColonFeed& colons,
                        Terminal& tty) {
  TrustFlags trust(keyringArgs);
  ExportFeed exports(keyringArgs, pattern, grips, KeyringFile(keyring, pattern));
  PlainReader reader(printer, colons, exports, trust);
  EngineCall call;
  call.tty = &tty;
  call.args = ListingArgs(PlainListingOptions(), keyringArgs, "--list-keys", pattern);
  call.onOutput = [&reader](const char* data, size_t n) { reader.Take(data, n); };
  ProcessResult r = RunEngine(call);
  if (r.exitCode != 127) reader.Finish();
  return r;
}

// The colon listing alone: for a small keyring, with the keygrips that tell the own keys, and
// for the certifying signatures.
ProcessResult ShowColons(const std::optional<std::string>& keyring,
                         const std::vector<std::string>& keyringArgs, const std::string& pattern,
                         const std::set<std::string>& grips, bool small, KeyPrinter& printer,
                         ColonFeed& colons) {
  std::optional<ExportFeed> exports;
  if (!small) exports.emplace(keyringArgs, pattern, grips, KeyringFile(keyring, pattern));
  for (size_t i = 0;; ++i) {
    auto k = colons.At(i);
    if (!k) return colons.Result();
    if (small) {
      k->hasSecret = HasKeygrip(*k, grips);
    } else {
      auto scanned = exports->Next(k->fingerprint);
      k->hasSecret = scanned ? scanned->own : exports->Own(k->fingerprint);
    }
    printer.Key(*k);
  }
}

}  // namespace

int ViewKeys(const Request& req, Terminal& tty) {
  if (!IsDefaultKeyring(req.keyring) && !IsRegularFile(*req.keyring))
    return Fail("Keyring file '" + *req.keyring + "' does not exist.");
  const std::string pattern = req.userIds.empty() ? "" : req.userIds[0];
  const std::vector<std::string> keyringArgs = KeyringArgs(req.keyring);
  const std::set<std::string> grips = SecretKeygrips().Get();
  const bool small = SmallKeyring(req.keyring);
  ListingOut out(tty);
  out.Line("Key ring: " +
           (IsDefaultKeyring(req.keyring) ? std::string("default") : "'" + *req.keyring + "'"));
  KeyPrinter printer(req, out);
  std::vector<std::string> options = {"--with-colons", "--fixed-list-mode",
                                      "--no-expensive-trust-checks"};
  if (small) options.push_back("--with-keygrip");
  ColonFeed colons(
      ListingArgs(options, keyringArgs, req.allSigs ? "--list-sigs" : "--list-keys", pattern));
  ProcessResult r =
      small || req.allSigs
          ? ShowColons(req.keyring, keyringArgs, pattern, grips, small, printer, colons)
          : ShowPlain(req.keyring, keyringArgs, pattern, grips, printer, colons, tty);
  if (r.exitCode == 127) {
    out.Finish();
    return Fail(FailureReason(r));
  }
  if (printer.Count() == 0) {
    if (!pattern.empty()) {
      out.Finish();
      return Fail("No key found for user ID \"" + pattern + "\".");
    }
    out.Line("The key ring holds no keys.");
    return 0;
  }
  out.Line(std::to_string(printer.Count()) +
           (pattern.empty() ? " key(s) examined." : " matching key(s) found."));
  return 0;
}

}  // namespace pgp
