// A damaged or forged message never becomes a file or a success, outputs that are not regular
// files are never replaced, and no name choice lets pgp destroy the only copy of a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "pgp/gpg_home.h"
#include "pgp/packet_writer.h"

namespace pgptest {
namespace {

const char kAlice[] = "Alice Test <alice@example.org>";

class Integrity : public testing::Test {
 protected:
  void SetUp() override { home.AddKey(kAlice); }
  std::string Listing() { return RunCaptured({"ls", "-a", home.work}, {}).output; }
  PtySession Pty(const std::vector<std::string>& args) {
    return PtySession(PgpArgv(args), home.work, home.Env());
  }
  GpgHome home;
};

std::string Lines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + " of the letter\n";
  return s;
}

// One bit changed in the middle. In armored text a letter of the base64 is swapped for another
// letter, so the armor stays well formed and only the message inside is hurt.
std::string Flip(std::string data, bool armored) {
  size_t at = data.size() / 2;
  if (armored) {
    while (!std::isalpha(static_cast<unsigned char>(data[at]))) ++at;
    data[at] = data[at] == 'A' ? 'B' : 'A';
  } else {
    data[at] = static_cast<char>(data[at] ^ 0x10);
  }
  return data;
}

std::string Cut(const std::string& data) { return data.substr(0, data.size() * 2 / 3); }

TEST_F(Integrity, TamperedAndTruncatedMessagesGiveNoPlaintext) {
  const std::string text = Lines(3000);
  struct Message {
    std::string sw, file;
    bool armored, isSigned;
  } messages[] = {
      {"-e", "letter.txt.pgp", false, false}, {"-s", "letter.txt.pgp", false, true},
      {"-es", "letter.txt.pgp", false, true}, {"-ea", "letter.txt.asc", true, false},
      {"-sa", "letter.txt.asc", true, true},  {"-esa", "letter.txt.asc", true, true},
  };
  for (const auto& m : messages) {
    WriteFile(home.File("letter.txt"), text);
    std::vector<std::string> args = {m.sw, "letter.txt"};
    if (m.sw.find('e') != std::string::npos) args.push_back("Alice");
    ASSERT_EQ(home.Pgp(args).exitCode, 0) << m.sw;
    std::remove(home.File("letter.txt").c_str());
    const std::string good = ReadFile(home.File(m.file));
    std::remove(home.File(m.file).c_str());
    for (bool cut : {false, true}) {
      const std::string bad = cut ? Cut(good) : Flip(good, m.armored);
      const std::string name = std::string("bad") + (m.armored ? ".asc" : ".pgp");
      SCOPED_TRACE(m.sw + (cut ? " cut to two thirds" : " one bit changed"));
      WriteFile(home.File(name), bad);
      const std::string before = Listing();

      RunResult toFile = home.Pgp({name, "-o", "out.txt"});
      EXPECT_NE(toFile.exitCode, 0) << toFile.output;
      EXPECT_FALSE(Exists(home.File("out.txt"))) << toFile.output;
      const std::string failure = LastLine(toFile.output);
      EXPECT_FALSE(failure.empty());

      RunResult byName = home.Pgp({name});
      EXPECT_NE(byName.exitCode, 0) << byName.output;
      EXPECT_FALSE(Exists(home.File("bad"))) << byName.output;

      // On the screen the text may already be shown; the same failure line ends it.
      RunResult screen = home.Pgp({"-m", name});
      EXPECT_NE(screen.exitCode, 0) << screen.output;
      EXPECT_EQ(LastLine(screen.output), failure) << screen.output;

      if (m.isSigned) {
        RunResult split = home.Pgp({"-b", name});
        EXPECT_NE(split.exitCode, 0) << split.output;
        EXPECT_FALSE(Exists(home.File("bad"))) << split.output;
        EXPECT_FALSE(Exists(home.File("bad.sig"))) << split.output;
      }
      // No temporary file either.
      EXPECT_EQ(Listing(), before);
      std::remove(home.File(name).c_str());
    }
  }
}

// A signed message cut just before its signature packet is whole as far as gpg can tell: it
// exits 0 with the text and no signature line. The one-pass packet at its start promised one.
TEST_F(Integrity, SignedMessageWithoutItsSignatureGivesNoPlaintext) {
  WriteFile(home.File("letter.txt"), Lines(300));
  ASSERT_EQ(home.Gpg({"--batch", "-s", "--compress-algo", "none", "-o", "whole.gpg",
                      home.File("letter.txt")})
                .exitCode,
            0);
  const std::string packets = home.Gpg({"--list-packets", home.File("whole.gpg")}).output;
  const size_t tag2 = packets.find(" tag=2 ");
  ASSERT_NE(tag2, std::string::npos) << packets;
  const size_t off = packets.rfind("off=", tag2);
  const size_t at = std::stoul(packets.substr(off + 4));
  const std::string whole = ReadFile(home.File("whole.gpg"));
  ASSERT_LT(at, whole.size());
  WriteFile(home.File("cut.gpg"), whole.substr(0, at));
  ASSERT_EQ(home.Gpg({"--batch", "--decrypt", "-o", "/dev/null", home.File("cut.gpg")}).exitCode, 0)
      << "gpg itself no longer accepts the cut message; the case shows nothing";
  const std::string before = Listing();
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"cut.gpg", "-o", "out.txt"}, {"-m", "cut.gpg"}}) {
    RunResult r = home.Pgp(args);
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_NE(LastLine(r.output).find("signature is missing"), std::string::npos) << r.output;
  }
  EXPECT_EQ(Listing(), before);
  // The whole message still reads, so the refusal above is for the missing signature.
  RunResult good = home.Pgp({"whole.gpg", "-o", "out.txt"});
  EXPECT_EQ(good.exitCode, 0) << good.output;
  EXPECT_EQ(ReadFile(home.File("out.txt")), Lines(300));
}

