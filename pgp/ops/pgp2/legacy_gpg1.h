// What the PGP 2 operations share: finding gpg1, the old keyring files, gpg1's home and one
// gpg1 run. Internal to the legacy files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pgp/format/arguments.h"
#include "pgp/format/key_listing.h"
#include "pgp/ops/common.h"
#include "pgp/system/engine.h"
#include "pgp/system/terminal.h"

namespace pgp::legacy {

extern const char kEngine[];
extern const char kNoEngine[];

// Whether gpg1 is on PATH.
bool HaveEngine();
std::string GnupgHome();
// The folder of our own PGP 2 keyring, beside the GnuPG home.
std::string LegacyKeyringDir();

// The keyring files gpg1 is pointed at.
struct Rings {
  std::vector<std::string> pub, sec;
  bool Empty() const { return pub.empty() && sec.empty(); }
};

// The classic tool's folder, then ours.
Rings KnownRings();
// A keyring named in a form, with the secret keyring that sits beside a pubring.pgp.
Rings NamedRings(const std::string& keyring);

// gpg1 wants a home for its trust database; ours when it exists, else a
// throwaway one, so that reading an old folder leaves nothing behind. A keyring named on the
// command line always gets a throwaway one (ours=false): nothing done there reaches our trust.
class EngineHome {
 public:
  explicit EngineHome(bool create, bool ours = true);
  // For runs that only read (listings, checking signatures): ours when it exists, else no
  // folder at all, with a fresh trust database in memory. Nothing is written anywhere.
  struct ReadingOnly {};
  explicit EngineHome(ReadingOnly);
  ~EngineHome();
  EngineHome(const EngineHome&) = delete;
  EngineHome& operator=(const EngineHome&) = delete;
  bool Ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // The trust database in memory, or -1 when the home holds the trust database.
  int trustFd() const { return trustFd_; }

 private:
  std::string path_;
  bool temp_ = false;
  int trustFd_ = -1;
};

// One gpg1 run on the given keyrings, always in batch mode: a pass phrase,
// when one is given, goes over a pipe of its own. readOnly keeps gpg1 from
// locking or creating anything beside the keyrings.
ProcessResult RunGpg1(const EngineHome& home, const Rings& rings, std::vector<std::string> args,
                      bool readOnly, int outFd = -1,
                      const std::optional<std::string>& passphrase = std::nullopt);

// gpg1 takes a pass phrase only at start-up, so a run that turns out to
// need one is refused and run again with the pass phrase asked for here;
// a wrong one is asked for again on tty, three times at most. Nothing is kept.
template <typename Attempt>
ProcessResult WithPassphrase(Terminal& tty, Attempt attempt) {
  std::optional<std::string> pass;
  ProcessResult r;
  for (int tries = 0;; ++tries) {
    r = attempt(pass);
    if (pass) std::fill(pass->begin(), pass->end(), '\0');
    const Verdict& v = r.verdict;
    bool asked = v.keyPassphraseAsked || v.symmetricAsked;
    bool refused = asked && !v.passphraseAccepted && (v.passphraseMissing || v.passphraseRejected);
    // gpg1 was given none, and there is nobody to ask.
    if (refused && !pass && !tty.Available()) r.noTerminal = true;
    if (!refused || tries == 3 || !tty.Available()) return r;
    if (pass) Say("Bad pass phrase.");
    pass = DefaultAnswer(&tty, "GET_HIDDEN", "passphrase.enter", v.userIdHint);
    if (pass->empty()) return r;
  }
}

// A folder of its own for the pieces of a message, removed afterwards.
struct WorkDir {
  std::string path;
  WorkDir();
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
};

// An armored file's packets in a file of their own; the input itself when binary.
std::optional<std::string> Binary(const std::string& input, const WorkDir& work,
                                  const EngineHome& home, std::string& err);

// The keys of `rings` matching `pattern`, with secret keys marked; nullopt with `err` set when
// gpg1 fails.
std::optional<std::vector<KeyInfo>> List(const EngineHome& home, const Rings& rings,
                                         const std::string& pattern, bool withSigs,
                                         std::string& err);
// Whether the usual engine has a key for the user id, or the signer's key id.
bool ModernKeyFor(const std::string& uid);
bool ModernSigner(const std::string& keyId);

// gpg1's signature lines, said in this tool's words; false unless every signature checked good.
bool ReportLegacySignatures(const ProcessResult& r);

}  // namespace pgp::legacy
