// PGP 2 messages carried out with gpg1: opened, checked, split and encrypted; and which
// requests are PGP 2 business at all.
#include "pgp/ops/pgp2/legacy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "pgp/format/key_listing.h"
#include "pgp/format/names.h"
#include "pgp/format/packets.h"
#include "pgp/format/probe.h"
#include "pgp/format/splitter.h"
#include "pgp/ops/common.h"
#include "pgp/ops/old_formats.h"
#include "pgp/ops/pgp2/legacy_gpg1.h"
#include "pgp/ops/pgp2/legacy_keys.h"
#include "pgp/ops/pgp2/old_keyrings.h"
#include "pgp/ops/watch.h"
#include "pgp/system/engine.h"
#include "pgp/system/files.h"
#include "pgp/system/pager.h"
#include "pgp/system/terminal.h"
#include "pgp/system/visible_text.h"

namespace pgp {
namespace {

using namespace legacy;

// Reports signature checks; false unless every signature checked good.
bool ReportSignatures(const ProcessResult& r) {
  bool good = true;
  for (size_t i = 0; i < r.status.size(); ++i) {
    const std::string& s = r.status[i];
    if (StartsWith(s, "GOODSIG ") || StartsWith(s, "EXPKEYSIG ") || StartsWith(s, "REVKEYSIG ")) {
      std::string when;
      for (size_t j = i + 1; j < r.status.size(); ++j)
        if (StartsWith(r.status[j], "VALIDSIG ")) {
          when = ", made " + FormatDate(std::atol(StatusField(r.status[j], 3).c_str()));
          break;
        }
      Say("Good signature from user \"" + VisibleStatusText(StatusRest(s, 2)) +
          "\" (PGP 2 key ID " + StatusField(s, 1) + when + ").");
      if (StartsWith(s, "REVKEYSIG")) Say("WARNING: the signing key has been revoked.");
      if (StartsWith(s, "EXPKEYSIG")) Say("WARNING: the signing key has expired.");
      for (size_t j = i + 1; j < r.status.size() && !StartsWith(r.status[j], "NEWSIG"); ++j)
        if (StartsWith(r.status[j], "TRUST_UNDEFINED") || StartsWith(r.status[j], "TRUST_NEVER"))
          Say("WARNING: the signing key is not certified as belonging to its user ID.");
    } else if (StartsWith(s, "BADSIG ")) {
      Say("WARNING: Bad signature from user \"" + VisibleStatusText(StatusRest(s, 2)) +
          "\"; it doesn't match the file's contents!");
      good = false;
    } else if (StartsWith(s, "ERRSIG ")) {
      if (StatusField(s, 6) == "9")
        Say("Can't check the signature: the signer's key (ID " + StatusField(s, 1) +
            ") is not on your key rings.");
      else
        Say("The signature (key ID " + StatusField(s, 1) + ") could not be checked.");
      good = false;
    }
  }
  return good;
}

std::string SignedTextName(const std::string& sig) {
  return HasToolExtension(sig) ? sig.substr(0, sig.size() - 4) : sig;
}

// These messages carry no integrity check, so anything short of gpg1's
// clean success means the text can't be trusted.
bool CleanRun(const ProcessResult& r, Pgp2Kind kind) {
  if (r.exitCode != 0 || r.Find("PLAINTEXT").empty()) return false;
  if (r.Has("DECRYPTION_FAILED") || r.Has("BADSIG") || r.Has("ERRSIG")) return false;
  if (kind == Pgp2Kind::Message && !r.Has("DECRYPTION_OKAY")) return false;
  return true;
}

int Damaged(const ProcessResult& r) {
  Say("No plaintext was written.");
  // A missing key or pass phrase says so; anything else is taken for damage.
  bool badPass = r.Has("BAD_PASSPHRASE") && !r.Has("GOOD_PASSPHRASE");
  if (r.exitCode == 127 || badPass || (r.Has("NO_SECKEY") && !r.Has("DECRYPTION_INFO")))
    return Fail(FailureReason(r));
  if (r.Has("BADSIG")) return Fail("The message doesn't match its signature; it may be damaged.");
  return Fail(
      "The message is damaged or not readable (PGP 2 messages carry no integrity check "
      "of their own).");
}

int VerifyDetached(const std::string& sig, Terminal& tty) {
  std::string text = SignedTextName(sig);
  if (!IsRegularFile(text)) {
    // The signed file may have another name: ask for it, offering the one tried.
    std::string why =
        "' is a PGP 2 signature certificate, but its text file '" + text + "' does not exist.";
    if (!tty.Available()) return Fail("'" + sig + why);
    Say("File '" + sig + why);
    auto answer = tty.Ask("Enter the name of the signed file [" + text + "]: ");
    if (!answer) return Fail("No file name given; the signature was not checked.");
    if (!answer->empty()) text = *answer;
    if (!IsRegularFile(text))
      return Fail(FileExists(text) ? "'" + text + "' is not a plain file."
                                   : "File '" + text + "' does not exist.");
  }
  EngineHome home{EngineHome::ReadingOnly{}};
  if (!home.Ok()) return Fail("Can't make a working folder: " + ErrnoText(errno) + ".");
  ProcessResult r = RunGpg1(home, KnownRings(), {"--verify", "--", sig, text}, true);
  Say("File '" + sig + "' is a PGP 2 signature certificate for '" + text + "'.");
  bool good = ReportSignatures(r);
  if (!good) return 1;
  if (r.exitCode != 0 || !r.Has("GOODSIG")) return Fail(FailureReason(r));
  return 0;
}

int Open(const Request& req, const std::string& input, Pgp2Kind kind, Terminal& tty) {
  if (kind == Pgp2Kind::DetachedSig) return VerifyDetached(input, tty);
  EngineHome home(false);
  if (!home.Ok()) return Fail("Can't make a working folder: " + ErrnoText(errno) + ".");
  const bool screen = req.op == Op::ShowOnly;
  std::string outName = req.output.value_or(DecryptedName(input));
  if (!screen && !ConfirmOutput(tty, outName))
    return Fail("Output file '" + outName + "' was not overwritten.");
  std::string err;
  std::unique_ptr<OutputFile> out;
  ProcessResult r = WithPassphrase(tty, [&](const std::optional<std::string>& pass) {
    // Each run writes a fresh temporary file; a refused one leaves nothing.
    out.reset();
    if (!screen) {
      out = OutputFile::Create(outName, err, OutputFile::Access::OwnerOnly);
      if (!out) return ProcessResult{};
    }
    return RunGpg1(home, KnownRings(), {"--output", "-", "--decrypt", "--", input}, true,
                   out ? out->fd() : -1, pass);
  });
  if (!screen && !out) return Fail(err);
  bool sigsGood = ReportSignatures(r);
  if (!CleanRun(r, kind) || !sigsGood) return Damaged(r);
  // Encrypted PGP 2 data has no integrity check: only a good signature vouches for it.
  if (kind == Pgp2Kind::Message && !r.Has("GOODSIG") && !DecryptWithoutCheck(tty)) {
    out.reset();
    return Fail(kNoIntegrityCheck);
  }

  bool eyesOnly = StatusField(r.Find("PLAINTEXT"), 3) == "_CONSOLE";
  if (screen || eyesOnly) {
    std::string text = r.out;
    if (out) {
      auto data = ReadWholeFile(out->path());
      if (!data) return Fail("Can't read the decrypted text back.");
      text = *data;
      out.reset();
    }
    if (eyesOnly)
      Say("This message is for your eyes only: it is shown on the screen and not saved.");
    PageText(tty, text);
    return 0;
  }
  if (!out->Commit(err)) return Fail(err);
  Say("Plaintext filename: " + outName);
  return 0;
}

int Split(const std::string& input, const MessageShape& shape, Pgp2Kind kind, Terminal& tty) {
  if (kind == Pgp2Kind::Message)
    return Fail("The signature of an encrypted PGP 2 message can't be detached; decrypt it first.");
  if (kind != Pgp2Kind::Signed) return Fail("File '" + input + "' has no signature to detach.");
  EngineHome home(false);
  if (!home.Ok()) return Fail("Can't make a working folder: " + ErrnoText(errno) + ".");
  std::string err;
  // The signature packets are read out as the message streams past; no piece of it is written
  // anywhere. The text itself comes from gpg1, which checks it on the way.
  std::string sigBytes;
  if (shape.wrapping == Wrapping::ClearSigned) {
    sigBytes = shape.signatures;
  } else {
    int fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail("Can't read '" + input + "': " + ErrnoText(errno) + ".");
    FdSource file(fd);
    auto dearmored = shape.wrapping == Wrapping::Binary ? nullptr : Dearmored(file);
    SplitResult parts = SplitSigned(dearmored ? *dearmored : static_cast<ByteSource&>(file),
                                    [](const char*, size_t) { return true; });
    close(fd);
    if (!parts.error.empty()) return Fail("File '" + input + "': " + parts.error + ".");
    sigBytes = parts.signatures;
  }
  if (sigBytes.empty()) return Fail("File '" + input + "' has no signature to detach.");

  std::string textName = DecryptedName(input);
  std::string sigName = WithExtension(textName, ".sig");
  if (!ConfirmOutput(tty, textName))
    return Fail("Output file '" + textName + "' was not overwritten.");
  if (!ConfirmOutput(tty, sigName))
    return Fail("Output file '" + sigName + "' was not overwritten.");
  auto text = OutputFile::Create(textName, err, OutputFile::Access::OwnerOnly);
  if (!text) return Fail(err);
  ProcessResult r =
      RunGpg1(home, KnownRings(), {"--output", "-", "--decrypt", "--", input}, true, text->fd());
  bool good = ReportSignatures(r);
  if (!CleanRun(r, kind) || !good) return Damaged(r);
  if (StatusField(r.Find("PLAINTEXT"), 3) == "_CONSOLE")
    return Fail("This message is for your eyes only; its text can't be saved to a file.");
  auto sig = OutputFile::Create(sigName, err);
  if (!sig || !sig->Write(sigBytes, err) || !text->Commit(err) || !sig->Commit(err))
    return Fail(err);
  Say("Plaintext filename: " + textName);
  Say("Signature certificate: " + sigName);
  return 0;
}

// The recipients typed, when at least one may have a PGP 2 key and gpg1 is there to use it;
// nullopt when the usual path serves them all without an engine run to choose.
std::optional<std::vector<std::string>> MaybeOldRecipients(const Request& req, const Rings& rings) {
  if (req.op != Op::Encrypt || rings.pub.empty()) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& u : req.userIds)
    if (!u.empty()) ids.push_back(u);
  if (ids.empty()) return std::nullopt;
  // No recipient can have an old key: the usual path, with no engine run to choose.
  if (std::none_of(ids.begin(), ids.end(), MayBeOnOldKeyring)) return std::nullopt;
  return ids;
}

// Each PGP 2 recipient's key is said to be of the weak old kind, and one not certified is
// confirmed; false when the user declines one.
bool ConfirmOldKeys(const std::vector<KeyInfo>& keys, Terminal& tty) {
  for (const auto& k : keys) {
    Say("WARNING: \"" + VisibleText(k.PrimaryUid()) +
        "\" has only a PGP 2 key: this message will be in the old, weak PGP 2 format "
        "(RSA, IDEA, MD5).");
    if (k.validity != 'f' && k.validity != 'u') {
      Say("Key for user ID: " + VisibleText(k.PrimaryUid()));
      Say("WARNING: this key is not certified as belonging to the user ID shown.");
      if (!tty.AskYesNo("Are you sure you want to use this public key (y/N)? ")) return false;
    }
  }
  return true;
}

// gpg1 encrypts req.file for keys into outName, under the usual output rules.
int EncryptForOldKeys(const Request& req, const EngineHome& home, const Rings& rings,
                      const std::vector<KeyInfo>& keys, std::string outName, Terminal& tty) {
  if (!ConfirmOutput(tty, outName, EncryptionOutputCheck(req)))
    return Fail("Output file '" + outName + "' was not overwritten.");
  std::string err;
  auto out = OutputFile::Create(outName, err);
  if (!out) return Fail(err);
  std::vector<std::string> args = {"--pgp2", "--trust-model", "always", "--output", "-"};
  if (req.armor) args.push_back("--armor");
  if (req.eyesOnly) args.push_back("--for-your-eyes-only");
  for (const auto& k : keys) args.insert(args.end(), {"--recipient", k.keyId});
  args.insert(args.end(), {"--encrypt", "--", req.file});
  ProcessResult r = RunGpg1(home, rings, args, true, out->fd());
  if (r.exitCode != 0) return Fail(FailureReason(r));
  if (!out->Commit(err, req.wipe)) return Fail(err);
  Say("Ciphertext file: " + outName);
  if (req.wipe) {
    if (!WipeFile(req.file, err)) return Fail(err);
    Say("File '" + req.file + "' wiped and deleted.");
  }
  return 0;
}

// -e for recipients that only the PGP 2 keyrings have keys for; nullopt when the usual engine
// serves them.
std::optional<int> Encrypt(const Request& req, Terminal& tty) {
  Rings rings = KnownRings();
  auto ids = MaybeOldRecipients(req, rings);
  if (!ids) return std::nullopt;
  std::vector<std::string> oldOnly;
  for (const auto& id : *ids)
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
    auto usable = std::find_if(found->begin(), found->end(), [](const KeyInfo& k) {
      return k.fingerprint.size() == 32 && k.CanEncrypt() && !k.Revoked() && !k.Expired() &&
             !k.Disabled();
    });
    // No old key either: the usual engine says what is missing.
    if (usable == found->end()) return std::nullopt;
    keys.push_back(*usable);
  }
  if (oldOnly.size() != ids->size())
    return Fail(
        "Some recipients have only PGP 2 keys and others modern ones; one message can't "
        "be in both formats. Encrypt for each group separately.");
  if (!IsRegularFile(req.file)) return std::nullopt;
  if (!ConfirmOldKeys(keys, tty)) return Fail("Encryption cancelled.");
  std::string outName = req.output.value_or(WithExtension(req.file, req.armor ? ".asc" : ".pgp"));
  if (req.wipe && (SameFile(req.file, outName) || IsSpecialFile(outName)))
    return std::nullopt;  // the usual path refuses these, and says why
  return EncryptForOldKeys(req, home, rings, keys, outName, tty);
}

}  // namespace

