#include "pgp/ops/message_parts.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "pgp/format/names.h"
#include "pgp/format/splitter.h"
#include "pgp/ops/common.h"
#include "pgp/ops/signatures.h"
#include "pgp/system/files.h"
#include "pgp/system/read_buffer.h"

namespace pgp {

const char kSignatureMissing[] = "The message is damaged or incomplete: its signature is missing.";

std::string NewerOpenPgp(int version) {
  return "This message was made with a newer version of OpenPGP (version " +
         std::to_string(version) + ") that this GnuPG cannot read.";
}

int MissingFile(const std::string& name) {
  if (FileExists(name)) return Fail("'" + name + "' is not a plain file.");
  return Fail("File '" + name + "' does not exist.");
}

std::optional<std::string> FindInput(const std::string& typed) {
  for (const auto& c : DecryptCandidates(typed))
    if (IsRegularFile(c)) return c;
  return std::nullopt;
}

int MissingInput(const std::string& typed) {
  auto tried = DecryptCandidates(typed);
  if (FileExists(typed) || tried.size() == 1) return MissingFile(typed);
  std::string others;
  // Three names a, b, c give "'b' or 'c'"; four give "'b', 'c' or 'd'".
  for (size_t i = 1; i < tried.size(); ++i)
    others += (i == 1 ? "" : i + 1 == tried.size() ? " or " : ", ") + ("'" + tried[i] + "'");
  return Fail("File '" + typed + "' does not exist, nor do " + others + ".");
}

std::string NoMessage(const std::string& why, const std::string& typed, const std::string& input) {
  std::string base = HasToolExtension(typed) ? typed.substr(0, typed.size() - 4) : typed;
  // SameFile also drops a second name for the input, such as a link, so the hint never leads back
  // to the file just tried.
  for (const auto& c : DecryptCandidates(base))
    if (c != input && c != base && IsRegularFile(c) && !SameFile(c, input))
      return why + " Did you mean '" + c + "'?";
  return why;
}

std::string Damage(const ProcessResult& r, bool needPlaintext, bool announcedSigned,
                   std::optional<uint64_t> plaintextBytes) {
  const Verdict& v = r.verdict;
  const bool isSigned = v.SawSignature();
  // A damaged compressed layer can end early with gpg content: the signature it announced is
  // then never reached, or the literal data stops short of the length it declared. (Inside
  // encryption the packets were read on their way from one run of gpg to the next.)
  if (r.exitCode == 0 && announcedSigned && !isSigned) return kSignatureMissing;
  if (r.exitCode == 0 && plaintextBytes && v.plaintextLength &&
      *v.plaintextLength != *plaintextBytes)
    return "The message is damaged or incomplete: its text is cut short.";
  const bool decrypted = !v.encrypted || v.DecryptionHeld();
  const bool sigsHold = !isSigned || v.SignaturesHold();
  if (r.exitCode == 0 && decrypted && sigsHold && (!needPlaintext || v.plaintext)) return "";
  std::string why = FailureReason(r);
  // A wrong pass phrase, a missing key: said as such, not as damage. Our reader has found a
  // message here already, so gpg finding none in it means it could not read it.
  const Failure failure = FailureOf(r);
  const bool plain = failure == Failure::Other || failure == Failure::DecryptionFailed ||
                     failure == Failure::NoData;
  if (r.exitCode == 127 || (!plain && r.exitCode != 0)) return why;
  if (v.BadSignature()) return "Bad signature: the message was changed or forged.";
  if (v.mdc == Mdc::Bad || (v.beganDecryption && !v.decryptionOkay))
    return "The message is damaged or was changed: its integrity check failed.";
  const SignatureStatus* unchecked = v.UncheckedSignature();
  if (unchecked && decrypted) {
    if (unchecked->noPublicKey)
      return "Can't check the signature without the signer's key (key ID " + unchecked->keyId +
             "); the message can't be trusted.";
    return "The signature could not be checked; the message can't be trusted.";
  }
  // A message that proved whole (by its integrity check or its signatures) failed afterwards,
  // on a full disk say: not the message's fault.
  if ((v.encrypted || isSigned) && decrypted && sigsHold && v.plaintext) return why;
  return "The message is damaged or incomplete.";
}

std::string DamageOr(const ProcessResult& r, bool needPlaintext) {
  std::string why = Damage(r, needPlaintext);
  // Damage is empty for a run that exits with 0 and shows no signature, which a caller may still
  // count as failed.
  return why.empty() ? FailureReason(r) : why;
}

std::vector<std::string> ToStdout(std::initializer_list<std::string> rest) {
  std::vector<std::string> args = {"--enable-special-filenames", "--output", "-&1"};
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

EngineInput::EngineInput(const std::string& path, const MessageShape& shape) : path_(path) {
  const bool bare = shape.wrapping == Wrapping::Armored && shape.armorBareEnd;
  const bool unread = !shape.encrypted && (shape.unreadableSignatures > 0 || shape.leadingSkip);
  feed_ = unread ? Feed::Readable : bare ? Feed::Dearmored : Feed::None;
}

EngineInput::~EngineInput() {
  if (fds_[0] >= 0) shutdown(fds_[0], SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  for (int fd : fds_)
    if (fd >= 0) close(fd);
}

std::string EngineInput::Name(EngineCall& call) {
  if (feed_ == Feed::None || fds_[0] >= 0) return Named(path_);
  int file = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return Named(path_);  // gpg then says why it can't be read
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) {
    close(file);
    return Named(path_);
  }
  call.inFd = fds_[1];
  thread_ = std::thread([file, out = fds_[0], feed = feed_]() {
    {
      // A damaged message ends the packets early: gpg, and the reader beside it, say so.
      MessageFile packets(file);
      if (feed == Feed::Readable) {
        CopyPackets(packets, EngineReads,
                    [out](const char* p, size_t n) { return SendAll(out, p, n); });
      } else {
        ReadBuffer buf(1 << 16);
        ssize_t r;
        while ((r = packets.Read(buf.data(), buf.size())) > 0)
          if (!SendAll(out, buf.data(), static_cast<size_t>(r))) break;
      }
    }
    close(file);
    shutdown(out, SHUT_WR);
  });
  return "-";
}

std::string Named(const std::string& path) { return path.rfind("-", 0) == 0 ? "./" + path : path; }

void Track(EngineCall& call, Progress& progress) {
  call.progress = progress.enabled();
  // Both callbacks hold progress by reference, so it must outlive the run. A caller that sets its
  // own onStatus afterwards replaces this one and has to pass the lines on to progress itself.
  call.onStatus = [&progress](const std::string& line) { progress.Status(line); };
  call.beforeQuestion = [&progress]() { progress.Pause(); };
}

}  // namespace pgp
