#include "pgp/format/packets.h"

#include <bzlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <optional>

namespace pgp {

size_t ReadNewLength(const unsigned char* p, size_t n, uint64_t& len, bool& partial) {
  if (n < 1) return 0;
  const unsigned c = p[0];
  partial = false;
  if (c < 192) {
    len = c;
    return 1;
  }
  if (c < 224) {
    if (n < 2) return 0;
    len = ((c - 192) << 8) + p[1] + 192;
    return 2;
  }
  if (c == 255) {
    if (n < 5) return 0;
    len = (uint64_t{p[1]} << 24) | (p[2] << 16) | (p[3] << 8) | p[4];
    return 5;
  }
  len = uint64_t{1} << (c & 0x1f);
  partial = true;
  return 1;
}

int PacketTag(unsigned char first) {
  if (!(first & 0x80)) return -1;
  return (first & 0x40) ? (first & 0x3f) : ((first >> 2) & 0x0f);
}

std::optional<PacketHeader> ReadPacketHeader(const unsigned char* p, size_t n) {
  if (n < 1 || !(p[0] & 0x80)) return std::nullopt;
  PacketHeader h;
  h.tag = PacketTag(p[0]);
  if (p[0] & 0x40) {
    size_t k = ReadNewLength(p + 1, n - 1, h.bodyLen, h.partial);
    if (!k) return std::nullopt;
    h.headerLen = 1 + k;
    return h;
  }
  const int lt = p[0] & 3;
  if (lt == 3) {
    h.headerLen = 1;
    h.toEnd = true;
    return h;
  }
  const size_t len = lt == 0 ? 1 : lt == 1 ? 2 : 4;
  if (n < 1 + len) return std::nullopt;
  h.headerLen = 1 + len;
  for (size_t i = 0; i < len; ++i) h.bodyLen = (h.bodyLen << 8) | p[1 + i];
  return h;
}

std::vector<Subpacket> Subpackets(std::string_view area, bool* whole) {
  std::vector<Subpacket> out;
  auto at = [&](size_t i) { return static_cast<unsigned char>(area[i]); };
  size_t pos = 0;
  while (pos < area.size()) {
    const size_t left = area.size() - pos;
    size_t head = 0, len = 0;
    // One, two or five bytes of length: below 192, 192 to 254, 255 and four more.
    if (at(pos) < 192) head = 1, len = at(pos);
    if (at(pos) >= 192 && at(pos) < 255 && left > 1)
      head = 2, len = ((at(pos) - 192u) << 8) + at(pos + 1) + 192u;
    if (at(pos) == 255 && left > 4)
      head = 5, len = (size_t{at(pos + 1)} << 24) | (size_t{at(pos + 2)} << 16) |
                      (size_t{at(pos + 3)} << 8) | at(pos + 4);
    if (!head || len == 0 || len > left - head) break;
    out.push_back({at(pos + head) & 0x7f, area.substr(pos + head + 1, len - 1)});
    pos += head + len;
  }
  if (whole) *whole = pos == area.size();
  return out;
}

int PassphraseScheme(const std::string& skeskBody) {
  // version, cipher, then the specifier's type
  if (skeskBody.size() < 3 || skeskBody[0] != 4) return -1;
  return static_cast<unsigned char>(skeskBody[2]);
}

bool KnownPassphraseScheme(int scheme) { return scheme == 0 || scheme == 1 || scheme == 3; }

std::string HexBytes(const std::string& bytes) {
  static const char hex[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : bytes) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

std::optional<Packet> PacketAt(const std::string& data, size_t pos) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const size_t n = data.size();
  if (pos >= n) return std::nullopt;
  auto h = ReadPacketHeader(bytes + pos, n - pos);
  if (!h) return std::nullopt;
  Packet p;
  p.tag = h->tag;
  size_t at = pos + h->headerLen;
  if (h->toEnd) {
    p.body = data.substr(at);
    p.end = n;
    return p;
  }
  uint64_t len = h->bodyLen;
  bool partial = h->partial;
  for (;;) {
    size_t take = static_cast<size_t>(std::min<uint64_t>(len, n - std::min(at, n)));
    p.body.append(data, std::min(at, n), take);
    at += static_cast<size_t>(std::min<uint64_t>(len, n));
    if (!partial || at >= n) break;
    size_t k = ReadNewLength(bytes + at, n - at, len, partial);
    if (!k) break;
    at += k;
  }
  p.end = std::min(at, n);
  return p;
}

namespace {

// Enough for any run of session key packets and the start of what follows.
constexpr size_t kPeek = 64 * 1024;
// Inflated bytes looked at inside a compressed packet.
constexpr size_t kInflatePeek = 4096;

// The first bytes a compressed packet's body inflates to; nothing when they are damaged. The
// old tool never wrote BZip2, so such a packet holds no old material.
std::string Inflate(const std::string& body) {
  if (!body.empty() && body[0] == 3) return "";
  bool damaged = false;
  std::string out = PeekDecompressed(body, kInflatePeek, &damaged);
  return damaged ? "" : out;
}

bool IsOldVersion(const std::string& body) {
  return !body.empty() && (body[0] == 2 || body[0] == 3);
}

Pgp2Kind Classify(const std::string& data, bool complete, int depth, std::string* signer) {
  auto p = reinterpret_cast<const unsigned char*>(data.data());
  auto first = PacketAt(data, 0);
  if (!first) return Pgp2Kind::None;
  const std::string& body = first->body;
  switch (first->tag) {
    case 5:
    case 6:
      return IsOldVersion(body) ? Pgp2Kind::Keys : Pgp2Kind::None;
    case 2: {
      if (!IsOldVersion(body)) return Pgp2Kind::None;
      // Version, 5, class, four bytes of time, then the signer's key ID.
      if (signer && body.size() >= 15 && body[1] == 5) *signer = HexBytes(body.substr(7, 8));
      // Only signatures up to the end: a signature certificate of its own.
      size_t pos = 0;
      while (pos < data.size()) {
        auto next = ReadPacketHeader(p + pos, data.size() - pos);
        if (!next || next->toEnd || next->partial) return Pgp2Kind::Signed;
        if (next->tag != 2) return Pgp2Kind::Signed;
        pos += next->headerLen + static_cast<size_t>(next->bodyLen);
      }
      return complete && pos == data.size() ? Pgp2Kind::DetachedSig : Pgp2Kind::Signed;
    }
    case 8:
      if (depth > 0) return Pgp2Kind::None;
      return Classify(Inflate(body), false, depth + 1, signer) == Pgp2Kind::None ? Pgp2Kind::None
                                                                                 : Pgp2Kind::Signed;
    case 1: {
      // Version 3, eight bytes of key ID, RSA (1 or 2).
      if (body.size() < 10 || body[0] != 3) return Pgp2Kind::None;
      int algo = static_cast<unsigned char>(body[9]);
      if (algo != 1 && algo != 2) return Pgp2Kind::None;
      size_t pos = 0;
      while (pos < data.size()) {
        auto next = ReadPacketHeader(p + pos, data.size() - pos);
        if (!next) return Pgp2Kind::None;
        if (next->tag == 9) return Pgp2Kind::Message;
        if ((next->tag != 1 && next->tag != 3) || next->toEnd || next->partial)
          return Pgp2Kind::None;
        pos += next->headerLen + static_cast<size_t>(next->bodyLen);
      }
      return Pgp2Kind::None;
    }
    default:
      return Pgp2Kind::None;
  }
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string ReadRange(int fd, off_t at, size_t n) {
  std::string buf(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd, buf.data() + got, n - got, at + static_cast<off_t>(got));
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  buf.resize(got);
  return buf;
}

}  // namespace

std::string PeekDecompressed(const std::string& body, size_t limit, bool* damaged) {
  if (damaged) *damaged = false;
  if (body.empty()) return "";
  int algo = static_cast<unsigned char>(body[0]);
  if (algo == 0) return body.substr(1);
  std::string out(limit, '\0');
  size_t got = 0;
  bool refused = false;
  if (algo == 1 || algo == 2) {
    z_stream z{};
    if (inflateInit2(&z, algo == 1 ? -15 : 15) != Z_OK) return "";
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + 1));
    z.avail_in = static_cast<uInt>(body.size() - 1);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_SYNC_FLUSH);
    refused = rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR;
    got = out.size() - z.avail_out;
    inflateEnd(&z);
  } else if (algo == 3) {
    bz_stream b{};
    if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return "";
    b.next_in = const_cast<char*>(body.data() + 1);
    b.avail_in = static_cast<unsigned>(body.size() - 1);
    b.next_out = out.data();
    b.avail_out = static_cast<unsigned>(out.size());
    int rc = BZ2_bzDecompress(&b);
    refused = rc != BZ_OK && rc != BZ_STREAM_END;
    got = out.size() - b.avail_out;
    BZ2_bzDecompressEnd(&b);
  }
  if (damaged) *damaged = refused;
  out.resize(got);
  return out;
}

