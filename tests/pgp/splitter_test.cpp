// The streaming splitter on packets built by hand, in the length encodings and layers a message
// may use, whole and cut short.
#include "pgp/format/splitter.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "pgp/format/probe.h"
#include "pgp/packet_writer.h"
#include "support/deflate.h"

namespace pgp {
namespace {

class StringBytes : public ByteSource {
 public:
  explicit StringBytes(std::string s, size_t step = 7) : s_(std::move(s)), step_(step) {}
  // Small and uneven reads, so that no header or length falls on a read boundary by luck.
  ssize_t Read(char* buf, size_t n) override {
    // Gives the smallest of what is asked for, the step and what remains; at the end that is 0,
    // which readers take as the end of the data.
    n = std::min({n, step_, s_.size() - pos_});
    std::copy(s_.data() + pos_, s_.data() + pos_ + n, buf);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

 private:
  std::string s_;
  size_t step_, pos_ = 0;
};

// Picks the shortest length encoding. 100 fits in one byte; 1000 becomes 0xc3 0x28, since 1000 -
// 192 is 0x328 and 192 is added to the high part; from 8384 on it is 255 and four bytes, high byte
// first.
std::string NewHeader(int tag, size_t len) {
  std::string h(1, static_cast<char>(0xc0 | tag));
  if (len < 192) {
    h.push_back(static_cast<char>(len));
  } else if (len < 8384) {
    h.push_back(static_cast<char>(((len - 192) >> 8) + 192));
    h.push_back(static_cast<char>((len - 192) & 0xff));
  } else {
    h.push_back(static_cast<char>(255));
    for (int s = 24; s >= 0; s -= 8) h.push_back(static_cast<char>((len >> s) & 0xff));
  }
  return h;
}

// A body in partial chunks of 512 bytes, the last one with a plain length.
std::string PartialPacket(int tag, const std::string& body) {
  std::string p(1, static_cast<char>(0xc0 | tag));
  size_t at = 0;
  while (body.size() - at > 512) {
    // 0xe9 announces a chunk of 2 to the power 9, or 512 bytes, with more to follow.
    p.push_back(static_cast<char>(0xe0 | 9));
    p += body.substr(at, 512);
    at += 512;
  }
  // NewHeader is used only for its length here, so its tag byte is cut off: a packet has one tag
  // however many chunks it has. A body of 1300 bytes gives two chunks of 512 and a last one of
  // 276.
  return p + NewHeader(tag, body.size() - at).substr(1) + body.substr(at);
}

// The length field has two bytes, so the body must stay below 65536 bytes. Tag 2 gives the header
// byte 0x89.
std::string OldPacket(int tag, const std::string& body) {
  std::string p(1, static_cast<char>(0x80 | (tag << 2) | 1));
  p.push_back(static_cast<char>(body.size() >> 8));
  p.push_back(static_cast<char>(body.size() & 0xff));
  return p + body;
}

std::string LiteralBody(const std::string& name, const std::string& data) {
  return std::string("b") + static_cast<char>(name.size()) + name + std::string(4, '\0') + data;
}

// The sign of the window size picks the format: negative for a bare deflate stream, positive for
// one with zlib's header and checksum.
std::string Deflate(const std::string& data, bool raw) {
  return cd::test::Deflated(data, raw ? -15 : 15, 6);
}

std::string Text() {
  std::string t;
  for (int i = 0; i < 400; ++i) t += "row " + std::to_string(i) + " of the signed text\n";
  return t;
}

// Filler bodies are enough, as these tests look at how packets are told apart and never verify a
// signature.
const std::string kSig = OldPacket(2, std::string(90, 's'));
const std::string kOps = NewHeader(4, 13) + std::string(13, 'o');

struct Split {
  SplitResult res;
  std::string text;
  int pieces = 0;  // calls that handed on the text
};

Split SplitBytes(const std::string& bytes, size_t step = 7) {
  Split s;
  StringBytes src(bytes, step);
  s.res = SplitSigned(src, [&](const char* d, size_t n) {
    s.text.append(d, n);
    ++s.pieces;
    return true;
  });
  return s;
}

// A body in a first part of 512 bytes, then parts of one byte each, then a last part.
std::string OneBytePartsPacket(int tag, const std::string& body) {
  std::string p(1, static_cast<char>(0xc0 | tag));
  p += static_cast<char>(224 + 9);
  p += body.substr(0, 512);
  for (size_t i = 512; i + 1 < body.size(); ++i) p += "\xe0" + body.substr(i, 1);
  return p + '\x01' + body.back();
}

TEST(Packets, EveryLengthEncodingAndLayerGivesTextAndSignature) {
  const std::string lit = LiteralBody("doc.txt", Text());
  const std::string plain = kOps + PartialPacket(11, lit) + kSig;
  struct Case {
    const char* what;
    std::string message;
  } cases[] = {
      {"partial lengths", plain},
      {"old format", OldPacket(4, std::string(13, 'o')) + OldPacket(11, lit) + kSig},
      {"four-byte length", kOps + NewHeader(11, lit.size()) + lit + kSig},
      {"zip", PartialPacket(8, std::string("\x01") + Deflate(plain, true))},
      {"zlib", PartialPacket(8, std::string("\x02") + Deflate(plain, false))},
      {"bzip2", PartialPacket(8, std::string("\x03") + cd::test::Bzip2ed(plain))},
      // Old-format compressed packets run to the end of the data.
      {"zlib, open length",
       std::string(1, static_cast<char>(0x80 | (8 << 2) | 3)) + "\x02" + Deflate(plain, false)},
      {"uncompressed layer", NewHeader(8, plain.size() + 1) + '\0' + plain},
      {"parts of one byte", kOps + OneBytePartsPacket(11, lit) + kSig},
      {"parts of one byte, compressed",
       OneBytePartsPacket(8, "\x01" + Deflate(kOps + OneBytePartsPacket(11, lit) + kSig, true))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t step : {size_t(1), size_t(7), size_t(1 << 20)}) {
      Split s = SplitBytes(c.message, step);
      EXPECT_EQ(s.res.error, "");
      EXPECT_TRUE(s.res.literal);
      EXPECT_EQ(s.res.literalName, "doc.txt");
      EXPECT_EQ(s.text, Text());
      EXPECT_EQ(s.res.signatures, kSig);
      // Bytes at hand go on together, however the body is cut into parts: a text in ten
      // thousand parts is not ten thousand writes.
      if (step == size_t(1 << 20)) {
        EXPECT_LE(s.pieces, 4) << s.pieces;
      }
    }
  }
}

TEST(Packets, AMessageCutAnywhereIsNeverWholeWithItsSignature) {
  const std::string plain = kOps + PartialPacket(11, LiteralBody("doc.txt", Text())) + kSig;
  const std::string zipped = PartialPacket(8, std::string("\x02") + Deflate(plain, false));
  for (const std::string& whole : {plain, zipped}) {
    // Cuts at each of the first 50 lengths, where the headers are, then in strides of about a
    // fiftieth of the length to keep the test quick. The full length is never reached, so each
    // message tried is really cut.
    for (size_t len = 0; len < whole.size(); len += 1 + len / 50) {
      SCOPED_TRACE(len);
      Split s = SplitBytes(whole.substr(0, len));
      // A cut message must not pass for a complete one: either an error, or no signature.
      EXPECT_TRUE(!s.res.error.empty() || s.res.signatures != kSig);
    }
  }
}

TEST(Packets, EncryptedDataAndGarbageAreTold) {
  EXPECT_TRUE(SplitBytes(NewHeader(1, 5) + "12345" + NewHeader(18, 3) + "abc").res.encrypted);
  EXPECT_FALSE(SplitBytes("plain text, not a message").res.error.empty());
  // A compression method nobody uses.
  EXPECT_FALSE(SplitBytes(NewHeader(8, 4) + "\x09xyz").res.error.empty());
  // A compressed layer whose stream is broken.
  std::string z = Deflate(kOps + OldPacket(11, LiteralBody("a", Text())) + kSig, false);
  // The exclusive or always changes the byte, so the stream either fails to decode or misses its
  // checksum.
  z[z.size() / 2] = static_cast<char>(z[z.size() / 2] ^ 0x55);
  EXPECT_FALSE(SplitBytes(PartialPacket(8, "\x02" + z)).res.error.empty());
}

// Raw deflate of count copies of unit, written a block at a time: after a full flush deflate
// starts afresh, so one block's bytes stand for every block.
std::string DeflateRepeat(const std::string& unit, uint64_t count) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  auto run = [&](const std::string& in, int flush) {
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    char buf[65536];
    // Runs until the input is used up and the output buffer is left partly empty; a full buffer
    // may mean deflate is holding back more.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0 || z.avail_in > 0);
    return out;
  };
  std::string block;
  // Copies per block of about a megabyte. The unit must not be empty or longer than that, or the
  // divisions here and below would be by zero.
  const uint64_t per = (1 << 20) / unit.size();
  for (uint64_t i = 0; i < per; ++i) block += unit;
  const std::string packed = run(block, Z_FULL_FLUSH);
  std::string out;
  // Only one block is ever compressed. For the two-byte empty signature a block holds 524288
  // copies, so two to the power 31 of them are 4096 repeats of the same bytes.
  for (uint64_t i = 0; i < count / per; ++i) out += packed;
  std::string rest;
  for (uint64_t i = 0; i < count % per; ++i) rest += unit;
  out += run(rest, Z_FULL_FLUSH) + run("", Z_FINISH);
  deflateEnd(&z);
  return out;
}

std::string Zip(const std::string& data) {
  return NewHeader(8, data.size() + 1) + '\x01' + Deflate(data, true);
}

TEST(Packets, WhatAMessageHoldsBesidesItsTextIsBounded) {
  const std::string lit =
      NewHeader(11, LiteralBody("doc.txt", Text()).size()) + LiteralBody("doc.txt", Text());
  const std::string sigs16 = [] {
    std::string s;
    for (int i = 0; i < 16; ++i) s += kSig;
    return s;
  }();
  const std::string emptySig = NewHeader(2, 0);
  // Each empty signature is two bytes, a tag and a zero length, so the layer unpacks to 4 GB while
  // the test holds only its compressed form. The two further layers shrink the repeated blocks
  // again.
  const std::string bombLayer = "\x01" + DeflateRepeat(emptySig, uint64_t(2) << 30);
  const std::string bomb = Zip(Zip(NewHeader(8, bombLayer.size()) + bombLayer));
  std::string manyMarkers;
  for (int i = 0; i < 70; ++i) manyMarkers += NewHeader(10, 3) + "PGP";
  struct Case {
    const char* what;
    std::string message;
    bool whole;
  } cases[] = {
      {"sixteen signatures", kOps + lit + sigs16, true},
      {"seventeen signatures", kOps + lit + sigs16 + kSig, false},
      {"four gigabytes of empty signatures in three layers", bomb, false},
      {"the bomb after the text", Zip(kOps + lit + NewHeader(8, bombLayer.size()) + bombLayer),
       false},
      {"seventy marker packets", manyMarkers + lit, false},
      {"a marker packet of five megabytes", NewHeader(10, 5 << 20) + std::string(5 << 20, 'm'),
       false},
      {"five signatures of a megabyte less a little",
       [] {
         std::string s;
         // Each signature is under a megabyte and five is well below the allowed sixteen, so only
         // their sum can be refused: four come to just under 4 MB and the fifth goes past it.
         for (int i = 0; i < 5; ++i)
           s += NewHeader(2, (1 << 20) - 100) + std::string((1 << 20) - 100, 's');
         return s;
       }(),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Split s = SplitBytes(c.message, 1 << 16);
    if (c.whole) {
      EXPECT_EQ(s.res.error, "");
      EXPECT_EQ(s.res.signatureCount, 16);
      EXPECT_EQ(s.text, Text());
    } else {
      EXPECT_NE(s.res.error.find("damaged"), std::string::npos) << s.res.error;
      // Even for a refused message, the signatures kept must not exceed 4 MB.
      EXPECT_LE(s.res.signatures.size(), size_t(4) << 20);
    }
  }
  // The counts tell a one-pass signature whose signature never came.
  Split cut = SplitBytes(kOps + kOps + lit + kSig);
  // A missing signature is no error to the splitter; whoever uses the result has to compare the
  // two counts.
  EXPECT_EQ(cut.res.error, "");
  EXPECT_EQ(cut.res.onePassCount, 2);
  EXPECT_EQ(cut.res.signatureCount, 1);
}

// Armor lines of any length decode, read in pieces; a whole file is read as gpg reads it.
TEST(Packets, LongArmorLinesAndWholeArmoredFiles) {
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>((i * 131 + i / 7) & 0xff));
  static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string line;
  for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) line.push_back(b64[(v >> k) & 63]);
  }
  for (const char* eol : {"\n", "\r\n"}) {
    SCOPED_TRACE(eol[0] == '\r' ? "CRLF" : "LF");
    const std::string armored = std::string("-----BEGIN PGP MESSAGE-----") + eol + eol + line +
                                eol + "-----END PGP MESSAGE-----" + eol;
    EXPECT_EQ(DearmorText(armored), bytes);
  }

