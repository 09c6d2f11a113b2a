/*
 * Adds a certification to a key, or takes other people's certifications off it, by running the
 * engine. Both operations find and describe the key first, and the user must agree before anything
 * is certified or removed. Certifying is a single engine run with fixed arguments. Removal drives
 * the engine's edit dialogue: a command list is built beforehand from the listed signatures, and
 * two callbacks work through it, one remembering the signer of the latest listed signature, the
 * other answering prompts and counting the removals agreed to.
 */
#include "pgp/ops/key_certify.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "pgp/format/key_listing.h"
#include "pgp/ops/common.h"
#include "pgp/ops/key_common.h"
#include "pgp/ops/key_lists.h"
#include "pgp/system/engine.h"
#include "pgp/system/visible_text.h"

namespace pgp {
namespace {

// The edit dialogue's commands: for each user id with signatures of others, select it, go
// through its signatures, deselect it (then the dialogue saves). others gets how many such
// signatures there are.
std::vector<std::string> DelsigCommands(const KeyInfo& key, size_t& others) {
  // Commands come in groups of three, which the answer callback relies on. If only the second of
  // two user IDs has foreign signatures, the list is "uid 2", "delsig", "uid 2". The same "uid"
  // command both selects and deselects, so without the third one the next delsig would cover this
  // user ID again.
  std::vector<std::string> commands;
  for (size_t u = 0; u < key.uids.size(); ++u) {
    size_t n = std::count_if(key.uids[u].sigs.begin(), key.uids[u].sigs.end(),
                             [&](const Signature& s) { return s.keyId != key.keyId; });
    if (n == 0) continue;
    // This adds to the caller's count without resetting it, so it has to start at zero.
    others += n;
    // The dialogue numbers user IDs from 1 while the vector counts from 0.
    std::string sel = "uid " + std::to_string(u + 1);
    commands.insert(commands.end(), {sel, "delsig", sel});
  }
  return commands;
}

// The user ID of every certifier whose key is known, by key ID.
std::map<std::string, std::string> SignerNames(const KeyInfo& key) {
  std::map<std::string, std::string> names;
  for (const auto& u : key.uids)
    for (const auto& s : u.sigs)
      if (!s.signer.empty()) names[s.keyId] = s.signer;
  return names;
}

}  // namespace

int CertifyKey(const Request& req, Terminal& tty) {
  std::string err;
  auto key = FindKey(req, tty, "the key you want to certify", false, err);
  if (!key) return Fail(err);
  auto secrets = ListSecretKeys(req.signer.value_or(""), err);
  if (!secrets) return Fail(err);
  // The first secret key neither revoked nor expired signs, so the order of the listing decides
  // when several would do.
  auto signer = std::find_if(secrets->begin(), secrets->end(),
                             [](const KeyInfo& k) { return !k.Revoked() && !k.Expired(); });
  if (signer == secrets->end())
    return Fail(req.signer ? "No secret key found for user ID \"" + *req.signer + "\"."
                           : std::string("You have no secret key to certify with."));
  Describe(*key);
  Say("Key fingerprint = " + FormatFingerprint(key->fingerprint));
  Say("It will be certified with your key \"" + VisibleText(signer->PrimaryUid()) + "\".");
  Say("Certify only a key you know, first hand, belongs to the person named above.");
  if (!tty.AskYesNo("Are you sure you want to certify this key (y/N)? "))
    return Fail("Key not certified.");
  EngineCall call;
  call.tty = &tty;
  call.args = KeyringArgsWith(req.keyring, {"--local-user", signer->fingerprint, "--quick-sign-key",
                                            "--", key->fingerprint});
  ProcessResult r = RunEngine(call);
  if (r.exitCode != 0) return Fail(FailureReason(r));
  Say("Key certified.");
  return 0;
}

int RemoveKeySignatures(const Request& req, Terminal& tty) {
  std::string err;
  // Signatures are requested here, unlike in CertifyKey, because the command list and the signer
  // names are both built from them.
  auto key = FindKey(req, tty, "the key whose signatures you want to remove", true, err);
  if (!key) return Fail(err);
  Describe(*key);
  size_t others = 0;
  const std::vector<std::string> commands = DelsigCommands(*key, others);
  if (others == 0) {
    Say("This key carries no signatures but its own; nothing to remove.");
    return 0;
  }
  const std::map<std::string, std::string> names = SignerNames(*key);

  size_t next = 0, removed = 0;
  std::string lastSigner;
  EngineCall call;
  call.tty = &tty;
  call.batch = false;
  // A delsig prompt does not say whose signature it means; that comes from the sig: line before
  // it. Both have to arrive in order, so status shares the stream with the listing.
  call.statusOnStdout = true;
  call.retryBadPassphrase = false;  // the dialogue's answers can't simply be given again
  call.args = KeyringArgsWith(req.keyring, {"--with-colons", "--edit-key", "--", key->fingerprint});
  call.onLine = [&](const std::string& line) {
    if (line.rfind("sig:", 0) == 0) {
      // sig:VALIDITY::ALGO:KEYID:...
      size_t p = 0;
      // Each pass moves p just past the next colon, so four passes reach the fifth field. In
      // "sig:f::1:ABCD:" p becomes 4, 6, 7 and 9, and the text from 9 to the next colon is ABCD.
      for (int i = 0; i < 4 && p != std::string::npos; ++i) p = line.find(':', p) + 1;
      lastSigner = p == std::string::npos ? "" : line.substr(p, line.find(':', p) - p);
    }
  };
  call.answer = [&](const std::string& kind, const std::string& keyword) -> std::string {
    if (keyword == "keyedit.prompt") {
      if (next < commands.size()) {
        // Only the first command of a group announces the user ID: indexes 0, 3, 6 select, while
        // 2, 5, 8 hold the same text but deselect.
        if (commands[next].rfind("uid ", 0) == 0 && (next % 3) == 0) {
          size_t u = std::stoul(commands[next].substr(4)) - 1;
          Say("User ID: " + VisibleText(key->uids[u].text));
        }
        return commands[next++];
      }
      // Reached once all commands are given. Changes are written only if at least one removal was
      // agreed to.
      return removed ? "save" : "quit";
    }
    if (keyword.rfind("keyedit.delsig.", 0) == 0 && keyword != "keyedit.delsig.selfsig") {
      // The key's own signatures are kept without asking, matching the ones DelsigCommands leaves
      // out of its count.
      if (lastSigner == key->keyId) return "n";
      auto it = names.find(lastSigner);
      Say("  Signature by key ID " + lastSigner + ": " +
          (it == names.end() ? std::string("(unknown signer)") : VisibleText(it->second)));
      bool yes = tty.AskYesNo("  Remove this signature (y/N)? ");
      if (yes) ++removed;
      return yes ? "y" : "n";
    }
    return DefaultAnswer(&tty, kind, keyword, key->PrimaryUid());
  };
  ProcessResult r = RunEngine(call);
  if (r.exitCode != 0) return Fail(FailureReason(r));
  Say(std::to_string(removed) + " signature(s) removed.");
  return 0;
}

}  // namespace pgp
