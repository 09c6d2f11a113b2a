/*
 * Serves requests on PGP 2 files and keys by running gpg1, and gives nullopt for those that belong
 * to the usual engine, so RunLegacy can be asked first. A request is classified, its keyring files
 * are gathered in a Rings, an EngineHome is set up and RunGpg1 does the work. The outcome is
 * judged from the status lines as well as the exit code, and an output file is committed only
 * after that. New PGP 2 keys go to a folder beside the GnuPG home, or to an old keyring the user
 * named.
 */
#include "legacy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "engine.h"
#include "files.h"
#include "keys.h"
#include "names.h"
#include "ops.h"
#include "packets.h"
#include "splitter.h"
#include "terminal.h"

namespace pgp {
namespace {

const char kEngine[] = "gpg1";
const char kNoEngine[] =
    "This is PGP 2 material, which only GnuPG 1.4 still reads: install the Debian package gnupg1.";

bool StartsWith(const std::string& s, const std::string& p) {
  // compare clips its range, so an s shorter than p is simply unequal.
  return s.compare(0, p.size(), p) == 0;
}

// Walks PATH as a shell does, where an empty entry means the current folder: "/usr/bin::/bin"
// tries /usr/bin/gpg1, ./gpg1 and /bin/gpg1.
bool HaveEngine() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t colon = dirs.find(':', start);
    std::string dir =
        dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + kEngine;
    // access alone would also accept a folder of that name, as folders carry the execute bit too.
    if (access(candidate.c_str(), X_OK) == 0 && IsRegularFile(candidate)) return true;
    if (colon == std::string::npos) return false;
    start = colon + 1;
  }
}

