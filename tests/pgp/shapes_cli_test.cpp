// Messages in the forms other writers give them, made here by gpg and our packet writer: binary
// messages whose text quotes armor lines, armor without its optional checksum and padding, and
// signatures of versions gpg does not read beside one it does. Each is read as gpg reads it, and
// opens; a message only a newer OpenPGP can read is named for what it is.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pgp/gpg_home.h"
#include "pgp/packet_writer.h"

namespace pgptest {
namespace {

const char kAlice[] = "Alice Test <alice@example.org>";
const char kGood[] = "Good signature from user \"Alice Test <alice@example.org>\"";

// Armor as some writers leave it: no "=XXXX" checksum line, no base64 padding.
std::string Bare(const std::string& armored) {
  std::string out, line;
  size_t pos = 0;
  while (pos < armored.size()) {
    size_t nl = armored.find('\n', pos);
    line = armored.substr(pos, nl - pos);
    pos = nl == std::string::npos ? armored.size() : nl + 1;
    if (line.rfind("=", 0) == 0) continue;
    if (line.rfind("-----", 0) != 0)
      while (!line.empty() && line.back() == '=') line.pop_back();
    out += line + "\n";
  }
  return out;
}

// A signature packet of the given version: class, algorithms, empty hashed and unhashed areas,
// hash start, a made-up MPI.
std::string SigOfVersion(int version) {
  return Packet(2, std::string(1, static_cast<char>(version)) +
                       std::string("\x00\x16\x08\x00\x00\x00\x00hh\x00\x08\xff", 12));
}

// A version 6 one-pass signature packet (salt, fingerprint, last).
std::string V6OnePass() {
  return Packet(
      4, std::string("\x06\x00\x08\x16", 4) + std::string(32, 's') + std::string(32, 'f') + "\x01");
}

const char kNewer[] =
    "made with a newer version of OpenPGP (version 6) that this GnuPG cannot read";

class Shapes : public testing::Test {
 protected:
  void SetUp() override { fpr = home.AddKey(kAlice); }
  void Gpg(const std::vector<std::string>& args) {
    RunResult r = home.Gpg(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  // The message opens to text, with Alice's good signature when signedToo; -b, when given a
  // signed message, gives a pair that gpg verifies (or, when it holds signatures gpg does not
  // read, that we verify: they are kept).
  void Opens(const std::string& name, const std::string& text, bool signedToo,
             bool gpgReadsPair = true) {
    SCOPED_TRACE(name);
    RunResult r = home.Pgp({name, "-o", "out.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ReadFile(home.File("out.txt")), text);
    EXPECT_EQ(LastLine(r.output), "Plaintext filename: out.txt") << r.output;
    EXPECT_EQ(Has(r.output, kGood), signedToo) << r.output;
    std::remove(home.File("out.txt").c_str());
    if (!signedToo) return;
    const std::string stem = name.substr(0, name.rfind('.'));
    RunResult split = home.Pgp({"-b", name});
    EXPECT_EQ(split.exitCode, 0) << split.output;
    EXPECT_EQ(ReadFile(home.File(stem)), text);
    if (gpgReadsPair) {
      EXPECT_EQ(home.Gpg({"--verify", stem + ".sig", stem}).exitCode, 0);
    } else {
      RunResult check = home.Pgp({stem + ".sig"});
      EXPECT_EQ(check.exitCode, 0) << check.output;
      EXPECT_TRUE(Has(check.output, kGood)) << check.output;
    }
    for (const std::string& made : {stem, stem + ".sig"}) std::remove(home.File(made).c_str());
  }
  // The one-pass packet, the literal and the signature of text as gpg signs it (note.txt).
  struct SignedParts {
    std::string onePass, literal, signature;
  };
  SignedParts SignedByAlice(const std::string& text) {
    WriteFile(home.File("note.txt"), text);
    SignedParts parts;
    if (home.Gpg({"--batch", "-s", "--compress-algo", "none", "-o", "signed.gpg", "note.txt"})
            .exitCode != 0)
      return parts;
    for (const auto& [tag, packet] : TopPackets(ReadFile(home.File("signed.gpg"))))
      (tag == 4 ? parts.onePass : tag == 11 ? parts.literal : parts.signature) = packet;
    return parts;
  }
  GpgHome home;
  std::string fpr;
};

// Binary is binary: the first byte decides, whatever lines the text holds.
TEST_F(Shapes, BinaryMessagesWhoseTextQuotesArmorLines) {
  const std::string text =
      "Quoted below:\n-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n"
      "-----BEGIN PGP PUBLIC KEY BLOCK-----\nthe end\n";
  WriteFile(home.File("quote.txt"), text);
  Gpg({"--batch", "-s", "-o", "zipped.gpg", "quote.txt"});
  Gpg({"--batch", "-s", "--compress-algo", "none", "-o", "plain.gpg", "quote.txt"});
  Gpg({"--batch", "-b", "-o", "quote.sig", "quote.txt"});
  // The signature ahead of the text, as the old tool wrote it.
  WriteFile(home.File("first.gpg"), ReadFile(home.File("quote.sig")) + Literal("quote.txt", text));
  for (const char* name : {"zipped.gpg", "plain.gpg", "first.gpg"}) Opens(name, text, true);
}

TEST_F(Shapes, ArmorWithoutChecksumOrPadding) {
  const std::string text = "A letter of a length that needs padding.\n";
  WriteFile(home.File("letter.txt"), text);
  Gpg({"--batch", "--armor", "-s", "-o", "signed.asc", "letter.txt"});
  Gpg({"--batch", "--armor", "-e", "-r", fpr, "-o", "sealed.asc", "letter.txt"});
  Gpg({"--batch", "--armor", "-s", "-e", "-r", fpr, "-o", "both.asc", "letter.txt"});
  for (const char* name : {"signed.asc", "sealed.asc", "both.asc"}) {
    SCOPED_TRACE(name);
    const std::string bare = Bare(ReadFile(home.File(name)));
    ASSERT_FALSE(Has(bare, "\n=")) << bare;
    WriteFile(home.File(name), bare);
    // gpg by itself reads past the block's end and then finds no message.
    RunResult alone = home.Gpg({"--batch", "-o", home.File("gpg.out"), "--decrypt", name});
    EXPECT_NE(alone.exitCode, 0) << "gpg reads this armor now; the row shows nothing";
    std::remove(home.File("gpg.out").c_str());
  }
  Opens("signed.asc", text, true);
  Opens("sealed.asc", text, false);
  Opens("both.asc", text, true);

  // A key file of the same form is added.
  Gpg({"--armor", "--export", "-o", "alice.asc", fpr});
  GpgHome other;
  WriteFile(other.File("alice.asc"), Bare(ReadFile(home.File("alice.asc"))));
  ASSERT_TRUE(Has(ReadFile(other.File("alice.asc")), "BEGIN PGP PUBLIC KEY BLOCK"));
  RunResult added = other.Pgp({"-ka", "alice.asc"});
  EXPECT_EQ(added.exitCode, 0) << added.output;
  EXPECT_TRUE(Has(added.output, "Keys found in 'alice.asc': 1.")) << added.output;
  EXPECT_EQ(other.Gpg({"--list-keys", fpr}).exitCode, 0);
}

// A key of a version gpg does not read beside a good one: the good one is added.
TEST_F(Shapes, KeyVersionGpgDoesNotReadBesideAGoodKey) {
  Gpg({"--export", "-o", "alice.gpg", fpr});
  const std::string v5 = Packet(6, std::string("\x05\x00\x00\x00\x00\x16\x00\x00\x00\x20", 10) +
                                       std::string(32, 'k')) +
                         Packet(13, "Five <five@example.org>");
  const std::string alice = ReadFile(home.File("alice.gpg"));
  for (const std::string& keys : {v5 + alice, alice + v5}) {
    GpgHome other;
    WriteFile(other.File("keys.gpg"), keys);
    RunResult added = other.Pgp({"-ka", "keys.gpg"});
    EXPECT_EQ(added.exitCode, 0) << added.output;
    EXPECT_TRUE(Has(added.output, "Keys found in 'keys.gpg': 1.")) << added.output;
    EXPECT_EQ(other.Gpg({"--list-keys", fpr}).exitCode, 0);
  }
}

// Signatures of a version gpg does not read, beside the good one it does: the good one counts.
// What only a newer OpenPGP reads is named so.
TEST_F(Shapes, SignatureVersionsGpgDoesNotRead) {
  const std::string text = "Signed by several.\n";
  const auto [onePass, literal, signature] = SignedByAlice(text);
  ASSERT_FALSE(onePass.empty() || literal.empty() || signature.empty());
  auto sig = SigOfVersion;
  const std::string v6OnePass = V6OnePass();
  struct Row {
    const char* name;
    std::string message;
  } opens[] = {
      {"v23.gpg", onePass + literal + signature + sig(23)},
      {"v5.gpg", onePass + literal + signature + sig(5)},
      {"v6.gpg", onePass + literal + sig(6) + signature},
      // Signatures ahead of the text, with no one-pass packets: the same.
      {"first23.gpg", sig(23) + signature + literal},
  };
  for (const auto& row : opens) {
    WriteFile(home.File(row.name), row.message);
    RunResult alone = home.Gpg({"--batch", "-o", home.File("gpg.out"), "--decrypt", row.name});
    EXPECT_NE(alone.exitCode, 0) << row.name << ": gpg reads it now; the row shows nothing";
    std::remove(home.File("gpg.out").c_str());
    Opens(row.name, text, true, false);
  }

  struct Refused {
    const char* name;
    std::string message;
  } refused[] = {
      {"only6.gpg", v6OnePass + literal + sig(6)},
      // A version 6 session key and version 2 encrypted data.
      {"sealed6.gpg",
       Packet(1, "\x06" + std::string(40, 'k')) + Packet(18, "\x02" + std::string(60, 'd'))},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    WriteFile(home.File(row.name), row.message);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{row.name, "-o", "out.txt"}, {"-b", row.name}}) {
      RunResult r = home.Pgp(args);
      EXPECT_NE(r.exitCode, 0) << r.output;
      EXPECT_TRUE(Has(LastLine(r.output), kNewer)) << r.output;
      EXPECT_FALSE(Exists(home.File("out.txt")));
    }
  }
}

// The same inside encryption, where our reader hands gpg the signatures after gpg took the
// encryption off: the good one counts, the others are neither its downfall nor called good, and
// a message signed only by a newer OpenPGP is named so. Padding and markers inside are passed
// over wherever they lie.
TEST_F(Shapes, SignatureVersionsGpgDoesNotReadInsideEncryption) {
  const std::string text = "Signed by several, sealed for one.\n";
  const auto [onePass, literal, signature] = SignedByAlice(text);
  ASSERT_FALSE(onePass.empty() || literal.empty() || signature.empty());
  Gpg({"--batch", "-e", "-r", fpr, "-o", "like.gpg", "note.txt"});
  auto sealed = [&](const std::string& packets) {
    return EncryptedLike(home, home.File("like.gpg"), packets);
  };
  const std::string padding = Packet(21, std::string(24, '\0'));
  const std::string marker = Packet(10, "PGP");
  struct Row {
    const char* name;
    std::string message;
    bool gpgAloneFails;  // gpg by itself refuses it, so the row shows our reading
  } opens[] = {
      {"v23.gpg", sealed(onePass + literal + signature + SigOfVersion(23)), true},
      {"v5.gpg", sealed(onePass + literal + signature + SigOfVersion(5)), true},
      {"v6.gpg", sealed(onePass + literal + SigOfVersion(6) + signature), true},
      {"v5zip.gpg", sealed(Compressed(onePass + literal + signature + SigOfVersion(5))), true},
      // Signatures ahead of the text, as the old tool wrote them.
      {"v6first.gpg", sealed(SigOfVersion(6) + signature + literal), true},
      {"pad-first.gpg", sealed(padding + onePass + literal + signature), false},
      {"pad-middle.gpg", sealed(onePass + padding + literal + signature), false},
      {"pad-last.gpg", sealed(onePass + literal + signature + padding), false},
      {"marker-middle.gpg", sealed(onePass + marker + literal + marker + signature), false},
      {"pad-zip.gpg", sealed(Compressed(onePass + literal + padding + signature)), false},
  };
  for (const auto& row : opens) {
    SCOPED_TRACE(row.name);
    WriteFile(home.File(row.name), row.message);
    if (row.gpgAloneFails) {
      RunResult alone = home.Gpg({"--batch", "-o", home.File("gpg.out"), "--decrypt", row.name});
      EXPECT_NE(alone.exitCode, 0) << "gpg reads it now; the row shows nothing\n" << alone.output;
      std::remove(home.File("gpg.out").c_str());
    }
    Opens(row.name, text, true, !row.gpgAloneFails);
    RunResult screen = home.Pgp({"-m", row.name});
    EXPECT_EQ(screen.exitCode, 0) << screen.output;
    EXPECT_TRUE(Has(screen.output, text)) << screen.output;
    EXPECT_TRUE(Has(screen.output, kGood)) << screen.output;
  }

  struct Refused {
    const char* name;
    std::string message;
  } refused[] = {
      {"only6.gpg", sealed(V6OnePass() + literal + SigOfVersion(6))},
      {"only6zip.gpg", sealed(Compressed(V6OnePass() + literal + SigOfVersion(6)))},
      {"only6first.gpg", sealed(SigOfVersion(6) + literal)},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    WriteFile(home.File(row.name), row.message);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {row.name, "-o", "out.txt"}, {"-m", row.name}, {"-b", row.name}}) {
      SCOPED_TRACE(args[0]);
      RunResult r = home.Pgp(args);
      EXPECT_NE(r.exitCode, 0) << r.output;
      EXPECT_TRUE(Has(LastLine(r.output), kNewer)) << r.output;
      EXPECT_FALSE(Has(r.output, text)) << r.output;
      EXPECT_FALSE(Has(r.output, "Good signature")) << r.output;
      const std::string stem = std::string(row.name).substr(0, std::strlen(row.name) - 4);
      for (const std::string& made : {std::string("out.txt"), stem, stem + ".sig"})
        EXPECT_FALSE(Exists(home.File(made))) << made;
    }
  }

  // Left with no signature gpg reads, and of no version anyone reads: it can't be checked.
  for (const std::string& packets :
       {onePass + literal + SigOfVersion(23), SigOfVersion(23) + literal}) {
    WriteFile(home.File("v23only.gpg"), sealed(packets));
    RunResult r = home.Pgp({"v23only.gpg", "-o", "out.txt"});
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(LastLine(r.output), "could not be checked")) << r.output;
    EXPECT_FALSE(Has(r.output, "Good signature")) << r.output;
    EXPECT_FALSE(Exists(home.File("out.txt")));
  }
}

}  // namespace
}  // namespace pgptest
