/*
 * Decodes OpenPGP packet framing and applies it to bytes in memory and to key files. PacketAt
 * copies one packet's body out of a string, while ScanKeyBlocks steps through a file from header
 * to header and looks into the bodies of key packets alone. Both rely on ReadPacketHeader, which
 * leaves new-format lengths to ReadNewLength. The signature and session key helpers take a body
 * whose header is already stripped; SignatureIssuer reaches Subpackets through V4Issuer. No state
 * outlives a call, and malformed input shows in the result: nullopt, 0, -1, an empty string or a
 * fault phrase.
 */
#include "pgp/format/packets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

namespace pgp {

// On a return of 0 the value of len means nothing, so callers must test the result first. The
// first byte picks the form: 193 then 10 gives (1 << 8) + 10 + 192 = 458.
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
    // The top byte is widened before the shift: as an int, a value of 128 or more shifted by 24
    // would reach the sign bit.
    len = (uint64_t{p[1]} << 24) | (p[2] << 16) | (p[3] << 8) | p[4];
    return 5;
  }
  // First bytes 224 to 254 give a power of two for one chunk: 233 & 31 is 9, so 512 bytes follow,
  // and then another length.
  len = uint64_t{1} << (c & 0x1f);
  partial = true;
  return 1;
}

// Bit 6 tells the formats apart. 0xC6 is new format with the tag in the low six bits, and 0x99 is
// old format with the tag in bits 2 to 5; both give 6.
int PacketTag(unsigned char first) {
  if (!(first & 0x80)) return -1;
  return (first & 0x40) ? (first & 0x3f) : ((first >> 2) & 0x0f);
}

bool OpensMessage(int tag) {
  static constexpr int kOpening[] = {1, 2, 3, 4, 8, 9, 11, 18, 20};
  return std::find(std::begin(kOpening), std::end(kOpening), tag) != std::end(kOpening);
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
  // The low two bits of an old-format byte choose the length's size. For 99 01 0D they are 1, so
  // two bytes follow: headerLen is 3 and bodyLen 269.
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

// The returned views point into area's bytes, so those must outlive the result. Lengths are read
// here and not by ReadNewLength because 224 to 254 begin a two-byte length in a subpacket, not a
// partial chunk.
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
    // The length counts the type byte, hence len - 1 bytes of data; a zero length would leave no
    // room for the type and has ended the loop above.
    out.push_back({at(pos + head) & 0x7f, area.substr(pos + head + 1, len - 1)});
    pos += head + len;
  }
  // An empty area counts as whole, since the loop never ran and pos equals its size.
  if (whole) *whole = pos == area.size();
  return out;
}

int PassphraseScheme(const std::string& skeskBody) {
  // version, cipher, (of version 5: the AEAD mode,) then the specifier's type
  const size_t at = skeskBody.empty() ? 0 : skeskBody[0] == 4 ? 2 : skeskBody[0] == 5 ? 3 : 0;
  if (at == 0 || skeskBody.size() <= at) return -1;
  return static_cast<unsigned char>(skeskBody[at]);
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
    // A body cut short yields the bytes that are there. at may then pass the end of the data, so
    // it is clamped wherever it serves as an offset.
    size_t take = static_cast<size_t>(std::min<uint64_t>(len, n - std::min(at, n)));
    p.body.append(data, std::min(at, n), take);
    at += static_cast<size_t>(std::min<uint64_t>(len, n));
    if (!partial || at >= n) break;
    // Overwrites len and partial for the next chunk; a chunk whose length is not partial is the
    // last.
    size_t k = ReadNewLength(bytes + at, n - at, len, partial);
    if (!k) break;
    at += k;
  }
  p.end = std::min(at, n);
  return p;
}