// Trailing slashes are dropped because LegacyKeyringDir appends to this name: "/home/u/.gnupg/"
// has to give "/home/u/.gnupg-pgp2", not a file inside the home. A lone "/" is kept.
std::string GnupgHome() {
  const char* env = std::getenv("GNUPGHOME");
  std::string home;
  if (env && *env) {
    home = env;
  } else {
    const char* h = std::getenv("HOME");
    home = std::string(h && *h ? h : ".") + "/.gnupg";
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

// The keyring files gpg1 is pointed at.
struct Rings {
  std::vector<std::string> pub, sec;
  bool Empty() const { return pub.empty() && sec.empty(); }
};

// Missing files are left out, and comparing absolute paths keeps a keyring from being listed
// twice, as when PGPPATH names our own folder.
void AddIfThere(std::vector<std::string>& v, const std::string& path) {
  if (!IsRegularFile(path)) return;
  std::string abs = AbsolutePath(path);
  if (std::find(v.begin(), v.end(), abs) == v.end()) v.push_back(abs);
}

// The classic tool's folder, then ours.
Rings KnownRings() {
  Rings r;
  const char* pgppath = std::getenv("PGPPATH");
  if (pgppath && *pgppath) {
    AddIfThere(r.pub, std::string(pgppath) + "/pubring.pgp");
    AddIfThere(r.sec, std::string(pgppath) + "/secring.pgp");
  }
  AddIfThere(r.pub, LegacyKeyringDir() + "/pubring.pgp");
  AddIfThere(r.sec, LegacyKeyringDir() + "/secring.pgp");
  return r;
}

// A keyring named in a form, with the secret keyring that sits beside a pubring.pgp.
Rings NamedRings(const std::string& keyring) {
  Rings r;
  AddIfThere(r.pub, keyring);
  std::string abs = AbsolutePath(keyring);
  size_t slash = abs.rfind('/');
  // For "/k/pubring.pgp" this adds "/k/secring.pgp" if it exists. Without a slash rfind gives
  // npos, and npos + 1 is 0, so the whole string is compared.
  if (abs.substr(slash + 1) == "pubring.pgp")
    AddIfThere(r.sec, abs.substr(0, slash + 1) + "secring.pgp");
  // With the known secret keyrings added, List can mark a key "sec" even when its secret half
  // isn't beside the named keyring.
  for (const auto& s : KnownRings().sec)
    if (std::find(r.sec.begin(), r.sec.end(), s) == r.sec.end()) r.sec.push_back(s);
  return r;
}

// gpg1 wants a home for its trust database; ours when it exists, else a
// throwaway one, so that reading an old folder leaves nothing behind.
class EngineHome {
 public:
  // create is set when keys are going to be stored in our folder. The result of mkdir isn't looked
  // at, since stat decides whether a folder is there. If no temporary one can be made either,
  // path_ stays empty and Ok() is false.
  explicit EngineHome(bool create) {
    std::string own = LegacyKeyringDir();
    if (create) mkdir(own.c_str(), 0700);
    struct stat st;
    if (stat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      path_ = own;
      return;
    }
    const char* tmpdir = std::getenv("TMPDIR");
    std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/pgp-gpg1.XXXXXX";
    // mkdtemp writes the chosen name over the XXXXXX, so it needs a writable buffer with a zero at
    // its end.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) {
      path_ = buf.data();
      temp_ = true;
      RegisterTemp(path_);
    }
  }
  ~EngineHome() {
    // Our own folder holds keyrings and has to stay; only a folder made here is removed.
    if (!temp_) return;
    UnregisterTemp(path_);
    // The form with an error_code reports a failure without throwing, as a destructor should.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy's destructor would remove the folder while the other object still uses it.
  EngineHome(const EngineHome&) = delete;
  EngineHome& operator=(const EngineHome&) = delete;
  bool Ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool temp_ = false;
};

// One gpg1 run on the given keyrings, always in batch mode: a pass phrase,
// when one is given, goes over a pipe of its own. readOnly keeps gpg1 from
// locking or creating anything beside the keyrings.
ProcessResult RunGpg1(const EngineHome& home, const Rings& rings, std::vector<std::string> args,
                      bool readOnly, int outFd = -1,
                      const std::optional<std::string>& passphrase = std::nullopt) {
  // With no options file and no default keyring, the run depends on what is passed here and not on
  // the user's setup. Descriptors 3, 4 and, for a pass phrase, 5 have to agree with those
  // RunEngineArgv opens in the child.
  std::vector<std::string> argv = {kEngine,
                                   "--homedir",
                                   home.path(),
                                   "--no-options",
                                   "--no-tty",
                                   "--no-greeting",
                                   "--no-use-agent",
                                   "--batch",
                                   "--status-fd",
                                   "3",
                                   "--command-fd",
                                   "4",
                                   "--allow-weak-digest-algos",
                                   "--no-auto-check-trustdb",
                                   "--no-permission-warning",
                                   "--no-default-keyring"};
  if (readOnly) argv.push_back("--lock-never");
  if (passphrase) argv.insert(argv.end(), {"--passphrase-fd", "5"});
  for (const auto& p : rings.pub) argv.insert(argv.end(), {"--keyring", p});
  for (const auto& s : rings.sec) argv.insert(argv.end(), {"--secret-keyring", s});
  // Last, because callers close their options with "--": a file name that begins with a dash then
  // isn't taken for an option.
  argv.insert(argv.end(), args.begin(), args.end());
  EngineCall call;
  call.outFd = outFd;
  call.passphrase = passphrase;
  return RunEngineArgv(argv, call);
}

// gpg1 takes a pass phrase only at start-up, so a run that turns out to
// need one is refused and run again with the pass phrase asked for here;
// a wrong one is asked for again, three times at most. Nothing is kept.
template <typename Attempt>
ProcessResult WithPassphrase(Attempt attempt) {
  std::optional<std::string> pass;
  ProcessResult r;
  // Round 0 runs without a pass phrase and rounds 1 to 3 with one typed in, so attempt may be
  // called four times and must be able to start afresh each time.
  for (int tries = 0;; ++tries) {
    r = attempt(pass);
    // Overwrites this copy as soon as the run is over. The optional stays set, which is how the
    // code below knows that a pass phrase was tried.
    if (pass) std::fill(pass->begin(), pass->end(), '\0');
    // Only a refusal over the pass phrase is worth another round. Once one was accepted, or for
    // any other failure, the result goes back as it is.
    bool refused = r.Has("NEED_PASSPHRASE") && !r.Has("GOOD_PASSPHRASE") &&
                   (r.Has("MISSING_PASSPHRASE") || r.Has("BAD_PASSPHRASE"));
    if (!refused || tries == 3 || !Terminal::Get().Available()) return r;
    if (pass) Say("Bad pass phrase.");
    std::string hint = r.Find("USERID_HINT");
    // The search starts behind "USERID_HINT ", which is 12 characters, and so finds the space
    // after the key ID. With a 16-digit ID that is position 28, and the user ID begins at 29. An
    // empty hint gives npos and a prompt without a name.
    size_t sp = hint.find(' ', 12);
    pass = DefaultAnswer("GET_HIDDEN", "passphrase.enter",
                         sp == std::string::npos ? "" : hint.substr(sp + 1));
    // An empty answer gives up, and the caller gets the refused run's result.
    if (pass->empty()) return r;
  }
}

// Fields are counted from 0, the keyword: in "GOODSIG AB12 Ann Lee" field 1 is "AB12". A line with
// too few fields gives "".
std::string Field(const std::string& line, size_t field) {
  size_t pos = 0;
  for (size_t i = 0; i < field && pos != std::string::npos; ++i) {
    pos = line.find(' ', pos);
    if (pos != std::string::npos) ++pos;
  }
  if (pos == std::string::npos) return "";
  size_t end = line.find(' ', pos);
  return line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

// Like Field but up to the end of the line, for user IDs with spaces: field 2 of "GOODSIG AB12 Ann
// Lee" is "Ann Lee".
std::string Rest(const std::string& line, size_t field) {
  size_t pos = 0;
  for (size_t i = 0; i < field && pos != std::string::npos; ++i) {
    pos = line.find(' ', pos);
    if (pos != std::string::npos) ++pos;
  }
  return pos == std::string::npos ? "" : line.substr(pos);
}

// Reports signature checks; false unless every signature checked good.
bool ReportSignatures(const ProcessResult& r) {
  // Stays true when there is no signature at all, so a caller that requires one has to look for
  // GOODSIG itself. An expired or revoked key brings a warning and does not make the result false.
  bool good = true;
  for (size_t i = 0; i < r.status.size(); ++i) {
    const std::string& s = r.status[i];
    if (StartsWith(s, "GOODSIG ") || StartsWith(s, "EXPKEYSIG ") || StartsWith(s, "REVKEYSIG ")) {
      std::string when;
      for (size_t j = i + 1; j < r.status.size(); ++j)
        if (StartsWith(r.status[j], "VALIDSIG ")) {
          // Field 3 of VALIDSIG is the time of signing in seconds; fields 1 and 2 are the
          // fingerprint and the date.
          when = ", made " + FormatDate(std::atol(Field(r.status[j], 3).c_str()));
          break;
        }
      Say("Good signature from user \"" + Rest(s, 2) + "\" (PGP 2 key ID " + Field(s, 1) + when +
          ").");
      if (StartsWith(s, "REVKEYSIG")) Say("WARNING: the signing key has been revoked.");
      if (StartsWith(s, "EXPKEYSIG")) Say("WARNING: the signing key has expired.");
      // Trust lines come after the signature they belong to, so the search stops at the NEWSIG of
      // the next one.
      for (size_t j = i + 1; j < r.status.size() && !StartsWith(r.status[j], "NEWSIG"); ++j)
        if (StartsWith(r.status[j], "TRUST_UNDEFINED") || StartsWith(r.status[j], "TRUST_NEVER"))
          Say("WARNING: the signing key is not certified as belonging to its user ID.");
    } else if (StartsWith(s, "BADSIG ")) {
      Say("WARNING: Bad signature from user \"" + Rest(s, 2) +
          "\"; it doesn't match the file's contents!");
      good = false;
    } else if (StartsWith(s, "ERRSIG ")) {
      // Field 6 of ERRSIG is the reason, and 9 means that the public key is missing. Any other
      // reason gets the general message.
      if (Field(s, 6) == "9")
        Say("Can't check the signature: the signer's key (ID " + Field(s, 1) +
            ") is not on your key rings.");
      else
        Say("The signature (key ID " + Field(s, 1) + ") could not be checked.");
      good = false;
    }
  }
  return good;
}

std::string SignedTextName(const std::string& sig) {
  // Taking off 4 characters relies on the tool's extensions being that long with the dot:
  // "letter.sig" gives "letter".
  return HasToolExtension(sig) ? sig.substr(0, sig.size() - 4) : sig;
}

// These messages carry no integrity check, so anything short of gpg1's
// clean success means the text can't be trusted.
bool CleanRun(const ProcessResult& r, Pgp2Kind kind) {
  // Exit code 0 alone isn't enough: gpg1 must also have announced a plaintext.
  if (r.exitCode != 0 || r.Find("PLAINTEXT").empty()) return false;
  if (r.Has("DECRYPTION_FAILED") || r.Has("BADSIG") || r.Has("ERRSIG")) return false;
  // Asked only of encrypted messages; a message that is merely signed has no decryption to report.
  if (kind == Pgp2Kind::Message && !r.Has("DECRYPTION_OKAY")) return false;
  return true;
}

int Damaged(const ProcessResult& r) {
  Say("No plaintext was written.");
  // A missing key or pass phrase says so; anything else is taken for damage.
  bool badPass = r.Has("BAD_PASSPHRASE") && !r.Has("GOOD_PASSPHRASE");
  // 127 means that gpg1 couldn't be started. NO_SECKEY counts only without DECRYPTION_INFO, since
  // a message to several people names the keys we lack even when another one opened it.
  if (r.exitCode == 127 || badPass || (r.Has("NO_SECKEY") && !r.Has("DECRYPTION_INFO")))
    return Fail(FailureReason(r));
  if (r.Has("BADSIG")) return Fail("The message doesn't match its signature; it may be damaged.");
  return Fail(
      "The message is damaged or not readable (PGP 2 messages carry no integrity check "
      "of their own).");
}

int VerifyDetached(const std::string& sig) {
  std::string text = SignedTextName(sig);
  // Checked before gpg1 runs, so that the message can name the text file that was looked for.
  if (!IsRegularFile(text))
    return Fail("'" + sig + "' is a signature certificate; its text file '" + text +
                "' does not exist.");
  EngineHome home(false);
  if (!home.Ok()) return Fail("Can't make a working folder: " + ErrnoText(errno) + ".");
  ProcessResult r = RunGpg1(home, KnownRings(), {"--verify", "--", sig, text}, true);
  Say("File '" + sig + "' is a PGP 2 signature certificate for '" + text + "'.");
  bool good = ReportSignatures(r);
  // ReportSignatures has already told the user what is wrong, so only the status is returned.
  if (!good) return 1;
  // Catches a run that reported no signature at all, which ReportSignatures lets pass as good.
  if (r.exitCode != 0 || !r.Has("GOODSIG")) return Fail(FailureReason(r));
  return 0;
}

int Open(const Request& req, const std::string& input, Pgp2Kind kind) {
  if (kind == Pgp2Kind::DetachedSig) return VerifyDetached(input);
  EngineHome home(false);
  if (!home.Ok()) return Fail("Can't make a working folder: " + ErrnoText(errno) + ".");
  const bool screen = req.op == Op::ShowOnly;
  std::string outName = req.output.value_or(DecryptedName(input));
  // Asked before the run, so that nobody types a pass phrase for output that is then refused.
  if (!screen && !MayWrite(outName))
    return Fail("Output file '" + outName + "' was not overwritten.");
  std::string err;
  std::unique_ptr<OutputFile> out;
  ProcessResult r = WithPassphrase([&](const std::optional<std::string>& pass) {
    // Each run writes a fresh temporary file; a refused one leaves nothing.
    out.reset();
    // For the screen there is no file: the descriptor stays -1 and the text comes back in r.out.
    if (!screen) {
      out = OutputFile::Create(outName, err, OutputFile::Access::OwnerOnly);
      // An empty result holds no status lines, so WithPassphrase sees no refusal and doesn't ask
      // again. The test of out after the call then reports err.
      if (!out) return ProcessResult{};
    }
    return RunGpg1(home, KnownRings(), {"--output", "-", "--decrypt", "--", input}, true,
                   out ? out->fd() : -1, pass);
  });
  if (!screen && !out) return Fail(err);
  // Reported before the run is judged, so the user sees a bad signature even when no plaintext is
  // written.
  bool sigsGood = ReportSignatures(r);
  if (!CleanRun(r, kind) || !sigsGood) return Damaged(r);

  // Field 3 of the PLAINTEXT line is the file name stored in the message; in "PLAINTEXT 62 0
  // _CONSOLE" it is the mark for eyes only.
  bool eyesOnly = Field(r.Find("PLAINTEXT"), 3) == "_CONSOLE";
  if (screen || eyesOnly) {
    std::string text = r.out;
    // The mark is known only after decryption, when the text is already in the temporary file. It
    // is read back, and the file is dropped without a commit.
    if (out) {
      auto data = ReadWholeFile(out->path());
      if (!data) return Fail("Can't read the decrypted text back.");
      text = *data;
      out.reset();
    }
    if (eyesOnly)
      Say("This message is for your eyes only: it is shown on the screen and not saved.");
    PageText(text);
    return 0;
  }
  // Only now, with the run and its signatures found good, does the text get its final name.
  if (!out->Commit(err)) return Fail(err);
  Say("Plaintext filename: " + outName);
  return 0;
}

// A folder of its own for the pieces of a message, removed afterwards.
struct WorkDir {
  std::string path;
  WorkDir() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/pgp-legacy.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // On failure path stays empty; Add tests for that before using the folder.
    if (mkdtemp(buf.data())) {
      path = buf.data();
      RegisterTemp(path);
    }
  }
  ~WorkDir() {
    if (path.empty()) return;
    UnregisterTemp(path);
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// An armored file's packets in a file of their own; the input itself when binary.
std::optional<std::string> Binary(const std::string& input, const WorkDir& work,
                                  const EngineHome& home, std::string& err) {
  // The first byte of the file, or EOF when it is empty or can't be opened.
  auto head = [&] {
    FILE* f = std::fopen(input.c_str(), "rb");
    int c = f ? std::fgetc(f) : EOF;
    if (f) std::fclose(f);
    return c;
  }();
  // Binary packets begin with the top bit set, which armor text does not.
  if (head != EOF && (head & 0x80)) return input;
  // The file lies inside work, so the returned path is good only as long as work lives.
  std::string bin = work.path + "/binary";
  auto out = OutputFile::Create(bin, err);
  if (!out) return std::nullopt;
  ProcessResult r =
      RunGpg1(home, Rings{}, {"--dearmor", "--output", "-", "--", input}, true, out->fd());
  if (r.exitCode != 0) {
    err = FailureReason(r);
    return std::nullopt;
  }
  if (!out->Commit(err)) return std::nullopt;
  return bin;
}

int Split(const std::string& input, Pgp2Kind kind) {
  // Only a signed message with its text inside can be split. An encrypted one gets a message of
  // its own, since its signature lies under the encryption.
  if (kind == Pgp2Kind::Message)
    return Fail("The signature of an encrypted PGP 2 message can't be detached; decrypt it first.");
  if (kind != Pgp2Kind::Signed) return Fail("File '" + input + "' has no signature to detach.");
  EngineHome home(false);
  if (!home.Ok()) return Fail("Can't make a working folder: " + ErrnoText(errno) + ".");
  std::string err;
  // The signature packets are read out as the message streams past; no piece of it is written
  // anywhere. The text itself comes from gpg1, which checks it on the way.
  std::string sigBytes;
  auto head = ReadHead(input, 65536);
  if (!head) return Fail("Can't read '" + input + "'.");
  if (head->find("-----BEGIN PGP SIGNED MESSAGE-----") != std::string::npos) {
    auto bytes = ClearSignedSignature(input, err);
    if (!bytes) return Fail(err);
    sigBytes = *bytes;
  } else {
    int fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail("Can't read '" + input + "': " + ErrnoText(errno) + ".");
    FdSource file(fd);
    unsigned char first = 0;
    // pread doesn't move the file position, so the parse below still starts at byte 0.
    bool binary = pread(fd, &first, 1, 0) == 1 && (first & 0x80);
    auto dearmored = binary ? nullptr : Dearmored(file);
    // The sink drops the text and returns true to go on, because signatures may follow the text;
    // returning false would end the parse there.
    SplitResult parts = SplitSigned(dearmored ? *dearmored : static_cast<ByteSource&>(file),
                                    [](const char*, size_t) { return true; });
    close(fd);
    if (!parts.error.empty()) return Fail("File '" + input + "': " + parts.error + ".");
    sigBytes = parts.signatures;
  }
  // Settled before any output file is made, so a message without a signature leaves nothing
  // behind.
  if (sigBytes.empty()) return Fail("File '" + input + "' has no signature to detach.");

  std::string textName = DecryptedName(input);
  std::string sigName = WithExtension(textName, ".sig");
  // Both names are asked about before gpg1 starts, so a refusal of either leaves the other
  // untouched.
  if (!MayWrite(textName)) return Fail("Output file '" + textName + "' was not overwritten.");
  if (!MayWrite(sigName)) return Fail("Output file '" + sigName + "' was not overwritten.");
  auto text = OutputFile::Create(textName, err, OutputFile::Access::OwnerOnly);
  if (!text) return Fail(err);
  ProcessResult r =
      RunGpg1(home, KnownRings(), {"--output", "-", "--decrypt", "--", input}, true, text->fd());
  bool good = ReportSignatures(r);
  if (!CleanRun(r, kind) || !good) return Damaged(r);
  // Known only after the run; returning here leaves the text file without a commit.
  if (Field(r.Find("PLAINTEXT"), 3) == "_CONSOLE")
    return Fail("This message is for your eyes only; its text can't be saved to a file.");
  auto sig = OutputFile::Create(sigName, err);
  // The signature is written before either file is committed, so a failed write doesn't leave the
  // text standing alone.
  if (!sig || !sig->Write(sigBytes, err) || !text->Commit(err) || !sig->Commit(err))
    return Fail(err);
  Say("Plaintext filename: " + textName);
  Say("Signature certificate: " + sigName);
  return 0;
}

std::optional<std::vector<KeyInfo>> List(const EngineHome& home, const Rings& rings,
                                         const std::string& pattern, bool withSigs,
                                         std::string& err) {
  // Key IDs tie the two runs together: the first lists public keys, the second only marks those
  // that have a secret half. The list command has to stay at index 3, where the second run
  // replaces it.
  std::vector<std::string> args = {"--with-colons", "--fixed-list-mode", "--with-fingerprint",
                                   withSigs ? "--list-sigs" : "--list-keys", "--"};
  if (!pattern.empty()) args.push_back(pattern);
  ProcessResult r = RunGpg1(home, rings, args, true);
  // Only a failed start is an error. gpg1 also exits with an error when a pattern matches no key,
  // and that has to come out as an empty list.
  if (r.exitCode == 127) {
    err = "Can't start GnuPG 1.4 (gpg1): " + r.err;
    return std::nullopt;
  }
  auto keys = ParseColonListing(r.out);
  if (rings.sec.empty()) return keys;
  args[3] = "--list-secret-keys";
  ProcessResult s = RunGpg1(home, rings, args, true);
  for (const auto& sk : ParseColonListing(s.out))
    for (auto& k : keys)
      if (k.keyId == sk.keyId) k.hasSecret = true;
  return keys;
}

void PrintKeys(const std::vector<KeyInfo>& keys, const Request& req) {
  Say("Type Bits KeyID            Created    User ID");
  for (const auto& k : keys) {
    char line[256];
    std::snprintf(line, sizeof line, "%s %4d %-16s %s ", k.hasSecret ? "sec" : "pub", k.bits,
                  k.keyId.c_str(), FormatDate(k.created).c_str());
    std::string head = line;
    // One mark at most is shown, the gravest first: a revoked key that has also expired is marked
    // as revoked.
    std::string flag = k.Revoked()    ? "  *** KEY REVOKED ***"
                       : k.Disabled() ? "  (disabled)"
                       : k.Expired()  ? "  (expired)"
                                      : "";
    for (size_t u = 0; u < k.uids.size(); ++u) {
      // The first user ID shares the line with the key's data; later ones are indented by the
      // width of that head so that they line up.
      Say((u == 0 ? head : std::string(head.size(), ' ')) + k.uids[u].text + (u == 0 ? flag : ""));
      if (u == 0 && req.fingerprints)
        Say("          Key fingerprint = " + FormatLegacyFingerprint(k.fingerprint));
      if (req.allSigs)
        for (const auto& s : k.uids[u].sigs)
          Say(std::string(s.revocation ? "rev" : "sig") + "      " + s.keyId + "            " +
              (s.signer.empty() ? "(unknown signer)" : s.signer));
    }
    if (k.uids.empty()) Say(head + "(no user ID)" + flag);
  }
}

// Lists one set of PGP 2 keyrings; false when it holds no matching key.
bool ViewRings(const Rings& rings, const Request& req, std::string& err, bool quiet = false) {
  // False with err set is a failure; false with err empty means that no key matched. View relies
  // on the difference.
  EngineHome home(false);
  if (!home.Ok()) {
    err = "Can't make a working folder: " + ErrnoText(errno) + ".";
    return false;
  }
  std::string pattern = req.userIds.empty() ? "" : req.userIds[0];
  auto keys = List(home, rings, pattern, req.allSigs, err);
  if (!keys) return false;
  // In quiet mode an empty result prints nothing, so the caller can still turn to another keyring.
  if (quiet && keys->empty()) return false;
  std::string names;
  for (const auto& p : rings.pub) names += (names.empty() ? "'" : ", '") + p + "'";
  Say("PGP 2 key ring: " + names);
  if (keys->empty()) {
    Say(pattern.empty() ? "The key ring holds no keys."
                        : "No key found for user ID \"" + pattern + "\".");
    return false;
  }
  PrintKeys(*keys, req);
  Say(std::to_string(keys->size()) +
      (pattern.empty() ? " key(s) examined." : " matching key(s) found."));
  return true;
}

int View(const Request& req) {
  std::string err;
  if (!IsDefaultKeyring(req.keyring)) {
    // With err empty, ViewRings has already said that nothing was found, so 1 is returned without
    // a second message.
    if (!ViewRings(NamedRings(*req.keyring), req, err)) return err.empty() ? 1 : Fail(err);
    return 0;
  }
  // The default listing as ever, then the old keyrings beside it; a user id
  // found only on those is not first reported missing from the default one.
  Rings known = KnownRings();
  if (!HaveEngine()) {
    int status = KeyCommand(req);
    Say(kNoEngine);
    return status;
  }
  std::string pattern = req.userIds.empty() ? "" : req.userIds[0];
  if (!pattern.empty()) {
    // With no modern match the old keyrings are tried quietly first. Only when they have nothing
    // either does KeyCommand run, to report the missing key in its usual way.
    auto modern = ListKeys(std::nullopt, pattern, false, err);
    if (modern && modern->empty()) {
      if (ViewRings(known, req, err, true)) return 0;
      if (!err.empty()) return Fail(err);
      return KeyCommand(req);
    }
  }
  int status = KeyCommand(req);
  // A key shown from the old keyrings makes the whole request a success, whatever KeyCommand
  // returned.
  if (ViewRings(known, req, err)) return 0;
  return err.empty() ? status : Fail(err);
}

int ImportResult(const ProcessResult& r, const std::string& where) {
  std::string res = r.Find("IMPORT_RES");
  std::vector<long> n;
  // Starts at the first space, so the keyword is left out and index 0 is the first number:
  // "IMPORT_RES 3 0 2 2 1" gives n = {3, 0, 2, 2, 1}, that is 2 new keys and 1 unchanged.
  for (size_t pos = res.find(' '); pos != std::string::npos; pos = res.find(' ', pos + 1))
    n.push_back(std::atol(res.c_str() + pos + 1));
  // A shorter line counts as zeros for the fields it lacks.
  auto at = [&](size_t i) { return i < n.size() ? n[i] : 0; };
  if (n.empty()) return Fail(FailureReason(r));
  Say("PGP 2 keys added to the key ring " + where + ": " + std::to_string(at(2)) + " new key(s), " +
      std::to_string(at(10)) + " new secret key(s), " + std::to_string(at(5)) +
      " new user ID(s), " + std::to_string(at(7)) + " new signature(s); " + std::to_string(at(4)) +
      " unchanged.");
  // gpg1 can end with an error after part of the file went in. The run fails only if not one of
  // these counts shows a key added, extended or already there.
  if (r.exitCode != 0 && at(2) + at(4) + at(5) + at(7) + at(10) + at(11) == 0)
    return Fail(FailureReason(r));
  return 0;
}

// nullopt when the file holds no PGP 2 keys at all.
std::optional<int> Add(const Request& req) {
  if (!IsRegularFile(req.file)) return std::nullopt;
  if (ClassifyFile(req.file) != Pgp2Kind::Keys) return std::nullopt;
  if (!HaveEngine()) return Fail(kNoEngine);
  // A named keyring of the old kind takes every key; otherwise modern keys
  // go where they always went and the old ones to our own keyring.
  bool ownRing = IsDefaultKeyring(req.keyring) || ClassifyFile(*req.keyring) != Pgp2Kind::Keys;
  // Our folder is created only when keys are to be kept in it.
  EngineHome home(ownRing);
  WorkDir work;
  if (!home.Ok() || work.path.empty())
    return Fail("Can't make a working folder: " + ErrnoText(errno) + ".");
  std::string err;
  auto binary = Binary(req.file, work, home, err);
  if (!binary) return Fail(err);
  KeyBlocks blocks = ScanKeyBlocks(*binary);
  // Without an old key the usual path takes the whole file.
  if (!blocks.ok || blocks.v3 == 0) return std::nullopt;

  int status = 0;
  // KeyCommand gets the original request, so it reads the file itself and deals with the modern
  // keys in it.
  if (blocks.modern > 0 && ownRing) status = KeyCommand(req);

  // Only the old blocks go to gpg1, copied out piece by piece.
  std::string old = ownRing ? work.path + "/old-keys" : *binary;
  if (ownRing) {
    auto out = OutputFile::Create(old, err);
    if (!out) return Fail(err);
    FILE* in = std::fopen(binary->c_str(), "rb");
    if (!in) return Fail("Can't read '" + req.file + "'.");
    std::vector<char> buf(65536);
    for (const auto& [begin, end] : blocks.v3Ranges) {
      std::fseek(in, static_cast<long>(begin), SEEK_SET);
      // end is not part of the range. For 100 to 65736, left starts at 65636 and is read as 65536
      // bytes and then 100.
      for (uint64_t left = end - begin; left > 0;) {
        size_t n = std::fread(buf.data(), 1, std::min<uint64_t>(left, buf.size()), in);
        if (n == 0) break;
        if (!out->Write(std::string(buf.data(), n), err)) {
          std::fclose(in);
          return Fail(err);
        }
        left -= n;
      }
    }
    std::fclose(in);
    if (!out->Commit(err)) return Fail(err);
  }

  Rings target;
  std::string where;
  if (ownRing) {
    std::string dir = LegacyKeyringDir();
    // Set directly and not through AddIfThere, which would leave out a keyring that doesn't exist
    // yet.
    target.pub = {dir + "/pubring.pgp"};
    target.sec = {dir + "/secring.pgp"};
    where = "'" + target.pub[0] +
            "' (PGP 2 keys are kept there, beside your GnuPG home, for GnuPG 1.4)";
  } else {
    std::string abs = AbsolutePath(*req.keyring);
    target.pub = {abs};
    size_t slash = abs.rfind('/');
    // "/k/pubring.pgp" is paired with "/k/secring.pgp", while "/k/old.pgp" gets "/k/old.pgp.sec".
    target.sec = {abs.substr(slash + 1) == "pubring.pgp" ? abs.substr(0, slash + 1) + "secring.pgp"
                                                         : abs + ".sec"};
    where = "'" + *req.keyring + "'";
  }
  // The only run that isn't read-only: an import changes the keyrings, so gpg1 keeps its locking.
  ProcessResult r = RunGpg1(home, target, {"--import", "--", old}, false);
  int added = ImportResult(r, where);
  // A failure with the modern keys isn't hidden by a good import of the old ones.
  return status != 0 ? status : added;
}

// A PGP 2 key for each recipient that the usual engine has no key for.
struct LegacyRecipient {
  std::string uid;
  KeyInfo key;
};

// Only a key that can be used now counts, so an expired modern key doesn't keep an old one from
// being considered. A listing that fails counts as no key.
bool ModernKeyFor(const std::string& uid) {
  std::string err;
  auto keys = ListKeys(std::nullopt, uid, false, err);
  if (!keys) return false;
  for (const auto& k : *keys)
    if (k.CanEncrypt() && !k.Disabled() && !k.Revoked() && !k.Expired()) return true;
  return false;
}

// An old-style signature made with a key GnuPG 2 holds is GnuPG 2's to
// check, as it always was.
bool ModernSigner(const std::string& keyId) {
  std::string err;
  auto keys = ListKeys(std::nullopt, keyId, false, err);
  if (!keys) return false;
  for (const auto& k : *keys) {
    // A fingerprint of 40 hex digits belongs to a modern key; PGP 2 keys have 32. A subkey may
    // have made the signature, so their IDs are compared as well.
    if (k.fingerprint.size() == 40 && k.keyId == keyId) return true;
    for (const auto& s : k.subkeys)
      if (s.keyId == keyId) return true;
  }
  return false;
}

std::optional<int> Encrypt(const Request& req) {
  // Each nullopt here hands the request back unchanged. No output file exists yet at those points,
  // so the usual engine can start from the beginning.
  if (req.op != Op::Encrypt) return std::nullopt;
  Rings rings = KnownRings();
  if (rings.pub.empty()) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& u : req.userIds)
    if (!u.empty()) ids.push_back(u);
  if (ids.empty()) return std::nullopt;
  std::vector<std::string> oldOnly;
  for (const auto& id : ids)
    if (!ModernKeyFor(id)) oldOnly.push_back(id);
  if (oldOnly.empty()) return std::nullopt;
  if (!HaveEngine()) return std::nullopt;
  EngineHome home(false);
  if (!home.Ok()) return Fail("Can't make a working folder: " + ErrnoText(errno) + ".");
  std::vector<KeyInfo> keys;
  for (const auto& id : oldOnly) {
    std::string err;
    auto found = List(home, rings, id, false, err);
    if (!found) return Fail(err);
    // 32 hex digits are an MD5 fingerprint, the mark of a PGP 2 key. The first usable match is
    // taken for each recipient.
    auto usable = std::find_if(found->begin(), found->end(), [](const KeyInfo& k) {
      return k.fingerprint.size() == 32 && k.CanEncrypt() && !k.Revoked() && !k.Expired() &&
             !k.Disabled();
    });
    // No old key either: the usual engine says what is missing.
    if (usable == found->end()) return std::nullopt;
    keys.push_back(*usable);
  }
  // Checked after the key search, so that a recipient with no key of either kind is reported by
  // the usual engine and not as a mixture of formats.
  if (oldOnly.size() != ids.size())
    return Fail(
        "Some recipients have only PGP 2 keys and others modern ones; one message can't "
        "be in both formats. Encrypt for each group separately.");
  if (!IsRegularFile(req.file)) return std::nullopt;

  for (const auto& k : keys) {
    Say("WARNING: \"" + k.PrimaryUid() +
        "\" has only a PGP 2 key: this message will be in the old, weak PGP 2 format "
        "(RSA, IDEA, MD5).");
    // 'f' and 'u' are full and ultimate validity. gpg1 is told below to trust every key, so this
    // question is where an uncertified one can be turned down.
    if (k.validity != 'f' && k.validity != 'u') {
      Say("Key for user ID: " + k.PrimaryUid());
      Say("WARNING: this key is not certified as belonging to the user ID shown.");
      if (!Terminal::Get().AskYesNo("Are you sure you want to use this public key (y/N)? "))
        return Fail("Encryption cancelled.");
    }
  }
  std::string outName = req.output.value_or(WithExtension(req.file, req.armor ? ".asc" : ".pgp"));
  // Wiping the input would destroy the result if both are the same file, and a special file
  // doesn't keep what is written to it.
  if (req.wipe && (SameFile(req.file, outName) || IsSpecialFile(outName)))
    return std::nullopt;  // the usual path refuses these, and says why
  if (!MayWrite(outName)) return Fail("Output file '" + outName + "' was not overwritten.");
  std::string err;
  auto out = OutputFile::Create(outName, err);
  if (!out) return Fail(err);
  std::vector<std::string> args = {"--pgp2", "--trust-model", "always", "--output", "-"};
  if (req.armor) args.push_back("--armor");
  if (req.eyesOnly) args.push_back("--for-your-eyes-only");
  // Key IDs instead of the typed names, so gpg1 uses the keys that were checked and confirmed
  // above.
  for (const auto& k : keys) args.insert(args.end(), {"--recipient", k.keyId});
  args.insert(args.end(), {"--encrypt", "--", req.file});
  ProcessResult r = RunGpg1(home, rings, args, true, out->fd());
  if (r.exitCode != 0) return Fail(FailureReason(r));
  if (!out->Commit(err, req.wipe)) return Fail(err);
  Say("Ciphertext file: " + outName);
  // Comes after the commit, so the original is destroyed only once the encrypted file is in place.
  if (req.wipe) {
    if (!WipeFile(req.file, err)) return Fail(err);
    Say("File '" + req.file + "' wiped and deleted.");
  }
  return 0;
}

std::optional<std::string> FindInput(const std::string& typed) {
  // The first candidate that exists wins, so the order DecryptCandidates gives them in matters.
  for (const auto& c : DecryptCandidates(typed))
    if (IsRegularFile(c)) return c;
  return std::nullopt;
}

}  // namespace

std::string LegacyKeyringDir() { return GnupgHome() + "-pgp2"; }

std::string FormatLegacyFingerprint(const std::string& fpr) {
  if (fpr.size() != 32) return FormatFingerprint(fpr);
  std::string out;
  for (size_t i = 0; i < fpr.size(); i += 2) {
    // Pairs are set apart by one space and the two halves by two: i is 16 at the ninth pair, after
    // eight pairs of two digits.
    if (i) out += i == 16 ? "  " : " ";
    out += fpr.substr(i, 2);
  }
  return out;
}

// A value is the exit status of a request dealt with here; nullopt leaves it to the usual engine.
std::optional<int> RunLegacy(const Request& req) {
  switch (req.op) {
    case Op::Decrypt:
    case Op::ShowOnly:
    case Op::Split: {
      auto input = FindInput(req.file);
      if (!input) return std::nullopt;
      std::string signer;
      Pgp2Kind kind = ClassifyFile(*input, &signer);
      // A key file is no message; it comes in through KeyAdd or KeyView instead.
      if (kind == Pgp2Kind::None || kind == Pgp2Kind::Keys) return std::nullopt;
      if (!signer.empty() && ModernSigner(signer)) return std::nullopt;
      // Tested only once the file is known to be PGP 2 material, so nobody is told to install gpg1
      // for a modern message.
      if (!HaveEngine()) return Fail(kNoEngine);
      return req.op == Op::Split ? Split(*input, kind) : Open(req, *input, kind);
    }
    case Op::Encrypt:
      return Encrypt(req);
    case Op::KeyView:
      if (!IsDefaultKeyring(req.keyring)) {
        // An old keyring can only be read by gpg1, so its absence ends the request here. For the
        // default listing View carries on without it and shows the modern keys.
        if (ClassifyFile(*req.keyring) != Pgp2Kind::Keys) return std::nullopt;
        if (!HaveEngine()) return Fail(kNoEngine);
      } else if (KnownRings().pub.empty()) {
        return std::nullopt;
      }
      return View(req);
    case Op::KeyAdd:
      return Add(req);
    default:
      return std::nullopt;
  }
}

}  // namespace pgp
