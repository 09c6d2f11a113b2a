#include "pgp/format/splitter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "pgp/format/inflate.h"
#include "pgp/format/packets.h"
#include "pgp/system/read_buffer.h"

namespace pgp {
namespace {

// A few hundred bytes of nested compressed layers can expand to gigabytes of packets; gpg then
// works for hours. What a message holds besides its text is bounded well above any real one.
const char kOverfull[] = "the message is damaged: it holds far more packets than a real message";
constexpr size_t kMaxSignature = 1 << 20;  // one signature packet
constexpr int kMaxSignatures = 16;         // signature packets in one message
constexpr int kMaxPackets = 64;            // packets of every kind, in all layers
constexpr size_t kMaxExtra = 4 << 20;      // bytes of every packet but the literal data
constexpr int kMaxDepth = 8;

// Byte-at-a-time reads over a source without a call per byte.
class Buffered {
 public:
  explicit Buffered(ByteSource& src) : src_(src), buf_(65536) {}
  // -1 at the end, -2 on an error.
  int Byte() {
    if (pos_ == len_ && !Fill()) return failed_ ? -2 : -1;
    return static_cast<unsigned char>(buf_[pos_++]);
  }
  ssize_t Read(char* out, size_t n) {
    if (pos_ < len_) {
      n = std::min(n, len_ - pos_);
      std::memcpy(out, buf_.data() + pos_, n);
      pos_ += n;
      return static_cast<ssize_t>(n);
    }
    if (n >= buf_.size()) {
      ssize_t r = src_.Read(out, n);
      if (r < 0) failed_ = true;
      return r;
    }
    if (!Fill()) return failed_ ? -1 : 0;
    return Read(out, n);
  }
  bool failed() const { return failed_; }
  const std::string& error() const { return src_.error(); }
  size_t buffered() const { return len_ - pos_; }  // bytes at hand, read without waiting

 private:
  bool Fill() {
    ssize_t r = src_.Read(buf_.data(), buf_.size());
    if (r < 0) failed_ = true;
    if (r <= 0) return false;
    pos_ = 0;
    len_ = static_cast<size_t>(r);
    return true;
  }
  ByteSource& src_;
  ReadBuffer buf_;
  size_t pos_ = 0, len_ = 0;
  bool failed_ = false;
};

// A new-format length read a byte at a time (header, when given, gets them): false when the
// bytes run out.
bool NewLength(Buffered& in, std::string* header, uint64_t& len, bool& partial) {
  // A length takes at most five bytes. ReadNewLength is tried after each of them, so no byte of
  // the body is taken by mistake.
  unsigned char bytes[5];
  for (size_t n = 0; n < sizeof bytes;) {
    int c = in.Byte();
    if (c < 0) return false;
    bytes[n++] = static_cast<unsigned char>(c);
    if (header) header->push_back(static_cast<char>(c));
    if (ReadNewLength(bytes, n, len, partial)) return true;
  }
  return false;
}

// The body of one packet, whatever its length encoding.
class Body : public ByteSource {
 public:
  Body(Buffered& in, uint64_t len, bool partial, bool indeterminate)
      : in_(in), left_(len), partial_(partial), indeterminate_(indeterminate) {}
  ssize_t Read(char* buf, size_t n) override {
    if (indeterminate_) {
      ssize_t r = in_.Read(buf, n);
      if (r < 0) error_ = in_.error();
      return r;
    }
    // Parts are joined while their bytes are at hand: a body cut into parts of one byte is
    // read in as few calls as a whole one (and its reader, its writes, as few), never waiting
    // for more with bytes in hand. A fault after some bytes is met again on the next call.
    size_t got = 0;
    for (;;) {
      while (left_ == 0) {
        if (!partial_ || (got > 0 && in_.buffered() == 0)) return static_cast<ssize_t>(got);
        if (!NewLength(in_, nullptr, left_, partial_))
          return got > 0 ? static_cast<ssize_t>(got) : Fail();
      }
      if (got == n || (got > 0 && in_.buffered() == 0)) return static_cast<ssize_t>(got);
      ssize_t r = in_.Read(buf + got, static_cast<size_t>(std::min<uint64_t>(n - got, left_)));
      if (r <= 0) return got > 0 ? static_cast<ssize_t>(got) : Fail();
      left_ -= static_cast<uint64_t>(r);
      got += static_cast<size_t>(r);
    }
  }
  bool indeterminate() const { return indeterminate_; }
  bool Drain() {
    char scratch[16384];
    ssize_t r;
    while ((r = Read(scratch, sizeof scratch)) > 0) {
    }
    return r == 0;
  }

