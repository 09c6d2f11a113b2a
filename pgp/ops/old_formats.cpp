#include "pgp/ops/old_formats.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "pgp/format/names.h"
#include "pgp/format/packets.h"
#include "pgp/format/splitter.h"
#include "pgp/ops/common.h"
#include "pgp/ops/pgp2/legacy_gpg1.h"
#include "pgp/ops/pgp2/old_keyrings.h"
#include "pgp/ops/signatures.h"
#include "pgp/system/files.h"
#include "pgp/system/pager.h"
#include "pgp/system/progress.h"
#include "pgp/system/terminal.h"

namespace pgp {
namespace {

// A message file opened for the splitter, through its armor when it has one.
struct MessageReader {
  int fd = -1;
  std::unique_ptr<MessageFile> file;
  explicit MessageReader(const std::string& path) {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) file = std::make_unique<MessageFile>(fd);
  }
  ~MessageReader() {
    file.reset();
    if (fd >= 0) close(fd);
  }
  ByteSource* source() { return file.get(); }
};

std::string Capitalised(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

using namespace legacy;

// Checks each signature on its own against the text, with the engine that holds its signer's key;
// true when every one of them holds.
bool VerifyEach(const std::vector<std::string>& sigs, const std::string& textPath,
                const std::string& workDir, Terminal& tty) {
  EngineHome home(false);
  bool all = !sigs.empty();
  for (size_t i = 0; i < sigs.size(); ++i) {
    std::string sigPath = workDir + "/sig" + std::to_string(i);
    std::string err;
    auto out = OutputFile::Create(sigPath, err);
    if (!out || !out->Write(sigs[i], err) || !out->Commit(err)) {
      Say(err);
      return false;
    }
    std::string signer = SignatureSigner(sigs[i]);
    if (auto old = home.Ok() ? VerifyOldSignature(signer, sigPath, textPath, home) : std::nullopt) {
      all = *old && all;
    } else {
      EngineCall call;
      call.tty = &tty;
      call.args = {"--verify", "--", sigPath, textPath};
      ProcessResult r = RunEngine(call);
      bool good = ReportEngineSignatures(r) && EngineSignaturesHold(r) && r.exitCode == 0;
      if (!good && !EngineSawSignature(r))
        Say("The signature could not be checked: " + FailureReason(r));
      all = good && all;
    }
  }
  return all;
}

// Shows or saves the text now that it has proved sound.
int Deliver(const Request& req, OutputFile& text, std::string outName,
            const std::string& literalName, Terminal& tty) {
  bool eyesOnly = literalName == "_CONSOLE";
  if (req.op == Op::ShowOnly || eyesOnly) {
    if (eyesOnly)
      Say("This message is for your eyes only: it is shown on the screen and not saved.");
    auto data = ReadWholeFile(text.path());
    if (!data) return Fail("Can't read the decrypted text back.");
    PageText(tty, *data);
    return 0;
  }
  if (!IsSpecialFile(outName) && !ConfirmOutput(tty, outName))
    return Fail("Output file '" + outName + "' was not overwritten.");
  std::string err;
  if (!text.MoveTo(outName, err) || !text.Commit(err)) return Fail(err);
  Say("Plaintext filename: " + outName);
  return 0;
}

// Where the text goes before it has proved sound: beside its final name, or, for the screen, in
// a folder of our own. Nothing of it is left unless it is committed. outName takes the new name
// the user may give for a device that is not to be written.
std::unique_ptr<OutputFile> TextFile(const Request& req, std::string& outName, const WorkDir& work,
                                     std::string& err, Terminal& tty) {
  if (req.op == Op::ShowOnly) {
    if (work.path.empty()) {
      err = "Can't make a working folder: " + ErrnoText(errno) + ".";
      return nullptr;
    }
    return OutputFile::Create(work.path + "/text", err, OutputFile::Access::OwnerOnly);
  }
  if (IsSpecialFile(outName) && !ConfirmOutput(tty, outName)) {
    err = "Output file '" + outName + "' was not overwritten.";
    return nullptr;
  }
  return OutputFile::Create(outName, err, OutputFile::Access::OwnerOnly);
}

// A signature ahead of its text: our reader takes the two apart, and each signature is checked
// as a detached one. The engines read such messages poorly once a compressed packet lies between
// the signature and the text (gpg even calls a good one bad).
int OpenSignatureFirst(const Request& req, const std::string& input, Terminal& tty) {
  std::string outName = req.output.value_or(DecryptedName(input));
  WorkDir work;
  if (work.path.empty()) return Fail("Can't make a working folder: " + ErrnoText(errno) + ".");
  std::string err;
  auto text = TextFile(req, outName, work, err, tty);
  if (!text) return Fail(err);
  MessageReader reader(input);
  if (!reader.source()) return Fail("Can't read '" + input + "': " + ErrnoText(errno) + ".");
  std::string writeErr;
  SplitResult parts = SplitSigned(
      *reader.source(), [&](const char* data, size_t n) { return text->Write(data, n, writeErr); });
  if (!writeErr.empty()) return Fail(writeErr);
  if (!parts.error.empty()) return Fail(Capitalised(parts.error) + ".");
  if (!parts.literal) return Fail("File '" + input + "' holds no text.");
  if (!VerifyEach(SplitPackets(parts.signatures), text->path(), work.path, tty))
    return Fail(
        "The signature does not hold; the message can't be trusted. No plaintext was written.");
  return Deliver(req, *text, outName, parts.literalName, tty);
}

// Whether our own check of the signatures must stand in for the engine's: they come ahead of the
// text, which the engine misreads, or one was made by a key only the PGP 2 keyrings hold.
bool OursToCheck(const SplitResult& parts, const std::vector<std::string>& sigs) {
  if (sigs.empty()) return false;
  if (!parts.onePass) return true;
  std::vector<std::string> signers;
  for (const auto& sig : sigs) signers.push_back(SignatureSigner(sig));
  return SignedByOldKey(signers);
}

std::string Named(const std::string& path) { return path.rfind("-", 0) == 0 ? "./" + path : path; }

// Decrypts the message once more with the signature checks left to us: the engine hands over
// the signed message it finds inside, which our reader takes apart on the way, the text into
// a file nobody sees and each signature checked as a detached one. unchecked: the message
// carries no integrity check, and a good signature is then its only one. nullopt when the
// signatures inside are the engine's to judge (or the inside can't be read): the first run's
// verdict stands.
std::optional<int> OpenApart(const Request& req, const std::string& input, KeptPassphrase& kept,
                             bool shown, bool unchecked, Terminal& tty) {
  std::string outName = req.output.value_or(DecryptedName(input));
  // A device or FIFO has the text already, from the first run: nothing is written twice.
  if (req.op != Op::ShowOnly && IsSpecialFile(outName)) return std::nullopt;
  WorkDir work;
  if (work.path.empty()) return Fail("Can't make a working folder: " + ErrnoText(errno) + ".");
  std::string err;
  auto text = TextFile(req, outName, work, err, tty);
  if (!text) return Fail(err);
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return Fail("Can't make a pipe: " + ErrnoText(errno) + ".");
  SplitResult parts;
  std::string writeErr;
  std::thread reader([&]() {
    FdSource src(p[0]);
    parts = SplitSigned(src,
                        [&](const char* data, size_t n) { return text->Write(data, n, writeErr); });
    // The rest is read away so that the engine can finish and say how it went.
    std::vector<char> scratch(1 << 16);
    while (read(p[0], scratch.data(), scratch.size()) > 0) {
    }
    close(p[0]);
  });
  Progress progress(static_cast<uint64_t>(FileSize(input)), "Decrypting", input);
  EngineCall call;
  call.tty = &tty;
  call.outFd = p[1];
  call.closeOutFd = true;
  call.progress = progress.enabled();
  call.onStatus = [&progress](const std::string& line) { progress.Status(line); };
  call.beforeQuestion = [&progress]() { progress.Pause(); };
  call.args = {"--output", "-"};
  if (unchecked) call.args.push_back("--ignore-mdc-error");
  call.args.insert(call.args.end(), {"--unwrap", "--decrypt", "--", Named(input)});
  kept.Replay(call);
  ProcessResult r = RunEngine(call);
  close(p[1]);
  reader.join();
  progress.Clear();
  if (!writeErr.empty()) return Fail(writeErr);
  // The integrity check stays the engine's: a changed message is refused here as anywhere.
  if (r.Has("BADMDC") || (!unchecked && r.Has("DECRYPTION_INFO") && !r.Has("GOODMDC")))
    return Fail("The message is damaged or was changed: its integrity check failed.");
  if (r.exitCode != 0 || !r.Has("DECRYPTION_OKAY") || r.Has("DECRYPTION_FAILED"))
    return std::nullopt;
  std::vector<std::string> sigs = SplitPackets(parts.signatures);
  if (!parts.error.empty() || parts.encrypted || !parts.literal || !OursToCheck(parts, sigs))
    return std::nullopt;
  if (!VerifyEach(sigs, text->path(), work.path, tty))
    return Fail(
        "The signature does not hold; the message can't be trusted. No plaintext was written.");
  if (shown) return 0;
  return Deliver(req, *text, outName, parts.literalName, tty);
}

// Encrypted data of the old kind without an integrity check, for the usual engine: decrypted
// to a file nobody sees, then kept only when a good signature vouches for it or the user agrees.
int OpenUnchecked(const Request& req, const std::string& input, Terminal& tty) {
  std::string outName = req.output.value_or(DecryptedName(input));
  WorkDir work;
  std::string err;
  auto text = TextFile(req, outName, work, err, tty);
  if (!text) return Fail(err);
  EngineCall call;
  call.tty = &tty;
  call.outFd = text->fd();
  call.args = {"--ignore-mdc-error", "--output", "-", "--decrypt", "--", Named(input)};
  KeptPassphrase kept;
  kept.Keep(call);
  ProcessResult r = RunEngine(call);
  // A signature the engine refused may be one it misread (ahead of the text) or one whose PGP 2
  // signer it can't know: our own reader and checks have the last word on those.
  if ((r.Has("BADSIG") || r.Has("ERRSIG")) && !r.Has("DECRYPTION_FAILED") && r.exitCode != 127) {
    if (auto status = OpenApart(req, input, kept, false, true, tty)) return *status;
  }
  bool signedGood = EngineSawSignature(r) && ReportEngineSignatures(r) && EngineSignaturesHold(r);
  bool decrypted = r.exitCode == 0 && r.Has("DECRYPTION_OKAY") && r.Has("PLAINTEXT") &&
                   !r.Has("DECRYPTION_FAILED");
  if (!decrypted) {
    std::string why = FailureReason(r);
    if (r.Has("DECRYPTION_OKAY") || r.Has("BADSIG")) why = "The message is damaged or was changed.";
    return Fail(why + " No plaintext was written.");
  }
  if (EngineSawSignature(r) && !signedGood)
    return Fail(
        "The signature does not hold; the message can't be trusted. No plaintext was written.");
  if (!signedGood && !DecryptWithoutCheck(tty)) return Fail(kNoIntegrityCheck);
  return Deliver(req, *text, outName, StatusField(r.Find("PLAINTEXT"), 3), tty);
}

}  // namespace

KeptPassphrase::~KeptPassphrase() { Wipe(); }

void KeptPassphrase::Wipe() {
  if (phrase_) std::fill(phrase_->begin(), phrase_->end(), '\0');
  phrase_.reset();
}

namespace {
// Follows the user id the engine names before it asks for a secret key's pass phrase, as the
// engine's own questions do.
std::function<void(const std::string&)> Hinting(std::string& hint,
                                                std::function<void(const std::string&)> seen) {
  return [&hint, seen](const std::string& line) {
    if (line.rfind("USERID_HINT ", 0) == 0) hint = StatusRest(line, 2);
    if (line.rfind("NEED_PASSPHRASE_SYM", 0) == 0) hint.clear();
    if (seen) seen(line);
  };
}
}  // namespace

void KeptPassphrase::Keep(EngineCall& call) {
  call.onStatus = Hinting(hint_, call.onStatus);
  auto asked = call.answer;
  call.answer = [this, asked, tty = call.tty](const std::string& kind, const std::string& keyword) {
    std::string a = asked ? asked(kind, keyword) : DefaultAnswer(tty, kind, keyword, hint_);
    if (kind == "GET_HIDDEN" && keyword == "passphrase.enter") {
      Wipe();
      phrase_ = a;
    }
    return a;
  };
}

void KeptPassphrase::Replay(EngineCall& call) {
  call.onStatus = Hinting(hint_, call.onStatus);
  call.answer = [this, tty = call.tty](const std::string& kind, const std::string& keyword) {
    if (kind == "GET_HIDDEN" && keyword == "passphrase.enter" && phrase_) {
      std::string a = *phrase_;
      Wipe();
      return a;
    }
    return DefaultAnswer(tty, kind, keyword, hint_);
  };
}

std::optional<int> ReopenSignedInside(const Request& req, const std::string& input,
                                      const ProcessResult& first, KeptPassphrase& kept, bool shown,
                                      Terminal& tty) {
  if (req.op != Op::Decrypt && req.op != Op::ShowOnly) return std::nullopt;
  bool tookOff = first.Has("BEGIN_DECRYPTION") || first.Has("DECRYPTION_INFO");
  bool sigRefused = first.Has("BADSIG") || first.Has("ERRSIG");
  if (!tookOff || !sigRefused || first.exitCode == 127 || first.Has("BADMDC") ||
      first.Has("DECRYPTION_FAILED"))
    return std::nullopt;
  return OpenApart(req, input, kept, shown, false, tty);
}

const char kNoIntegrityCheck[] =
    "This message carries no integrity check (an old format), so a change to it cannot be "
    "detected.";

bool DecryptWithoutCheck(Terminal& tty) {
  if (!tty.Available()) return false;
  Say(kNoIntegrityCheck);
  std::fflush(stdout);
  return tty.AskYesNo("Decrypt it anyway (y/N)? ");
}

std::string SignatureSigner(const std::string& packet) {
  auto p = PacketAt(packet, 0);
  return p && p->tag == 2 ? SignatureIssuer(p->body) : "";
}

std::vector<std::string> SplitPackets(const std::string& packets) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < packets.size()) {
    auto p = PacketAt(packets, pos);
    if (!p || p->end <= pos) break;
    out.push_back(packets.substr(pos, p->end - pos));
    pos = p->end;
  }
  return out;
}