  // Two blocks, and a clear-signed text: of the whole file, every block and the signature.
  const std::string block =
      "-----BEGIN PGP MESSAGE-----\n\nxA0DAAoW\nAAAA\n=B0Kl\n"
      "-----END PGP MESSAGE-----\n";
  const std::string clear =
      "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n- -----BEGIN PGP MESSAGE-----\n"
      "text\n-----BEGIN PGP SIGNATURE-----\n\nxA0DAAoW\n-----END PGP SIGNATURE-----\n";
  const std::string packet("\xc4\x0d\x03\x00\x0a\x16\x00\x00\x00", 9);
  struct Case {
    std::string text, oneBlock, wholeFile;
  } cases[] = {{block + block, packet, packet + packet},
               {clear, "", std::string("\xc4\x0d\x03\x00\x0a\x16", 6)}};
  for (const auto& c : cases) {
    for (bool wholeFile : {false, true}) {
      StringBytes in(c.text);
      auto armor = Dearmored(in, wholeFile);
      std::string out;
      char buf[100];
      ssize_t r;
      while ((r = armor->Read(buf, sizeof buf)) > 0) out.append(buf, size_t(r));
      if (wholeFile || !c.oneBlock.empty()) {
        EXPECT_EQ(r, 0) << armor->error();
        EXPECT_EQ(out, wholeFile ? c.wholeFile : c.oneBlock);
      }
    }
  }
}