// Messages a sender can make to exhaust or fool the reader, written packet by packet. Each one
// ends every way of opening it (to a file, on the screen, split) with a failure, no file left
// and one line saying why; the bombs end within the time a run is given, so gpg was stopped or
// never started. The same messages made whole open as before.
TEST_F(Integrity, HostileMessagesEndWithOneLineAndNoFile) {
  const char kBob[] = "Bob Test <bob@example.org>";
  GpgHome bob;
  const std::string bobFpr = bob.AddKey(kBob);
  ASSERT_EQ(bob.Gpg({"--output", home.File("bob.key"), "--export", bobFpr}).exitCode, 0);
  ASSERT_EQ(home.Gpg({"--batch", "--import", home.File("bob.key")}).exitCode, 0);
  home.Gpg({"--batch", "--quick-lsign-key", bobFpr});
  std::remove(home.File("bob.key").c_str());

  const std::string text = Lines(200);
  WriteFile(home.File("letter.txt"), text);
  ASSERT_EQ(home.Pgp({"-e", "letter.txt", "Alice"}).exitCode, 0);
  ASSERT_EQ(home.Pgp({"-e", "letter.txt", "Alice", "Bob", "-o", "two.pgp"}).exitCode, 0);
  WriteFile(home.File("short.txt"), "a short letter\n");
  ASSERT_EQ(home.Pgp({"-e", "short.txt", "Alice"}).exitCode, 0);
  const std::string shortOne = ReadFile(home.File("short.txt.pgp"));
  std::remove(home.File("short.txt").c_str());
  ASSERT_EQ(home.Gpg({"--batch", "-s", "--compress-algo", "none", "-o", "signed.gpg", "letter.txt"})
                .exitCode,
            0);
  ASSERT_EQ(home.Gpg({"--batch", "--clearsign", "-o", "clear.asc", "letter.txt"}).exitCode, 0);
  std::remove(home.File("letter.txt").c_str());
  // The one-pass signature, the text and the signature of a message gpg signed.
  std::string onePass, literal, signature;
  for (const auto& [tag, packet] : TopPackets(ReadFile(home.File("signed.gpg"))))
    (tag == 4 ? onePass : tag == 11 ? literal : signature) = packet;
  ASSERT_FALSE(onePass.empty() || literal.empty() || signature.empty());
  const std::string toAlice = home.File("letter.txt.pgp");
  auto encrypted = [&](const std::string& packets) {
    return EncryptedLike(home, toAlice, packets);
  };
  // Three layers of compression around gigabytes of packets, a few hundred bytes in all.
  auto bomb = [](const std::string& head, const std::string& unit, uint64_t count) {
    return Compressed(Compressed(CompressedRepeat(head, unit, count)));
  };
  const std::string emptySig = Packet(2, "");
  std::string markers;
  for (int i = 0; i < 100000; ++i) markers += Packet(10, "PGP");
  auto hidden = [](const std::string& packets) {
    return Armored("MESSAGE", packets, {.headers = "", .blank = false});
  };
  std::string damagedToTwo = ReadFile(home.File("two.pgp"));
  damagedToTwo[damagedToTwo.size() - 10] ^= 0x10;
  // The message to Alice cut short, as it is and armored; armored with a checksum that does
  // not match; and with its encrypted data's version byte changed.
  const std::string mine = ReadFile(toAlice);
  const std::string armoredMine = Armored("MESSAGE", mine);
  std::string wrongSum = armoredMine;
  const size_t sumAt = wrongSum.find("\n=") + 2;
  wrongSum[sumAt] = wrongSum[sumAt] == 'A' ? 'B' : 'A';
  std::string otherVersion;
  for (const auto& [tag, packet] : TopPackets(mine)) {
    std::string p = packet;
    if (tag == 18) {
      const auto len = static_cast<unsigned char>(p[1]);
      p[len < 192 || (len >= 224 && len < 255) ? 2 : len < 224 ? 3 : 6] = '\x02';
    }
    otherVersion += p;
  }

  const char kBound[] = "far more packets than a real message";
  const char kMissing[] = "its signature is missing";
  struct Row {
    const char* what;
    std::string message;
    const char* line;        // in the last line said; empty: the message opens
    bool gpgAloneSaysGood;   // gpg by itself exits 0 on it, so only our reading tells
    bool splitFails = true;  // -b fails with the same line
  } rows[] = {
      {"four gigabytes of empty signatures", bomb("", emptySig, 2u << 30), kBound, false},
      {"the same inside encryption", encrypted(bomb("", emptySig, 2u << 30)), kBound, false},
      {"the same after the text (gpg is started)", bomb(onePass + literal, emptySig, 2u << 30),
       kBound, false},
      {"one-pass signatures without end after the text, inside encryption",
       encrypted(bomb(literal, OnePass(), 100u << 20)), kBound, false},
      {"a one-pass signature and the text, inside encryption", encrypted(onePass + literal),
       kMissing, true},
      // Taken apart, its text and signature make a pair that holds.
      {"the text, then a signature it did not announce, inside encryption",
       encrypted(literal + signature), "follows its text unannounced", false, false},
      {"a compressed layer that ends before its signature, inside encryption",
       encrypted(Compressed(onePass + literal)), kMissing, true},
      // gpg alone ends this one with status 0 or 2, by what its buffers held.
      {"a compressed layer cut inside its signature, inside encryption",
       encrypted(Compressed(onePass + literal + signature, 40)), "incomplete", false},
      {"to two people, one byte near its end changed", damagedToTwo, "integrity check failed",
       false},
      // gpg can't tell a message cut short from a changed one, nor (armored) from no message.
      {"encrypted, cut inside its data", mine.substr(0, mine.size() - 30),
       "The message is incomplete.", false},
      {"armored encrypted, cut inside its base64", armoredMine.substr(0, armoredMine.size() / 2),
       "The message is incomplete.", false},
      {"armored encrypted, its checksum wrong", wrongSum, "its armor checksum does not match",
       false},
      {"encrypted data of a version not known", otherVersion,
       "The message is damaged or incomplete.", false},
      // One message holds one text: a second one would go unseen.
      {"two texts", onePass + literal + literal + signature, "more than one text", false},
      {"two texts, inside encryption", encrypted(Compressed(literal + literal)),
       "more than one text", false},
      // A second message after the first brings a second text, in whatever form it comes.
      {"a signed message, then an encrypted one",
       onePass + literal + signature + ReadFile(home.File("letter.txt.pgp")), "more than one text",
       false},
      // gpg --unwrap hands the second on inside the first's compressed packet, which has no
      // stated length. (A longer pair gpg itself misreads, and says its integrity check failed.)
      {"an encrypted message, then another", shortOne + shortOne, "more than one text", false},
      {"a longer encrypted message, then another", mine + mine, "integrity check failed", false},
      {"a clear-signed text, then an armored one",
       ReadFile(home.File("clear.asc")) + Armored("MESSAGE", literal), "more than one text", false},
      // Armor read as gpg reads it: a line straight after the armor line is data, and the
      // markers hidden there meet the bound at once, as they do armored the usual way.
      {"markers in the first armor line", hidden(markers + onePass + literal + signature), kBound,
       false},
      {"the same markers armored the usual way",
       Armored("MESSAGE", markers + onePass + literal + signature), kBound, false},
      {"whole: signed inside encryption", encrypted(Compressed(onePass + literal + signature)), "",
       true},
      // Padding is skipped, as the standard says, and gpg is not handed it.
      {"whole: signed with padding ahead, inside encryption",
       encrypted(Packet(21, std::string(32, '\0')) + onePass + literal + signature), "", false},
      {"whole: to two people", ReadFile(home.File("two.pgp")), "", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    WriteFile(home.File("msg.pgp"), row.message);
    if (row.gpgAloneSaysGood) {
      RunResult alone = home.Gpg({"--batch", "--decrypt", "-o", home.File("gpg.out"), "msg.pgp"});
      EXPECT_EQ(alone.exitCode, 0) << "gpg no longer takes this message; the row shows nothing\n"
                                   << alone.output;
      std::remove(home.File("gpg.out").c_str());
    }
    const std::string before = Listing();
    if (!*row.line) {
      RunResult r = home.Pgp({"msg.pgp", "-o", "out.txt"});
      EXPECT_EQ(r.exitCode, 0) << r.output;
      EXPECT_EQ(ReadFile(home.File("out.txt")), text);
      EXPECT_EQ(LastLine(r.output), "Plaintext filename: out.txt") << r.output;
      RunResult screen = home.Pgp({"-m", "msg.pgp"});
      EXPECT_EQ(screen.exitCode, 0) << screen.output;
      EXPECT_NE(screen.output.find(text), std::string::npos) << screen.output;
      if (std::string(row.what).find("signed") != std::string::npos) {
        EXPECT_NE(r.output.find("Good signature from user \"" + std::string(kAlice)),
                  std::string::npos)
            << r.output;
        RunResult split = home.Pgp({"-b", "msg.pgp"});
        EXPECT_EQ(split.exitCode, 0) << split.output;
        EXPECT_EQ(ReadFile(home.File("msg")), text);
        EXPECT_EQ(home.Gpg({"--verify", "msg.sig", "msg"}).exitCode, 0);
      }
      for (const char* made : {"out.txt", "msg", "msg.sig"}) std::remove(home.File(made).c_str());
      continue;
    }
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"msg.pgp", "-o", "out.txt"}, {"-m", "msg.pgp"}, {"-b", "msg.pgp"}}) {
      SCOPED_TRACE(args[0]);
      if (args[0] == "-b" && !row.splitFails) continue;
      RunResult r = home.Pgp(args);
      EXPECT_NE(r.exitCode, 0) << r.output;
      EXPECT_NE(LastLine(r.output).find(row.line), std::string::npos) << r.output;
      EXPECT_EQ(Listing(), before);
    }
  }
}

