// Decrypting messages and checking signatures.
#include "pgp/ops/decrypt.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "pgp/format/names.h"
#include "pgp/format/packets.h"
#include "pgp/format/splitter.h"
#include "pgp/ops/common.h"
#include "pgp/ops/message_parts.h"
#include "pgp/ops/old_formats.h"
#include "pgp/ops/pgp2/legacy_gpg1.h"
#include "pgp/ops/pgp2/old_keyrings.h"
#include "pgp/ops/signature_check.h"
#include "pgp/ops/signatures.h"
#include "pgp/ops/verify_feed.h"
#include "pgp/ops/watch.h"
#include "pgp/system/engine.h"
#include "pgp/system/files.h"
#include "pgp/system/pager.h"
#include "pgp/system/read_buffer.h"
#include "pgp/system/terminal.h"

namespace pgp {
namespace {

// Shows the text that an engine run left in a file without a name.
void PageBack(int fd, Terminal& tty) {
  StreamPager pager(tty);
  if (lseek(fd, 0, SEEK_SET) != 0) return;
  ReadBuffer buf(1 << 16);
  ssize_t r;
  while ((r = read(fd, buf.data(), buf.size())) > 0) pager.Add(buf.data(), static_cast<size_t>(r));
  pager.Finish();
}

// The text file a detached signature belongs to; empty when the name gives none.
std::string SignedTextName(const std::string& sig) {
  return HasToolExtension(sig) ? sig.substr(0, sig.size() - 4) : "";
}

// shape: the signature file's, read to its end (gpg reads every packet of it).
int VerifyDetached(const std::string& sig, const MessageShape& shape, std::string text,
                   Terminal& tty) {
  if (!shape.fault.empty()) return Fail(shape.fault);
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
  EngineInput sigFile(sig, shape);
  const std::string sigName = sigFile.Name(call);
  auto checked = CheckWithoutEngine(sigName, Named(text), call);
  if (!checked) {
    call.args = {"--verify", "--", sigName, Named(text)};
    progress.Follow(Named(text));
    checked = RunEngine(call);
  }
  const ProcessResult& r = *checked;
  progress.Clear();
  Say("File '" + sig + "' is a signature certificate for '" + text + "'.");
  ReportEngineSignatures(r);
  if (r.exitCode != 0 || !EngineSignaturesHold(r)) return Fail(DamageOr(r, false));
  return 0;
}

// A clear-signed text: one run of gpg reads it, with the watch reading the file beside it.
struct Opening {
  ProcessResult run;    // gpg reading the message
  SplitResult packets;  // what the watch read
  std::string fault;    // why the watch found the message at fault; empty when it did not
};

// reading gets the output and what watches it; progress, when given, follows the run. nullopt
// (err set) when the run can't be set up.
std::optional<Opening> OpenUnencrypted(const std::string& input, const MessageShape& shape,
                                       EngineCall& reading, Progress* progress, std::string& err) {
  Opening o;
  EngineInput file(input, shape);
  auto watch = MessageWatch::OfFile(input, err);
  if (!watch) return std::nullopt;
  if (progress) Track(reading, *progress);
  reading.stopFd = watch->stopFd();
  reading.args = ToStdout({"--decrypt", "--", file.Name(reading)});
  o.run = RunEngine(reading);
  o.fault = watch->Fault();
  o.packets = watch->Finish();
  return o;
}

// Reports the signatures of an opened message and says why it did not prove whole and
// genuine; empty when it did. written: the plaintext bytes gpg gave.
std::string Verdict(const Opening& o, std::optional<uint64_t> written) {
  if (!o.fault.empty()) return o.fault;
  ReportEngineSignatures(o.run);
  // Every one-pass signature promises a signature after the text.
  if (o.packets.onePassCount > o.packets.signatureCount) return kSignatureMissing;
  return Damage(o.run, true, o.packets.onePass || !o.packets.signatures.empty(), written);
}

// -m: the text is paged as it comes; a fault found at its end is said after it.
int ShowDecrypted(const std::string& input, const MessageShape& shape, EngineCall& call,
                  Terminal& tty) {
  StreamPager pager(tty);
  uint64_t shown = 0;
  call.onOutput = [&pager, &shown](const char* data, size_t n) {
    pager.Add(data, n);
    shown += n;
  };
  call.onStatus = [](const std::string& line) {
    const StatusLine status = ParseStatus(line);
    if (status.code == StatusCode::Plaintext && status.ArgsFrom(2) == "_CONSOLE")
      Say("This message is for your eyes only: it is shown on the screen and not saved.");
  };
  std::string err;
  auto opened = OpenUnencrypted(input, shape, call, nullptr, err);
  pager.Finish();
  if (!opened) return Fail(err);
  std::string why = Verdict(*opened, ComparableLength(opened->run, input, shown));
  return why.empty() ? 0 : Fail(why);
}

// The text goes to a file without a name first, and under its name once it has proved whole.
int DecryptToFile(const Request& req, const std::string& input, const MessageShape& shape,
                  EngineCall& call, Terminal& tty) {
  std::string err;
  std::string outName = req.output.value_or(TextName(input));
  // A device or FIFO is written in place, so its question comes before any of it is written.
  bool special = IsSpecialFile(outName);
  if (special && !ConfirmOutput(tty, outName))
    return Fail("Output file '" + outName + "' was not overwritten.");
  auto out = OutputFile::Create(outName, err, OutputFile::Access::OwnerOnly);
  if (!out) return Fail(err);
  Progress progress(static_cast<uint64_t>(FileSize(input)), "Checking the signature of", input);
  call.outFd = out->fd();
  auto opened = OpenUnencrypted(input, shape, call, &progress, err);
  progress.Clear();
  if (!opened) return Fail(err);
  std::optional<uint64_t> written;
  struct stat st;
  if (!out->inPlace() && fstat(out->fd(), &st) == 0) written = static_cast<uint64_t>(st.st_size);
  std::string why = Verdict(*opened, ComparableLength(opened->run, input, written));
  if (!why.empty()) return Fail(why);

  if (opened->run.verdict.plaintextName == "_CONSOLE" && !out->inPlace()) {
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

// ---- Encrypted messages: gpg takes the encryption off once (--unwrap), our reader takes the
// packets inside apart once, within its bounds, and writes the text once; only a signed message
// runs a second gpg, which checks the signatures over the text our reader hands it.

const char kEyesOnly[] =
    "This message is for your eyes only: it is shown on the screen and not saved.";
const char kUncheckable[] =
    "The signature could not be checked; the message can't be trusted. No plaintext was written.";
const char kSignatureFails[] =
    "The signature does not hold; the message can't be trusted. No plaintext was written.";

// What gpg --unwrap gives, counted as it is read: while nothing came, a wrong pass phrase may
// still be asked again.
class Unwrapped : public ByteSource {
 public:
  explicit Unwrapped(int fd) : fd_(fd) {}
  ssize_t Read(char* buf, size_t n) override {
    for (;;) {
      ssize_t r = read(fd_, buf, n);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return Fail(ErrnoText(errno));
      count_ += static_cast<uint64_t>(r);
      return r;
    }
  }
  uint64_t count() const { return count_.load(); }
  // What is left is read away, so that gpg can finish and say how it went.
  void Drain() {
    ReadBuffer scratch(1 << 16);
    while (Read(scratch.data(), scratch.size()) > 0) {
    }
  }

 private:
  int fd_;
  std::atomic<uint64_t> count_{0};
};

// The key ids the one-pass packets name.
std::vector<std::string> OnePassSigners(const std::string& onePasses) {
  std::vector<std::string> ids;
  for (const std::string& packet : SplitPackets(onePasses)) {
    auto p = PacketAt(packet, 0);
    if (p && p->body.size() >= 12) ids.push_back(HexBytes(p->body.substr(4, 8)));
  }
  return ids;
}

// One message on its way through our reader to its text: from gpg --unwrap when it was
// encrypted, else from its file.
struct Unwrapping {
  Unwrapping(Terminal& t, ByteSource& from) : tty(t), source(from) {}
  Terminal& tty;
  ByteSource& source;
  // Where the text goes: a file (nameless until the message proves whole), or the screen.
  OutputFile* file = nullptr;
  StreamPager* pager = nullptr;

  ProcessResult outer;  // gpg taking the encryption off, when there was any
  SplitResult parts;    // what our reader found
  int literals = 0;     // literal packets reached
  int announced = 0;    // one-pass packets before the text
  int ahead = 0;        // signature packets before the text
  // The signatures are checked apart, each against the text by the engine that holds its
  // signer's key: they come ahead of the text (which gpg misreads), or a signer is a key only
  // the PGP 2 keyrings hold.
  bool ours = false;
  // Text mode: gpg writes the text without its carriage returns.
  bool dropCr = false;
  // Every signature or announcement before the text is of a version only a newer OpenPGP
  // reads (this one): nothing can vouch for the text, so none of it is written or shown.
  int newer = 0;
  std::unique_ptr<legacy::WorkDir> work;
  std::unique_ptr<OutputFile> copy;  // the text as it was, when `file` can't be read back
  VerifyFeed beside;
  VerifyFeed::Outcome verified;
  std::string writeErr;
  std::vector<char> scratch;

  std::function<void(const SplitResult&)> AtText() {
    return [this](const SplitResult& sofar) {
      if (++literals > 1) return;
      if (OnlyNewerSignatures(sofar)) {
        newer = sofar.newerVersion;
        return;
      }
      announced = sofar.onePassCount;
      ahead = sofar.signatureCount;
      ours = ahead > 0 || SignedByOldKey(OnePassSigners(sofar.onePasses));
      const bool checkedInFile = ours && file && !file->inPlace();
      dropCr = !checkedInFile && (sofar.literalMode == 't' || sofar.literalMode == 'u');
      if (pager && sofar.literalName == "_CONSOLE") Say(kEyesOnly);
      if (ours) {
        work = std::make_unique<legacy::WorkDir>();
        if (work->path.empty())
          writeErr = "Can't make a working folder: " + ErrnoText(errno) + ".";
        else if (!checkedInFile)
          copy = OutputFile::Create(work->path + "/text", writeErr, OutputFile::Access::OwnerOnly);
      }
      if (!ours && announced > 0 && !beside.Start(sofar.onePasses, &tty))
        writeErr = "Can't make a pipe: " + ErrnoText(errno) + ".";
    };
  }

  bool Text(const char* data, size_t n) {
    // A second text is not the message's: it is neither shown nor kept.
    if (literals > 1 || !writeErr.empty() || newer) return false;
    if (beside.started()) beside.Feed(data, n);
    if (copy && !copy->Write(data, n, writeErr)) return false;
    if (!dropCr) return Put(data, n);
    scratch.resize(n);
    size_t k = 0;
    for (const char* end = data + n; data < end;) {
      const char* cr =
          static_cast<const char*>(std::memchr(data, '\r', static_cast<size_t>(end - data)));
      size_t run = static_cast<size_t>((cr ? cr : end) - data);
      std::memcpy(scratch.data() + k, data, run);
      k += run;
      data += run + (cr ? 1 : 0);
    }
    return Put(scratch.data(), k);
  }

  bool Put(const char* data, size_t n) {
    if (!pager) return file->Write(data, n, writeErr);
    pager->Add(data, n);
    return true;
  }

  // Our reader (on its own thread while gpg --unwrap runs).
  void Read() {
    parts = SplitSigned(
        source, [this](const char* data, size_t n) { return Text(data, n); }, AtText());
  }

  // gpg --verify is handed the signatures, or left without them when the message is at fault.
  void Check() {
    if (!beside.started()) return;
    if (Fault().empty())
      verified = beside.Finish(parts.signatures);
    else
      beside.Stop();
  }

  // What our reader found at fault, as the last line; empty when nothing.
  std::string Fault() const {
    if (!writeErr.empty()) return writeErr;
    if (newer) return NewerOpenPgp(newer);
    std::string why = MessageFault(parts);
    if (!why.empty()) return why;
    if (literals != 1) return "The message is damaged or incomplete.";
    // Every one-pass signature promises a signature after the text.
    if (parts.onePassCount > parts.signatureCount) return kSignatureMissing;
    if (announced == 0 && ahead == 0 && parts.signatureCount > 0)
      return "The message is damaged: a signature follows its text unannounced.";
    return "";
  }

  bool Signed() const { return parts.signatureCount > 0; }
  // gpg could not check a signature for want of its signer's key.
  bool SignerKeyMissing() const {
    const SignatureStatus* unchecked = verified.run.verdict.UncheckedSignature();
    return !ours && unchecked && unchecked->noPublicKey;
  }
  // The text as another process can read it, for our own check of the signatures.
  std::string TextPath() const { return copy ? copy->path() : file->path(); }
  // Checks the signatures and says each one; the reason they don't hold, or empty.
  std::string Signatures() {
    if (!Signed()) return "";
    // Signatures of a version gpg does not read are neither handed to it nor held against the
    // message; with none it reads, there is nothing to vouch for the text.
    const std::string readable = EngineReadable(parts.signatures);
    if (readable.empty()) return kUncheckable;
    if (ours)
      return VerifyEach(SplitPackets(readable), TextPath(), work->path, tty) ? "" : kSignatureFails;
    ReportEngineSignatures(verified.run);
    // Each signature read promised gpg's word on it.
    std::string why = Damage(verified.run, false, true);
    if (why.empty() && !verified.whole) why = "The message is damaged or incomplete.";
    return why;
  }
};

// The text's name once the message has been read: a pasted message's carries its own.
std::string FinalName(const Request& req, const std::string& input, const std::string& carried,
                      const std::string& outName) {
  return req.output ? outName : PastedTextName(input, carried, outName);
}

// Shows the text kept until the message proved sound, or puts it under its name.
int Deliver(const Request& req, OutputFile& text, const std::string& literalName, bool special,
            std::string outName, Terminal& tty) {
  if (req.op == Op::ShowOnly || (literalName == "_CONSOLE" && !text.inPlace())) {
    // The file without a name goes with it.
    if (literalName == "_CONSOLE") Say(kEyesOnly);
    PageBack(text.fd(), tty);
    return 0;
  }
  if (!special && !ConfirmOutput(tty, outName))
    return Fail("Output file '" + outName + "' was not overwritten.");
  std::string err;
  if (!text.MoveTo(outName, err) || !text.Commit(err)) return Fail(err);
  Say("Plaintext filename: " + outName);
  return 0;
}

// Where an opened message's text goes: paged as it comes (-m), or into a file without a name
// that takes its name once the message has proved whole. heldBack: -m's text too waits, in a
// private folder, until the user has been asked about it.
struct TextTarget {
  std::string outName;
  bool special = false;  // a device or FIFO, written in place
  std::optional<StreamPager> pager;
  std::unique_ptr<legacy::WorkDir> held;
  std::unique_ptr<OutputFile> out;

  // Says why and gives the failure status when the text has nowhere to go; nullopt when it has.
  std::optional<int> Open(const Request& req, const std::string& input, bool heldBack,
                          Terminal& tty) {
    const bool show = req.op == Op::ShowOnly;
    outName = req.output.value_or(TextName(input));
    // A device or FIFO is written in place, so its question comes before any of it is written.
    special = !show && IsSpecialFile(outName);
    if (special && !ConfirmOutput(tty, outName))
      return Fail("Output file '" + outName + "' was not overwritten.");
    std::string err;
    if (show && !heldBack) {
      pager.emplace(tty);
      return std::nullopt;
    }
    if (show) {
      held = std::make_unique<legacy::WorkDir>();
      if (held->path.empty()) return Fail("Can't make a working folder: " + ErrnoText(errno) + ".");
      out = OutputFile::Create(held->path + "/text", err, OutputFile::Access::OwnerOnly);
    } else {
      out = OutputFile::Create(outName, err, OutputFile::Access::OwnerOnly);
    }
    if (!out) return Fail(err);
    return std::nullopt;
  }
};

// Encrypted data of the old kind, without an integrity check (shape.noIntegrity): gpg is told
// to decrypt it anyway; everything else is as for any message, and the text is kept only once
// a good signature vouches for it or the user agrees.
int OpenEncrypted(const Request& req, const std::string& input, const MessageShape& shape,
                  Terminal& tty) {
  const bool noIntegrity = shape.noIntegrity;
  const bool show = req.op == Op::ShowOnly;
  // Shown as it comes, unless the user is still to be asked about it.
  TextTarget target;
  if (auto refused = target.Open(req, input, noIntegrity, tty)) return *refused;

  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return Fail("Can't make a pipe: " + ErrnoText(errno) + ".");
  Unwrapped unwrapped(p[0]);
  Unwrapping u(tty, unwrapped);
  u.file = target.out.get();
  u.pager = target.pager ? &*target.pager : nullptr;
  std::thread reader([&u, &unwrapped]() {
    u.Read();
    unwrapped.Drain();
    u.Check();
  });

  std::optional<Progress> progress;
  if (!show) progress.emplace(static_cast<uint64_t>(FileSize(input)), "Decrypting", input);
  EngineCall outer;
  outer.tty = &tty;
  if (progress) Track(outer, *progress);
  outer.outFd = p[1];
  // A wrong pass phrase is asked again only while nothing came out of gpg.
  outer.outputUntouched = [&unwrapped]() { return unwrapped.count() == 0; };
  outer.args = ToStdout();
  if (noIntegrity) outer.args.push_back("--ignore-mdc-error");
  EngineInput file(input, shape);
  outer.args.insert(outer.args.end(), {"--unwrap", "--decrypt", "--", file.Name(outer)});
  u.outer = RunEngine(outer);
  close(p[1]);
  reader.join();
  close(p[0]);
  if (progress) progress->Clear();
  if (target.pager) target.pager->Finish();

  const ProcessResult& r = u.outer;
  if (noIntegrity) {
    // No integrity check is required here: the question below stands in for it.
    if (!DecryptedCleanly(r.verdict, false)) {
      std::string why = CutShort(input);
      if (why.empty())
        why =
            r.verdict.decryptionOkay ? "The message is damaged or was changed." : FailureReason(r);
      return Fail(why + " No plaintext was written.");
    }
  } else if (std::string why = Damage(r, false); !why.empty()) {
    // A fault of the encryption layer (a missing key, a wrong pass phrase, a failed integrity
    // check): damage found inside follows from it, so this is what is said. gpg can't tell a
    // message cut short from a changed one (nor, in armor, from no message): our reader can.
    std::string cut = CutShort(input);
    return Fail(cut.empty() ? why : cut);
  }
  if (std::string why = u.Fault(); !why.empty()) return Fail(why);
  std::string why = u.Signatures();
  // A signature that could not be checked at all is said as such: it did not fail.
  if (noIntegrity && !why.empty() && u.Signed() && !u.SignerKeyMissing()) why = kSignatureFails;
  if (!why.empty()) return Fail(why);
  if (noIntegrity && !u.Signed() && !DecryptWithoutCheck(tty)) return Fail(kNoIntegrityCheck);
  if (target.pager) return 0;
  return Deliver(req, *target.out, u.parts.literalName, target.special,
                 FinalName(req, input, u.parts.literalName, target.outName), tty);
}

// A message file read by our reader, which moves the progress line as it goes.
class FileRead : public ByteSource {
 public:
  FileRead(int fd, Progress* progress) : fd_(fd), file_(fd), progress_(progress) {}
  ssize_t Read(char* buf, size_t n) override {
    ssize_t r = file_.Read(buf, n);
    if (r < 0) return Fail(file_.error());
    if (progress_) {
      // Where the file has been read to, armored or not.
      off_t at = lseek(fd_, 0, SEEK_CUR);
      if (at >= 0) progress_->Bytes(static_cast<uint64_t>(at));
    }
    return r;
  }

 private:
  int fd_;
  MessageFile file_;
  Progress* progress_;
};

// An unencrypted message, its signatures announced before the text or none: our reader reads
// the file once and writes the text once; only a signed message runs gpg, which checks the
// signatures over the text our reader hands it, as for an encrypted one.
int OpenSigned(const Request& req, const std::string& input, Terminal& tty) {
  const bool show = req.op == Op::ShowOnly;
  TextTarget target;
  if (auto refused = target.Open(req, input, false, tty)) return *refused;

  int fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("Can't read '" + input + "': " + ErrnoText(errno) + ".");
  std::optional<Progress> progress;
  if (!show)
    progress.emplace(static_cast<uint64_t>(FileSize(input)), "Checking the signature of", input);
  std::string why;
  {
    FileRead file(fd, progress ? &*progress : nullptr);
    Unwrapping u(tty, file);
    u.file = target.out.get();
    u.pager = target.pager ? &*target.pager : nullptr;
    u.Read();
    u.Check();
    close(fd);
    if (progress) progress->Clear();
    if (target.pager) target.pager->Finish();
    why = u.Fault();
    if (why.empty()) why = u.Signatures();
    if (why.empty() && !target.pager)
      return Deliver(req, *target.out, u.parts.literalName, target.special,
                     FinalName(req, input, u.parts.literalName, target.outName), tty);
  }
  return why.empty() ? 0 : Fail(why);
}

}  // namespace

int Decrypt(const Request& req, const MessageInput& message, Terminal& tty) {
  const std::string* input = &message.path;
  const MessageShape& shape = message.shape;
  if (req.op == Op::Decrypt && shape.onlySignatures)
    return VerifyDetached(*input, shape, SignedTextName(*input), tty);

  // The first packets tell how the message is opened; damage or a bomb there, and gpg is never
  // started.
  if (!shape.message)
    return Fail(NoMessage("This file holds no encrypted or signed message.", req.file, *input));
  if (!shape.fault.empty()) return Fail(shape.fault);
  if (shape.encrypted) return OpenEncrypted(req, *input, shape, tty);
  if (shape.wrapping != Wrapping::ClearSigned) return OpenSigned(req, *input, tty);
  // A clear-signed text is gpg's to read: our reader passes over its text.
  EngineCall call;
  call.tty = &tty;
  return req.op == Op::ShowOnly ? ShowDecrypted(*input, shape, call, tty)
                                : DecryptToFile(req, *input, shape, call, tty);
}

}  // namespace pgp
