#include "pgp/format/splitter.h"

#include <bzlib.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "pgp/format/packets.h"

namespace pgp {
namespace {

const char kIncomplete[] = "the message is incomplete";
const char kDamaged[] = "the message is damaged";
// A few hundred bytes of nested compressed layers can expand to gigabytes of packets; gpg then
// works for hours. What a message holds besides its text is bounded well above any real one.
const char kOverfull[] = "the message is damaged: it holds far more packets than a real message";
constexpr size_t kMaxSignature = 1 << 20;  // one signature packet
constexpr int kMaxSignatures = 16;         // signature packets in one message
constexpr int kMaxPackets = 64;            // packets of every kind, in all layers
constexpr size_t kMaxExtra = 4 << 20;      // bytes of every packet but the literal data
constexpr int kMaxDepth = 8;
// Armor lines are read in pieces of at most this, so one endless line takes no more memory.
constexpr size_t kMaxLine = 64 * 1024;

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
  std::vector<char> buf_;
  size_t pos_ = 0, len_ = 0;
  bool failed_ = false;
};

// A new-format length read a byte at a time (header, when given, gets them): false when the
// bytes run out.
bool NewLength(Buffered& in, std::string* header, uint64_t& len, bool& partial) {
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
    while (left_ == 0) {
      if (!partial_) return 0;
      if (!NewLength(in_, nullptr, left_, partial_)) return Fail();
    }
    ssize_t r = in_.Read(buf, static_cast<size_t>(std::min<uint64_t>(n, left_)));
    if (r <= 0) return Fail();
    left_ -= static_cast<uint64_t>(r);
    return r;
  }
  bool Drain() {
    char scratch[16384];
    ssize_t r;
    while ((r = Read(scratch, sizeof scratch)) > 0) {
    }
    return r == 0;
  }

 private:
  ssize_t Fail() {
    error_ = in_.failed() && !in_.error().empty() ? in_.error() : kIncomplete;
    return -1;
  }
  Buffered& in_;
  uint64_t left_;
  bool partial_, indeterminate_;
};

class ZlibSource : public ByteSource {
 public:
  ZlibSource(ByteSource& in, bool raw) : in_(in), buf_(65536) {
    std::memset(&z_, 0, sizeof z_);
    ok_ = inflateInit2(&z_, raw ? -15 : 15) == Z_OK;
  }
  ~ZlibSource() override { inflateEnd(&z_); }
  ssize_t Read(char* out, size_t n) override {
    if (!ok_) return Fail(kDamaged);
    if (end_) return 0;
    z_.next_out = reinterpret_cast<Bytef*>(out);
    z_.avail_out = static_cast<uInt>(std::min<size_t>(n, 1 << 20));
    while (z_.avail_out == std::min<size_t>(n, 1 << 20)) {
      if (z_.avail_in == 0 && !inEnd_) {
        ssize_t r = in_.Read(buf_.data(), buf_.size());
        if (r < 0) return Fail(in_.error());
        if (r == 0) inEnd_ = true;
        z_.next_in = reinterpret_cast<Bytef*>(buf_.data());
        z_.avail_in = static_cast<uInt>(r);
      }
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        end_ = true;
        break;
      }
      if (rc == Z_BUF_ERROR && inEnd_) return Fail(kIncomplete);
      if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail(kDamaged);
    }
    return static_cast<ssize_t>(std::min<size_t>(n, 1 << 20) - z_.avail_out);
  }

 private:
  ByteSource& in_;
  std::vector<char> buf_;
  z_stream z_;
  bool ok_, end_ = false, inEnd_ = false;
};

class Bzip2Source : public ByteSource {
 public:
  explicit Bzip2Source(ByteSource& in) : in_(in), buf_(65536) {
    std::memset(&b_, 0, sizeof b_);
    ok_ = BZ2_bzDecompressInit(&b_, 0, 0) == BZ_OK;
  }
  ~Bzip2Source() override { BZ2_bzDecompressEnd(&b_); }
  ssize_t Read(char* out, size_t n) override {
    if (!ok_) return Fail(kDamaged);
    if (end_) return 0;
    unsigned want = static_cast<unsigned>(std::min<size_t>(n, 1 << 20));
    b_.next_out = out;
    b_.avail_out = want;
    while (b_.avail_out == want) {
      if (b_.avail_in == 0) {
        ssize_t r = in_.Read(buf_.data(), buf_.size());
        if (r < 0) return Fail(in_.error());
        if (r == 0) return Fail(kIncomplete);
        b_.next_in = buf_.data();
        b_.avail_in = static_cast<unsigned>(r);
      }
      int rc = BZ2_bzDecompress(&b_);
      if (rc == BZ_STREAM_END) {
        end_ = true;
        break;
      }
      if (rc != BZ_OK) return Fail(kDamaged);
    }
    return static_cast<ssize_t>(want - b_.avail_out);
  }

 private:
  ByteSource& in_;
  std::vector<char> buf_;
  bz_stream b_;
  bool ok_, end_ = false;
};

