// Decrypting messages and checking signatures.
#include "pgp/ops/decrypt.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "pgp/format/names.h"
#include "pgp/format/packets.h"
#include "pgp/format/splitter.h"
#include "pgp/ops/common.h"
#include "pgp/ops/message_parts.h"
#include "pgp/ops/old_formats.h"
#include "pgp/ops/signatures.h"
#include "pgp/ops/watch.h"
#include "pgp/system/engine.h"
#include "pgp/system/files.h"
#include "pgp/system/pager.h"
#include "pgp/system/terminal.h"

namespace pgp {
namespace {

// Shows the text that an engine run left in a file without a name.
void PageBack(int fd, Terminal& tty) {
  StreamPager pager(tty);
  if (lseek(fd, 0, SEEK_SET) != 0) return;
  std::vector<char> buf(1 << 16);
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
  call.args = {"--verify", "--", sigFile.Name(call), Named(text)};
  progress.Follow(Named(text));
  ProcessResult r = RunEngine(call);
  progress.Clear();
  Say("File '" + sig + "' is a signature certificate for '" + text + "'.");
  ReportEngineSignatures(r);
  if (r.exitCode != 0 || !EngineSignaturesHold(r)) return Fail(DamageOr(r, false));
  return 0;
}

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
std::optional<Opening> OpenUnencrypted(const std::string& input, const MessageShape& shape,
                                       EngineCall& reading, Progress* progress,
                                       KeptPassphrase& kept, std::string& err) {
  Opening o;
  EngineInput file(input, shape);
  auto watch = MessageWatch::OfFile(input, err);
  if (!watch) return std::nullopt;
  if (progress) Track(reading, *progress);
  kept.Keep(reading);
  reading.stopFd = watch->stopFd();
  reading.args = ToStdout({"--decrypt", "--", file.Name(reading)});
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
std::optional<Opening> OpenEncrypted(const std::string& input, const MessageShape& shape,
                                     EngineCall& reading, Progress* progress, KeptPassphrase& kept,
                                     std::string& err) {
  Opening o;
  EngineInput file(input, shape);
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
  outer.args = ToStdout({"--unwrap", "--decrypt", "--", file.Name(outer)});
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
std::optional<Opening> OpenMessage(const std::string& input, const MessageShape& shape,
                                   EngineCall reading, Progress* progress, KeptPassphrase& kept,
                                   std::string& err) {
  return shape.encrypted ? OpenEncrypted(input, shape, reading, progress, kept, err)
                         : OpenUnencrypted(input, shape, reading, progress, kept, err);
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
int ShowDecrypted(const Request& req, const std::string& input, const MessageShape& shape,
                  EngineCall& call, Terminal& tty) {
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
  auto opened = OpenMessage(input, shape, call, nullptr, kept, err);
  pager.Finish();
  if (!opened) return Fail(err);
  if (auto status = ReopenIfSignedInside(req, input, *opened, kept, true, tty)) return *status;
  std::string why = Verdict(*opened, ComparableLength(Joined(*opened), input, shown));
  return why.empty() ? 0 : Fail(why);
}

// The text goes to a file without a name first, and under its name once it has proved whole.
int DecryptToFile(const Request& req, const std::string& input, const MessageShape& shape,
                  EngineCall& call, Terminal& tty) {
  const bool encrypted = shape.encrypted;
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
  auto opened = OpenMessage(input, shape, call, &progress, kept, err);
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
  EngineCall call;
  call.tty = &tty;
  return req.op == Op::ShowOnly ? ShowDecrypted(req, *input, shape, call, tty)
                                : DecryptToFile(req, *input, shape, call, tty);
}

}  // namespace pgp
