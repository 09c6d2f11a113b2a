// Encrypting and signing files.
#include "pgp/ops/encrypt.h"

#include <algorithm>

#include "pgp/format/compression.h"
#include "pgp/format/key_listing.h"
#include "pgp/format/names.h"
#include "pgp/ops/common.h"
#include "pgp/ops/key_lists.h"
#include "pgp/ops/message_parts.h"
#include "pgp/system/engine.h"
#include "pgp/system/files.h"
#include "pgp/system/progress.h"
#include "pgp/system/terminal.h"
#include "pgp/system/visible_text.h"

namespace pgp {
namespace {

const char kNotCertified[] =
    "WARNING: this key is not certified as belonging to the user ID shown.";

// The encryption key for one user id, or a failure line in err.
std::optional<KeyInfo> RecipientKey(const std::string& uid, std::string& err) {
  auto keys = ListKeys(std::nullopt, uid, false, err);
  if (!keys) return std::nullopt;
  if (keys->empty()) {
    err = "No public key found for user ID \"" + uid + "\".";
    return std::nullopt;
  }
  for (const auto& k : *keys)
    if (k.CanEncrypt() && !k.Disabled() && !k.Revoked() && !k.Expired()) return k;
  const KeyInfo& k = keys->front();
  std::string why = k.Revoked()    ? "it has been revoked"
                    : k.Expired()  ? "it has expired"
                    : k.Disabled() ? "it is disabled"
                                   : "it has no encryption key";
  err = "The key for user ID \"" + uid + "\" can't be used: " + why + ".";
  return std::nullopt;
}

std::optional<KeyInfo> SigningKey(const std::optional<std::string>& signer, std::string& err) {
  auto keys = ListSecretKeys(signer.value_or(""), err);
  if (!keys) return std::nullopt;
  for (const auto& k : *keys)
    if (k.CanSign() && !k.Revoked() && !k.Expired()) return k;
  err = signer ? "No secret key found for user ID \"" + *signer + "\"."
               : std::string("You have no secret key to sign with.");
  return std::nullopt;
}

// What a request does to its file, for the progress line.
std::string Verb(Op op) {
  switch (op) {
    case Op::Sign:
    case Op::DetachSign:
      return "Signing";
    case Op::SignEncrypt:
      return "Signing and encrypting";
    default:
      return "Encrypting";
  }
}

// gpg's reason codes for a key it refuses (INV_RECP, INV_SGNR).
constexpr int kRefusedRevoked = 4, kRefusedExpired = 5, kRefusedUntrusted = 10;

// A signing key gpg refused because it has worn out: its reason says so, or it considered a key
// whose every subkey has expired or been revoked (gpg 2.2 then gives "no secret key" as the
// reason). Which of the two, the key's listing tells. Empty when it is not that.
std::string WornOutSigner(const Request& req, const Verdict& v, const RefusedKey& refused) {
  bool worn = refused.reason == kRefusedRevoked || refused.reason == kRefusedExpired;
  for (const auto& k : v.considered)
    if (k.flags & 2) worn = true;
  if (!worn) return "";
  bool revoked = refused.reason == kRefusedRevoked;
  if (refused.reason != kRefusedExpired) {
    std::string err;
    if (auto keys = ListSecretKeys(req.signer.value_or(""), err))
      for (const auto& k : *keys)
        if (k.Revoked()) revoked = true;
  }
  std::string whose =
      req.signer ? "The key for user ID \"" + *req.signer + "\"" : std::string("Your secret key");
  return whose + (revoked ? " has been revoked." : " has expired.");
}

// Why an encryption or signing failed, in this tool's words.
std::string EncryptFailure(const Request& req, const ProcessResult& r) {
  const Verdict& v = r.verdict;
  if (!v.refusedRecipients.empty()) {
    const RefusedKey& refused = v.refusedRecipients.front();
    if (refused.reason == kRefusedUntrusted) return "Encryption cancelled.";
    // gpg gives little reason for an unusable key; the key's listing tells which.
    std::string err;
    if (!RecipientKey(refused.name, err)) return err;
    return "The key for user ID \"" + refused.name + "\" can't be used.";
  }
  if (!v.refusedSigners.empty()) {
    std::string worn = WornOutSigner(req, v, v.refusedSigners.front());
    if (!worn.empty()) return worn;
    std::string err;
    if (!SigningKey(req.signer, err)) return err;
    return req.signer ? "The secret key for user ID \"" + *req.signer + "\" can't be used."
                      : std::string("Your secret key can't be used.");
  }
  if (r.exitCode == 0) return "The operation failed.";
  return FailureReason(r);
}

bool Encrypts(Op op) { return op == Op::Encrypt || op == Op::SignEncrypt; }
bool Signs(Op op) { return op == Op::Sign || op == Op::SignEncrypt || op == Op::DetachSign; }

// The user ids to encrypt for, asked for when none was given; says why there are none, or
// nothing.
std::string TakeRecipients(const Request& req, std::vector<std::string>& ids, Terminal& tty) {
  for (const auto& u : req.userIds)
    if (!u.empty()) ids.push_back(u);
  if (!ids.empty()) return "";
  Say("A user ID is required to select the recipient's public key.");
  auto a = tty.Ask("Enter the recipient's user ID: ");
  if (!a || a->empty()) return "No recipient given; nothing encrypted.";
  ids.push_back(*a);
  return "";
}

// Why a recipient's key or the signer's can't be used, looked up as gpg would; empty when
// each can.
std::string UnusableKey(const Request& req, const std::vector<std::string>& ids) {
  std::string err;
  for (const auto& id : ids)
    if (!RecipientKey(id, err)) return err;
  if (Signs(req.op) && !SigningKey(req.signer, err)) return err;
  return "";
}

// Why the output can't be written (or the user kept the file there); empty when it can. The
// user may give outName another name at the question.
std::string RefusedOutput(const Request& req, std::string& outName, Terminal& tty) {
  if (req.wipe && SameFile(req.file, outName))
    return "The output '" + outName + "' is the file to be wiped; nothing was done.";
  if (req.wipe && IsSpecialFile(outName))
    return "The output '" + outName +
           "' is not a regular file, so the original can't be wiped; nothing was done.";
  if (!ConfirmOutput(tty, outName, EncryptionOutputCheck(req)))
    return "Output file '" + outName + "' was not overwritten.";
  return "";
}

// The pass phrase of a conventional encryption, typed twice; says why it was refused, or
// nothing.
std::string NewPassphrase(std::optional<std::string>& passphrase, Terminal& tty) {
  Say("You need a pass phrase to encrypt the file.");
  auto p1 = tty.AskHidden("Enter pass phrase: ");
  if (!p1) return "No pass phrase given; nothing encrypted.";
  auto p2 = tty.AskHidden("Enter same pass phrase again: ");
  bool same = p2 && *p1 == *p2;
  if (p2) std::fill(p2->begin(), p2->end(), '\0');
  std::string why = !same ? "The pass phrases were different; nothing encrypted."
                    : p1->empty()
                        ? "An empty pass phrase can't protect anything; nothing encrypted."
                        : "";
  if (why.empty())
    passphrase = std::move(p1);
  else
    std::fill(p1->begin(), p1->end(), '\0');
  return why;
}

// gpg's arguments for the request, output on its stdout.
std::vector<std::string> EncryptArgs(const Request& req, const std::vector<std::string>& ids) {
  std::vector<std::string> args = ToStdout();
  if (req.armor) args.push_back("--armor");
  if (req.eyesOnly) args.push_back("--for-your-eyes-only");
  // A detached signature holds no data; anything else is compressed only when that shrinks it.
  if (req.op != Op::DetachSign && !WorthCompressing(req.file)) args.insert(args.end(), {"-z", "0"});
  for (const auto& id : ids) args.insert(args.end(), {"--recipient", id});
  if (Signs(req.op) && req.signer) args.insert(args.end(), {"--local-user", *req.signer});
  switch (req.op) {
    case Op::Encrypt:
      args.push_back("--encrypt");
      break;
    case Op::SignEncrypt:
      args.insert(args.end(), {"--sign", "--encrypt"});
      break;
    case Op::Sign:
      args.push_back("--sign");
      break;
    case Op::DetachSign:
      args.push_back("--detach-sign");
      break;
    default:
      args.insert(args.end(), {"--symmetric", "--s2k-mode", "3"});
      break;
  }
  args.insert(args.end(), {"--", Named(req.file)});
  return args;
}

// Runs gpg to write the request's output to fd. gpg resolves the recipients itself and asks,
// on the command pipe, before it uses a key not known to belong to its user id; it asks only
// out of batch mode.
ProcessResult RunEncryption(const Request& req, const std::vector<std::string>& ids, int fd,
                            const std::optional<std::string>& passphrase, Terminal& tty) {
  Progress progress(static_cast<uint64_t>(FileSize(req.file)), Verb(req.op), req.file);
  EngineCall call;
  call.tty = &tty;
  Track(call, progress);
  call.outFd = fd;
  call.passphrase = passphrase;
  call.batch = !Encrypts(req.op);
  std::string hint;
  call.onStatus = [&](const std::string& line) {
    const StatusLine status = ParseStatus(line);
    if (status.code == StatusCode::UseridHint) hint = status.ArgsFrom(1);
    progress.Status(line);
  };
  call.answer = [&](const std::string& kind, const std::string& keyword) -> std::string {
    if (kind == "GET_BOOL" && keyword == "untrusted_key.override") {
      Say("Key for user ID: " + VisibleText(hint));
      Say(kNotCertified);
      bool yes = tty.AskYesNo("Are you sure you want to use this public key (y/N)? ");
      return yes ? "y" : "n";
    }
    return DefaultAnswer(&tty, kind, keyword, hint);
  };
  call.args = EncryptArgs(req, ids);
  ProcessResult r = RunEngine(call);
  progress.Clear();
  return r;
}

// What was written, and the original wiped when asked.
int Delivered(const Request& req, const std::string& outName) {
  if (req.op == Op::DetachSign)
    Say("Signature certificate: " + outName);
  else if (req.op == Op::Sign)
    Say("Signed file: " + outName);
  else
    Say("Ciphertext file: " + outName);
  if (!req.wipe) return 0;
  std::string err;
  if (!WipeFile(req.file, err)) return Fail(err);
  Say("File '" + req.file + "' wiped and deleted.");
  return 0;
}

}  // namespace

int EncryptOrSign(const Request& req, Terminal& tty) {
  if (!IsRegularFile(req.file)) return MissingFile(req.file);
  std::vector<std::string> ids;
  if (Encrypts(req.op)) {
    std::string none = TakeRecipients(req, ids, tty);
    if (!none.empty()) return Fail(none);
  }
  std::string ext = req.armor ? ".asc" : (req.op == Op::DetachSign ? ".sig" : ".pgp");
  std::string outName = req.output.value_or(WithExtension(req.file, ext));
  // A question about the output comes only once the keys are known to be there: answered for
  // nothing it would only hide the real reason. With no question to ask, gpg's run finds out.
  if (FileExists(outName)) {
    std::string unusable = UnusableKey(req, ids);
    if (!unusable.empty()) return Fail(unusable);
  }
  std::string refused = RefusedOutput(req, outName, tty);
  if (!refused.empty()) return Fail(refused);
  std::optional<std::string> passphrase;
  if (req.op == Op::Conventional) {
    std::string why = NewPassphrase(passphrase, tty);
    if (!why.empty()) return Fail(why);
  }
  std::string err;
  auto out = OutputFile::Create(outName, err);
  if (!out) {
    if (passphrase) std::fill(passphrase->begin(), passphrase->end(), '\0');
    return Fail(err);
  }
  ProcessResult r = RunEncryption(req, ids, out->fd(), passphrase, tty);
  if (passphrase) std::fill(passphrase->begin(), passphrase->end(), '\0');
  bool encrypted = (!Encrypts(req.op) && req.op != Op::Conventional) || r.verdict.encryptionDone;
  if (r.exitCode != 0 || !encrypted || (Signs(req.op) && !r.verdict.signatureMade))
    return Fail(EncryptFailure(req, r));
  // With a wipe to follow, the new file and its name reach the disk first.
  if (!out->Commit(err, req.wipe)) return Fail(err);
  return Delivered(req, outName);
}

}  // namespace pgp