// A clear-signed text's signatures: every signature block after its header, in order, whether
// several signatures share one block or have a block each; one of several that can't be read is
// at fault.
TEST(Packets, ClearSignedSignatureKeepsEveryBlock) {
  auto sigBlock = [](const std::string& packets) {
    return "-----BEGIN PGP SIGNATURE-----\n\n" + pgptest::Base64(packets) +
           "\n-----END PGP SIGNATURE-----\n";
  };
  // Version 4 signatures of a canonical text (class 1); only their framing is read here.
  const std::string packetA = std::string("\x88\x06\x04\x01", 4) + "AAAA";
  const std::string packetB = std::string("\x88\x06\x04\x01", 4) + "BBBB";
  const std::string a = sigBlock(packetA), b = sigBlock(packetB);
  const std::string head = "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\ntext\n";
  struct Case {
    const char* what;
    std::string file;
    std::string packets;
    bool fault;
  } cases[] = {
      {"one block", head + a, packetA, false},
      {"both in one block", head + sigBlock(packetA + packetB), packetA + packetB, false},
      {"a block each", head + a + b, packetA + packetB, false},
      {"the second cut short", head + a + "-----BEGIN PGP SIGNATURE-----\n\nxA!0\n", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MessageShape shape = ProbeBytes(c.file);
    EXPECT_EQ(shape.wrapping, Wrapping::ClearSigned);
    EXPECT_EQ(!shape.fault.empty(), c.fault) << shape.fault;
    if (!c.fault) {
      EXPECT_EQ(shape.signatures, c.packets);
    }
  }
}

TEST(Packets, ArmorIsDecodedAndTheFirstTagFound) {
  auto armoredWith = [](const std::string& data, const std::string& sum) {
    return "some words before\n-----BEGIN PGP MESSAGE-----\nVersion: x\n\n" + data + "\n" + sum +
           "\n-----END PGP MESSAGE-----\n";
  };
  const std::string armored = armoredWith("xA0DAAoW\nAAAA", "=B0Kl");
  const std::string packet("\xc4\x0d\x03\x00\x0a\x16\x00\x00\x00", 9);
  EXPECT_EQ(DearmorText(armored), packet);
  // The checksum is read as gpg reads it: padding may wrap onto a line of its own before it,
  // blanks may follow it, and a sum that is wrong or malformed makes the block damaged.
  EXPECT_EQ(DearmorText(armoredWith("xA0DAAoWAAAAAA\n==", "=3doX")), packet + std::string(1, '\0'));
  EXPECT_EQ(DearmorText(armoredWith("xA0DAAoW\nAAAA", "=B0Kl \t")), packet);
  for (const char* sum : {"=abcd", "=B0K", "=B0Kl0", "=B!Kl"}) {
    SCOPED_TRACE(sum);
    EXPECT_EQ(DearmorText(armoredWith("xA0DAAoW\nAAAA", sum)), "");
    EXPECT_EQ(ProbeBytes(armoredWith("xA0DAAoW\nAAAA", sum)).fault,
              "The message is damaged: its armor checksum does not match.");
  }
  EXPECT_EQ(ProbeBytes(armored).firstTag, 4);
  EXPECT_EQ(ProbeBytes(std::string("\x85\x01\x0c", 3)).firstTag, 1);  // old format, tag 1
  EXPECT_EQ(ProbeBytes(std::string("\xd2\x10", 2)).firstTag, 18);
  EXPECT_EQ(ProbeBytes("hello").firstTag, -1);
  EXPECT_EQ(DearmorText("-----BEGIN PGP MESSAGE-----\n\nxA!0\n"), "");
}

// The copy gpg is handed: the packets it takes, flat and written afresh, the text whole in
// parts however long it is; the rest left out.
TEST(Packets, CopiesOnlyThePacketsTaken) {
  const std::string text(200000, 't');
  const std::string literal = PartialPacket(11, std::string("b\0\0\0\0\0", 6) + text);
  const std::string onePass = NewHeader(4, 3) + std::string("\x03\x00\x08", 3);
  auto sig = [](int version) { return NewHeader(2, 4) + static_cast<char>(version) + "sig"; };
  const std::string message =
      NewHeader(21, 2) + "pp" + onePass +
      OldPacket(8, "\x01" + Deflate(literal + sig(0x17) + OldPacket(2, std::string("\x04") + "abc"),
                                    true));
  StringBytes plain(message);
  EXPECT_EQ(SplitSigned(plain, [](const char*, size_t) { return true; }).error, "");
  std::string copied;
  const std::function<bool(int, int)> keep = [](int tag, int first) {
    return tag != 21 && !(tag == 2 && first == 0x17);
  };
  StringBytes in(message);
  ASSERT_TRUE(CopyPackets(in, keep, [&](const char* p, size_t n) {
    copied.append(p, n);
    return true;
  }));
  std::string got;
  StringBytes again(copied, 4096);
  SplitResult r = SplitSigned(again, [&](const char* p, size_t n) {
    got.append(p, n);
    return true;
  });
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(got, text);
  EXPECT_EQ(r.onePassCount, 1);
  EXPECT_EQ(r.signatureCount, 1);
  EXPECT_EQ(r.unreadableSignatures, 0);
  EXPECT_EQ(r.firstTag, 4);
  EXPECT_EQ(r.leadingSkip, 0u);
  // Nothing else reaches the copy: no layer is left in it.
  for (const auto& p : r.seen) EXPECT_EQ(p.depth, 0);
  // Refused by its reader, the copy stops.
  StringBytes once(message);
  EXPECT_FALSE(CopyPackets(once, keep, [](const char*, size_t) { return false; }));
}

// What gpg is handed of a message and of the signatures kept: one rule, by tag and version.
TEST(Packets, TheEngineIsHandedOnlyWhatItReads) {
  struct Case {
    int tag, first;
    bool reads;
  } cases[] = {
      {2, 4, true},   {2, 3, true},     {2, 2, true},   {2, 5, false},
      {2, 6, false},  {2, 23, false},   {2, -1, false}, {4, 3, true},
      {4, 6, false},  {10, 'P', false}, {21, 0, false}, {40, 1, false},
      {63, 1, false}, {11, 'b', true},  {8, 1, true},   {1, 6, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EngineReads(c.tag, c.first), c.reads) << c.tag << " " << c.first;

  auto sig = [](int version) { return NewHeader(2, 4) + static_cast<char>(version) + "sig"; };
  const std::string good = OldPacket(2, std::string("\x04") + std::string(600, 'g'));
  const std::string partial = PartialPacket(2, std::string("\x04") + std::string(1500, 'p'));
  EXPECT_EQ(EngineReadable(sig(6) + good + sig(23) + partial + sig(5) + sig(3)),
            good + partial + sig(3));
  EXPECT_EQ(EngineReadable(NewHeader(21, 2) + "pp" + sig(6)), "");
  // What is no packet is not dropped unseen: gpg says what it makes of it.
  EXPECT_EQ(EngineReadable(sig(4) + "junk"), sig(4) + "junk");
}

// A message signed only in versions a newer OpenPGP reads is told from one with a good
// signature beside them (and from one of a version nobody reads).
TEST(Packets, SignedOnlyByANewerOpenPgpIsTold) {
  auto sig = [](int version) { return NewHeader(2, 4) + static_cast<char>(version) + "sig"; };
  const std::string onePass6 = NewHeader(4, 3) + "\x06\x00\x08";
  const std::string onePass3 = NewHeader(4, 3) + "\x03\x00\x08";
  const std::string literal = OldPacket(11, LiteralBody("a", "text"));
  struct Case {
    const char* what;
    std::string message;
    bool newerOnly;
  } cases[] = {
      {"announced and signed in version 6", onePass6 + literal + sig(6), true},
      {"version 6 ahead of the text", sig(6) + literal, true},
      {"a version 5 beside a good one", onePass3 + literal + sig(4) + sig(5), false},
      {"announced in version 3, signed in 6", onePass3 + literal + sig(6), false},
      {"version 23 alone", sig(23) + literal, false},
      {"not signed", literal, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OnlyNewerSignatures(SplitBytes(c.message).res), c.newerOnly) << c.what;
}

}  // namespace
}  // namespace pgp
