// The one look at a message, on small hand-made files: binary or text by the first byte, armor
// read as gpg reads it, and what the first packets say, in one record.
#include "pgp/format/probe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pgp/packet_writer.h"

namespace pgp {
namespace {

using pgptest::Compressed;
using pgptest::Literal;
using pgptest::OnePass;
using pgptest::Packet;

// An old-format packet header with a one-byte length: bit 7 is set, the tag sits in bits 2 to 5,
// and the low two bits stay 0. Old(9, "data") gives 0xA4 0x04 and then the four letters. The tag
// must be below 16 and the body at most 255 bytes, since a longer one would have its length cut to
// the low eight bits.
std::string Old(int tag, const std::string& body) {
  return std::string(1, static_cast<char>(0x80 | (tag << 2))) + static_cast<char>(body.size()) +
         body;
}
// Built by count, not from a C string, so that Byte(0) would still be one byte long.
std::string Byte(int b) { return std::string(1, static_cast<char>(b)); }

// The explicit length takes eight bytes, the size of an OpenPGP key ID. kAliceHex and kBobHex
// below spell the same bytes in uppercase hex, so each pair must change together.
const std::string kAlice("\x01\x23\x45\x67\x89\xab\xcd\xef", 8);
const std::string kBob("\xfe\xdc\xba\x98\x76\x54\x32\x10", 8);

// A session key packet: version, eight bytes of key ID, public key algorithm, an MPI.
std::string Pkesk(int version, int algo, const std::string& keyId = kBob) {
  // The body is 1 + 8 + 1 + 3 = 13 bytes, so the packet starts 0x84 0x0D. The algorithm matters to
  // the rows: before tag 9 data, 1 (RSA) is expected to give Pgp2Kind::Message and 16 (ElGamal) is
  // not. The layout stays the same for version 6, where the rows expect no recipient to be read
  // from it.
  return Old(1, Byte(version) + keyId + Byte(algo) + "mpi");
}
// A version 3 signature: five hashed bytes (class and time), key ID, algorithms, hash start.
std::string Sig3(const std::string& keyId = kAlice) {
  // The length 3 is given because the literal holds a NUL, at which a plain C string would end.
  // The second byte, 5, counts the hashed part: the class byte 0 and the four letters of TIME. The
  // body comes to 3 + 4 + 8 + 4 = 19 bytes.
  return Old(2, std::string("\x03\x05\x00", 3) + "TIME" + keyId + "\x01\x01xx");
}
// A signature of the given version with an issuer subpacket in its unhashed area (the layout of
// version 4; for other versions only the version byte matters here).
std::string Sig(int version, const std::string& keyId = kAlice) {
  // The inner lengths must agree with the key ID: 0x0a is the size of the unhashed area, which
  // holds the subpacket's length byte 9, its type 0x10 and the eight ID bytes. An ID of another
  // size would break both counts. The literal begins with a NUL, hence its explicit length of 9.
  return Packet(2, Byte(version) + std::string("\x00\x16\x08\x00\x00\x00\x0a\x09\x10", 9) + keyId +
                       "hh" + "sig");
}
// A signature too short to name anyone.
std::string ShortSig(int version) { return Old(2, Byte(version) + "rest"); }

// With no form given, the armor is made with the defaults of ArmorForm; rows about odd armor name
// just the fields they change.
std::string Armor(const std::string& kind, const std::string& bytes,
                  const pgptest::ArmorForm& f = {}) {
  return pgptest::Armored(kind, bytes, f);
}

std::string ClearSigned(const std::string& text, const std::string& sig) {
  // The text goes in as it is, so a caller must dash-escape a line that starts with a dash, as the
  // "clear-signed" row does with "- -----BEGIN". The newline added after the text puts the
  // signature's armor line at the start of a line.
  return "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n" + text + "\n" +
         Armor("SIGNATURE", sig);
}

const std::string kText = Literal("t.txt", "hello\n");
// A text whose body holds real armor lines. A probe that searched binary input for "-----BEGIN"
// would take such a message for a clear-signed one or a key block.
const std::string kQuoting =
    Literal("q.txt", "-----BEGIN PGP SIGNED MESSAGE-----\n-----BEGIN PGP PUBLIC KEY BLOCK-----\n");

// Used to build the flood of 200 marker packets; a count of 0 gives an empty string.
std::string Repeat(const std::string& unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

// What a row expects; fields not named keep the empty record's values (which the warning about
// designated initializers leaving fields out would otherwise forbid).
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
struct Want {
  // Taken from the outermost layer: a compressed or signed packet stream that is not armored is
  // still Binary, whatever its text quotes.
  Wrapping wrapping = Wrapping::None;
  std::string armorKind;
  // Expected true where the armor has neither checksum nor padding, for messages and key blocks
  // alike.
  bool armorBareEnd = false;
  // False for plain text and for key material. A fault found later does not take it back, but a
  // first header that is itself cut short leaves it false.
  bool message = false;
  // The tag of the first packet that counts: markers, padding and skipped unknown packets do not
  // set it, so padding before a one-pass signature gives 4. It is the outer packet's tag, 8 for a
  // compressed one. It stays -1 where an unknown critical packet or the flood of markers stops the
  // reading first.
  int firstTag = -1;
  // Old signatures are split by what follows them: alone they are DetachedSig, but with a text, or
  // even the start of another packet, they are Signed.
  Pgp2Kind pgp2 = Pgp2Kind::None;
  bool encrypted = false;
  // Expected for tag 9 data, and not for tag 18 or tag 20. A session key with nothing after it
  // leaves it false too, as no data packet was seen.
  bool noIntegrity = false;
  // Set where tag 9 data comes with no session key packet before it.
  bool singleKeyPgp2 = false;
  // Needs a text after the signature: a detached signature leaves it false, and so does a
  // clear-signed message unless an armored one with a text follows.
  bool signatureFirst = false;
  // False for a clear-signed message, although its armor holds nothing but a signature, because
  // the text stands beside it.
  bool onlySignatures = false;
  // Counts literal packets, also those inside a compressed packet. The text of a clear-signed
  // message is not a packet and is not counted, so two clear-signed texts give 0 here and still
  // the fault of more than one text.
  int literals = 0;
  // One entry for each signature that can be read, not for each name: a one-pass packet and its
  // closing signature give Alice once, while two clear-signed texts give her twice.
  std::vector<std::string> signers;
  // In the order of the session key packets, so the row with two of them expects Alice before Bob.
  std::vector<std::string> recipients;
  // Signatures of a version that is not read are counted here and add no signer: v23, v5 and v4
  // side by side give 2 here and one signer.
  int unreadableSignatures = 0;
  // Holds the version of a signature or session key from a newer OpenPGP. Version 23 does not
  // count as one, so v23 beside v5 gives 5. The version 5 pass-phrase session key leaves it 0,
  // since that one can be read.
  int newerVersion = 0;
  // Compared word for word, so a changed message in the probe must be changed here too. Empty
  // means that no fault was found.
  std::string fault;
};

const std::string kAliceHex = "0123456789ABCDEF", kBobHex = "FEDCBA9876543210";

// Each row is probed from memory and its record compared field by field. Fields a row leaves out
// are checked as well, against the defaults of Want, so a row also proves what must not be
// reported.
TEST(Probe, SmallFilesGiveTheirShape) {
  struct Row {
    const char* name;
    // Two rows end in a header that is cut off. "\xcb" is a new-format header of tag 11 without
    // its length, "\x85" an old-format one of tag 1 without its two length bytes. Both must give
    // the fault of an incomplete message.
    std::string bytes;
    // Where a second message follows a first, reading stops at it: a text followed by a session
    // key and encrypted data expects literals 1, no recipients and encrypted false, with the fault
    // set.
    Want want;
  } rows[] = {
      {"empty", "", {}},
      {"text", "hello\n", {}},
      {"binary signed text",
       OnePass(kAlice) + kText + Sig(4),
       {.wrapping = Wrapping::Binary,
        .message = true,
        .firstTag = 4,
        .literals = 1,
        .signers = {kAliceHex}}},
      // The first byte decides: armor lines inside binary packets are text, not armor.
      {"binary signed text quoting armor lines",
       OnePass(kAlice) + kQuoting + Sig(4),
       {.wrapping = Wrapping::Binary,
        .message = true,
        .firstTag = 4,
        .literals = 1,
        .signers = {kAliceHex}}},
      {"binary, signature first, quoting armor lines",
       Sig(4) + kQuoting,
       {.wrapping = Wrapping::Binary,
        .message = true,
        .firstTag = 2,
        .signatureFirst = true,
        .literals = 1,
        .signers = {kAliceHex}}},
      {"signature first inside a compressed packet",
       Compressed(Sig(4) + kText),
       {.wrapping = Wrapping::Binary,
        .message = true,
        .firstTag = 8,
        .signatureFirst = true,
        .literals = 1,
        .signers = {kAliceHex}}},
      {"a detached signature",
       Sig(4),
       {.wrapping = Wrapping::Binary,
        .message = true,
        .firstTag = 2,
        .onlySignatures = true,
        .signers = {kAliceHex}}},
      {"armored detached signature",
       Armor("SIGNATURE", Sig(4)),
       {.wrapping = Wrapping::Armored,
        .armorKind = "SIGNATURE",
        .message = true,
        .firstTag = 2,
        .onlySignatures = true,
        .signers = {kAliceHex}}},
      {"armored after some words",
       "some words\n" + Armor("MESSAGE", kText),
       {.wrapping = Wrapping::Armored,
        .armorKind = "MESSAGE",
        .message = true,
        .firstTag = 11,
        .literals = 1}},
      // gpg reads a line without a colon straight after the armor line as data.
      {"base64 straight after the armor line",
       Armor("MESSAGE", OnePass(kAlice) + kText + Sig(4), {.headers = "", .blank = false}),
       {.wrapping = Wrapping::Armored,
        .armorKind = "MESSAGE",
        .message = true,
        .firstTag = 4,
        .literals = 1,
        .signers = {kAliceHex}}},
      {"base64 straight after a header line",
       Armor("MESSAGE", kText, {.headers = "Comment: x\n", .blank = false}),
       {.wrapping = Wrapping::Armored,
        .armorKind = "MESSAGE",
        .message = true,
        .firstTag = 11,
        .literals = 1}},
      // Hidden there, a flood of markers meets the bound at once.
      {"markers straight after the armor line",
       Armor("MESSAGE", Repeat(Packet(10, "PGP"), 200) + kText, {.headers = "", .blank = false}),
       {.wrapping = Wrapping::Armored,
        .armorKind = "MESSAGE",
        .message = true,
        .fault = "The message is damaged: it holds far more packets than a real message."}},
      {"no checksum, no padding",
       Armor("MESSAGE", OnePass(kAlice) + kText + Sig(4), {.checksum = false, .pad = false}),
       {.wrapping = Wrapping::Armored,
        .armorKind = "MESSAGE",
        .armorBareEnd = true,
        .message = true,
        .firstTag = 4,
        .literals = 1,
        .signers = {kAliceHex}}},
      {"key block without checksum or padding",
       Armor("PUBLIC KEY BLOCK", Old(6, "\x04rest") + Packet(13, "Alice"),
             {.checksum = false, .pad = false}),
       {.wrapping = Wrapping::Armored,
        .armorKind = "PUBLIC KEY BLOCK",
        .armorBareEnd = true,
        .firstTag = 6}},
      {"clear-signed",
       ClearSigned("- -----BEGIN PGP MESSAGE-----\ntext", Sig(4)),
       {.wrapping = Wrapping::ClearSigned,
        .armorKind = "SIGNED MESSAGE",
        .message = true,
        .firstTag = 2,
        .signers = {kAliceHex}}},
      {"clear-signed with an old signature",
       ClearSigned("text", Sig3()),
       {.wrapping = Wrapping::ClearSigned,
        .armorKind = "SIGNED MESSAGE",
        .message = true,
        .firstTag = 2,
        .pgp2 = Pgp2Kind::Signed,
        .signers = {kAliceHex}}},
      // Skipped as the standard says: markers, padding, unknown packets of the upper tags.
      {"padding ahead of the text",
       Packet(21, std::string(40, '\0')) + OnePass(kAlice) + kText + Sig(4),
       {.wrapping = Wrapping::Binary,
        .message = true,
        .firstTag = 4,
        .literals = 1,
        .signers = {kAliceHex}}},
      {"marker and unknown non-critical packet",
       Packet(10, "PGP") + Packet(45, "new") + kText,
       {.wrapping = Wrapping::Binary, .message = true, .firstTag = 11, .literals = 1}},
      {"unknown critical packet",
       Packet(30, "new") + kText,
       {.wrapping = Wrapping::Binary,
        .message = true,
        .fault = "The message is damaged: it holds a packet of a kind not known."}},
      {"two texts",
       kText + Literal("u.txt", "other\n"),
       {.wrapping = Wrapping::Binary,
        .message = true,
        .firstTag = 11,
        .literals = 2,
        .fault = "The message is damaged: it holds more than one text."}},
      {"two texts in a compressed packet",
       Compressed(kText + kText),
       {.wrapping = Wrapping::Binary,
        .message = true,
        .firstTag = 8,
        .literals = 2,
        .fault = "The message is damaged: it holds more than one text."}},
      // A second message after the first: its text is a second one, encrypted or not.
      {"a text, then an encrypted message",
       kText + Pkesk(3, 1) + Packet(18, "\x01zz"),
       {.wrapping = Wrapping::Binary,
        .message = true,
        .firstTag = 11,
        .literals = 1,
        .fault = "The message is damaged: it holds more than one text."}},
      {"two clear-signed texts",
       ClearSigned("text", Sig(4)) + ClearSigned("more", Sig(4)),
       {.wrapping = Wrapping::ClearSigned,
        .armorKind = "SIGNED MESSAGE",
        .message = true,
        .firstTag = 2,
        .signers = {kAliceHex, kAliceHex},
        .fault = "The message is damaged: it holds more than one text."}},
      {"clear-signed, then an armored message",
       ClearSigned("text", Sig(4)) + Armor("MESSAGE", kText),
       {.wrapping = Wrapping::ClearSigned,
        .armorKind = "SIGNED MESSAGE",
        .message = true,
        .firstTag = 2,
        .signatureFirst = true,
        .literals = 1,
        .signers = {kAliceHex},
        .fault = "The message is damaged: it holds more than one text."}},
      // Versions the engine does not read beside one it does, and a message only a newer
      // OpenPGP reads.
      {"v23 and v5 signatures beside a v4 one",
       OnePass(kAlice) + kText + Sig(23) + Sig(5) + Sig(4),
       {.wrapping = Wrapping::Binary,
        .message = true,
        .firstTag = 4,
        .literals = 1,
        .signers = {kAliceHex},
        .unreadableSignatures = 2,
        .newerVersion = 5}},
      {"v6 signature only",
       Sig(6) + kText,
       {.wrapping = Wrapping::Binary,
        .message = true,
        .firstTag = 2,
        .signatureFirst = true,
        .literals = 1,
        .unreadableSignatures = 1,
        .newerVersion = 6}},
      {"v6 session key",
       Pkesk(6, 1) + Packet(18, "\x01zz"),
       {.wrapping = Wrapping::Binary,
        .message = true,
        .firstTag = 1,
        .encrypted = true,
        .newerVersion = 6}},
      // AEAD data (tag 20) comes behind version 5 session keys, which this GnuPG reads.
      {"v5 pass-phrase session key, then AEAD data",
       Packet(3, std::string("\x05\x09\x02\x03\x08", 5) + "saltsalt\x60" + "esk") +
           Packet(20, std::string("\x01\x09\x02\x10", 4) + "data"),
       {.wrapping = Wrapping::Binary, .message = true, .firstTag = 3, .encrypted = true}},
      // Armor cut short: the packets before the cut are read, and the cut is the fault.
      {"armored, cut inside its base64",
       Armor("MESSAGE", OnePass(kAlice) + kText + Sig(4)).substr(0, 80),
       {.wrapping = Wrapping::Armored,
        .armorKind = "MESSAGE",
        .message = true,
        .firstTag = 4,
        .literals = 1,
        .signers = {kAliceHex},
        .fault = "The message is incomplete."}},
      // Encrypted messages and PGP 2 material.
      {"RSA session key then IDEA data",
       Pkesk(3, 1) + Old(9, "data"),
       {.wrapping = Wrapping::Binary,
        .message = true,
        .firstTag = 1,
        .pgp2 = Pgp2Kind::Message,
        .encrypted = true,
        .noIntegrity = true,
        .recipients = {kBobHex}}},
      {"two session keys then data",
       Pkesk(3, 1, kAlice) + Pkesk(3, 2) + Old(9, "x"),
       {.wrapping = Wrapping::Binary,
        .message = true,
        .firstTag = 1,
        .pgp2 = Pgp2Kind::Message,
        .encrypted = true,
        .noIntegrity = true,
        .recipients = {kAliceHex, kBobHex}}},
      {"data with an integrity check",
       Pkesk(3, 1) + Packet(18, "\x01zz"),
       {.wrapping = Wrapping::Binary,
        .message = true,
        .firstTag = 1,
        .encrypted = true,
        .recipients = {kBobHex}}},
      {"ElGamal session key",
       Pkesk(3, 16) + Old(9, "data"),
       {.wrapping = Wrapping::Binary,
        .message = true,
        .firstTag = 1,
        .encrypted = true,
        .noIntegrity = true,
        .recipients = {kBobHex}}},
      {"session key, nothing after it",
       Pkesk(3, 1),
       {.wrapping = Wrapping::Binary,
        .message = true,
        .firstTag = 1,
        .encrypted = true,
        .recipients = {kBobHex}}},
      {"PGP 2 single-key message",
       Old(9, "data"),
       {.wrapping = Wrapping::Binary,
        .message = true,
        .firstTag = 9,
        .encrypted = true,
        .noIntegrity = true,
        .singleKeyPgp2 = true}},
      {"lone old signature",
       ShortSig(3),
       {.wrapping = Wrapping::Binary,
        .message = true,
        .firstTag = 2,
        .pgp2 = Pgp2Kind::DetachedSig,
        .onlySignatures = true}},
      {"two old signatures",
       ShortSig(3) + ShortSig(2),
       {.wrapping = Wrapping::Binary,
        .message = true,
        .firstTag = 2,
        .pgp2 = Pgp2Kind::DetachedSig,
        .onlySignatures = true}},
      {"old signature of a file cut short",
       ShortSig(3) + "\xcb",
       {.wrapping = Wrapping::Binary,
        .message = true,
        .firstTag = 2,
        .pgp2 = Pgp2Kind::Signed,
        .fault = "The message is incomplete."}},
      {"old signature then text",
       Sig3() + Old(11, std::string("b\0\0\0\0\0hi", 8)),
       {.wrapping = Wrapping::Binary,
        .message = true,
        .firstTag = 2,
        .pgp2 = Pgp2Kind::Signed,
        .signatureFirst = true,
        .literals = 1,
        .signers = {kAliceHex}}},
      {"modern signature, short",
       ShortSig(4),
       {.wrapping = Wrapping::Binary, .message = true, .firstTag = 2, .onlySignatures = true}},
      {"old public key",
       Old(6, "\x03rest"),
       {.wrapping = Wrapping::Binary, .firstTag = 6, .pgp2 = Pgp2Kind::Keys}},
      {"old secret key",
       Old(5, "\x03rest"),
       {.wrapping = Wrapping::Binary, .firstTag = 5, .pgp2 = Pgp2Kind::Keys}},
      {"modern key", Old(6, "\x04rest"), {.wrapping = Wrapping::Binary, .firstTag = 6}},
      {"uncompressed packet holding an old signature",
       Old(8, std::string("\0", 1) + Sig3() + kText),
       {.wrapping = Wrapping::Binary,
        .message = true,
        .firstTag = 8,
        .pgp2 = Pgp2Kind::Signed,
        .signatureFirst = true,
        .literals = 1,
        .signers = {kAliceHex}}},
      {"uncompressed one-pass signature",
       Old(8, std::string("\0", 1) + Old(4, "\x03zzzz")),
       {.wrapping = Wrapping::Binary, .message = true, .firstTag = 8}},
      {"header cut short",
       std::string("\x85", 1),
       {.wrapping = Wrapping::Binary, .fault = "The message is incomplete."}},
  };
  for (const auto& row : rows) {
    // Names the row in a failure, since the checks below are the same lines for the whole table.
    SCOPED_TRACE(row.name);
    const MessageShape s = ProbeBytes(row.bytes);
    const Want& w = row.want;
    // EXPECT rather than ASSERT, so that one wrong field does not hide the others or the rows
    // after it.
    EXPECT_EQ(s.wrapping, w.wrapping);
    EXPECT_EQ(s.armorKind, w.armorKind);
    EXPECT_EQ(s.armorBareEnd, w.armorBareEnd);
    EXPECT_EQ(s.message, w.message);
    EXPECT_EQ(s.firstTag, w.firstTag);
    EXPECT_EQ(s.pgp2, w.pgp2);
    EXPECT_EQ(s.encrypted, w.encrypted);
    EXPECT_EQ(s.noIntegrity, w.noIntegrity);
    EXPECT_EQ(s.singleKeyPgp2, w.singleKeyPgp2);
    EXPECT_EQ(s.signatureFirst, w.signatureFirst);
    EXPECT_EQ(s.onlySignatures, w.onlySignatures);
    EXPECT_EQ(s.literals, w.literals);
    EXPECT_EQ(s.signers, w.signers);
    EXPECT_EQ(s.recipients, w.recipients);
    EXPECT_EQ(s.unreadableSignatures, w.unreadableSignatures);
    EXPECT_EQ(s.newerVersion, w.newerVersion);
    EXPECT_EQ(s.fault, w.fault);
  }
}

// The armor's own data reaches the packets, whatever its form: padding and checksum or none,
// a header or none, LF or CRLF.
TEST(Probe, ArmorFormsGiveTheSamePackets) {
  // The binary form is the reference. Wrapping, armor kind and bare end are not compared, because
  // they rightly differ between the forms.
  const std::string packets = OnePass(kAlice) + kText + Sig(4);
  const MessageShape binary = ProbeBytes(packets);
  for (const std::string& headers : {std::string(), std::string("Version: x\nComment: y\n")})
    for (bool blank : {true, false})
      for (bool checksum : {true, false})
        for (bool pad : {true, false})
          for (bool crlf : {false, true}) {
            // Leaves 24 of the 32 combinations: headers with no blank line after them make up the
            // 8 left out.
            if (!headers.empty() && !blank) continue;  // its own row above
            // The values go by position: headers, blank, checksum, pad. The last three are all
            // bool, so a swapped order would still compile.
            std::string text = Armor("MESSAGE", packets, {headers, blank, checksum, pad});
            // The insert moves the newline from i to i + 1, so the search goes on at i + 2. From i
            // + 1 it would find the same newline again and never end: "a\nb\n" becomes "a\r\nb\n",
            // and the next search starts at the b.
            if (crlf)
              for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 2))
                text.insert(i, "\r");
            // Prints the whole armored text on failure, as the combinations have no names.
            SCOPED_TRACE(text);
            MessageShape s = ProbeBytes(text);
            EXPECT_EQ(s.fault, "");
            EXPECT_EQ(s.signatures, binary.signatures);
            EXPECT_EQ(s.signers, binary.signers);
            EXPECT_EQ(s.literals, 1);
            EXPECT_TRUE(s.whole);
          }
}

// The file is read through the descriptor it was given, from its start, whatever its offset.
TEST(Probe, ReadsTheOpenFileFromItsStart) {
  // An array and not a pointer to a literal, because mkstemp writes the chosen name over the six
  // X's.
  char name[] = "/tmp/probe-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  // The name goes at once while the descriptor keeps the file alive, so nothing stays in /tmp even
  // if a later ASSERT leaves the test early.
  unlink(name);
  const std::string bytes = Pkesk(3, 1) + Old(9, "data");
  // Leaves the offset at the end, after 15 + 6 = 21 bytes. A probe that read on from there would
  // see an empty file and find no recipient.
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  MessageShape s = Probe(fd);
  EXPECT_EQ(s.pgp2, Pgp2Kind::Message);
  EXPECT_EQ(s.recipients, std::vector<std::string>{kBobHex});
  // The offset must be where the write left it, so probing does not disturb a caller that shares
  // the descriptor. It also shows that the descriptor is still open.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(bytes.size()));
  close(fd);
}

}  // namespace
}  // namespace pgp