// Decodes the base64 of an armored block line by line, as gpg does: after the armor line come
// header lines ("Key: Value") up to a blank line, and the first line that is none of these is
// data already. The data ends at a checksum line, base64 padding or the END line, whichever
// comes first. Reading a whole file, it goes on to every later block too, and of a clear-signed
// text it decodes the signature block: that is what gpg reads of such a file.
class Armor {
 public:
  Armor(ByteSource& in, bool wholeFile, size_t maxBefore)
      : in_(in), wholeFile_(wholeFile), maxBefore_(maxBefore) {}
  ssize_t Read(char* out, size_t n, std::string& error) {
    size_t got = 0;
    while (got < n) {
      if (pos_ < decoded_.size()) {
        size_t k = std::min(n - got, decoded_.size() - pos_);
        std::memcpy(out + got, decoded_.data() + pos_, k);
        pos_ += k;
        got += k;
        continue;
      }
      decoded_.clear();
      pos_ = 0;
      if (state_ == Done) break;
      const bool continued = !ended_;
      std::string piece;
      int rc = NextPiece(piece);
      if (rc < 0) return Fail(error, in_.error());
      if (rc == 0) {
        if (state_ != Done && !(state_ == Before && blocks_ > 0)) return Fail(error, kIncomplete);
        state_ = Done;
        break;
      }
      Take(piece, continued);
      if (failed_) return Fail(error, kDamaged);
    }
    return static_cast<ssize_t>(got);
  }
  std::string kind;
  bool clearSigned = false;
  int clearTexts = 0;
  bool bareEnd = false;

 private:
  enum State { Before, ClearText, Headers, Data, Done };
  ssize_t Fail(std::string& error, const std::string& why) {
    error = why.empty() ? kDamaged : why;
    return -1;
  }
  // 1 with the next piece of a line (ended_ says whether the line ends with it), 0 at the end,
  // -1 on an error.
  int NextPiece(std::string& piece) {
    for (;;) {
      if (bpos_ == blen_) {
        ssize_t r = in_.Read(buf_, sizeof buf_);
        if (r < 0) return -1;
        if (r == 0) {
          ended_ = true;
          return piece.empty() ? 0 : 1;
        }
        bpos_ = 0;
        blen_ = static_cast<size_t>(r);
      }
      const char* start = buf_ + bpos_;
      size_t avail = std::min(blen_ - bpos_, kMaxLine - piece.size());
      const char* nl = static_cast<const char*>(std::memchr(start, '\n', avail));
      if (!nl) {
        piece.append(start, avail);
        bpos_ += avail;
        if (piece.size() < kMaxLine) continue;
        ended_ = false;
        return 1;
      }
      piece.append(start, static_cast<size_t>(nl - start));
      bpos_ += static_cast<size_t>(nl - start) + 1;
      if (!piece.empty() && piece.back() == '\r') piece.pop_back();
      ended_ = true;
      return 1;
    }
  }
  // A header line as gpg takes one: a colon, followed by a space or the line's end.
  static bool HeaderLine(const std::string& line) {
    size_t colon = line.find(':');
    return colon != std::string::npos && (colon + 1 == line.size() || line[colon + 1] == ' ');
  }
  void Begin(const std::string& line, State next) {
    if (blocks_ == 0 && kind.empty()) {
      kind = line.substr(15);
      size_t dashes = kind.find("-----");
      kind = kind.substr(0, dashes);
    }
    state_ = next;
  }
  // One piece of a line; continued when it is not the line's start.
  void Take(const std::string& piece, bool continued) {
    auto starts = [&](const char* prefix) { return !continued && piece.rfind(prefix, 0) == 0; };
    switch (state_) {
      case Before:
        if (wholeFile_ && starts("-----BEGIN PGP SIGNED MESSAGE-----")) {
          if (blocks_ == 0 && kind.empty()) clearSigned = true;
          ++clearTexts;
          Begin(piece, ClearText);
        } else if (starts("-----BEGIN PGP ")) {
          Begin(piece, Headers);
        } else if (maxBefore_ && blocks_ == 0 && (before_ += piece.size() + 1) > maxBefore_) {
          state_ = Done;
        }
        return;
      case ClearText:
        if (starts("-----BEGIN PGP SIGNATURE-----")) state_ = Headers;
        return;
      case Headers:
        if (continued) return;  // the rest of a long header line
        if (ended_ && piece.find_first_not_of(" \t") == std::string::npos) {
          StartData();
          return;
        }
        if (HeaderLine(piece)) return;
        // Not a header: gpg warns and reads it as the first line of data.
        StartData();
        DataLine(piece, continued);
        return;
      case Data:
        DataLine(piece, continued);
        return;
      case Done:
        return;
    }
  }
  void StartData() {
    state_ = Data;
    acc_ = 0;
    bits_ = 0;
    padded_ = false;
  }
  void DataLine(const std::string& piece, bool continued) {
    const bool end = !continued && (piece.rfind("-----", 0) == 0 || piece.rfind("=", 0) == 0);
    if (end) {
      if (piece[0] == '-' && !padded_) bareEnd = true;
      ++blocks_;
      state_ = wholeFile_ ? Before : Done;
      return;
    }
    for (char c : piece) Decode(c);
  }
  void Decode(char c) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=') {
      padded_ = true;
      return;
    } else if (c == ' ' || c == '\t' || c == '\r')
      return;
    else {
      failed_ = true;
      return;
    }
    if (padded_) {
      failed_ = true;
      return;
    }
    acc_ = (acc_ << 6) | static_cast<uint32_t>(v);
    bits_ += 6;
    if (bits_ >= 8) {
      bits_ -= 8;
      decoded_.push_back(static_cast<char>((acc_ >> bits_) & 0xff));
    }
  }
  ByteSource& in_;
  const bool wholeFile_;
  const size_t maxBefore_;
  char buf_[65536];
  size_t bpos_ = 0, blen_ = 0, before_ = 0;
  bool ended_ = true;
  State state_ = Before;
  int blocks_ = 0;
  std::string decoded_;
  size_t pos_ = 0;
  uint32_t acc_ = 0;
  int bits_ = 0;
  bool padded_ = false, failed_ = false;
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
      return version == 4;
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
    if (depth > kMaxDepth) return Fail(kDamaged);
    Buffered in(src);
    for (;;) {
      std::string header;
      int c = in.Byte();
      if (c == -1) return true;
      if (c < 0) return Fail(in.error().empty() ? kDamaged : in.error());
      if (!(c & 0x80)) return Fail(kDamaged);
      header.push_back(static_cast<char>(c));
      // The header's bytes are taken one at a time until they make a whole one.
      std::optional<PacketHeader> h;
      while (!(h = ReadPacketHeader(reinterpret_cast<const unsigned char*>(header.data()),
                                    header.size()))) {
        int b = in.Byte();
        if (b < 0) return Fail(kIncomplete);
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
        if (body.Read(&version, 1) != 1) return Fail(kIncomplete);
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
    if (packet.size() <= at) return Fail(kIncomplete);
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
    if (body.Read(&algo, 1) != 1) return Fail(kIncomplete);
    res.seen.back().version = static_cast<unsigned char>(algo);
    if (algo == 0) return Packets(body, depth + 1);
    auto inflated = Inflated(body, algo);
    if (!inflated) return Fail("the message is compressed in a way this tool does not know");
    return Packets(*inflated, depth + 1);
  }

  bool Exactly(Body& body, char* out, size_t n) {
    while (n > 0) {
      ssize_t r = body.Read(out, n);
      if (r <= 0) return Fail(r < 0 ? body.error() : kIncomplete);
      out += r;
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
      if (packet.size() > max) return Fail(kDamaged);
      if (extra + packet.size() > kMaxExtra) return Overfull();
    }
    extra += packet.size();
    return true;
  }
};

}  // namespace