 private:
  ssize_t Fail() {
    error_ = in_.failed() && !in_.error().empty() ? in_.error() : kMessageIncomplete;
    return -1;
  }
  Buffered& in_;
  uint64_t left_;
  bool partial_, indeterminate_;
};

const char kTwoTexts[] = "the message is damaged: it holds more than one text";
const char kUnknownPacket[] = "the message is damaged: it holds a packet of a kind not known";

enum class Kind { Skipped, Unknown, SessionKey, EncryptedData, Other };

// What the walk does with a packet of this tag. Markers, padding and the packets a reader may
// pass over when it does not know them (tags 40 to 63) are skipped; an unknown packet of the
// lower tags makes the message one that can't be read.
Kind KindOf(int tag) {
  if (tag == 10 || tag == 21 || tag >= 40) return Kind::Skipped;
  if (tag == 1 || tag == 3) return Kind::SessionKey;
  if (tag == 9 || tag == 18 || tag == 20) return Kind::EncryptedData;
  if (tag == 0 || tag == 15 || tag == 16 || tag > 21) return Kind::Unknown;
  return Kind::Other;
}

// The highest version of each kind of packet this engine reads.
bool KnownVersion(int tag, int version) {
  switch (tag) {
    case 1:
    case 4:
      return version == 3;
    case 2:
      return version >= 2 && version <= 4;
    case 3:
      // Version 5 is the session key of AEAD data (tag 20), which GnuPG 2.2 reads too.
      return version == 4 || version == 5;
    case 18:
      return version == 1;
    case 5:
    case 6:
    case 7:
    case 14:
      return version >= 2 && version <= 4;
    default:
      return true;
  }
}

// Writes packets afresh in the new format: a body of unknown length in parts of 64 KiB.
class PacketOut {
 public:
  explicit PacketOut(const std::function<bool(const char*, size_t)>& out) : out_(out) {}
  void Begin(int tag) {
    tag_ = tag;
    body_.clear();
    partial_ = false;
  }
  bool Add(const char* p, size_t n) {
    while (n > 0) {
      size_t k = std::min(n, kPart - body_.size());
      body_.append(p, k);
      p += k;
      n -= k;
      if (body_.size() == kPart && n > 0 && !Flush(false)) return false;
    }
    return true;
  }
  bool End() { return Flush(true); }

 private:
  static constexpr size_t kPart = 1 << 16;
  bool Flush(bool last) {
    std::string head;
    if (!partial_) head.push_back(static_cast<char>(0xc0 | tag_));
    if (!last) {
      head.push_back(static_cast<char>(224 + 16));
      partial_ = true;
    } else {
      const uint32_t n = static_cast<uint32_t>(body_.size());
      head.push_back(static_cast<char>(255));
      for (int i = 0; i < 4; ++i) head.push_back(static_cast<char>(n >> (24 - 8 * i)));
    }
    bool ok = out_(head.data(), head.size()) && out_(body_.data(), body_.size());
    body_.clear();
    return ok;
  }
  const std::function<bool(const char*, size_t)>& out_;
  int tag_ = 0;
  std::string body_;
  bool partial_ = false;
};

struct Splitter {
  const std::function<bool(const char*, size_t)>& sink;
  const std::function<void(const SplitResult&)>* atText = nullptr;
  SplitResult res;
  bool stopped = false;
  size_t extra = 0;  // bytes of packets other than literal data and layers
  // Copying: the packets keep takes are written afresh to out, compressed layers opened.
  const std::function<bool(int, int)>* keep = nullptr;
  PacketOut* out = nullptr;

  bool Copied(int tag, int first) { return out && (*keep)(tag, first); }
  // A packet read whole, written afresh when it is to be copied.
  bool Emit(int tag, const std::string& packet, size_t headerLen) {
    const int first =
        packet.size() > headerLen ? static_cast<unsigned char>(packet[headerLen]) : -1;
    if (!Copied(tag, first)) return true;
    out->Begin(tag);
    if (out->Add(packet.data() + headerLen, packet.size() - headerLen) && out->End()) return true;
    stopped = true;
    return false;
  }

  bool Fail(const std::string& why) {
    if (res.error.empty()) res.error = why;
    return false;
  }
  bool Overfull() {
    if (res.error.empty()) res.overfull = true;
    return Fail(kOverfull);
  }

