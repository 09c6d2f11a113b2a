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
  std::string outName = req.output.value_or(TextName(input));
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
  // A signature of a version gpg does not read is passed over, as gpg itself passes over one
  // beside a one-pass packet: the signatures it does read decide.
  std::vector<std::string> sigs;
  for (std::string& sig : SplitPackets(parts.signatures)) {
    auto p = PacketAt(sig, 0);
    const int version = p && !p->body.empty() ? static_cast<unsigned char>(p->body[0]) : 0;
    if (version >= 2 && version <= 4) sigs.push_back(std::move(sig));
  }
  if (!VerifyEach(sigs.empty() ? SplitPackets(parts.signatures) : sigs, text->path(), work.path,
                  tty))
    return Fail(
        "The signature does not hold; the message can't be trusted. No plaintext was written.");
  return Deliver(req, *text, outName, parts.literalName, tty);
}

}  // namespace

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
  const Verdict& v = r.verdict;
  const char format = v.plaintextFormat;
  // Text and UTF-8 text, whose line ends the engine writes in the local form.
  if (!written || !v.plaintextLength || (format != 't' && format != 'u')) return written;
  const uint64_t asDeclared = *v.plaintextLength;
  if (v.beganDecryption || v.sessionKeyUsed)
    return v.DecryptionHeld() ? std::optional<uint64_t>(asDeclared) : written;
  auto expected = TextLiteralBytesWithoutCr(input);
  return expected && *expected == *written ? asDeclared : *written;
}

std::optional<int> OpenOldForm(const Request& req, const std::string& input,
                               const MessageShape& shape, const Route& route, Terminal& tty) {
  if (req.op != Op::Decrypt && req.op != Op::ShowOnly) return std::nullopt;
  // Encrypted messages, with or without an integrity check, all take the one decrypting pipeline.
  // What the first look found at fault is said before any signature is checked.
  if (route.pipeline == Pipeline::SignatureFirst)
    return shape.fault.empty() ? OpenSignatureFirst(req, input, tty) : Fail(shape.fault);
  return std::nullopt;
}

}  // namespace pgp