std::optional<uint64_t> TextLiteralBytesWithoutCr(const std::string& path) {
  MessageReader reader(path);
  if (!reader.source()) return std::nullopt;
  uint64_t n = 0;
  SplitResult r = SplitSigned(*reader.source(), [&n](const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i)
      if (data[i] != '\r') ++n;
    return true;
  });
  if (!r.error.empty() || r.encrypted || !r.literal) return std::nullopt;
  return n;
}

std::optional<uint64_t> ComparableLength(const ProcessResult& r, const std::string& input,
                                         std::optional<uint64_t> written) {
  std::string format = StatusField(r.Find("PLAINTEXT"), 1);
  std::string declared = StatusField(r.Find("PLAINTEXT_LENGTH"), 1);
  // 74 and 75 are text and UTF-8 text, whose line ends the engine writes in the local form.
  if (!written || declared.empty() || (format != "74" && format != "75")) return written;
  const uint64_t asDeclared = std::strtoull(declared.c_str(), nullptr, 10);
  if (r.Has("BEGIN_DECRYPTION") || r.Has("DECRYPTION_INFO"))
    return r.Has("GOODMDC") && r.Has("DECRYPTION_OKAY") ? std::optional<uint64_t>(asDeclared)
                                                        : written;
  auto expected = TextLiteralBytesWithoutCr(input);
  return expected && *expected == *written ? asDeclared : *written;
}

std::optional<int> OpenOldForm(const Request& req, const std::string& input,
                               const MessageShape& shape, Terminal& tty) {
  if (req.op != Op::Decrypt && req.op != Op::ShowOnly) return std::nullopt;
  if (!shape.encrypted && shape.signatureFirst) return OpenSignatureFirst(req, input, tty);
  if (shape.encrypted && shape.noIntegrity && !shape.singleKeyPgp2)
    return OpenUnchecked(req, input, tty);
  return std::nullopt;
}

}  // namespace pgp