  // A packet's version as it came: notes one that only a newer OpenPGP reads.
  void Version(int tag, int version) {
    res.seen.back().version = version;
    if (!KnownVersion(tag, version) && (version == 5 || version == 6))
      res.newerVersion = std::max(res.newerVersion, version);
  }

  bool Packets(ByteSource& src, int depth) {
    if (depth > kMaxDepth) return Fail(kMessageDamaged);
    Buffered in(src);
    for (;;) {
      std::string header;
      int c = in.Byte();
      if (c == -1) return true;
      if (c < 0) return Fail(in.error().empty() ? kMessageDamaged : in.error());
      if (!(c & 0x80)) return Fail(kMessageDamaged);
      header.push_back(static_cast<char>(c));
      // The header's bytes are taken one at a time until they make a whole one.
      std::optional<PacketHeader> h;
      while (!(h = ReadPacketHeader(reinterpret_cast<const unsigned char*>(header.data()),
                                    header.size()))) {
        int b = in.Byte();
        if (b < 0) return Fail(kMessageIncomplete);
        header.push_back(static_cast<char>(b));
      }
      const int tag = h->tag;
      uint64_t len = h->bodyLen;
      bool partial = h->partial, indeterminate = h->toEnd;
      if (++res.packets > kMaxPackets) return Overfull();
      const Kind kind = KindOf(tag);
      if (kind == Kind::Unknown) return Fail(kUnknownPacket);
      if (kind != Kind::Skipped) {
        if (res.seen.empty()) res.firstTag = tag;
        res.seen.push_back({tag, depth, -1});
      } else if (depth == 0 && res.seen.empty() && !partial && !indeterminate) {
        res.leadingSkip += header.size() + len;
      }
      // Encryption after the text begins a second message, and with it a second text.
      if ((kind == Kind::EncryptedData || kind == Kind::SessionKey) && res.literalCount > 0)
        return Fail(kTwoTexts);
      Body body(in, len, partial, indeterminate);
      if (kind == Kind::EncryptedData) {
        res.encrypted = true;
        res.encryptedTag = tag;
        // Version 1 of the data with an integrity check is what this engine reads.
        char version;
        if (tag == 18 && body.Read(&version, 1) == 1) {
          Version(tag, static_cast<unsigned char>(version));
          res.unreadableData = version != 1;
        }
        return true;
      }
      if (kind == Kind::SessionKey) {
        if (!SessionKey(body, header, tag)) return false;
      } else if ((tag == 5 || tag == 6) && depth == 0 && res.seen.size() == 1) {
        // A key file: its first key is all that is asked of it here.
        char version;
        if (body.Read(&version, 1) != 1) return Fail(kMessageIncomplete);
        Version(tag, static_cast<unsigned char>(version));
        res.keys = true;
        return true;
      } else if (tag == 4) {
        if (!OnePass(body, header)) return false;
      } else if (tag == 8) {
        if (!Compressed(body, depth)) return false;
      } else if (tag == 11) {
        if (!Literal(body)) return false;
      } else if (tag == 2) {
        if (!Signature(body, header)) return false;
      } else if (!Skip(body, tag)) {
        return false;
      }
      if (!body.Drain()) return Fail(body.error());
      if (stopped) return false;
    }
  }

  // A packet that is neither text, signature nor a layer: read past, within the bounds (and
  // copied, when it is to be).
  bool Skip(Body& body, int tag) {
    char buf[4096];
    bool copying = false;
    for (bool first = true;; first = false) {
      ssize_t r = body.Read(buf, sizeof buf);
      if (r < 0) return Fail(body.error());
      if (first && Copied(tag, r > 0 ? static_cast<unsigned char>(buf[0]) : -1)) {
        copying = true;
        out->Begin(tag);
      }
      if (copying && !(r > 0 ? out->Add(buf, static_cast<size_t>(r)) : out->End())) {
        stopped = true;
        return false;
      }
      if (r == 0) return true;
      extra += static_cast<size_t>(r);
      if (extra > kMaxExtra) return Overfull();
    }
  }

