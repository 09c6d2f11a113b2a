// PGP 2 messages carried out with gpg1: opened, checked, split and encrypted; and which
// requests are PGP 2 business at all.
#include "pgp/ops/pgp2/legacy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <thread>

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
#include "pgp/ops/routes.h"
#include "pgp/ops/signatures.h"
#include "pgp/ops/watch.h"
#include "pgp/system/engine.h"
#include "pgp/system/files.h"
#include "pgp/system/keyrings.h"
#include "pgp/system/pager.h"
#include "pgp/system/read_buffer.h"
#include "pgp/system/terminal.h"
#include "pgp/system/visible_text.h"

namespace pgp {
namespace {

using namespace legacy;

// Reports signature checks; false unless every signature checked good.
bool ReportSignatures(const ProcessResult& r) {
  return ReportEngineSignatures(r, kPgp2SignatureWords);
}

std::string SignedTextName(const std::string& sig) {
  return HasToolExtension(sig) ? sig.substr(0, sig.size() - 4) : sig;
}

// These messages carry no integrity check, so anything short of gpg1's
// clean success means the text can't be trusted.
bool CleanRun(const ProcessResult& r, Pgp2Kind kind) {
  const Verdict& v = r.verdict;
  if (r.exitCode != 0 || !v.plaintext) return false;
  if (v.decryptionFailed || v.BadSignature() || v.UncheckedSignature()) return false;
  if (kind == Pgp2Kind::Message && !DecryptedCleanly(v, false)) return false;
  return true;
}

int Damaged(const ProcessResult& r) {
  Say("No plaintext was written.");
  // A missing key or pass phrase says so; anything else is taken for damage.
  const Verdict& v = r.verdict;
  bool badPass = v.passphraseRejected && !v.passphraseAccepted;
  // gpg1 takes a damaged keyring for one that ends there, and then misses the key; a key it
  // found (a wrong pass phrase, a bad signature) was not missed.
  if (!badPass && !v.BadSignature())
    if (std::string fault = RingsFault(KnownRings()); !fault.empty()) return Fail(fault);
  if (r.exitCode == 127 || r.noTerminal || badPass || (!v.missingKeys.empty() && !v.sessionKeyUsed))
    return Fail(FailureReason(r));
  if (v.BadSignature()) return Fail("The message doesn't match its signature; it may be damaged.");
  return Fail(
      "The message is damaged or not readable (PGP 2 messages carry no integrity check "
      "of their own).");
}

int VerifyDetached(const std::string& sig, Terminal& tty) {
  // gpg1 reads every packet of the certificate: it is read here first, within the same bounds.
  std::string fault = MessageFault(ReadMessageFile(sig));
  if (!fault.empty()) return Fail(fault);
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
  if (!r.verdict.BadSignature() && (!good || r.exitCode != 0 || !r.verdict.GoodSignature()))
    if (std::string rings = RingsFault(KnownRings()); !rings.empty()) return Fail(rings);
  if (!good) return 1;
  if (r.exitCode != 0 || !r.verdict.GoodSignature()) return Fail(FailureReason(r));
  return 0;
}

// The session key packets ahead of a PGP 2 message's encrypted data, then that packet cut to its
// first ten bytes (the random prefix and its check): enough for gpg1 to find the session key, too
// few to hold any of the text. Empty when the file does not begin that way. singleKey says when
// there are no session key packets: the key is then made from the pass phrase, and a wrong one
// gives a key all the same.
std::string SessionKeyPart(const std::string& input, bool& singleKey) {
  int fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string head;
  {
    MessageFile file(fd);
    ReadBuffer buf(65536);
    ssize_t r;
    while (head.size() < buf.size() && (r = file.Read(buf.data(), buf.size() - head.size())) > 0)
      head.append(buf.data(), static_cast<size_t>(r));
  }
  close(fd);
  std::string part;
  for (size_t pos = 0; pos < head.size();) {
    auto p = PacketAt(head, pos);
    if (!p || p->end <= pos) return "";
    if (p->tag == 9) {
      if (p->body.size() < 10) return "";
      singleKey = part.empty();
      return part + static_cast<char>(0x80 | (9 << 2)) + static_cast<char>(10) +
             p->body.substr(0, 10);
    }
    if (p->tag != 1 && p->tag != 3) return "";
    part += head.substr(pos, p->end - pos);
    pos = p->end;
  }
  return "";
}

// The packets inside a PGP 2 message read by our own reader, within its bounds, before gpg1 is
// given them: gpg takes the encryption off with the session key gpg1 found, the reader takes what
// comes, and nothing of the text is kept. Why the message must not be opened, or empty. With
// onlyOverfull, only a message past the bounds is at fault: a key made from a wrong pass phrase
// gives garbage, which gpg1 is left to find wanting as before.
std::string InnerFault(const std::string& input, const std::string& sessionKey, bool onlyOverfull) {
  int data[2], key[2];
  if (pipe2(data, O_CLOEXEC) != 0) return "";
  if (pipe2(key, O_CLOEXEC) != 0) {
    close(data[0]);
    close(data[1]);
    return "";
  }
  // A session key is a few dozen bytes: the pipe holds it whole.
  std::string line = sessionKey + "\n";
  bool sent = write(key[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
  std::fill(line.begin(), line.end(), '\0');
  close(key[1]);
  SplitResult res;
  bool early = false;  // the reader stopped before the end: what it found needs no more
  std::thread reader([&] {
    FdSource src(data[0]);
    res = SplitSigned(src, [](const char*, size_t) { return true; });
    char c;
    early = read(data[0], &c, 1) > 0;
    close(data[0]);  // gpg, if still writing, stops
  });
  ProcessResult r;
  if (sent) {
    EngineCall call;
    call.args = {"--ignore-mdc-error",
                 "--override-session-key-fd",
                 "6",
                 "--unwrap",
                 "--decrypt",
                 "--",
                 input.rfind("-", 0) == 0 ? "./" + input : input};
    call.outFd = data[1];
    call.closeOutFd = true;
    call.extraFd = key[0];
    r = RunEngine(call);
  }
  close(data[1]);
  reader.join();
  close(key[0]);
  // A stream cut short by a gpg that failed proves nothing about the message.
  if (!early && r.exitCode != 0) return "";
  if (onlyOverfull && !res.overfull) return "";
  return MessageFault(res);
}

int Open(const Request& req, const std::string& input, Pgp2Kind kind, const Route& route,
         Terminal& tty) {
  if (route.question == Question::SignedFile) return VerifyDetached(input, tty);
  EngineHome home(false);
  if (!home.Ok()) return Fail("Can't make a working folder: " + ErrnoText(errno) + ".");
  const bool screen = req.op == Op::ShowOnly;
  std::string outName = req.output.value_or(TextName(input));
  if (!screen && !ConfirmOutput(tty, outName))
    return Fail("Output file '" + outName + "' was not overwritten.");
  // gpg1 reads every packet inside: it first finds only the session key, and the packets are
  // read here with it, within the usual bounds, before gpg1 is given the whole message.
  std::optional<WorkDir> work;
  bool singleKey = false;
  std::string keyPart = kind == Pgp2Kind::Message ? SessionKeyPart(input, singleKey) : "";
  std::string keyPath;
  if (!keyPart.empty()) {
    work.emplace();
    if (work->path.empty()) return Fail("Can't make a working folder: " + ErrnoText(errno) + ".");
    keyPath = work->path + "/session-key";
    std::string err;
    auto part = OutputFile::Create(keyPath, err);
    if (!part || !part->Write(keyPart, err) || !part->Commit(err)) return Fail(err);
  }
  std::string err, refusal;
  std::unique_ptr<OutputFile> out;
  auto refuse = [&](const std::string& why) {
    refusal = why;
    out.reset();
    ProcessResult refused;
    refused.exitCode = 2;
    return refused;
  };
  // A secret key under a cipher gpg1 can't use is said as such, before any pass phrase is asked
  // for it in vain.
  auto unusableKey = [&](const ProcessResult& run) {
    return UnusableOldSecretKey(run.verdict.recipients);
  };
  ProcessResult r = WithPassphrase(tty, [&](const std::optional<std::string>& pass) {
    if (!keyPart.empty()) {
      ProcessResult key = RunGpg1(
          home, KnownRings(), {"--show-session-key", "--output", "-", "--decrypt", "--", keyPath},
          true, -1, pass);
      std::string sessionKey = key.verdict.sessionKey;
      if (sessionKey.empty() || key.verdict.passphraseMissing || key.verdict.passphraseRejected) {
        std::string why = pass ? "" : unusableKey(key);
        return why.empty() ? key : refuse(why);
      }
      std::string fault = InnerFault(input, sessionKey, singleKey);
      std::fill(sessionKey.begin(), sessionKey.end(), '\0');
      if (!fault.empty()) return refuse(fault);
    }
    // Each run writes a fresh temporary file; a refused one leaves nothing.
    out.reset();
    if (!screen) {
      out = OutputFile::Create(outName, err, OutputFile::Access::OwnerOnly);
      if (!out) return refuse(err);
    }
    ProcessResult run = RunGpg1(home, KnownRings(), {"--output", "-", "--decrypt", "--", input},
                                true, out ? out->fd() : -1, pass);
    std::string why = pass || run.verdict.decryptionOkay ? "" : unusableKey(run);
    return why.empty() ? run : refuse(why);
  });
  if (!refusal.empty()) return Fail(refusal);
  bool sigsGood = ReportSignatures(r);
  if (!CleanRun(r, kind) || !sigsGood) return Damaged(r);
  // Encrypted PGP 2 data has no integrity check: only a good signature vouches for it.
  if (route.question == Question::DecryptAnyway && !r.verdict.GoodSignature() &&
      !DecryptWithoutCheck(tty)) {
    out.reset();
    return Fail(kNoIntegrityCheck);
  }

  bool eyesOnly = r.verdict.plaintextName == "_CONSOLE";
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

int Split(const std::string& input, const std::optional<std::string>& output,
          const MessageShape& shape, Pgp2Kind kind, Terminal& tty) {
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

  // As on the usual path: -o names the text, and the signature goes beside it.
  std::string textName = output.value_or(TextName(input));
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
  if (r.verdict.plaintextName == "_CONSOLE")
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
  // gpg1 would look for the key only as far as the damage, and miss it after.
  if (std::string fault = RingsFault(rings); !fault.empty()) return Fail(fault);
  EngineHome home(false);
  if (!home.Ok()) return Fail("Can't make a working folder: " + ErrnoText(errno) + ".");
  // gpg1 reads no trust packets: which old keys are disabled, the keyring files themselves say.
  std::vector<std::string> disabled;
  for (const auto& p : rings.pub)
    for (const auto& id : DisabledOldKeys(p)) disabled.push_back(id);
  auto isDisabled = [&](const KeyInfo& k) {
    return k.Disabled() || std::find(disabled.begin(), disabled.end(), k.keyId) != disabled.end();
  };
  std::vector<KeyInfo> keys;
  for (const auto& id : oldOnly) {
    std::string err;
    // Our reader answers for the usual keys, so that gpg1 runs only to encrypt; the listing
    // needs no secret keys.
    auto found = ReadOldRecipients(id, rings.pub, home.path() + "/trustdb.gpg");
    if (!found) found = List(home, Rings{rings.pub, {}}, id, false, err);
    if (!found) return Fail(err);
    auto oldKey = [](const KeyInfo& k) {
      return k.fingerprint.size() == 32 && k.CanEncrypt() && !k.Revoked() && !k.Expired();
    };
    auto usable = std::find_if(found->begin(), found->end(),
                               [&](const KeyInfo& k) { return oldKey(k) && !isDisabled(k); });
    if (usable == found->end()) {
      // Refused as a disabled modern key is.
      if (std::any_of(found->begin(), found->end(), oldKey))
        return Fail("The key for user ID \"" + id + "\" can't be used: it is disabled.");
      // No old key either: the usual engine says what is missing.
      return std::nullopt;
    }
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

std::optional<int> LegacyMessage(const Request& req, const MessageInput* message, Terminal& tty) {
  if (!message) return std::nullopt;
  const std::string* input = &message->path;
  const MessageShape& shape = message->shape;
  KeysOnFile keys;
  const Route route = ChooseRoute(shape, keys);
  if (route.engine == Engine::Gpg1 && !HaveEngine()) return Fail(kNoEngine);
  if (req.op != Op::Split)
    if (auto status = OpenOldForm(req, *input, shape, route, tty)) return status;
  // An encrypted message of this shape has its signature detached by neither engine, whoever
  // holds its key: refused before any run.
  if (req.op == Op::Split && shape.pgp2 == Pgp2Kind::Message) {
    // Said for what it is: only a message whose key the PGP 2 keyrings hold is PGP 2's.
    if (route.engine == Engine::Gpg)
      return Fail(
          "The signature of an encrypted message without an integrity check can't be "
          "detached; decrypt it first.");
    return Split(*input, req.output, shape, shape.pgp2, tty);
  }
  if (route.engine != Engine::Gpg1) return std::nullopt;
  // What gpg1 is given: a PGP 2 single-key message and a signed message whose signer only
  // the PGP 2 keyrings hold are of PGP 2's kinds, whatever their first packets say.
  Pgp2Kind kind = shape.pgp2;
  if (kind == Pgp2Kind::None)
    kind = route.pipeline == Pipeline::NoIntegrity ? Pgp2Kind::Message : Pgp2Kind::Signed;
  if (kind == Pgp2Kind::Signed) {
    // gpg1 reads every packet, compressed layers too: the message is read here first (past
    // what its first look read, when that did not reach the end).
    std::string fault = shape.whole ? shape.fault : MessageFault(ReadMessageFile(*input));
    if (!fault.empty()) return Fail(fault);
  }
  return req.op == Op::Split ? Split(*input, req.output, shape, kind, tty)
                             : Open(req, *input, kind, route, tty);
}

std::optional<int> LegacyEncrypt(const Request& req, const MessageInput*, Terminal& tty) {
  return Encrypt(req, tty);
}

std::optional<int> LegacyView(const Request& req, const MessageInput*, Terminal& tty) {
  if (!IsDefaultKeyring(req.keyring)) {
    if (ProbeFile(*req.keyring).pgp2 != Pgp2Kind::Keys) return std::nullopt;
    if (!HaveEngine()) return Fail(kNoEngine);
  } else if (KnownRings().pub.empty()) {
    return std::nullopt;
  }
  return legacy::View(req, tty);
}

std::optional<int> LegacyAdd(const Request& req, const MessageInput*, Terminal& tty) {
  return legacy::Add(req, tty);
}

}  // namespace pgp