ssize_t StringSource::Read(char* buf, size_t n) {
  n = std::min(n, s_.size() - pos_);
  std::memcpy(buf, s_.data() + pos_, n);
  pos_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t FdSource::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t r = read(fd_, buf, n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) error_ = std::strerror(errno);
    if (r > 0) count_ += static_cast<uint64_t>(r);
    return r;
  }
}

struct ArmorSource::State {
  State(ByteSource& in, bool wholeFile, size_t maxBefore) : armor(in, wholeFile, maxBefore) {}
  Armor armor;
};

ArmorSource::ArmorSource(ByteSource& in, bool wholeFile, size_t maxBefore)
    : s_(std::make_unique<State>(in, wholeFile, maxBefore)) {}
ArmorSource::~ArmorSource() = default;
ssize_t ArmorSource::Read(char* out, size_t n) { return s_->armor.Read(out, n, error_); }
const std::string& ArmorSource::kind() const { return s_->armor.kind; }
bool ArmorSource::clearSigned() const { return s_->armor.clearSigned; }
int ArmorSource::clearTexts() const { return s_->armor.clearTexts; }
bool ArmorSource::bareEnd() const { return s_->armor.bareEnd; }

std::unique_ptr<ByteSource> Dearmored(ByteSource& armored, bool wholeFile) {
  return std::make_unique<ArmorSource>(armored, wholeFile);
}

std::unique_ptr<ByteSource> Inflated(ByteSource& compressed, int algo) {
  if (algo == 1 || algo == 2) return std::make_unique<ZlibSource>(compressed, algo == 1);
  if (algo == 3) return std::make_unique<Bzip2Source>(compressed);
  return nullptr;
}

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

MessageFile::MessageFile(int fd) : file_(fd) {
  unsigned char first = 0;
  if (pread(fd, &first, 1, 0) == 1 && !(first & 0x80)) armor_ = Dearmored(file_, true);
}

ssize_t MessageFile::Read(char* buf, size_t n) {
  ByteSource& src = armor_ ? *armor_ : static_cast<ByteSource&>(file_);
  ssize_t r = src.Read(buf, n);
  return r < 0 ? Fail(src.error()) : r;
}

std::string DearmorText(const std::string& text) {
  StringSource s(text);
  ArmorSource a(s, false);
  std::string out;
  char buf[4096];
  ssize_t r;
  while ((r = a.Read(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(r));
  return r < 0 ? std::string() : out;
}

}  // namespace pgp