  // A session key packet: read whole, within the bound of every packet but the text. The
  // encryption it opens comes next.
  bool SessionKey(Body& body, const std::string& header, int tag) {
    std::string packet;
    if (!Whole(body, header, kMaxSignature, packet) || !Emit(tag, packet, header.size()))
      return false;
    res.encrypted = res.sessionKey = true;
    ++res.sessionKeys;
    const size_t at = header.size();
    if (packet.size() <= at) return Fail(kMessageIncomplete);
    const int version = static_cast<unsigned char>(packet[at]);
    Version(tag, version);
    if (!KnownVersion(tag, version)) ++res.unreadableSessionKeys;
    // Version 3: the recipient's key id follows.
    if (tag == 1 && version == 3 && packet.size() >= at + 9)
      res.recipients.push_back(HexBytes(packet.substr(at + 1, 8)));
    if (tag == 1 && version == 3 && packet.size() >= at + 10)
      res.seen.back().algo = static_cast<unsigned char>(packet[at + 9]);
    if (tag == 3) {
      ++res.passphraseSessions;
      const int scheme = PassphraseScheme(packet.substr(at));
      if (scheme >= 0 && !KnownPassphraseScheme(scheme)) {
        ++res.unknownSchemeSessions;
        res.argon2 = res.argon2 || scheme == 4;
      }
    }
    return true;
  }

  bool Compressed(Body& body, int depth) {
    char algo;
    if (body.Read(&algo, 1) != 1) return Fail(kMessageIncomplete);
    res.seen.back().version = static_cast<unsigned char>(algo);
    if (algo == 0) return Packets(body, depth + 1);
    auto inflated = Inflated(body, algo);
    if (!inflated) return Fail("the message is compressed in a way this tool does not know");
    if (!Packets(*inflated, depth + 1)) return false;
    // A packet of no stated length runs to the end of what holds it: what follows its stream
    // is no part of it, and a packet there is a second message's (as gpg --unwrap hands one on
    // after the first), whose text would go unseen. Other bytes after a stream are left alone.
    if (!body.indeterminate()) return true;
    std::string_view rest = inflated->Unused();
    char next = 0;
    if (rest.empty() && body.Read(&next, 1) == 1) rest = std::string_view(&next, 1);
    if (!rest.empty() && OpensMessage(PacketTag(static_cast<unsigned char>(rest[0]))))
      return Fail(kTwoTexts);
    return true;
  }

