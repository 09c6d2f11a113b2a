// -kg, -ka, -kr and -kx (a key made, added, removed, copied), and what refuses a key command.
#include "pgp/ops/keyops.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "pgp/format/key_listing.h"
#include "pgp/format/names.h"
#include "pgp/format/probe.h"
#include "pgp/ops/common.h"
#include "pgp/ops/key_certify.h"
#include "pgp/ops/key_common.h"
#include "pgp/ops/key_disable.h"
#include "pgp/ops/key_edit.h"
#include "pgp/ops/key_lists.h"
#include "pgp/ops/key_view.h"
#include "pgp/ops/message_parts.h"
#include "pgp/system/engine.h"
#include "pgp/system/files.h"
#include "pgp/system/keyrings.h"
#include "pgp/system/status.h"
#include "pgp/system/visible_text.h"

namespace pgp {
namespace {

// The file -kx writes: the name given, with the extension the tool assumes when it has none.
std::string KeyFileName(const std::string& name, bool armor) {
  return HasToolExtension(name) ? name : name + (armor ? ".asc" : ".pgp");
}

// A key file -kx can't write: a folder or socket (a device or FIFO takes the key in place, as
// every output does), or the very keyring the key is copied from, which would be replaced by it.
std::optional<Refusal> KeyFileRefused(const Request& req, const std::string& name) {
  std::string file = KeyFileName(name, req.armor);
  if (auto why = OutputRefusal(file)) return why;
  // A key file name always ends in an extension of the tool, so of the default keyrings only
  // an old home's pubring.gpg can be named.
  std::string ring = IsDefaultKeyring(req.keyring) ? GnupgHomeDir() + "/pubring.gpg" : *req.keyring;
  if (SameFile(file, ring))
    return Refusal{"'" + file +
                   "' is the key ring the key is copied from; choose another key file."};
  return std::nullopt;
}

constexpr int kUserIdTries = 3;

bool IsBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

int GenerateKey(const Request&, Terminal& tty) {
  Say("You need a user ID for your public key: your full name, then your e-mail");
  Say("address in angle brackets.");
  Say("For example:  Jane Q. Sample <jane.sample@example.org>");
  std::optional<std::string> uid;
  // A blank user ID names nobody (gpg would refuse it only after both pass phrases): it is
  // refused here and asked for again, a few times.
  for (int tries = 0; tries < kUserIdTries; ++tries) {
    if (tries > 0) Say("A user ID can't be blank: type your name and e-mail address.");
    uid = tty.Ask("Enter a user ID for your public key: ");
    if (!uid || !IsBlank(*uid)) break;
  }
  if (!uid || IsBlank(*uid)) return Fail("No user ID given; no key made.");
  Say("");
  Say("You need a pass phrase to protect your secret key. It may be any sentence");
  Say("or phrase, with blanks, punctuation and any other printable characters.");
  auto pass = NewPassphrase("Enter pass phrase: ", tty);
  if (!pass) return Fail("The pass phrases were different; no key made.");
  if (pass->empty()) Say("No pass phrase given: your secret key will not be protected.");
  Say("Making the key pair; this may take a moment...");
  EngineCall call;
  call.tty = &tty;
  call.passphrase = *pass;
  call.args = {"--quick-generate-key", "--", *uid, "future-default", "default", "never"};
  ProcessResult r = RunEngine(call);
  std::fill(pass->begin(), pass->end(), '\0');
  if (r.exitCode != 0) return Fail(FailureReason(r));
  Say("Key generation completed.");
  if (!r.verdict.keyCreated.empty())
    Say("Key fingerprint = " + FormatFingerprint(r.verdict.keyCreated));
  return 0;
}

namespace {

// A secret key added to a public key that was there already comes with its fingerprint only;
// so many are looked up for their user IDs, and any more are named by key ID alone.
constexpr size_t kUserIdLookups = 8;

// One line for each key the import added, by key ID and user ID, in the order they came.
void NameAddedKeys(const Verdict& v, const std::optional<std::string>& keyring) {
  size_t lookups = 0;
  for (const ImportedKey& k : v.imports) {
    if (!k.Added()) continue;
    std::string keyId = k.keyId, uid = VisibleText(k.userId);
    if (keyId.empty()) {
      keyId = k.fingerprint.size() == 40 ? k.fingerprint.substr(24) : k.fingerprint;
      std::string err;
      if (lookups++ < kUserIdLookups)
        if (auto keys = ListKeys(keyring, k.fingerprint, false, err, false); keys && !keys->empty())
          uid = VisibleText(keys->front().PrimaryUid());
    }
    Say(AddedKeyLine(k, keyId, uid));
  }
}

}  // namespace

int AddKeys(const Request& req, Terminal& tty) {
  if (!IsRegularFile(req.file)) {
    // Names every name that was tried.
    auto tried = KeyFileCandidates(req.file);
    if (FileExists(req.file) || tried.size() == 1)
      return Fail("File '" + req.file + "' does not exist.");
    std::string others;
    for (size_t i = 1; i < tried.size(); ++i)
      others += (i == 1 ? "" : i + 1 == tried.size() ? " or " : ", ") + ("'" + tried[i] + "'");
    return Fail("File '" + req.file + "' does not exist, nor do " + others + ".");
  }
  EngineCall call;
  call.tty = &tty;
  // In full, so that a file named "-" is not taken for the standard input (unless the packets
  // come that way).
  EngineInput file(AbsolutePath(req.file), ProbeFile(req.file));
  call.args = KeyringArgsWith(req.keyring, {"--import", "--", file.Name(call)});
  ProcessResult r = RunEngine(call);
  const std::vector<uint64_t>& n = r.verdict.importCounts;
  if (n.empty() || n[0] == 0) return Fail("No keys found in '" + req.file + "'.");
  auto at = [&](size_t i) { return i < n.size() ? n[i] : 0; };
  NameAddedKeys(r.verdict, req.keyring);
  Say("Keys found in '" + req.file + "': " + std::to_string(at(0)) + ".");
  Say("Added to the " + KeyringName(req.keyring) + ": " + std::to_string(at(2)) + " new key(s), " +
      std::to_string(at(5)) + " new user ID(s), " + std::to_string(at(7)) + " new signature(s), " +
      std::to_string(at(8)) + " revocation(s); " + std::to_string(at(4)) + " unchanged.");
  if (r.exitCode != 0 && at(2) + at(4) + at(5) + at(7) + at(8) == 0) return Fail(FailureReason(r));
  return 0;
}

int RemoveKey(const Request& req, Terminal& tty) {
  std::string err;
  auto key = FindKey(req, tty, "the key you want to remove", false, err);
  if (!key) return Fail(err);
  Describe(*key);
  if (!tty.AskYesNo("Are you sure you want this key removed (y/N)? "))
    return Fail("Key not removed.");
  EngineCall call;
  call.tty = &tty;
  if (key->hasSecret) {
    Say("This key has a secret key, which would be removed with it.");
    if (!tty.AskYesNo("Do you also want to remove the secret key (y/N)? "))
      return Fail("The public key of a secret key you keep can't be removed; key not removed.");
    call.args = KeyringArgsWith(
        req.keyring, {"--yes", "--delete-secret-and-public-key", "--", key->fingerprint});
  } else {
    call.args = KeyringArgsWith(req.keyring, {"--yes", "--delete-keys", "--", key->fingerprint});
  }
  ProcessResult r = RunEngine(call);
  if (r.exitCode != 0) return Fail(FailureReason(r));
  Say(key->hasSecret ? "Key and secret key removed."
                     : "Key removed from the " + KeyringName(req.keyring) + ".");
  return 0;
}

int ExtractKey(const Request& req, Terminal& tty) {
  std::string err;
  auto key = FindKey(req, tty, "the key you want to copy", false, err);
  if (!key) return Fail(err);
  std::string file = req.output ? KeyFileName(*req.output, req.armor) : "";
  if (file.empty()) {
    Describe(*key);
    file = tty.Ask("Extract the key into which file? ").value_or("");
    if (file.empty()) return Fail("No file name given; key not copied.");
    if (auto why = KeyFileRefused(req, file)) return Fail(why->line);
    file = KeyFileName(file, req.armor);
  }
  // A new name is taken as the answer above is: with the extension the tool assumes.
  auto check = [&req](std::string& name) {
    auto why = KeyFileRefused(req, name);
    if (!why) name = KeyFileName(name, req.armor);
    return why;
  };
  if (!ConfirmOutput(tty, file, check))
    return Fail("Output file '" + file + "' was not overwritten.");
  auto out = OutputFile::Create(file, err);
  if (!out) return Fail(err);
  EngineCall call;
  call.tty = &tty;
  call.outFd = out->fd();
  call.args = KeyringArgsWith(req.keyring, {"--output", "-"});
  if (req.armor) call.args.push_back("--armor");
  call.args.insert(call.args.end(), {"--export", "--", key->fingerprint});
  ProcessResult r = RunEngine(call);
  if (r.exitCode != 0) return Fail(FailureReason(r));
  if (!out->Commit(err)) return Fail(err);
  Say("Key for user ID \"" + VisibleText(key->PrimaryUid()) + "\" copied to file '" + file + "'.");
  return 0;
}

std::optional<Refusal> KeyFilesRefused(const Request& req) {
  if (!IsKeyCommand(req.op)) return std::nullopt;
  // gpg writes a keyring by renaming a new file over its name, which would put a regular file
  // in the place of a device; and a FIFO would hold the run up on reading it.
  if (!IsDefaultKeyring(req.keyring)) {
    std::string kind = NodeKind(*req.keyring);
    if (!kind.empty())
      return Refusal{"Keyring '" + *req.keyring + "' is " + kind +
                     ", not a keyring file; nothing was done."};
  }
  if (req.op == Op::KeyAdd) {
    std::string kind = NodeKind(req.file);
    if (!kind.empty())
      return Refusal{"Key file '" + req.file + "' is " + kind +
                     ", not a file of keys; nothing was done."};
  }
  if (req.op == Op::KeyExtract && req.output) return KeyFileRefused(req, *req.output);
  return std::nullopt;
}

std::optional<Refusal> KeyringRefused(const Request& req, bool reads) {
  if (IsDefaultKeyring(req.keyring)) return std::nullopt;
  if (reads && !IsRegularFile(*req.keyring))
    return Refusal{"Keyring file '" + *req.keyring + "' does not exist."};
  return TrustCopyRefused();
}

}  // namespace pgp
