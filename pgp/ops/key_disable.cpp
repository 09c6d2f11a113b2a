/*
 * Takes a key out of use in one of two ways, depending on whether its secret key is present. An
 * own key is revoked for good by two engine runs: the first generates a certificate, the second
 * imports it into the keyring. Another person's key has its disabled mark switched over, which can
 * be reversed by running the command again. Both ways ask for confirmation before the engine
 * changes anything.
 */
#include "pgp/ops/key_disable.h"

#include <string>

#include "pgp/format/key_listing.h"
#include "pgp/ops/common.h"
#include "pgp/ops/key_common.h"
#include "pgp/system/engine.h"

namespace pgp {
namespace {

int Compromise(const Request& req, const KeyInfo& key, Terminal& tty) {
  if (key.Revoked()) return Fail("This key has already been revoked.");
  Say("");
  Say("WARNING: a key compromise certificate revokes this key for good. Once");
  Say("others have it, nobody will encrypt to the key or trust its signatures");
  Say("again, and this can't be undone.");
  if (!tty.AskYesNo("Do you want to issue a key compromise certificate for this key (y/N)? "))
    return Fail("No certificate issued.");
  EngineCall gen;
  gen.tty = &tty;
  gen.batch = false;
  // Writing to "-" sends the armored certificate to stdout, where it is collected in g.out for the
  // import.
  gen.args = KeyringArgsWith(req.keyring,
                             {"--armor", "--output", "-", "--gen-revoke", "--", key.fingerprint});
  gen.answer = [&](const std::string& kind, const std::string& keyword) -> std::string {
    // The user has already agreed above, so the engine's own confirmations are answered without
    // asking again. Prompts not named here go to DefaultAnswer.
    if (keyword == "gen_revoke.okay" || keyword == "ask_revocation_reason.okay") return "y";
    if (keyword == "ask_revocation_reason.code") return "1";  // key has been compromised
    if (keyword == "ask_revocation_reason.text") return "";
    return DefaultAnswer(&tty, kind, keyword, key.PrimaryUid());
  };
  ProcessResult g = RunEngine(gen);
  // Exit status alone is not relied on: the output must also contain an armor header, or there
  // would be no certificate to import.
  if (g.exitCode != 0 || g.out.find("-----BEGIN PGP") == std::string::npos)
    return Fail(FailureReason(g));
  EngineCall imp;
  imp.tty = &tty;
  imp.args = KeyringArgsWith(req.keyring, {"--import"});
  imp.input = g.out;
  ProcessResult r = RunEngine(imp);
  // Until this import succeeds the key on the keyring is unchanged, so success is reported only
  // after it.
  if (r.exitCode != 0) return Fail(FailureReason(r));
  Say("Key compromise certificate issued; the key is now revoked on your key ring.");
  Say("Copy the key with pgp -kxa and send it to everyone who has it.");
  return 0;
}

int DisableOrEnable(const Request& req, const KeyInfo& key, Terminal& tty) {
  // Read once, so that the question, the command and the closing message all agree on the
  // direction of the switch.
  bool disabled = key.Disabled();
  if (!tty.AskYesNo(disabled ? "This key is disabled. Enable it again (y/N)? "
                             : "Disable this key (y/N)? "))
    return Fail(disabled ? "Key left disabled." : "Key not disabled.");
  std::string err;
  // Taken only after the user has answered, so an unanswered question doesn't keep other runs
  // waiting. The local variable keeps it held until the function returns, past the engine run.
  auto lock = LockTrustChanges(err);
  if (!lock) return Fail(err);
  EngineCall call;
  call.tty = &tty;
  // Whether a key is disabled is kept in the user's trust database, whichever keyring holds it.
  call.args = KeyringArgsWith(
      req.keyring, {"--edit-key", "--", key.fingerprint, disabled ? "enable" : "disable", "quit"},
      TrustDb::Users);
  ProcessResult r = RunEngine(call);
  if (r.exitCode != 0) return Fail(FailureReason(r));
  Say(disabled ? "Key enabled." : "Key disabled.");
  return 0;
}

}  // namespace

int DisableKey(const Request& req, Terminal& tty) {
  std::string err;
  auto key = FindKey(req, tty, "the key", false, err);
  if (!key) return Fail(err);
  Describe(*key);
  return key->hasSecret ? Compromise(req, *key, tty) : DisableOrEnable(req, *key, tty);
}

}  // namespace pgp