  bool Exactly(Body& body, char* into, size_t n) {
    while (n > 0) {
      ssize_t r = body.Read(into, n);
      if (r <= 0) return Fail(r < 0 ? body.error() : kMessageIncomplete);
      into += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }

  bool Literal(Body& body) {
    // One message holds one text; a second one would go unseen by whoever reads the first.
    if (++res.literalCount > 1) return Fail(kTwoTexts);
    if (res.literalCount == 1) res.signatureFirst = res.signatureCount > 0 && res.onePassCount == 0;
    char head[2];
    if (!Exactly(body, head, 2)) return false;
    res.seen.back().version = static_cast<unsigned char>(head[0]);
    std::string name(static_cast<unsigned char>(head[1]), '\0');
    char date[4];
    if (!Exactly(body, name.data(), name.size()) || !Exactly(body, date, 4)) return false;
    res.literal = true;
    res.literalName = name;
    res.literalMode = head[0];
    if (atText && *atText) (*atText)(res);
    const bool copying = Copied(11, static_cast<unsigned char>(head[0]));
    if (copying) {
      out->Begin(11);
      if (!out->Add(head, 2) || !out->Add(name.data(), name.size()) || !out->Add(date, 4)) {
        stopped = true;
        return false;
      }
    }
    // Left unfilled: a short text touches only the pages it needs of it.
    constexpr size_t kRoom = 1 << 20;
    std::unique_ptr<char[]> buf(new char[kRoom]);
    for (;;) {
      ssize_t r = body.Read(buf.get(), kRoom);
      if (r < 0) return Fail(body.error());
      if (r == 0) {
        if (copying && !out->End()) stopped = true;
        return !stopped;
      }
      if (!sink(buf.get(), static_cast<size_t>(r)) ||
          (copying && !out->Add(buf.get(), static_cast<size_t>(r)))) {
        stopped = true;
        return false;
      }
    }
  }

  // Read whole, within the bound of every packet but the text (as when it was only read past).
  bool OnePass(Body& body, const std::string& header) {
    res.onePass = true;
    ++res.onePassCount;
    std::string packet;
    if (!Whole(body, header, SIZE_MAX, packet) || !Emit(4, packet, header.size())) return false;
    // Version 3, then the class of the signature it announces.
    const size_t at = header.size();
    if (packet.size() > at) Version(4, static_cast<unsigned char>(packet[at]));
    if (packet.size() <= at || !KnownVersion(4, static_cast<unsigned char>(packet[at])))
      ++res.unreadableOnePasses;
    if (packet.size() < at + 2 || packet[at] != 3 || packet[at + 1] != 0) res.notBinary = true;
    // Version, class, two algorithms, then the signer's key id.
    if (packet.size() >= at + 12 && packet[at] == 3 && res.literalCount == 0)
      res.signers.push_back(HexBytes(packet.substr(at + 4, 8)));
    res.onePasses += packet;
    return true;
  }

  bool Signature(Body& body, const std::string& header) {
    if (++res.signatureCount > kMaxSignatures) return Overfull();
    std::string packet;
    if (!Whole(body, header, kMaxSignature, packet) || !Emit(2, packet, header.size()))
      return false;
    // The class follows the version, in a version 3 signature after the hashed length too.
    const size_t at = header.size();
    const int version = packet.size() > at ? packet[at] : 0;
    if (packet.size() > at) Version(2, static_cast<unsigned char>(packet[at]));
    if (!KnownVersion(2, version)) ++res.unreadableSignatures;
    const size_t klass = at + (version == 2 || version == 3 ? 2 : 1);
    if (version < 2 || version > 4 || packet.size() <= klass || packet[klass] != 0)
      res.notBinary = true;
    if (res.literalCount == 0) {
      std::string who = SignatureIssuer(packet.substr(at));
      if (!who.empty()) res.signers.push_back(who);
    }
    res.signatures += packet;
    return true;
  }

  // A packet but the text read whole, within the bounds (max: of this packet alone).
  bool Whole(Body& body, const std::string& header, size_t max, std::string& packet) {
    packet = header;
    char buf[4096];
    for (;;) {
      ssize_t r = body.Read(buf, sizeof buf);
      if (r < 0) return Fail(body.error());
      if (r == 0) break;
      packet.append(buf, static_cast<size_t>(r));
      if (packet.size() > max) return Fail(kMessageDamaged);
      if (extra + packet.size() > kMaxExtra) return Overfull();
    }
    extra += packet.size();
    return true;
  }
};

}  // namespace

SplitResult SplitSigned(ByteSource& in, const std::function<bool(const char*, size_t)>& sink,
                        const std::function<void(const SplitResult&)>& atText) {
  Splitter s{sink, &atText, {}};
  s.Packets(in, 0);
  return s.res;
}

bool CopyPackets(ByteSource& in, const std::function<bool(int tag, int first)>& keep,
                 const std::function<bool(const char*, size_t)>& out) {
  const std::function<bool(const char*, size_t)> none = [](const char*, size_t) { return true; };
  PacketOut written(out);
  Splitter s{none, nullptr, {}};
  s.keep = &keep;
  s.out = &written;
  return s.Packets(in, 0) && s.res.error.empty() && !s.stopped;
}

std::string FramingFault(ByteSource& src) {
  Buffered in(src);
  for (;;) {
    int c = in.Byte();
    if (c == -1) return "";
    if (c < 0) return in.error().empty() ? kMessageDamaged : in.error();
    if (!(c & 0x80)) return kMessageDamaged;
    std::string header(1, static_cast<char>(c));
    std::optional<PacketHeader> h;
    while (!(h = ReadPacketHeader(reinterpret_cast<const unsigned char*>(header.data()),
                                  header.size()))) {
      int b = in.Byte();
      if (b < 0) return b == -2 && !in.error().empty() ? in.error() : kMessageIncomplete;
      header.push_back(static_cast<char>(b));
    }
    Body body(in, h->bodyLen, h->partial, h->toEnd);
    if (!body.Drain()) return body.error();
  }
}

bool EngineReads(int tag, int first) {
  if (KindOf(tag) == Kind::Skipped) return false;
  return (tag != 2 && tag != 4) || KnownVersion(tag, first);
}

std::string EngineReadable(const std::string& packets) {
  std::string kept;
  for (size_t pos = 0; pos < packets.size();) {
    auto p = PacketAt(packets, pos);
    if (!p || p->end <= pos || p->end > packets.size()) {
      kept.append(packets, pos, std::string::npos);
      break;
    }
    if (EngineReads(p->tag, p->body.empty() ? -1 : static_cast<unsigned char>(p->body[0])))
      kept.append(packets, pos, p->end - pos);
    pos = p->end;
  }
  return kept;
}

bool OnlyNewerSignatures(const SplitResult& res) {
  return res.newerVersion > 0 && res.signatureCount + res.onePassCount > 0 &&
         res.unreadableSignatures == res.signatureCount &&
         res.unreadableOnePasses == res.onePassCount;
}

}  // namespace pgp
