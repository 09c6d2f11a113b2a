#include "pgp/ops/key_edit.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "pgp/format/key_listing.h"
#include "pgp/ops/common.h"
#include "pgp/ops/key_common.h"
#include "pgp/ops/key_lists.h"
#include "pgp/system/agent.h"
#include "pgp/system/engine.h"
#include "pgp/system/visible_text.h"

namespace pgp {
namespace {

// Whether the agent keeps the secret key under a pass phrase.
bool SecretKeyProtected(const KeyInfo& k) {
  EngineCall call;
  call.args = {"--with-colons", "--with-keygrip", "--list-secret-keys", "--", k.fingerprint};
  ProcessResult r = RunEngine(call);
  size_t g = r.out.find("\ngrp:");
  if (g == std::string::npos) return true;
  std::string line = r.out.substr(g + 1, r.out.find('\n', g + 1) - g - 1);
  std::string grip = line.substr(line.rfind(':', line.size() - 2) + 1);
  grip.erase(std::remove(grip.begin(), grip.end(), ':'), grip.end());
  ProcessResult a = RunProgram({"gpg-connect-agent", "KEYINFO " + grip, "/bye"});
  // S KEYINFO <grip> <type> <serial> <idstr> <cached> <protection> ...
  size_t at = a.out.find("S KEYINFO ");
  if (at == std::string::npos) return true;
  std::vector<std::string> f;
  std::string rest = a.out.substr(at, a.out.find('\n', at) - at);
  for (size_t p = 0, q; p < rest.size(); p = q + 1) {
    q = rest.find(' ', p);
    if (q == std::string::npos) q = rest.size();
    f.push_back(rest.substr(p, q - p));
  }
  return f.size() < 8 || f[7] != "C";
}

// The dialogue's part for a new user ID: asked for, added, and made the primary one or not. A
// failure status, or nullopt when it went well; changed is set when one was added.
std::optional<int> AddUserId(const Request& req, const KeyInfo& key, Terminal& tty, bool& changed) {
  if (!tty.AskYesNo("Do you want to add a new user ID (y/N)? ")) return std::nullopt;
  auto uid = tty.Ask("Enter the new user ID: ");
  if (!uid || uid->empty()) return Fail("No user ID given; nothing changed.");
  EngineCall add;
  add.tty = &tty;
  add.args = KeyringArgsWith(req.keyring, {"--quick-add-uid", "--", key.fingerprint, *uid});
  ProcessResult r = RunEngine(add);
  if (r.exitCode != 0) return Fail(FailureReason(r));
  Say("User ID added.");
  changed = true;
  bool makePrimary = tty.AskYesNo("Make this user ID the primary user ID for this key (y/N)? ");
  // The engine takes the newest self-signed user ID as primary unless one is marked as such,
  // so a "no" may need the old one marked to stay primary.
  std::string primaryUid = *uid;
  if (!makePrimary) {
    std::string err;
    auto now = ListKeys(req.keyring, key.fingerprint, false, err);
    bool moved = now && !now->empty() && now->front().PrimaryUid() != key.PrimaryUid();
    primaryUid = moved && !key.uids.empty() ? key.PrimaryUid() : "";
  }
  if (primaryUid.empty()) return std::nullopt;
  EngineCall primary;
  primary.tty = &tty;
  primary.args =
      KeyringArgsWith(req.keyring, {"--quick-set-primary-uid", "--", key.fingerprint, primaryUid});
  ProcessResult p = RunEngine(primary);
  if (p.exitCode != 0) return Fail(FailureReason(p));
  if (makePrimary) Say("Primary user ID set.");
  return std::nullopt;
}

// gpg --passwd with the old pass phrase (when the key has one) and the new one; a wrong old one
// is asked again, three tries in all. old is wiped.
ProcessResult RunPasswd(const KeyInfo& key, bool hasOld, std::optional<std::string>& old,
                        const std::string& pass, Terminal& tty) {
  ProcessResult r;
  for (int attempt = 1;; ++attempt) {
    int asked = 0;
    EngineCall call;
    call.tty = &tty;
    call.args = {"--passwd", "--", key.fingerprint};
    call.retryBadPassphrase = false;  // asked again here, without asking the new one again
    call.answer = [&](const std::string& kind, const std::string& keyword) -> std::string {
      if (kind == "GET_HIDDEN" && keyword == "passphrase.enter")
        return (hasOld && asked++ == 0) ? *old : pass;
      return DefaultAnswer(&tty, kind, keyword, "");
    };
    r = RunEngine(call);
    if (old) std::fill(old->begin(), old->end(), '\0');
    if (!hasOld || attempt == 3 || !BadPassphrase(r)) return r;
    tty.Write("Bad pass phrase, try again.\n");
    old = tty.AskHidden("Enter your current pass phrase: ");
    if (!old) return r;
  }
}

// The dialogue's part for a new pass phrase, as AddUserId.
std::optional<int> ChangePassphrase(const KeyInfo& key, Terminal& tty, bool& changed) {
  if (!tty.AskYesNo("Do you want to change your pass phrase (y/N)? ")) return std::nullopt;
  bool hasOld = SecretKeyProtected(key);
  std::optional<std::string> old;
  if (hasOld) {
    old = tty.AskHidden("Enter your current pass phrase: ");
    if (!old) return Fail("No pass phrase given; nothing changed.");
  }
  auto pass = NewPassphrase("Enter the new pass phrase: ", tty);
  if (!pass) return Fail("The pass phrases were different; pass phrase not changed.");
  if (pass->empty()) Say("No pass phrase given: your secret key will not be protected.");
  // The old phrase must be asked for, not taken from the cache an added user ID just filled,
  // or the answers would go to the wrong questions.
  ForgetUnlockedKeys();
  ProcessResult r = RunPasswd(key, hasOld, old, *pass, tty);
  std::fill(pass->begin(), pass->end(), '\0');
  if (r.exitCode != 0 || !r.verdict.succeeded) return Fail(FailureReason(r));
  Say("Pass phrase changed.");
  changed = true;
  return std::nullopt;
}

int EditOwn(const Request& req, const KeyInfo& key, Terminal& tty) {
  Say("Current user ID: " + VisibleText(key.PrimaryUid()));
  bool changed = false;
  if (auto failed = AddUserId(req, key, tty, changed)) return *failed;
  if (auto failed = ChangePassphrase(key, tty, changed)) return *failed;
  if (!changed) Say("Nothing changed.");
  return 0;
}

int EditTrust(const Request& req, const KeyInfo& key, Terminal& tty) {
  static const struct {
    char code;
    const char* text;
  } levels[] = {{'-', "not yet decided"},    {'q', "I don't know"},  {'n', "never"},
                {'m', "usually (marginal)"}, {'f', "always (full)"}, {'u', "ultimate"}};
  std::string current = "not yet decided";
  for (const auto& l : levels)
    if (l.code == key.ownerTrust) current = l.text;
  Say("Current owner trust: " + current);
  Say("How far do you trust this person to certify the keys of others?");
  Say("  1 = I don't know.");
  Say("  2 = No, never trust this person's certifications.");
  Say("  3 = Yes, usually trust this person's certifications.");
  Say("  4 = Yes, always trust this person's certifications.");
  auto a = tty.Ask("Your choice (1-4, Enter = no change)? ");
  if (!a || a->empty()) {
    Say("Owner trust not changed.");
    return 0;
  }
  static const char* names[] = {"I don't know", "never", "usually (marginal)", "always (full)"};
  if (a->size() != 1 || (*a)[0] < '1' || (*a)[0] > '4')
    return Fail("Please answer 1, 2, 3 or 4; owner trust not changed.");
  int i = (*a)[0] - '1';
  std::string err;
  auto lock = LockTrustChanges(err);
  if (!lock) return Fail(err);
  // gpg's own dialogue keeps the key's disabled mark, which shares the owner trust's byte; an
  // owner trust imported as a number would clear it. Its choices are numbered as ours are.
  EngineCall call;
  call.tty = &tty;
  call.args = KeyringArgsWith(req.keyring, {"--edit-key", "--", key.fingerprint, "trust", "quit"},
                              TrustDb::Users);
  bool asked = false;
  call.answer = [&](const std::string& kind, const std::string& keyword) -> std::string {
    if (kind == "GET_LINE" && keyword == "edit_ownertrust.value" && !asked) {
      asked = true;
      return *a;
    }
    return DefaultAnswer(&tty, kind, keyword, key.PrimaryUid());
  };
  ProcessResult r = RunEngine(call);
  if (r.exitCode != 0) return Fail(FailureReason(r));
  if (!asked)
    return Fail("The encryption engine did not ask for the owner trust; owner trust not changed.");
  Say(std::string("Owner trust set to: ") + names[i] + ".");
  return 0;
}

}  // namespace

int EditKey(const Request& req, Terminal& tty) {
  std::string err;
  auto key = FindKey(req, tty, "the key you want to edit", false, err);
  if (!key) return Fail(err);
  Describe(*key);
  return key->hasSecret ? EditOwn(req, *key, tty) : EditTrust(req, *key, tty);
}

}  // namespace pgp