// Clear-signed text made by gpg: split into a pair that verifies; changed, into nothing.
TEST_F(Integrity, ClearSignedTextSplitsOnlyWhenItsSignatureHolds) {
  WriteFile(home.File("note.txt"), "Dear reader,\n- a line with a dash\nthe end\n");
  ASSERT_EQ(home.Gpg({"--batch", "--clearsign", "-o", "note.asc", "note.txt"}).exitCode, 0);
  RunResult r = home.Pgp({"-b", "note.asc"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(ReadFile(home.File("note")), "Dear reader,\n- a line with a dash\nthe end");
  EXPECT_EQ(home.Gpg({"--verify", "note.sig", "note"}).exitCode, 0);
  std::remove(home.File("note").c_str());
  std::remove(home.File("note.sig").c_str());

  std::string changed = ReadFile(home.File("note.asc"));
  changed.replace(changed.find("Dear"), 4, "Near");
  WriteFile(home.File("note.asc"), changed);
  RunResult bad = home.Pgp({"-b", "note.asc"});
  EXPECT_NE(bad.exitCode, 0);
  EXPECT_NE(LastLine(bad.output).find("Bad signature"), std::string::npos) << bad.output;
  EXPECT_FALSE(Exists(home.File("note")));
  EXPECT_FALSE(Exists(home.File("note.sig")));
}

// -b checks the signatures on the text as it writes it, from one reading of the message: the text
// file is not read back for the check. A check that fails there says what the check of the pair
// says, once, and leaves no file. Texts of a whole number of pieces as gpg is given them and with
// a rest, stored and compressed, inside encryption too; a text signature is checked from the pair
// as it lies on the disk.
TEST_F(Integrity, DetachChecksTheTextOnItsWayToTheFile) {
  // gpg, first on PATH, behind a wrapper that notes each argument vector it is given.
  const std::string bin = home.work + "/../bin", log = home.work + "/../engine-runs";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  const char* path = std::getenv("PATH");
  const std::string search = path ? path : "/usr/bin:/bin";
  WriteFile(bin + "/gpg", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log + "'\nPATH='" + search +
                              "' exec gpg \"$@\"\n");
  ASSERT_EQ(chmod((bin + "/gpg").c_str(), 0755), 0);
  auto env = home.Env();
  env["PATH"] = bin + ":" + search;
  std::string text = Lines(130000);
  const std::string ok = "Good signature from user \"" + std::string(kAlice);
  struct Row {
    const char* what;
    size_t size;
    std::vector<std::string> sign;
    bool oneReading;
  } rows[] = {
      {"stored, whole pieces", (2u << 20) - 6, {"-z", "0", "-s"}, true},
      {"stored, pieces and a rest", (5u << 20) / 2, {"-z", "0", "-s"}, true},
      {"compressed", (5u << 20) / 2, {"-s"}, true},
      {"inside encryption", (5u << 20) / 2, {"-r", kAlice, "-es"}, true},
      {"a text signature", 100000, {"--textmode", "-s"}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    WriteFile(home.File("letter"), text.substr(0, row.size));
    std::vector<std::string> args = {"--batch", "--yes", "-o", "msg.pgp"};
    args.insert(args.end(), row.sign.begin(), row.sign.end());
    args.push_back("letter");
    ASSERT_EQ(home.Gpg(args).exitCode, 0);
    WriteFile(log, "");
    RunResult r = RunCaptured(PgpArgv({"-b", "msg.pgp"}), env, home.work);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find(ok), r.output.rfind(ok)) << r.output;
    EXPECT_NE(r.output.find(ok), std::string::npos) << r.output;
    // gpg stores a text with its line ends made CR LF.
    std::string want = text.substr(0, row.size);
    for (size_t at = 0;
         row.sign[0] == "--textmode" && (at = want.find('\n', at)) != std::string::npos; at += 2)
      want.insert(at, "\r");
    EXPECT_EQ(ReadFile(home.File("msg")), want);
    EXPECT_EQ(home.Gpg({"--verify", "msg.sig", "msg"}).exitCode, 0);
    EXPECT_EQ(ReadFile(log).find("--verify -- ") == std::string::npos, row.oneReading)
        << ReadFile(log);
    for (const char* made : {"msg", "msg.sig", "letter"}) std::remove(home.File(made).c_str());
  }

  // Broken on the way: one bit of the stored text, the end of its signature, the text cut.
  WriteFile(home.File("letter"), text.substr(0, 3u << 20));
  ASSERT_EQ(home.Gpg({"--batch", "-z", "0", "-s", "-o", "stored.pgp", "letter"}).exitCode, 0);
  std::remove(home.File("letter").c_str());
  const std::string stored = ReadFile(home.File("stored.pgp"));
  std::string changed = stored, signatureChanged = stored;
  changed[stored.size() / 2] ^= 0x01;
  signatureChanged[stored.size() - 3] ^= 0x01;
  const char kBad[] = "Bad signature: the message was changed or forged.";
  struct Broken {
    const char* what;
    std::string message;
    std::string line;
    const char* warning;  // said once before it; empty: none
  } broken[] = {
      {"one bit of the text", changed, kBad, "WARNING: Bad signature from user"},
      {"one bit of the signature", signatureChanged, kBad, "WARNING: Bad signature from user"},
      {"cut in the text", stored.substr(0, stored.size() / 2), "The message is incomplete.", ""},
  };
  for (const auto& b : broken) {
    SCOPED_TRACE(b.what);
    WriteFile(home.File("bad.pgp"), b.message);
    const std::string before = Listing();
    RunResult r = home.Pgp({"-b", "bad.pgp"});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_EQ(LastLine(r.output), b.line) << r.output;
    if (*b.warning) {
      EXPECT_NE(r.output.find(b.warning), std::string::npos) << r.output;
      EXPECT_EQ(r.output.find(b.warning), r.output.rfind(b.warning)) << r.output;
    }
    EXPECT_EQ(Listing(), before);
  }
}

TEST_F(Integrity, ForgedDetachedSignatureAndUnknownSignerAreFailures) {
  WriteFile(home.File("setup.exe"), Lines(50));
  ASSERT_EQ(home.Pgp({"-sb", "setup.exe"}).exitCode, 0);
  // A signature made by a key this keyring has never seen.
  GpgHome stranger;
  stranger.AddKey("Mallory <mallory@example.org>");
  WriteFile(stranger.File("setup.exe"), Lines(50));
  ASSERT_EQ(stranger.Pgp({"-s", "setup.exe"}).exitCode, 0);
  std::rename(stranger.File("setup.exe.pgp").c_str(), home.File("strange.pgp").c_str());
  RunResult unknown = home.Pgp({"strange.pgp"});
  EXPECT_NE(unknown.exitCode, 0) << unknown.output;
  EXPECT_NE(unknown.output.find("signer's key"), std::string::npos) << unknown.output;
  EXPECT_FALSE(Exists(home.File("strange")));

  // The detached signature's text changed by one letter.
  std::string changed = Lines(50);
  changed[10] = 'X';
  WriteFile(home.File("setup.exe"), changed);
  RunResult bad = home.Pgp({"setup.exe.sig"});
  EXPECT_NE(bad.exitCode, 0);
  EXPECT_NE(LastLine(bad.output).find("Bad signature"), std::string::npos) << bad.output;
}

TEST_F(Integrity, DeviceAndFifoOutputsAreWrittenInPlaceNeverReplaced) {
  WriteFile(home.File("x.txt"), Lines(20));
  ASSERT_EQ(home.Pgp({"-e", "x.txt", "Alice"}).exitCode, 0);
  const std::string dev = home.File("null-copy");
  const bool haveDevice = mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  const std::string fifo = home.File("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  if (haveDevice) {
    for (auto args : {std::vector<std::string>{"-e", "x.txt", "Alice", "-o", "null-copy"},
                      std::vector<std::string>{"x.txt.pgp", "-o", "null-copy"}}) {
      SCOPED_TRACE(args[0]);
      PtySession s = Pty(args);
      ASSERT_TRUE(s.Expect("Overwrite (y/N)? ")) << s.Output();
      s.SendLine("y");
      EXPECT_EQ(s.Wait(), 0) << s.Output();
      struct stat st;
      ASSERT_EQ(lstat(dev.c_str(), &st), 0);
      EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced";
    }
    // Wiping after writing to a device would lose the only copy.
    RunResult wipe = home.Pgp({"-ew", "x.txt", "Alice", "-o", "null-copy"});
    EXPECT_NE(wipe.exitCode, 0);
    EXPECT_NE(wipe.output.find("not a regular file"), std::string::npos) << wipe.output;
    EXPECT_EQ(ReadFile(home.File("x.txt")), Lines(20));
  }

  // A FIFO with a reader gets the plaintext; without one it is refused, not waited on. The
  // reader's end is open before pgp looks for it (a thread left to open it may come too late),
  // and the reading waits a bounded time for pgp's data and its end.
  std::string received;
  const int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(readEnd, 0);
  std::thread reader([&] {
    pollfd p{readEnd, POLLIN, 0};
    char buf[4096];
    while (poll(&p, 1, 20000) > 0) {
      const ssize_t n = read(readEnd, buf, sizeof buf);
      if (n <= 0) break;
      received.append(buf, size_t(n));
    }
    close(readEnd);
  });
  {
    PtySession s = Pty({"x.txt.pgp", "-o", "pipe"});
    ASSERT_TRUE(s.Expect("Overwrite (y/N)? ")) << s.Output();
    s.SendLine("y");
    EXPECT_EQ(s.Wait(), 0) << s.Output();
  }
  reader.join();
  EXPECT_EQ(received, Lines(20));
  {
    PtySession s = Pty({"x.txt.pgp", "-o", "pipe"});
    ASSERT_TRUE(s.Expect("Overwrite (y/N)? ")) << s.Output();
    s.SendLine("y");
    EXPECT_NE(s.Wait(10000), 0) << s.Output();
    EXPECT_NE(s.Output().find("nothing is reading from it"), std::string::npos) << s.Output();
  }
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(Integrity, SymlinkOutputIsReplacedAndItsTargetKept) {
  WriteFile(home.File("x.txt"), "new\n");
  WriteFile(home.File("target"), "target text\n");
  ASSERT_EQ(symlink("target", home.File("link").c_str()), 0);
  PtySession s = Pty({"-e", "x.txt", "Alice", "-o", "link"});
  ASSERT_TRUE(s.Expect("Overwrite (y/N)? ")) << s.Output();
  s.SendLine("y");
  EXPECT_EQ(s.Wait(), 0) << s.Output();
  struct stat st;
  ASSERT_EQ(lstat(home.File("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(home.File("target")), "target text\n");
}

TEST_F(Integrity, EncryptAndWipeOntoItsOwnInputIsRefused) {
  const std::string text = "the only copy\n";
  WriteFile(home.File("f.txt"), text);
  ASSERT_EQ(link(home.File("f.txt").c_str(), home.File("hard.txt").c_str()), 0);
  for (const std::string& out : std::vector<std::string>{"f.txt", "./f.txt", home.File("f.txt"),
                                                         "../work/f.txt", "hard.txt"}) {
    SCOPED_TRACE(out);
    const std::string before = Listing();
    PtySession s = Pty({"-ew", "f.txt", "Alice", "-o", out});
    EXPECT_NE(s.Wait(), 0) << s.Output();
    EXPECT_NE(s.Output().find("is the file to be wiped"), std::string::npos) << s.Output();
    EXPECT_EQ(s.Output().find("Overwrite"), std::string::npos) << "refused before any question";
    EXPECT_EQ(ReadFile(home.File("f.txt")), text);
    EXPECT_EQ(Listing(), before);
  }
}

TEST_F(Integrity, DecryptedFilesAreOwnerOnlyUnderUmask022) {
  WriteFile(home.File("secret.txt"), Lines(10));
  ASSERT_EQ(home.Pgp({"-s", "secret.txt"}).exitCode, 0);
  std::rename(home.File("secret.txt.pgp").c_str(), home.File("signed.pgp").c_str());
  ASSERT_EQ(home.Pgp({"-e", "secret.txt", "Alice"}).exitCode, 0);
  std::remove(home.File("secret.txt").c_str());
  auto underUmask = [&](const std::string& args) {
    return RunCaptured({"sh", "-c", "umask 022 && exec \"$0\" " + args, PGP_BINARY}, home.Env(),
                       home.work);
  };
  auto mode = [&](const std::string& name) {
    struct stat st;
    return lstat(home.File(name).c_str(), &st) == 0 ? (st.st_mode & 0777) : 0u;
  };
  RunResult d = underUmask("secret.txt.pgp");
  ASSERT_EQ(d.exitCode, 0) << d.output;
  EXPECT_EQ(mode("secret.txt"), 0600u);
  RunResult b = underUmask("-b signed.pgp");
  ASSERT_EQ(b.exitCode, 0) << b.output;
  EXPECT_EQ(mode("signed"), 0600u);
  // What is not plaintext keeps the usual mode.
  EXPECT_EQ(mode("signed.sig"), 0644u);
  RunResult e = underUmask("-e secret.txt Alice -o again.pgp");
  ASSERT_EQ(e.exitCode, 0) << e.output;
  EXPECT_EQ(mode("again.pgp"), 0644u);
}

// Interrupted at any moment, a detach leaves nothing of its own behind: no temporary file in the
// output's folder and nothing at all in the temporary folder.
TEST_F(Integrity, InterruptedDetachLeavesNoTemporaryFiles) {
  std::string big;
  for (int i = 0; i < 200000; ++i) big += std::to_string(i * 7919) + " a signed line of text\n";
  WriteFile(home.File("doc.txt"), big);
  ASSERT_EQ(home.Pgp({"-es", "doc.txt", "Alice"}).exitCode, 0);
  std::remove(home.File("doc.txt").c_str());
  const std::string tmp = home.File("../tmp");
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  auto env = home.Env();
  env["TMPDIR"] = tmp;
  for (int delayMs : {20, 80, 200, 5000}) {
    SCOPED_TRACE(std::to_string(delayMs) + " ms");
    {
      PtySession s(PgpArgv({"-b", "doc.txt.pgp"}), home.work, env);
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      s.SendKeys("\x03");
      s.Wait();
    }
    std::string listing = Listing();
    EXPECT_TRUE(listing == ".\n..\ndoc.txt.pgp\n" ||
                listing == ".\n..\ndoc.txt\ndoc.txt.pgp\ndoc.txt.sig\n")
        << listing;
    EXPECT_EQ(RunCaptured({"ls", "-A", tmp}, {}).output, "");
    if (Exists(home.File("doc.txt"))) {
      EXPECT_EQ(ReadFile(home.File("doc.txt")), big);
    }
    std::remove(home.File("doc.txt").c_str());
    std::remove(home.File("doc.txt.sig").c_str());
  }
}

}  // namespace
}  // namespace pgptest
