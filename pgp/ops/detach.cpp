// Splitting a signed message into its text and a detached signature.
#include "pgp/ops/detach.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "pgp/format/names.h"
#include "pgp/format/splitter.h"
#include "pgp/ops/common.h"
#include "pgp/ops/message_parts.h"
#include "pgp/ops/signatures.h"
#include "pgp/ops/verify_feed.h"
#include "pgp/ops/watch.h"
#include "pgp/system/engine.h"
#include "pgp/system/files.h"
#include "pgp/system/progress.h"
#include "pgp/system/read_buffer.h"
#include "pgp/system/signals_held.h"
#include "pgp/system/terminal.h"

namespace pgp {

namespace {

// The signatures checked beside the split, so that the text is read once: gpg reads the message
// rebuilt from what the splitter passes on as it writes the text file (the one-pass packets as
// they were, the text as one literal packet, the signatures). Only signatures over binary data,
// all announced before the text, are checked so: they hash the text inside a message as they do
// beside it. Anything else, and anything short of a check that holds, leaves the pair to be
// checked as it lies on the disk, as before.
class CheckBeside {
 public:
  // At the text: starts gpg when the message allows it (once; a later literal packet goes on).
  void Start(const SplitResult& sofar, Terminal* tty);
  // The text on its way to the file. A check that failed on the way is only not used.
  void Feed(const char* data, size_t n) {
    if (!broken_) feed_.Feed(data, n);
  }
  bool started() const { return feed_.started(); }
  // The signatures end the message; gpg's run when its check holds for the pair.
  std::optional<ProcessResult> Finish(const SplitResult& parts);

 private:
  VerifyFeed feed_;
  int announced_ = 0;  // one-pass packets before the text
  bool broken_ = false;
};

void CheckBeside::Start(const SplitResult& sofar, Terminal* tty) {
  if (feed_.started() || broken_) return;
  broken_ = sofar.onePassCount == 0 || sofar.signatureCount > 0 || sofar.notBinary ||
            !feed_.Start(sofar.onePasses, tty);
  announced_ = sofar.onePassCount;
}

std::optional<ProcessResult> CheckBeside::Finish(const SplitResult& parts) {
  if (!feed_.started()) return std::nullopt;
  VerifyFeed::Outcome o = feed_.Finish(parts.signatures);
  // Signatures or announcements that came after the text were not in what gpg read first.
  if (!o.whole || parts.onePassCount != announced_ || parts.notBinary) return std::nullopt;
  if (o.run.exitCode != 0 || !EngineSignaturesHold(o.run)) return std::nullopt;
  return o.run;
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
std::string DetachClearSigned(Detaching& d, const MessageShape& shape, Progress& progress) {
  std::string err;
  if (!shape.fault.empty()) return shape.fault;
  if (shape.signatures.empty()) return "File '" + d.input + "' has no signature to detach.";
  d.sigBytes = shape.signatures;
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
std::string SplitDecrypted(Detaching& d, const MessageShape& shape, Progress& progress) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return "Can't make a pipe: " + ErrnoText(errno) + ".";
  std::thread reader([&d, fd = p[0]]() {
    FdSource src(fd);
    d.parts = SplitSigned(
        src, [&d](const char* data, size_t n) { return d.ToText(data, n); }, d.AtText());
    // The rest is read away so that gpg can finish and say how it went.
    ReadBuffer scratch(1 << 16);
    while (read(fd, scratch.data(), scratch.size()) > 0) {
    }
    close(fd);
  });
  EngineCall call;
  call.tty = d.tty;
  Track(call, progress);
  call.outFd = p[1];
  call.closeOutFd = true;
  EngineInput file(d.input, shape);
  call.args = ToStdout({"--unwrap", "--decrypt", "--", file.Name(call)});
  ProcessResult r = RunEngine(call);
  close(p[1]);
  reader.join();
  progress.Clear();
  if (!DecryptedCleanly(r.verdict)) {
    std::string cut = CutShort(d.input);
    return cut.empty() ? DamageOr(r, false) : cut;
  }
  return "";
}

std::string SplitFile(Detaching& d, const MessageShape& shape, Progress& progress) {
  int fd = open(d.input.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "Can't read '" + d.input + "': " + ErrnoText(errno) + ".";
  FdSource file(fd);
  auto dearmored = shape.wrapping == Wrapping::Binary ? nullptr : Dearmored(file);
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
std::string DetachPackets(Detaching& d, const MessageShape& shape, Progress& progress) {
  std::string why =
      shape.encrypted ? SplitDecrypted(d, shape, progress) : SplitFile(d, shape, progress);
  if (!why.empty()) return why;
  const SplitResult& parts = d.parts;
  if (!d.writeErr.empty()) return d.writeErr;
  if (parts.encrypted)
    return "File '" + d.input + "' holds a second encrypted layer; it can't be taken apart.";
  if (!parts.error.empty()) return MessageFault(parts);
  // Of an unencrypted message the probe has said so already.
  if (OnlyNewerSignatures(parts)) return NewerOpenPgp(parts.newerVersion);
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
    // A signature of a version gpg does not read is kept, but not shown to it.
    MessageShape sigs;
    sigs.wrapping = Wrapping::Binary;
    sigs.unreadableSignatures = d.parts.unreadableSignatures;
    EngineInput sigFile(d.sig->path(), sigs);
    verify.args = {"--verify", "--", sigFile.Name(verify), d.text->path()};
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
    return [o = &other](std::string& name) -> std::optional<Refusal> {
      if (IsSpecialFile(name))
        return Refusal{"Output '" + name + "' is not a regular file; choose another name."};
      if (name == *o || SameFile(name, *o))
        return Refusal{"'" + name + "' is the other output's name; choose another name."};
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

int Split(const Request& req, const MessageInput& message, Terminal& tty) {
  const std::string* input = &message.path;
  const MessageShape& shape = message.shape;
  if (!shape.message)
    return Fail(NoMessage("This file holds no encrypted or signed message.", req.file, *input));
  // gpg takes such data off only when told to decrypt it anyway, which is decryption's question
  // to ask (as for the PGP 2 shape of it): refused before any run.
  if (shape.encrypted && shape.noIntegrity)
    return Fail(
        "The signature of an encrypted message without an integrity check can't be detached; "
        "decrypt it first.");

  Detaching d;
  d.tty = &tty;
  d.input = *input;
  d.textName = req.output.value_or(TextName(*input));
  d.sigName = WithExtension(d.textName, ".sig");
  for (const auto& name : {d.textName, d.sigName})
    if (IsSpecialFile(name))
      return Fail("Output '" + name + "' is not a regular file; nothing was done.");
  std::string err;
  d.text = OutputFile::Create(d.textName, err, OutputFile::Access::OwnerOnly);
  if (!d.text) return Fail(err);
  d.sig = OutputFile::Create(d.sigName, err);
  if (!d.sig) return Fail(err);

  const bool encrypted = shape.encrypted;
  Progress progress(static_cast<uint64_t>(FileSize(*input)),
                    encrypted ? "Decrypting" : "Detaching the signature of", *input);
  std::string why = shape.wrapping == Wrapping::ClearSigned ? DetachClearSigned(d, shape, progress)
                                                            : DetachPackets(d, shape, progress);
  if (why.empty()) why = d.writeErr;
  if (why.empty() && !d.sig->Write(d.sigBytes, err)) why = err;
  if (why.empty()) why = CheckPair(d, progress);
  return why.empty() ? KeepPair(d) : Fail(why);
}

}  // namespace pgp