std::string DecodeArmor(const std::string& text, bool* complete) {
  if (complete) *complete = false;
  size_t at = text.rfind("-----BEGIN PGP ", 0) == 0 ? 0 : text.find("\n-----BEGIN PGP ");
  if (at == std::string::npos) return "";
  if (at) ++at;
  size_t pos = text.find('\n', at);
  // Armor headers end at the first empty line.
  while (pos != std::string::npos) {
    size_t next = text.find('\n', pos + 1);
    std::string line =
        text.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    pos = next;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) break;
  }
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  while (pos != std::string::npos) {
    size_t next = text.find('\n', pos + 1);
    std::string line =
        text.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    pos = next;
    if (line.rfind("-----END", 0) == 0 || line.rfind("=", 0) == 0) {
      if (complete) *complete = true;
      break;
    }
    for (char c : line) {
      int v = Base64Value(c);
      if (v < 0) continue;
      acc = (acc << 6) | static_cast<unsigned>(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out.push_back(static_cast<char>((acc >> bits) & 0xff));
      }
    }
  }
  return out;
}

Pgp2Kind ClassifyPackets(const std::string& bytes, bool complete, std::string* signerKeyId) {
  return Classify(bytes, complete, 0, signerKeyId);
}

Pgp2Kind ClassifyFile(const std::string& path, std::string* signerKeyId) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Pgp2Kind::None;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Pgp2Kind::None;
  }
  std::string head = ReadRange(fd, 0, kPeek);
  bool whole = static_cast<uint64_t>(st.st_size) <= head.size();
  Pgp2Kind kind = Pgp2Kind::None;
  if (!head.empty() && (static_cast<unsigned char>(head[0]) & 0x80)) {
    kind = Classify(head, whole, 0, signerKeyId);
  } else if (head.find("-----BEGIN PGP SIGNED MESSAGE-----") != std::string::npos) {
    // The signature of a clear-signed text stands at its end.
    off_t from =
        st.st_size > static_cast<off_t>(kPeek) ? st.st_size - static_cast<off_t>(kPeek) : 0;
    std::string tail = whole ? head : ReadRange(fd, from, kPeek);
    size_t sig = tail.rfind("-----BEGIN PGP SIGNATURE-----");
    if (sig != std::string::npos &&
        ClassifyPackets(DecodeArmor(tail.substr(sig)), true, signerKeyId) != Pgp2Kind::None)
      kind = Pgp2Kind::Signed;
  } else {
    bool complete = false;
    std::string bin = DecodeArmor(head, &complete);
    if (!bin.empty()) kind = Classify(bin, complete, 0, signerKeyId);
  }
  close(fd);
  return kind;
}

