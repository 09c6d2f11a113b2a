/*
 * Builds OpenPGP messages byte by byte for tests, and splits them again. Packet puts the header on
 * the packets built here, and the packet builders only make a body for it. They return plain
 * strings, so one call's result can be the content of the next, as in Compressed(Literal(...)).
 * TopPackets goes the other way, and EncryptedLike uses it to lift the session key packets out of
 * a message gpg wrote. Cut-off packets, zlib errors and a missing session key are thrown as
 * std::runtime_error.
 */
#include "pgp/packet_writer.h"

#include <gcrypt.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace pgptest {
namespace {

// Raw deflate (the ZIP algorithm of OpenPGP), written in steps.
class Deflater {
 public:
  Deflater() {
    // The negative window size asks for a bare deflate stream, without zlib's header and trailing
    // checksum, as a ZIP compressed packet holds it.
    if (deflateInit2(&z_, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflateInit2 failed");
  }
  ~Deflater() { deflateEnd(&z_); }
  // Feeds the one running stream and returns just the bytes this call brought out, so the results
  // of successive calls must be joined in order. Z_FINISH ends the stream.
  std::string Run(const std::string& in, int flush) {
    std::string out;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    char buf[65536];
    do {
      z_.next_out = reinterpret_cast<Bytef*>(buf);
      z_.avail_out = sizeof buf;
      // Z_BUF_ERROR is let through: it only means that there was nothing to do, as when the last
      // output filled the buffer exactly or an empty input is flushed twice.
      if (deflate(&z_, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
      out.append(buf, sizeof buf - z_.avail_out);
    } while (z_.avail_out == 0 || z_.avail_in > 0);
    return out;
  }

 private:
  z_stream z_{};
};

std::string Repeat(const std::string& unit, uint64_t n) {
  std::string s;
  s.reserve(unit.size() * n);
  for (uint64_t i = 0; i < n; ++i) s += unit;
  return s;
}

}  // namespace

std::string Packet(int tag, const std::string& body) {
  std::string p(1, static_cast<char>(0xc0 | tag));
  const size_t n = body.size();
  // The shortest length form that fits is chosen. A body of 300 bytes takes two: 300 - 192 = 108
  // gives 0xc0 0x6c. From 8384 on, 0xff and four bytes follow, high byte first.
  if (n < 192) {
    p.push_back(static_cast<char>(n));
  } else if (n < 8384) {
    p.push_back(static_cast<char>(((n - 192) >> 8) + 192));
    p.push_back(static_cast<char>((n - 192) & 0xff));
  } else {
    p.push_back(static_cast<char>(0xff));
    for (int shift = 24; shift >= 0; shift -= 8)
      p.push_back(static_cast<char>((n >> shift) & 0xff));
  }
  return p + body;
}

std::vector<std::pair<int, std::string>> TopPackets(const std::string& m) {
  std::vector<std::pair<int, std::string>> out;
  size_t pos = 0;
  auto byte = [&](size_t i) {
    if (i >= m.size()) throw std::runtime_error("packet cut short");
    return static_cast<unsigned char>(m[i]);
  };
  while (pos < m.size()) {
    unsigned c = byte(pos);
    int tag;
    size_t header, len = 0;
    if (c & 0x40) {
      tag = c & 0x3f;
      unsigned l = byte(pos + 1);
      if (l < 192) {
        header = 2;
        len = l;
      } else if (l < 224) {
        header = 3;
        len = ((l - 192) << 8) + byte(pos + 2) + 192;
      } else if (l == 255) {
        header = 6;
        for (size_t i = 2; i < 6; ++i) len = (len << 8) | byte(pos + i);
      } else {
        // First bytes 224 to 254 start a partial chunk. The chunks are not walked, so the rest of
        // the message, headers included, becomes one entry.
        out.emplace_back(c & 0x3f, m.substr(pos));
        break;
      }
    } else {
      tag = (c >> 2) & 0x0f;
      size_t bytes = size_t(1) << (c & 3);
      // Length type 3 gives no length at all; types 0, 1 and 2 mean 1, 2 and 4 length bytes.
      if ((c & 3) == 3) {
        out.emplace_back(tag, m.substr(pos));
        break;
      }
      header = 1 + bytes;
      for (size_t i = 1; i <= bytes; ++i) len = (len << 8) | byte(pos + i);
    }
    if (pos + header + len > m.size()) throw std::runtime_error("packet cut short");
    out.emplace_back(tag, m.substr(pos, header + len));
    pos += header + len;
  }
  return out;
}

std::string Literal(const std::string& name, const std::string& text) {
  // The name's length is one byte, so a name may have at most 255 bytes. The four zero bytes are
  // the date.
  return Packet(
      11, std::string("b") + static_cast<char>(name.size()) + name + std::string(4, '\0') + text);
}

std::string OnePass(const std::string& keyId8) {
  // Version 3, binary document, SHA-256, EdDSA, the key ID, and "last".
  return Packet(4, std::string("\x03\x00\x08\x16", 4) + keyId8 + "\x01");
}

std::string Compressed(const std::string& data, size_t cutBytes) {
  Deflater d;
  std::string stream = d.Run(data, Z_FINISH);
  if (cutBytes >= stream.size()) throw std::runtime_error("cut longer than the stream");
  // The cut is made before the header is written, so the packet's length matches the shortened
  // stream and only the deflate data inside ends early. The leading 1 names the ZIP algorithm.
  return Packet(8, "\x01" + stream.substr(0, stream.size() - cutBytes));
}

std::string Base64(const std::string& bytes, bool pad) {
  static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size())
      v |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    // One byte left gives 4 / 3 + 1 = 2 characters, two give 8 / 3 + 1 = 3, and three or more are
    // held to 4.
    const size_t chars = std::min<size_t>(4, (bytes.size() - i) * 4 / 3 + 1);
    for (size_t k = 0; k < 4; ++k) {
      if (k < chars)
        out.push_back(b64[(v >> (18 - 6 * k)) & 63]);
      else if (pad)
        out.push_back('=');
    }
    // The group at offset 45 is the sixteenth of its line, which makes 64 characters. No line end
    // follows the last group; Armored adds that one itself.
    if (i % 48 == 45 && i + 3 < bytes.size()) out.push_back('\n');
  }
  return out;
}

std::string Armored(const std::string& kind, const std::string& packets, const ArmorForm& f) {
  std::string s = "-----BEGIN PGP " + kind + "-----\n" + f.headers + (f.blank ? "\n" : "") +
                  Base64(packets, f.pad) + "\n";
  if (f.checksum) {
    uint32_t crc = 0xb704ce;
    // The checksum covers the binary packets, not their base64 text. The unsigned loop variable
    // keeps bytes from 0x80 up from being sign-extended into the CRC.
    for (unsigned char c : packets) {
      crc ^= static_cast<uint32_t>(c) << 16;
      for (int k = 0; k < 8; ++k) {
        crc <<= 1;
        // The polynomial has bit 24 set too, so the XOR clears the bit just shifted out and the
        // CRC stays within 24 bits.
        if (crc & 0x1000000) crc ^= 0x1864cfb;
      }
    }
    const std::string sum = {static_cast<char>(crc >> 16), static_cast<char>(crc >> 8),
                             static_cast<char>(crc)};
    s += "=" + Base64(sum) + "\n";
  }
  return s + "-----END PGP " + kind + "-----\n";
}

std::string CompressedRepeat(const std::string& head, const std::string& unit, uint64_t count) {
  // After a full flush deflate starts afresh, so the bytes for one block of units stand for
  // the next block as well.
  Deflater d;
  std::string stream = d.Run(head, Z_FULL_FLUSH);
  // About 1 MB of units per block, and at least one unit. For a one-byte unit and a count of
  // 3,000,000 that is 1,048,576 per block, two blocks and 902,848 units left over. The unit must
  // not be empty, as its size is the divisor.
  const uint64_t perBlock = std::max<uint64_t>(1, (1u << 20) / unit.size());
  const uint64_t blocks = count / perBlock;
  if (blocks > 0) {
    const std::string block = d.Run(Repeat(unit, perBlock), Z_FULL_FLUSH);
    stream.reserve(stream.size() + block.size() * blocks);
    for (uint64_t i = 0; i < blocks; ++i) stream += block;
  }
  // The remainder goes through the same stream, which stands as it did after the single block it
  // really compressed. With no remainder this adds nothing.
  stream += d.Run(Repeat(unit, count % perBlock), Z_FULL_FLUSH);
  stream += d.Run("", Z_FINISH);
  return Packet(8, "\x01" + stream);
}

std::string EncryptedLike(const GpgHome& home, const std::string& likePath,
                          const std::string& packets) {
  // gpg names the session key it found: "session key: 'ALGO:HEX'".
  RunResult r = home.Gpg({"--batch", "--show-session-key", "--decrypt", likePath});
  const size_t at = r.output.find("session key: '");
  if (r.exitCode != 0 || at == std::string::npos)
    throw std::runtime_error("no session key: " + r.output);
  // The text searched for is 14 characters long, so the algorithm number starts at at + 14 and
  // ends at the colon; the hex digits run from there to the closing quote.
  const size_t colon = r.output.find(':', at + 14);
  const int algo = std::stoi(r.output.substr(at + 14, colon - at - 14));
  const std::string hex = r.output.substr(colon + 1, r.output.find('\'', colon) - colon - 1);
  std::string key;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    key.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  const int cipher = algo == 7   ? GCRY_CIPHER_AES128
                     : algo == 8 ? GCRY_CIPHER_AES192
                     : algo == 9 ? GCRY_CIPHER_AES256
                                 : 0;
  if (!cipher) throw std::runtime_error("session key of algorithm " + std::to_string(algo));

  // Sixteen bytes of prefix, its last two repeated, the packets, then the integrity check
  // packet: a SHA-1 of everything before it and of its own two header bytes.
  std::string plain = "prefix bytes 16.";
  plain += plain.substr(14, 2);
  plain += packets;
  // Tag 19 in the new format and a length of 20. These two bytes must be in place before the hash
  // is taken, since it covers them.
  plain += "\xd3\x14";
  std::string mdc(20, '\0');
  // libgcrypt wants this call before its other functions, as it initialises the library.
  gcry_check_version(nullptr);
  gcry_md_hash_buffer(GCRY_MD_SHA1, mdc.data(), plain.data(), plain.size());
  plain += mdc;
  gcry_cipher_hd_t h;
  if (gcry_cipher_open(&h, cipher, GCRY_CIPHER_MODE_CFB, 0) != 0)
    throw std::runtime_error("gcry_cipher_open failed");
  // The format uses an IV of zeros; the prefix at the front of the data takes its place.
  const std::string iv(16, '\0');
  gcry_cipher_setkey(h, key.data(), key.size());
  gcry_cipher_setiv(h, iv.data(), iv.size());
  // Encrypts in place: from here on plain holds ciphertext, of the same length because CFB needs
  // no padding.
  gcry_cipher_encrypt(h, plain.data(), plain.size(), nullptr, 0);
  gcry_cipher_close(h);

  std::string message;
  // Only public-key session key packets are carried over, so the model message must be encrypted
  // to a key, and its file must be binary, not armored.
  for (const auto& [tag, packet] : TopPackets(ReadFile(likePath)))
    if (tag == 1) message += packet;
  return message + Packet(18, "\x01" + plain);
}

}  // namespace pgptest
