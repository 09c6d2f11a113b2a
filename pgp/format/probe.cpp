#include "pgp/format/probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "pgp/format/packets.h"
#include "pgp/format/splitter.h"

namespace pgp {
namespace {

// Text read past looking for an armor line; a message hidden further in is not looked for.
constexpr size_t kMaxBefore = 1 << 20;
// Text read before the look stops: enough to see the end of a short message.
constexpr size_t kTextPeek = 64 * 1024;

// Reads a file from its start through pread, leaving the descriptor's offset alone.
class PreadSource : public ByteSource {
 public:
  explicit PreadSource(int fd) : fd_(fd) {}
  ssize_t Read(char* buf, size_t n) override {
    for (;;) {
      ssize_t r = pread(fd_, buf, n, at_);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return Fail(std::strerror(errno));
      at_ += r;
      return r;
    }
  }

 private:
  int fd_;
  off_t at_ = 0;
};

bool OldVersion(int version) { return version == 2 || version == 3; }

// PGP 2 material by its first packets.
Pgp2Kind Pgp2Of(const SplitResult& r, bool clearSigned, bool whole) {
  const auto& seen = r.seen;
  if (seen.empty()) return Pgp2Kind::None;
  const PacketSeen& first = seen[0];
  if (clearSigned)
    return first.tag == 2 && OldVersion(first.version) ? Pgp2Kind::Signed : Pgp2Kind::None;
  switch (first.tag) {
    case 5:
    case 6:
      return OldVersion(first.version) ? Pgp2Kind::Keys : Pgp2Kind::None;
    case 2: {
      if (!OldVersion(first.version)) return Pgp2Kind::None;
      bool onlySigs = std::all_of(seen.begin(), seen.end(),
                                  [](const PacketSeen& p) { return p.tag == 2 && p.depth == 0; });
      return onlySigs && whole ? Pgp2Kind::DetachedSig : Pgp2Kind::Signed;
    }
    case 8:
      // The old tool never wrote BZip2; inside it, an old signature comes first.
      return first.version != 3 && seen.size() > 1 && seen[1].depth == 1 && seen[1].tag == 2 &&
                     OldVersion(seen[1].version)
                 ? Pgp2Kind::Signed
                 : Pgp2Kind::None;
    case 1: {
      // Version 3 RSA session keys, then IDEA data without an integrity check.
      if (first.version != 3 || (first.algo != 1 && first.algo != 2)) return Pgp2Kind::None;
      for (size_t i = 1; i < seen.size(); ++i) {
        if (seen[i].tag == 9) return Pgp2Kind::Message;
        if (seen[i].tag != 1 && seen[i].tag != 3) return Pgp2Kind::None;
      }
      return Pgp2Kind::None;
    }
    default:
      return Pgp2Kind::None;
  }
}

std::string Sentence(std::string why) {
  if (why.empty()) return why;
  why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
  return why + ".";
}

MessageShape Shape(ByteSource& file, int first) {
  MessageShape s;
  if (first < 0) return s;
  std::unique_ptr<ArmorSource> armor;
  if (!(first & 0x80)) armor = std::make_unique<ArmorSource>(file, true, kMaxBefore);
  size_t text = 0;
  bool stopped = false;
  SplitResult r =
      SplitSigned(armor ? static_cast<ByteSource&>(*armor) : file, [&](const char*, size_t n) {
        text += n;
        stopped = text > kTextPeek;
        return !stopped;
      });
  if (armor && armor->kind().empty()) return s;  // text, no armor in it
  const bool clearSigned = armor && armor->clearSigned();
  s.wrapping = !armor ? Wrapping::Binary : clearSigned ? Wrapping::ClearSigned : Wrapping::Armored;
  s.armorKind = armor ? armor->kind() : "";
  s.armorBareEnd = armor && armor->bareEnd();
  s.firstTag = r.firstTag;
  // Markers and padding open a message too (the bound may stop the look among them).
  s.message = clearSigned || (r.firstTag < 0 && r.packets > 0) || OpensMessage(r.firstTag);
  s.keys = r.keys;
  s.encrypted = r.encrypted;
  s.noIntegrity = r.encryptedTag == 9;
  s.singleKeyPgp2 = r.encryptedTag == 9 && !r.sessionKey;
  s.signatureFirst = !r.encrypted && r.signatureFirst;
  s.signers = r.signers;
  s.recipients = r.recipients;
  s.unknownPassphraseScheme = r.passphraseSessions > 0 && r.sessionKeys == r.passphraseSessions &&
                              r.unknownSchemeSessions == r.passphraseSessions;
  s.argon2 = r.argon2;
  s.literals = r.literalCount;
  s.unreadableSignatures = r.unreadableSignatures;
  s.newerVersion = r.newerVersion;
  const bool keysUnread = r.sessionKeys > 0 && r.unreadableSessionKeys == r.sessionKeys;
  s.newerOnly = r.encrypted ? r.newerVersion > 0 && (keysUnread || r.unreadableData)
                            : OnlyNewerSignatures(r) || (r.newerVersion > 0 && r.keys);
  s.signatures = r.signatures;
  s.leadingSkip = r.leadingSkip > 0;
  s.whole = r.error.empty() && !stopped && !r.encrypted && !r.keys;
  s.fault = Sentence(r.error);
  // A clear-signed text is the message's one text: a message after its signature is a second.
  if (clearSigned && s.fault.empty() &&
      (r.encrypted || r.literalCount > 0 || armor->clearTexts() > 1))
    s.fault = "The message is damaged: it holds more than one text.";
  s.onlySignatures = !clearSigned && s.whole && r.literalCount == 0 && !r.seen.empty() &&
                     std::all_of(r.seen.begin(), r.seen.end(),
                                 [](const PacketSeen& p) { return p.tag == 2 && p.depth == 0; });
  s.pgp2 = Pgp2Of(r, clearSigned, s.whole);
  if (s.pgp2 == Pgp2Kind::Signed || s.pgp2 == Pgp2Kind::DetachedSig)
    s.pgp2Signer = r.signers.empty() ? "" : r.signers[0];
  return s;
}

}  // namespace

MessageShape Probe(int fd) {
  unsigned char first = 0;
  ssize_t n;
  do {
    n = pread(fd, &first, 1, 0);
  } while (n < 0 && errno == EINTR);
  PreadSource file(fd);
  return Shape(file, n == 1 ? first : -1);
}

MessageShape ProbeBytes(const std::string& bytes) {
  StringSource s(bytes);
  return Shape(s, bytes.empty() ? -1 : static_cast<unsigned char>(bytes[0]));
}

MessageShape ProbeFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st;
  // A device or FIFO is no key file, and reading one may never end.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return {};
  }
  MessageShape s = Probe(fd);
  close(fd);
  return s;
}

}  // namespace pgp