KeyBlocks ScanKeyBlocks(const std::string& path) {
  KeyBlocks res;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return res;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return res;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  uint64_t pos = 0;
  std::optional<uint64_t> v3Start;
  auto closeBlock = [&](uint64_t end) {
    if (v3Start) res.v3Ranges.emplace_back(*v3Start, end);
    v3Start.reset();
    if (!res.blocks.empty() && res.blocks.back().end == 0) res.blocks.back().end = end;
  };
  // Reads go through a window of the file, so that a keyring of many small packets takes few
  // system calls.
  std::string window;
  uint64_t windowAt = 0;
  auto bytes = [&](uint64_t at, size_t n) {
    if (at < windowAt || at + n > windowAt + window.size()) {
      window = ReadRange(fd, static_cast<off_t>(at), std::max<size_t>(n, 65536));
      windowAt = at;
    }
    return window.substr(static_cast<size_t>(at - windowAt), n);
  };
  bool framed = true;  // every packet header read and every body within the file
  auto stop = [&](const char* why) {
    if (!res.fault.empty()) return;
    res.faultAt = pos;
    res.fault = why;
  };
  while (pos < size) {
    std::string hb = bytes(pos, 7);
    auto h = ReadPacketHeader(reinterpret_cast<const unsigned char*>(hb.data()), hb.size());
    if (!h) {
      stop(hb.empty() || !(static_cast<unsigned char>(hb[0]) & 0x80)
               ? "no packet begins there"
               : "the file ends inside the packet that begins there");
      framed = false;
      break;
    }
    if (h->toEnd || h->partial) {
      stop("the packet there has no length of its own, which no key ring packet lacks");
      framed = false;
      break;
    }
    if (pos + h->headerLen + h->bodyLen > size) {
      stop("the file ends inside the packet that begins there");
      framed = false;
      break;
    }
    const bool key = h->tag == 6 || h->tag == 5;
    // Keys, subkeys, user ids and attributes, signatures, trust and the old comment packet.
    static const int kRingTags[] = {2, 5, 6, 7, 12, 13, 14, 16, 17};
    // Packets a key ring does not hold are noted, and the walk goes on past them.
    if (res.blocks.empty() && !key)
      stop("the packet there is not a key, and a key ring begins with one");
    else if (std::find(std::begin(kRingTags), std::end(kRingTags), h->tag) == std::end(kRingTags))
      stop("a packet that no key ring holds begins there");
    if (key) {
      closeBlock(pos);
      KeyBlock b;
      b.begin = pos;
      b.secret = h->tag == 5;
      // Version, time, validity, algorithm, then n, whose low 64 bits are an old key's id.
      std::string body =
          bytes(pos + h->headerLen, static_cast<size_t>(std::min<uint64_t>(h->bodyLen, 2048)));
      b.v3 = IsOldVersion(body.substr(0, 1));
      if (b.v3 && body.size() > 10) {
        size_t bits =
            (static_cast<unsigned char>(body[8]) << 8) | static_cast<unsigned char>(body[9]);
        size_t bytes = (bits + 7) / 8;
        if (bytes >= 8 && 10 + bytes <= body.size())
          b.keyId = HexBytes(body.substr(10 + bytes - 8, 8));
      }
      if (b.v3) {
        ++res.v3;
        v3Start = pos;
      } else {
        ++res.modern;
      }
      res.blocks.push_back(b);
    } else if (h->tag == 13 && !res.blocks.empty()) {
      res.blocks.back().longestUid = std::max(res.blocks.back().longestUid, h->bodyLen);
    }
    pos += h->headerLen + h->bodyLen;
  }
  closeBlock(pos);
  close(fd);
  res.ok = framed && res.v3 + res.modern > 0;
  return res;
}

}  // namespace pgp
