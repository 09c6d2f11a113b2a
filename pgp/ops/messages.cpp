// Encrypting, signing, decrypting and splitting messages.
#include "pgp/ops/messages.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "pgp/format/compression.h"
#include "pgp/format/key_listing.h"
#include "pgp/format/names.h"
#include "pgp/format/packets.h"
#include "pgp/format/splitter.h"
#include "pgp/ops/common.h"
#include "pgp/ops/old_formats.h"
#include "pgp/ops/signatures.h"
#include "pgp/ops/watch.h"
#include "pgp/system/engine.h"
#include "pgp/system/files.h"
#include "pgp/system/pager.h"
#include "pgp/system/progress.h"
#include "pgp/system/signals.h"
#include "pgp/system/terminal.h"
#include "pgp/system/visible_text.h"

namespace pgp {
namespace {

const char kNotCertified[] =
    "WARNING: this key is not certified as belonging to the user ID shown.";
const char kSignatureMissing[] = "The message is damaged or incomplete: its signature is missing.";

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

// The first existing file among the names the user may have meant.
std::optional<std::string> FindInput(const std::string& typed) {
  for (const auto& c : DecryptCandidates(typed))
    if (IsRegularFile(c)) return c;
  return std::nullopt;
}

int MissingFile(const std::string& name) {
  if (FileExists(name)) return Fail("'" + name + "' is not a plain file.");
  return Fail("File '" + name + "' does not exist.");
}

// Names every name that was tried for a file to decrypt.
int MissingInput(const std::string& typed) {
  auto tried = DecryptCandidates(typed);
  if (FileExists(typed) || tried.size() == 1) return MissingFile(typed);
  std::string others;
  for (size_t i = 1; i < tried.size(); ++i)
    others += (i == 1 ? "" : i + 1 == tried.size() ? " or " : ", ") + ("'" + tried[i] + "'");
  return Fail("File '" + typed + "' does not exist, nor do " + others + ".");
}

bool Encrypted(const ProcessResult& r) {
  return r.Has("BEGIN_DECRYPTION") || r.Has("ENC_TO") || r.Has("NEED_PASSPHRASE_SYM") ||
         r.Has("DECRYPTION_INFO") || r.Has("DECRYPTION_FAILED") || r.Has("NO_SECKEY");
}

// A file that holds no message may be the wrong one of two beside each other: the line then
// names the other ("big.bin.pgp" for "big.bin").
std::string NoMessage(const std::string& why, const std::string& typed, const std::string& input) {
  std::string base = HasToolExtension(typed) ? typed.substr(0, typed.size() - 4) : typed;
  for (const auto& c : DecryptCandidates(base))
    if (c != input && c != base && IsRegularFile(c) && !SameFile(c, input))
      return why + " Did you mean '" + c + "'?";
  return why;
}

// Why a message did not prove whole and genuine; empty when it did. gpg's silence proves
// nothing: success needs its exit status together with the lines that say so.
std::string Damage(const ProcessResult& r, bool needPlaintext, bool announcedSigned = false,
                   std::optional<uint64_t> plaintextBytes = std::nullopt) {
  bool encrypted = Encrypted(r), isSigned = EngineSawSignature(r);
  // A damaged compressed layer can end early with gpg content: the signature it announced is
  // then never reached, or the literal data stops short of the length it declared. (Inside
  // encryption the packets were read on their way from one run of gpg to the next.)
  if (r.exitCode == 0 && announcedSigned && !isSigned) return kSignatureMissing;
  std::string declared = StatusField(r.Find("PLAINTEXT_LENGTH"), 1);
  if (r.exitCode == 0 && plaintextBytes && !declared.empty() &&
      std::strtoull(declared.c_str(), nullptr, 10) != *plaintextBytes)
    return "The message is damaged or incomplete: its text is cut short.";
  bool decrypted =
      !encrypted || (r.Has("DECRYPTION_OKAY") && !r.Has("BADMDC") && !r.Has("DECRYPTION_FAILED"));
  bool sigsHold = !isSigned || EngineSignaturesHold(r);
  if (r.exitCode == 0 && decrypted && sigsHold && (!needPlaintext || r.Has("PLAINTEXT"))) return "";
  std::string why = FailureReason(r);
  // A wrong pass phrase, a missing key, no message at all: said as such, not as damage.
  bool plain = why.rfind("The operation failed", 0) == 0 || why.rfind("Decryption failed", 0) == 0;
  if (r.exitCode == 127 || (!plain && r.exitCode != 0)) return why;
  if (r.Has("BADSIG")) return "Bad signature: the message was changed or forged.";
  if (r.Has("BADMDC") || (r.Has("BEGIN_DECRYPTION") && !r.Has("DECRYPTION_OKAY")))
    return "The message is damaged or was changed: its integrity check failed.";
  std::string errsig = r.Find("ERRSIG");
  if (!errsig.empty() && decrypted) {
    if (StatusField(errsig, 6) == "9")
      return "Can't check the signature without the signer's key (key ID " +
             StatusField(errsig, 1) + "); the message can't be trusted.";
    return "The signature could not be checked; the message can't be trusted.";
  }
  // A full disk is not the message's fault.
  for (const char* cause : {"No space left", "quota", "rror writing", "Read-only"})
    if (r.err.find(cause) != std::string::npos) return why;
  return "The message is damaged or incomplete.";
}

std::string DamageOr(const ProcessResult& r, bool needPlaintext) {
  std::string why = Damage(r, needPlaintext);
  return why.empty() ? FailureReason(r) : why;
}

// Shows the text that an engine run left in a file without a name.
void PageBack(int fd, Terminal& tty) {
  StreamPager pager(tty);
  if (lseek(fd, 0, SEEK_SET) != 0) return;
  std::vector<char> buf(1 << 16);
  ssize_t r;
  while ((r = read(fd, buf.data(), buf.size())) > 0) pager.Add(buf.data(), static_cast<size_t>(r));
  pager.Finish();
}

// Output on gpg's stdout, taken as a file descriptor: gpg then writes in blocks twice the size it
// uses for "-".
std::vector<std::string> ToStdout(std::initializer_list<std::string> rest = {}) {
  std::vector<std::string> args = {"--enable-special-filenames", "--output", "-&1"};
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

// With special file names on, "-&N" would mean a file descriptor: a file name that starts with a
// dash is handed over as a path from the current folder.
std::string Named(const std::string& path) { return path.rfind("-", 0) == 0 ? "./" + path : path; }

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

// Connects a progress line to an engine call.
void Track(EngineCall& call, Progress& progress) {
  call.progress = progress.enabled();
  call.onStatus = [&progress](const std::string& line) { progress.Status(line); };
  call.beforeQuestion = [&progress]() { progress.Pause(); };
}

// The text file a detached signature belongs to; empty when the name gives none.
std::string SignedTextName(const std::string& sig) {
  return HasToolExtension(sig) ? sig.substr(0, sig.size() - 4) : "";
}

bool LooksLikeDetachedSignature(const std::string& path) {
  auto head = ReadHead(path, 64);
  if (!head || head->empty()) return false;
  if (head->rfind("-----BEGIN PGP SIGNATURE-----", 0) == 0) return true;
  return PacketTag(static_cast<unsigned char>((*head)[0])) == 2;
}

int VerifyDetached(const std::string& sig, std::string text, Terminal& tty) {
  // gpg reads every packet of the signature file, compressed layers too: it is read here first.
  std::string fault = MessageFault(ReadMessageFile(sig));
  if (!fault.empty()) return Fail(fault);
  if (text.empty() || !IsRegularFile(text)) {
    // The signed file may have another name: ask for it, offering the one tried.
    std::string why = text.empty() ? "' is a signature certificate."
                                   : "' is a signature certificate, but its text file '" + text +
                                         "' does not exist.";
    if (!tty.Available()) return Fail("'" + sig + why);
    Say("File '" + sig + why);
    auto answer = tty.Ask(text.empty() ? "Enter the name of the signed file: "
                                       : "Enter the name of the signed file [" + text + "]: ");
    if (!answer) return Fail("No file name given; the signature was not checked.");
    if (!answer->empty()) text = *answer;
    if (text.empty()) return Fail("No file name given; the signature was not checked.");
    if (!IsRegularFile(text)) return MissingFile(text);
  }
  Progress progress(static_cast<uint64_t>(FileSize(text)), "Checking the signature of", text);
  EngineCall call;
  call.tty = &tty;
  Track(call, progress);
  call.args = {"--verify", "--", Named(sig), Named(text)};
  progress.Follow(Named(text));
  ProcessResult r = RunEngine(call);
  progress.Clear();
  Say("File '" + sig + "' is a signature certificate for '" + text + "'.");
  ReportEngineSignatures(r);
  if (r.exitCode != 0 || !EngineSignaturesHold(r)) return Fail(DamageOr(r, false));
  return 0;
}

// Why an encryption or signing failed, in this tool's words.
std::string EncryptFailure(const Request& req, const ProcessResult& r) {
  for (const auto& s : r.status) {
    if (s.rfind("INV_RECP ", 0) == 0) {
      std::string code = StatusField(s, 1), uid = StatusRest(s, 2);
      if (code == "10") return "Encryption cancelled.";
      // gpg gives little reason for an unusable key; the key's listing tells which.
      std::string err;
      if (!RecipientKey(uid, err)) return err;
      return "The key for user ID \"" + uid + "\" can't be used.";
    }
    if (s.rfind("INV_SGNR ", 0) == 0) {
      std::string err;
      if (!SigningKey(req.signer, err)) return err;
      return req.signer ? "The secret key for user ID \"" + *req.signer + "\" can't be used."
                        : std::string("Your secret key can't be used.");
    }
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
    if (line.rfind("USERID_HINT ", 0) == 0) hint = StatusRest(line, 2);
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
  bool encrypted = (!Encrypts(req.op) && req.op != Op::Conventional) || r.Has("END_ENCRYPTION");
  if (r.exitCode != 0 || !encrypted || (Signs(req.op) && !r.Has("SIG_CREATED")))
    return Fail(EncryptFailure(req, r));
  // With a wipe to follow, the new file and its name reach the disk first.
  if (!out->Commit(err, req.wipe)) return Fail(err);
  return Delivered(req, outName);
}

namespace {

// The runs of gpg that open a message, with a watch reading the same packets beside them. An
// encrypted message takes two runs: the first only takes the encryption off (--unwrap), the
// second reads what was inside as the watch passes it on, so that what lies inside the
// encryption is watched too.
struct Opening {
  bool encrypted = false;
  bool unverified = false;  // the second run was not to check signatures: none was announced
  ProcessResult outer;      // taking the encryption off
  ProcessResult inner;      // reading the message
  SplitResult packets;      // what the watch read
  std::string fault;        // why the watch found the message at fault; empty when it did not
};

// An unencrypted message: one run reads it, with the watch reading the file beside it.
std::optional<Opening> OpenUnencrypted(const std::string& input, EngineCall& reading,
                                       Progress* progress, KeptPassphrase& kept, std::string& err) {
  Opening o;
  auto watch = MessageWatch::OfFile(input, err);
  if (!watch) return std::nullopt;
  if (progress) Track(reading, *progress);
  kept.Keep(reading);
  reading.stopFd = watch->stopFd();
  reading.args = ToStdout({"--decrypt", "--", Named(input)});
  o.inner = RunEngine(reading);
  o.fault = watch->Fault();
  o.packets = watch->Finish();
  return o;
}

// The pipe from the gpg that takes the encryption off, and the socket to the gpg that reads the
// message (a socket, so the watch can write to it without SIGPIPE once that gpg has been
// stopped); false and err set when they can't be made.
bool MakeChannels(int out[2], int in[2], std::string& err) {
  if (pipe2(out, O_CLOEXEC) != 0) {
    err = "Can't make a pipe: " + ErrnoText(errno) + ".";
    return false;
  }
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
    err = "Can't make a pipe: " + ErrnoText(errno) + ".";
    close(out[0]);
    close(out[1]);
    return false;
  }
  return true;
}

// An encrypted message: one run takes the encryption off, the watch reads what comes out and
// passes it on to a second run that reads the message inside.
std::optional<Opening> OpenEncrypted(const std::string& input, EngineCall& reading,
                                     Progress* progress, KeptPassphrase& kept, std::string& err) {
  Opening o;
  o.encrypted = true;
  int out[2], in[2];
  if (!MakeChannels(out, in, err)) return std::nullopt;
  auto watch = MessageWatch::Between(out[0], in[0], err);
  if (!watch) {
    close(out[1]);
    close(in[1]);
    return std::nullopt;
  }
  reading.inFd = in[1];
  reading.stopFd = watch->stopFd();
  reading.retryBadPassphrase = false;
  reading.args = ToStdout({"--decrypt"});
  MessageWatch* w = watch.get();
  std::thread inner([&o, &reading, w, fd = in[1]]() {
    // Without a signature announced before the text, gpg need not hash it for one (a signature
    // that still came would be found missing).
    if (!w->AnnouncesSignature()) {
      o.unverified = true;
      reading.args.insert(reading.args.begin(), "--skip-verify");
    }
    o.inner = RunEngine(reading);
    // Should gpg never have started, the watch must not wait on its input.
    shutdown(fd, SHUT_RDWR);
  });
  EngineCall outer;
  outer.tty = reading.tty;
  if (progress) Track(outer, *progress);
  kept.Keep(outer);
  outer.outFd = out[1];
  // A wrong pass phrase is asked again only while nothing came out of gpg.
  outer.outputUntouched = [w]() { return w->read() == 0; };
  outer.args = ToStdout({"--unwrap", "--decrypt", "--", Named(input)});
  o.outer = RunEngine(outer);
  close(out[1]);
  o.fault = watch->Fault();
  o.packets = watch->Finish();
  inner.join();
  close(in[1]);
  return o;
}

// reading gets the output and what watches it; progress, when given, follows the run that
// reads the file. nullopt (err set) when the runs can't be set up.
std::optional<Opening> OpenMessage(const std::string& input, bool encrypted, EngineCall reading,
                                   Progress* progress, KeptPassphrase& kept, std::string& err) {
  return encrypted ? OpenEncrypted(input, reading, progress, kept, err)
                   : OpenUnencrypted(input, reading, progress, kept, err);
}

// The two runs' lines as one run's.
ProcessResult Joined(const Opening& o) {
  if (!o.encrypted) return o.inner;
  ProcessResult r = o.outer;
  r.status.insert(r.status.end(), o.inner.status.begin(), o.inner.status.end());
  r.err += o.inner.err;
  if (r.exitCode == 0) r.exitCode = o.inner.exitCode;
  return r;
}

// A fault of the encryption layer (a missing key, a wrong pass phrase, a failed integrity
// check); damage found inside follows from it, so this is what is said.
std::string LayerFault(const Opening& o) { return o.encrypted ? Damage(o.outer, false) : ""; }

// Reports the signatures of an opened message and says why it did not prove whole and
// genuine; empty when it did. written: the plaintext bytes gpg gave.
std::string Verdict(const Opening& o, std::optional<uint64_t> written) {
  std::string why = LayerFault(o);
  if (!why.empty()) return why;
  if (!o.fault.empty()) return o.fault;
  ProcessResult r = Joined(o);
  ReportEngineSignatures(r);
  // Every one-pass signature promises a signature after the text.
  if (o.packets.onePassCount > o.packets.signatureCount) return kSignatureMissing;
  if (o.unverified && o.packets.signatureCount > 0)
    return "The message is damaged: a signature follows its text unannounced.";
  return Damage(r, true, o.packets.onePass || !o.packets.signatures.empty(), written);
}

// The engine misreads a signed message inside the encryption whose signatures come first (or
// whose signer only the PGP 2 keyrings hold): such a message is taken apart once more, unless
// it is already at fault.
std::optional<int> ReopenIfSignedInside(const Request& req, const std::string& input,
                                        const Opening& o, KeptPassphrase& kept, bool shown,
                                        Terminal& tty) {
  if (!o.fault.empty() || !LayerFault(o).empty()) return std::nullopt;
  return ReopenSignedInside(req, input, Joined(o), kept, shown, tty);
}

// -m: the text is paged as it comes; a fault found at its end is said after it.
int ShowDecrypted(const Request& req, const std::string& input, bool encrypted, EngineCall& call,
                  Terminal& tty) {
  StreamPager pager(tty);
  uint64_t shown = 0;
  call.onOutput = [&pager, &shown](const char* data, size_t n) {
    pager.Add(data, n);
    shown += n;
  };
  call.onStatus = [](const std::string& line) {
    if (line.rfind("PLAINTEXT ", 0) == 0 && StatusField(line, 3) == "_CONSOLE")
      Say("This message is for your eyes only: it is shown on the screen and not saved.");
  };
  KeptPassphrase kept;
  std::string err;
  auto opened = OpenMessage(input, encrypted, call, nullptr, kept, err);
  pager.Finish();
  if (!opened) return Fail(err);
  if (auto status = ReopenIfSignedInside(req, input, *opened, kept, true, tty)) return *status;
  std::string why = Verdict(*opened, ComparableLength(Joined(*opened), input, shown));
  return why.empty() ? 0 : Fail(why);
}

// The text goes to a file without a name first, and under its name once it has proved whole.
int DecryptToFile(const Request& req, const std::string& input, bool encrypted, EngineCall& call,
                  Terminal& tty) {
  std::string err;
  std::string outName = req.output.value_or(DecryptedName(input));
  // A device or FIFO is written in place, so its question comes before any of it is written.
  bool special = IsSpecialFile(outName);
  if (special && !ConfirmOutput(tty, outName))
    return Fail("Output file '" + outName + "' was not overwritten.");
  auto out = OutputFile::Create(outName, err, OutputFile::Access::OwnerOnly);
  if (!out) return Fail(err);
  Progress progress(static_cast<uint64_t>(FileSize(input)),
                    encrypted ? "Decrypting" : "Checking the signature of", input);
  call.outFd = out->fd();
  KeptPassphrase kept;
  auto opened = OpenMessage(input, encrypted, call, &progress, kept, err);
  progress.Clear();
  if (!opened) return Fail(err);
  if (auto status = ReopenIfSignedInside(req, input, *opened, kept, false, tty)) return *status;
  std::optional<uint64_t> written;
  struct stat st;
  if (!out->inPlace() && fstat(out->fd(), &st) == 0) written = static_cast<uint64_t>(st.st_size);
  std::string why = Verdict(*opened, ComparableLength(Joined(*opened), input, written));
  if (!why.empty()) return Fail(why);

  if (StatusField(Joined(*opened).Find("PLAINTEXT"), 3) == "_CONSOLE" && !out->inPlace()) {
    // Shown only now that it has proved whole; the file without a name goes with it.
    Say("This message is for your eyes only: it is shown on the screen and not saved.");
    PageBack(out->fd(), tty);
    return 0;
  }
  if (!special && !ConfirmOutput(tty, outName))
    return Fail("Output file '" + outName + "' was not overwritten.");
  if (!out->MoveTo(outName, err) || !out->Commit(err)) return Fail(err);
  Say("Plaintext filename: " + outName);
  return 0;
}

}  // namespace

int Decrypt(const Request& req, Terminal& tty) {
  auto input = FindInput(req.file);
  if (!input) return MissingInput(req.file);
  if (req.op == Op::Decrypt && LooksLikeDetachedSignature(*input))
    return VerifyDetached(*input, SignedTextName(*input), tty);

  // The first packets tell how the message is opened; damage or a bomb there, and gpg is never
  // started.
  auto start = ReadMessageStart(*input);
  if (!start) return Fail("Can't read '" + *input + "': " + ErrnoText(errno) + ".");
  if (!start->message)
    return Fail(NoMessage("This file holds no encrypted or signed message.", req.file, *input));
  if (!start->error.empty()) {
    SplitResult damaged;
    damaged.error = start->error;
    return Fail(MessageFault(damaged));
  }
  EngineCall call;
  call.tty = &tty;
  return req.op == Op::ShowOnly ? ShowDecrypted(req, *input, start->encrypted, call, tty)
                                : DecryptToFile(req, *input, start->encrypted, call, tty);
}

namespace {

// A part of the rebuilt literal packet: a power of two, as partial lengths must be.
constexpr int kPartBits = 16;
constexpr size_t kPart = size_t(1) << kPartBits;
constexpr size_t kLenRoom = 5;  // before a part, for its length

// The signatures checked beside the split, so that the text is read once: gpg reads the message
// rebuilt from what the splitter passes on as it writes the text file (the one-pass packets as
// they were, the text as one literal packet, the signatures). Only signatures over binary data,
// all announced before the text, are checked so: they hash the text inside a message as they do
// beside it. Anything else, and anything short of a check that holds, leaves the pair to be
// checked as it lies on the disk, as before.
class CheckBeside {
 public:
  CheckBeside() = default;
  CheckBeside(const CheckBeside&) = delete;
  CheckBeside& operator=(const CheckBeside&) = delete;
  ~CheckBeside() { Stop(); }
  // At the text: starts gpg when the message allows it (once; a later literal packet goes on).
  void Start(const SplitResult& sofar, Terminal* tty);
  // The text on its way to the file. A check that failed on the way is only not used.
  void Feed(const char* data, size_t n);
  bool started() const { return fd_ >= 0; }
  // The signatures end the message; gpg's run when its check holds for the pair.
  std::optional<ProcessResult> Finish(const SplitResult& parts);

 private:
  bool Send(const char* data, size_t n);
  bool Flush(bool last);
  void Stop();
  int fd_ = -1;        // our end of gpg's input
  int announced_ = 0;  // one-pass packets before the text
  bool broken_ = false;
  std::string part_;  // room for a length, then the literal packet's next part
  std::thread run_;
  ProcessResult result_;
};

void CheckBeside::Start(const SplitResult& sofar, Terminal* tty) {
  if (fd_ >= 0 || broken_) return;
  broken_ = sofar.onePassCount == 0 || sofar.signatureCount > 0 || sofar.notBinary;
  int sv[2];
  if (broken_ || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    broken_ = true;
    return;
  }
  fd_ = sv[0];
  // Room for a few parts, where the system allows it, so that the split goes on while gpg
  // hashes what it was given.
  int room = static_cast<int>(4 * kPart);
  setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  announced_ = sofar.onePassCount;
  run_ = std::thread([this, tty, in = sv[1]]() {
    EngineCall call;
    call.tty = tty;
    call.inFd = in;
    call.args = {"--verify"};
    result_ = RunEngine(call);
    // Should gpg never have started, the feed must not wait on it.
    shutdown(in, SHUT_RDWR);
    close(in);
  });
  // A new-format literal packet: binary, without a name or date (neither is signed).
  std::string begin = sofar.onePasses + "\xcb";
  if (!Send(begin.data(), begin.size())) broken_ = true;
  part_.reserve(kLenRoom + kPart);
  part_.assign(kLenRoom, '\0');
  part_.append("b\0\0\0\0\0", 6);
}

void CheckBeside::Feed(const char* data, size_t n) {
  while (fd_ >= 0 && !broken_ && n > 0) {
    size_t k = std::min(n, kLenRoom + kPart - part_.size());
    part_.append(data, k);
    data += k;
    n -= k;
    if (part_.size() == kLenRoom + kPart && !Flush(false)) broken_ = true;
  }
}

// Each part goes in one send, its length in the room left before it.
bool CheckBeside::Flush(bool last) {
  size_t from = kLenRoom - 1;
  part_[from] = static_cast<char>(224 + kPartBits);  // a partial length
  if (last) {
    uint32_t n = static_cast<uint32_t>(part_.size() - kLenRoom);
    from = 0;
    part_[0] = static_cast<char>(255);
    for (int i = 0; i < 4; ++i) part_[1 + i] = static_cast<char>(n >> (24 - 8 * i));
  }
  bool sent = Send(part_.data() + from, part_.size() - from);
  part_.resize(kLenRoom);
  return sent;
}

bool CheckBeside::Send(const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd_, data, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

std::optional<ProcessResult> CheckBeside::Finish(const SplitResult& parts) {
  if (fd_ < 0) return std::nullopt;
  bool whole = !broken_ && Flush(true) && Send(parts.signatures.data(), parts.signatures.size());
  // gpg reads to the end before the socket goes.
  shutdown(fd_, SHUT_WR);
  run_.join();
  Stop();
  // Signatures or announcements that came after the text were not in what gpg read first.
  if (!whole || parts.onePassCount != announced_ || parts.notBinary) return std::nullopt;
  if (result_.exitCode != 0 || !EngineSignaturesHold(result_)) return std::nullopt;
  return result_;
}

void CheckBeside::Stop() {
  if (fd_ < 0) return;
  shutdown(fd_, SHUT_RDWR);
  if (run_.joinable()) run_.join();
  close(fd_);
  fd_ = -1;
}

// The two outputs of -b on their way.
struct Detaching {
  Terminal* tty = nullptr;
  std::string input, textName, sigName;
  std::unique_ptr<OutputFile> text, sig;
  SplitResult parts;  // of a message in packets
  std::string sigBytes, writeErr;
  CheckBeside beside;  // ended first: gpg is not left reading once the outputs go

  bool ToText(const char* data, size_t n) {
    if (!text->Write(data, n, writeErr)) return false;
    beside.Feed(data, n);
    return true;
  }
  std::function<void(const SplitResult&)> AtText() {
    return [this](const SplitResult& sofar) { beside.Start(sofar, tty); };
  }
};

// The line ending before a clear-signed text's signature block is not part of the signed text.
std::string TrimLastLineEnd(Detaching& d) {
  struct stat st;
  if (fstat(d.text->fd(), &st) != 0) return "";
  off_t size = st.st_size;
  char c;
  if (size > 0 && pread(d.text->fd(), &c, 1, size - 1) == 1 && c == '\n') --size;
  if (size > 0 && pread(d.text->fd(), &c, 1, size - 1) == 1 && c == '\r') --size;
  if (size != st.st_size && ftruncate(d.text->fd(), size) != 0)
    return "Can't write '" + d.textName + "': " + ErrnoText(errno) + ".";
  return "";
}

// A clear-signed text: gpg gives the text, the armored block at its end the signature.
std::string DetachClearSigned(Detaching& d, Progress& progress) {
  std::string err;
  auto bytes = ClearSignedSignature(d.input, err);
  if (!bytes) return err;
  if (bytes->empty()) return "File '" + d.input + "' has no signature to detach.";
  d.sigBytes = *bytes;
  auto watch = MessageWatch::OfFile(d.input, err);
  if (!watch) return err;
  EngineCall call;
  call.tty = d.tty;
  Track(call, progress);
  call.outFd = d.text->fd();
  call.stopFd = watch->stopFd();
  call.args = ToStdout({"--decrypt", "--", Named(d.input)});
  ProcessResult r = RunEngine(call);
  progress.Clear();
  std::string why = watch->Fault();
  if (why.empty()) why = Damage(r, true);
  return why.empty() ? TrimLastLineEnd(d) : why;
}

// gpg takes the encryption off; the signed message inside streams to the splitter on a pipe.
std::string SplitDecrypted(Detaching& d, Progress& progress) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return "Can't make a pipe: " + ErrnoText(errno) + ".";
  std::thread reader([&d, fd = p[0]]() {
    FdSource src(fd);
    d.parts = SplitSigned(
        src, [&d](const char* data, size_t n) { return d.ToText(data, n); }, d.AtText());
    // The rest is read away so that gpg can finish and say how it went.
    std::vector<char> scratch(1 << 16);
    while (read(fd, scratch.data(), scratch.size()) > 0) {
    }
    close(fd);
  });
  EngineCall call;
  call.tty = d.tty;
  Track(call, progress);
  call.outFd = p[1];
  call.closeOutFd = true;
  call.args = ToStdout({"--unwrap", "--decrypt", "--", Named(d.input)});
  ProcessResult r = RunEngine(call);
  close(p[1]);
  reader.join();
  progress.Clear();
  if (r.exitCode != 0 || !r.Has("DECRYPTION_OKAY") || r.Has("BADMDC")) return DamageOr(r, false);
  return "";
}

std::string SplitFile(Detaching& d, const std::string& head, Progress& progress) {
  int fd = open(d.input.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "Can't read '" + d.input + "': " + ErrnoText(errno) + ".";
  FdSource file(fd);
  bool armored =
      head.rfind("-----BEGIN PGP", 0) == 0 || head.find("\n-----BEGIN PGP") != std::string::npos;
  auto dearmored = armored ? Dearmored(file) : nullptr;
  d.parts = SplitSigned(
      dearmored ? *dearmored : static_cast<ByteSource&>(file),
      [&](const char* data, size_t n) {
        progress.Bytes(file.count());
        return d.ToText(data, n);
      },
      d.AtText());
  // The signatures after the text are read too: the stage ends on its whole count, which a
  // split faster than the line's updates would otherwise never show.
  if (d.parts.error.empty()) progress.Bytes(file.count());
  close(fd);
  progress.Clear();
  return "";
}

// A message in packets, taken apart by the splitter (after gpg took off any encryption).
std::string DetachPackets(Detaching& d, const std::string& head, bool encrypted,
                          Progress& progress) {
  std::string why = encrypted ? SplitDecrypted(d, progress) : SplitFile(d, head, progress);
  if (!why.empty()) return why;
  const SplitResult& parts = d.parts;
  if (!d.writeErr.empty()) return d.writeErr;
  if (parts.encrypted)
    return "File '" + d.input + "' holds a second encrypted layer; it can't be taken apart.";
  if (!parts.error.empty()) return MessageFault(parts);
  if (parts.onePassCount > parts.signatureCount) return kSignatureMissing;
  if (parts.signatures.empty() || !parts.literal)
    return "File '" + d.input + "' has no signature to detach.";
  if (parts.literalName == "_CONSOLE")
    return "This message is for your eyes only; its text can't be saved to a file.";
  d.sigBytes = parts.signatures;
  return "";
}

// The pair is checked before either name appears: only a text its signature holds is kept.
std::string CheckPair(Detaching& d, Progress& progress) {
  const uint64_t size = static_cast<uint64_t>(FileSize(d.text->path()));
  if (d.beside.started()) {
    // gpg has had the whole text already; what is left is its verdict.
    progress.Doing("Checking the signature of", d.textName, size);
    progress.Bytes(size);
  }
  std::optional<ProcessResult> v = d.beside.Finish(d.parts);
  if (!v) {
    EngineCall verify;
    verify.tty = d.tty;
    progress.Doing("Checking the signature of", d.textName, size);
    Track(verify, progress);
    verify.args = {"--verify", "--", d.sig->path(), d.text->path()};
    progress.Follow(d.text->path());
    v = RunEngine(verify);
  }
  progress.Clear();
  ReportEngineSignatures(*v);
  if (v->exitCode != 0 || !EngineSignaturesHold(*v)) return DamageOr(*v, false);
  return "";
}

// Both names appear together, each after its Overwrite question.
int KeepPair(Detaching& d) {
  // A new name for either output is a regular file's, and not the other output's.
  auto besides = [](const std::string& other) {
    return [o = &other](std::string& name) -> std::optional<std::string> {
      if (IsSpecialFile(name))
        return "Output '" + name + "' is not a regular file; choose another name.";
      if (name == *o || SameFile(name, *o))
        return "'" + name + "' is the other output's name; choose another name.";
      return std::nullopt;
    };
  };
  if (!ConfirmOutput(*d.tty, d.textName, besides(d.sigName)))
    return Fail("Output file '" + d.textName + "' was not overwritten.");
  if (!ConfirmOutput(*d.tty, d.sigName, besides(d.textName)))
    return Fail("Output file '" + d.sigName + "' was not overwritten.");
  std::string err;
  if (!d.text->MoveTo(d.textName, err) || !d.sig->MoveTo(d.sigName, err)) return Fail(err);
  {
    SignalsHeld together;
    if (!d.text->Commit(err) || !d.sig->Commit(err)) return Fail(err);
  }
  Say("Plaintext filename: " + d.textName);
  Say("Signature certificate: " + d.sigName);
  return 0;
}

}  // namespace

int Split(const Request& req, Terminal& tty) {
  auto input = FindInput(req.file);
  if (!input) return MissingInput(req.file);
  auto head = ReadHead(*input, 65536);
  if (!head) return Fail("Can't read '" + *input + "'.");
  const auto begins = ReadMessageStart(*input);
  if (begins && !begins->message)
    return Fail(NoMessage("This file holds no encrypted or signed message.", req.file, *input));

  Detaching d;
  d.tty = &tty;
  d.input = *input;
  d.textName = DecryptedName(*input);
  d.sigName = WithExtension(d.textName, ".sig");
  for (const auto& name : {d.textName, d.sigName})
    if (IsSpecialFile(name))
      return Fail("Output '" + name + "' is not a regular file; nothing was done.");
  std::string err;
  d.text = OutputFile::Create(d.textName, err, OutputFile::Access::OwnerOnly);
  if (!d.text) return Fail(err);
  d.sig = OutputFile::Create(d.sigName, err);
  if (!d.sig) return Fail(err);

  const bool encrypted = begins && begins->encrypted;
  Progress progress(static_cast<uint64_t>(FileSize(*input)),
                    encrypted ? "Decrypting" : "Detaching the signature of", *input);
  std::string why = head->find("-----BEGIN PGP SIGNED MESSAGE-----") != std::string::npos
                        ? DetachClearSigned(d, progress)
                        : DetachPackets(d, *head, encrypted, progress);
  if (why.empty()) why = d.writeErr;
  if (why.empty() && !d.sig->Write(d.sigBytes, err)) why = err;
  if (why.empty()) why = CheckPair(d, progress);
  return why.empty() ? KeepPair(d) : Fail(why);
}

}  // namespace pgp