namespace legacy {
bool ReportLegacySignatures(const ProcessResult& r) { return ReportSignatures(r); }
}  // namespace legacy

std::optional<int> RunLegacy(const Request& req, const MessageInput* message, Terminal& tty) {
  switch (req.op) {
    case Op::Decrypt:
    case Op::ShowOnly:
    case Op::Split: {
      if (!message) return std::nullopt;
      const std::string* input = &message->path;
      const MessageShape& shape = message->shape;
      std::string signer = shape.pgp2Signer;
      Pgp2Kind kind = shape.pgp2;
      if (kind == Pgp2Kind::Keys) return std::nullopt;
      // A signer the PGP 2 keyrings hold is gpg1's at once; the usual engine's keys are looked
      // at only for one they don't.
      bool oldSigner = !signer.empty() && (OnOldKeyring(signer) || !ModernSigner(signer));
      // A PGP 2 single-key message, and a one-pass signature by a key only the PGP 2 keyrings
      // hold, are gpg1's to read.
      if (kind == Pgp2Kind::None && shape.singleKeyPgp2) kind = Pgp2Kind::Message;
      if (kind == Pgp2Kind::None && !shape.encrypted && !shape.signatureFirst &&
          shape.wrapping != Wrapping::ClearSigned && SignedByOldKey(shape.signers)) {
        kind = Pgp2Kind::Signed;
        oldSigner = true;
      }
      bool needsGpg1 = kind == Pgp2Kind::Message || (kind != Pgp2Kind::None && oldSigner);
      if (needsGpg1 && !HaveEngine()) return Fail(kNoEngine);
      if (kind != Pgp2Kind::Message && req.op != Op::Split)
        if (auto status = OpenOldForm(req, *input, shape, tty)) return status;
      if (kind == Pgp2Kind::None || !needsGpg1) return std::nullopt;
      if (kind == Pgp2Kind::Signed) {
        // gpg1 reads every packet, compressed layers too: the message is read here first (past
        // what its first look read, when that did not reach the end).
        std::string fault = shape.whole ? shape.fault : MessageFault(ReadMessageFile(*input));
        if (!fault.empty()) return Fail(fault);
      }
      return req.op == Op::Split ? Split(*input, shape, kind, tty) : Open(req, *input, kind, tty);
    }
    case Op::Encrypt:
      return Encrypt(req, tty);
    case Op::KeyView:
      if (!IsDefaultKeyring(req.keyring)) {
        if (ProbeFile(*req.keyring).pgp2 != Pgp2Kind::Keys) return std::nullopt;
        if (!HaveEngine()) return Fail(kNoEngine);
      } else if (KnownRings().pub.empty()) {
        return std::nullopt;
      }
      return legacy::View(req, tty);
    case Op::KeyAdd:
      return legacy::Add(req, tty);
    default:
      return std::nullopt;
  }
}

}  // namespace pgp