namespace {

bool IsOldVersion(const std::string& body) {
  return !body.empty() && (body[0] == 2 || body[0] == 3);
}

// Repeats pread because one call may return less than asked. The result is shorter than n at the
// end of the file or on an error, so callers must check its size.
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

// The issuer of a version 4 signature body: its issuer (16) or issuer fingerprint (33)
// subpacket, hashed or not.
static std::string V4Issuer(const std::string& b) {
  // Skips version, signature type, key algorithm and hash algorithm. Two areas follow, hashed then
  // unhashed, each behind a two-byte length, so a hashed issuer wins over an unhashed one.
  size_t pos = 4;
  for (int area = 0; area < 2; ++area) {
    if (pos + 2 > b.size()) return "";
    size_t len = (static_cast<unsigned char>(b[pos]) << 8) | static_cast<unsigned char>(b[pos + 1]);
    pos += 2;
    size_t end = std::min(pos + len, b.size());
    for (const Subpacket& sp : Subpackets(std::string_view(b).substr(pos, end - pos))) {
      if (sp.type == 16 && sp.data.size() == 8) return HexBytes(std::string(sp.data));
      // The data is a version byte and a 20-byte fingerprint, whose last eight bytes are the key
      // id: 1 + 12 = 13.
      if (sp.type == 33 && sp.data.size() == 21)
        return HexBytes(std::string(sp.data.substr(13, 8)));
    }
    pos = end;
  }
  return "";
}

std::string SignatureIssuer(const std::string& b) {
  // The second byte, 5, is the length of the hashed part: the type and a four-byte time. The key
  // id therefore starts at 7 and ends at 15.
  if (b.size() >= 15 && (b[0] == 2 || b[0] == 3) && b[1] == 5) return HexBytes(b.substr(7, 8));
  if (b.size() >= 6 && b[0] == 4) return V4Issuer(b);
  return "";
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
  // Where the old-version key block being walked began; a plain flag and offset rather than an
  // optional, which GCC 12 at -O3 wrongly takes as read before it is set.
  bool inV3 = false;
  uint64_t v3Start = 0;
  // Runs before each new key and once after the walk. An end of 0 marks the last block as still
  // open, and no real block can end at 0.
  auto closeBlock = [&](uint64_t end) {
    if (inV3) res.v3Ranges.emplace_back(v3Start, end);
    inV3 = false;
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
    // Keeps the first fault alone, so faultAt and the phrase belong together even when the walk
    // goes on and meets others.
    if (!res.fault.empty()) return;
    res.faultAt = pos;
    res.fault = why;
  };
  while (pos < size) {
    // Seven bytes cover the longest header, which is six: the tag byte and a five-byte length.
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
    // Tags 6 and 5 are primary keys, public and secret. Subkeys (14 and 7) start no block and stay
    // in the one before them.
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
        // The bit count of n sits at 8, after 1 + 4 + 2 + 1 bytes. With 1024 bits, n fills 10 to
        // 137 and the key id is bytes 130 to 137.
        size_t bits =
            (static_cast<unsigned char>(body[8]) << 8) | static_cast<unsigned char>(body[9]);
        size_t nLength = (bits + 7) / 8;
        if (nLength >= 8 && 10 + nLength <= body.size())
          b.keyId = HexBytes(body.substr(10 + nLength - 8, 8));
        // After n and e, a secret key names the cipher of its secret numbers.
        size_t at = 10 + nLength;
        if (b.secret && at + 2 <= body.size()) {
          // Steps over e, its two-byte bit count included. With that n and an e of 17 (5 bits, one
          // byte), at goes from 138 to 141, the cipher byte.
          at += 2 + ((static_cast<unsigned char>(body[at]) << 8 |
                      static_cast<unsigned char>(body[at + 1])) +
                     7) /
                        8;
          if (at < body.size()) b.cipher = static_cast<unsigned char>(body[at]);
        }
      }
      if (b.v3) {
        ++res.v3;
        inV3 = true;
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
  // After an early stop pos is still the start of the unreadable packet, so the last block ends
  // before it.
  closeBlock(pos);
  close(fd);
  // A foreign packet sets fault but leaves ok true; broken framing or the lack of any key makes it
  // false. An empty file gives false with no fault.
  res.ok = framed && res.v3 + res.modern > 0;
  return res;
}

}  // namespace pgp
