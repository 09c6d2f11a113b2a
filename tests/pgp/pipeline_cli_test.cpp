// An encrypted message is opened by one pipeline: gpg takes the encryption off (--unwrap), our
// reader takes the packets inside apart within its bounds and writes the text, and only a signed
// message runs a second gpg, to check its signatures. A message without an integrity check takes
// the same pipeline, gpg told to decrypt it anyway, and is held to the same checks and bounds;
// only its question is its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "pgp/gpg_home.h"
#include "pgp/packet_writer.h"

namespace pgptest {
namespace {

namespace fs = std::filesystem;

const char kAlice[] = "Alice Test <alice@example.org>";
const char kPass[] = "pipe pass";
const char kQuestion[] = "Decrypt it anyway (y/N)? ";
const char kText[] = "Dear Bob,\nthe pipe holds.\n";

// The last line said is line, which the terminal's width may have broken between words.
bool EndsWithLine(const std::string& out, const std::string& line) {
  std::string t = out;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  if (t.size() < line.size() || AsOneLine(t.substr(t.size() - line.size())) != line) return false;
  return t.size() == line.size() || t[t.size() - line.size() - 1] == '\n';
}

class Pipeline : public testing::Test {
 protected:
  void SetUp() override {
    home.AddKey(kAlice);
    root = fs::path(home.home).parent_path().string();
    gpg1Home = root + "/gpg1";
    ASSERT_EQ(mkdir(gpg1Home.c_str(), 0700), 0);
    // gpg, first on PATH, behind a wrapper that notes each argument vector it is given.
    const std::string bin = root + "/bin";
    log = root + "/engine-runs";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    const char* path = std::getenv("PATH");
    const std::string search = path ? path : "/usr/bin:/bin";
    WriteFile(bin + "/gpg", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log + "'\nPATH='" + search +
                                "' exec gpg \"$@\"\n");
    ASSERT_EQ(chmod((bin + "/gpg").c_str(), 0755), 0);
    env = home.Env();
    env["PATH"] = bin + ":" + search;
  }
  // packets encrypted as they are under kPass, with or without an integrity check.
  std::string Encrypted(const std::string& packets, bool check) {
    const std::string in = root + "/packets", out = root + "/encrypted";
    WriteFile(in, packets);
    std::remove(out.c_str());
    RunResult r = RunCaptured({"gpg1", "--homedir", gpg1Home, "--batch", "--no-options",
                               "--no-literal", "-z", "0", check ? "--force-mdc" : "--disable-mdc",
                               "--cipher-algo", "AES", "--passphrase", kPass, "-c", "-o", out, in},
                              {});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return ReadFile(out);
  }
  std::vector<std::string> EngineRuns() const {
    std::vector<std::string> runs;
    std::string all = ReadFile(log);
    for (size_t at = 0, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1)
      runs.push_back(all.substr(at, nl - at));
    return runs;
  }

  GpgHome home;
  std::string root, gpg1Home, log;
  std::map<std::string, std::string> env;
};

TEST_F(Pipeline, WithOrWithoutAnIntegrityCheckTheSameReaderJudgesTheMessage) {
  WriteFile(home.File("letter.txt"), kText);
  ASSERT_EQ(home.Gpg({"--batch", "-s", "--compress-algo", "none", "-o", home.File("signed.gpg"),
                      home.File("letter.txt")})
                .exitCode,
            0);
  // The one-pass signature, the text and the signature of a message gpg signed.
  std::string onePass, literal, signature;
  for (const auto& [tag, packet] : TopPackets(ReadFile(home.File("signed.gpg"))))
    (tag == 4 ? onePass : tag == 11 ? literal : signature) = packet;
  ASSERT_FALSE(onePass.empty() || literal.empty() || signature.empty());
  std::remove(home.File("signed.gpg").c_str());
  std::remove(home.File("letter.txt").c_str());
  // A compressed layer of four million marker packets, some twenty kilobytes in all.
  const std::string markers = CompressedRepeat("", Packet(10, "PGP"), 4000000);
  // Text mode with CR LF line ends, which gpg writes with LF ends.
  const std::string crlf =
      Packet(11, std::string("t\x0aletter.txt", 12) + std::string(4, '\0') + "one\r\ntwo\r\n");

  // The same text signed by a key this home does not hold.
  GpgHome stranger;
  stranger.AddKey("Sam Stranger <sam@example.org>");
  WriteFile(stranger.File("letter.txt"), kText);
  ASSERT_EQ(stranger
                .Gpg({"--batch", "-s", "--compress-algo", "none", "-o", stranger.File("signed.gpg"),
                      stranger.File("letter.txt")})
                .exitCode,
            0);
  std::string byStranger;
  for (const auto& packet : TopPackets(ReadFile(stranger.File("signed.gpg"))))
    byStranger += packet.second;
  const std::string strangerList = stranger.Gpg({"--with-colons", "--list-keys"}).output;
  const size_t pubAt = strangerList.find("pub:");
  ASSERT_NE(pubAt, std::string::npos) << strangerList;
  size_t idAt = pubAt;
  for (int i = 0; i < 4; ++i) idAt = strangerList.find(':', idAt) + 1;
  const std::string kNoSigner = "Can't check the signature without the signer's key (key ID " +
                                strangerList.substr(idAt, 16) + "); the message can't be trusted.";
  const char kMissing[] = "The message is damaged or incomplete: its signature is missing.";
  const char kNotDetached[] =
      "The signature of an encrypted message without an integrity check can't be detached; "
      "decrypt it first.";
  const char kBound[] = "The message is damaged: it holds far more packets than a real message.";
  struct Row {
    const char* what;
    std::string packets;
    bool check;           // encrypted with an integrity check
    const char* answer;   // to the no-integrity question, which must then be asked
    const char* refusal;  // the last line of a refusal; nullptr: the text is written
    bool isSigned;        // a good signature is said, and checked by a second gpg
    const char* plaintext = kText;
  } rows[] = {
      {"a one-pass signature whose signature never comes, no check", onePass + literal, false,
       nullptr, kMissing, false},
      {"its twin with an integrity check", onePass + literal, true, nullptr, kMissing, false},
      {"four million markers before the text, no check", markers + literal, false, nullptr, kBound,
       false},
      {"their twin with an integrity check", markers + literal, true, nullptr, kBound, false},
      {"signed, no check: the signature vouches", onePass + literal + signature, false, nullptr,
       nullptr, true},
      {"signed, with a check", onePass + literal + signature, true, nullptr, nullptr, true},
      {"unsigned, no check, decrypted anyway", literal, false, "y", nullptr, false},
      {"unsigned, no check, refused", literal, false, "n",
       "This message carries no integrity check (an old format), so a change to it cannot be "
       "detected.",
       false},
      {"unsigned, with a check", literal, true, nullptr, nullptr, false},
      {"signed by a key not held, no check: said so, nothing asked", byStranger, false, nullptr,
       kNoSigner.c_str(), false},
      {"its twin with an integrity check", byStranger, true, nullptr, kNoSigner.c_str(), false},
      {"text mode with CR LF, no check", crlf, false, "y", nullptr, false, "one\ntwo\n"},
      {"text mode with CR LF, with a check", crlf, true, nullptr, nullptr, false, "one\ntwo\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    WriteFile(home.File("msg.pgp"), Encrypted(row.packets, row.check));
    // The bytes gpg itself writes for the text, where it writes any.
    std::string byGpg;
    if (!row.refusal || row.answer) {
      RunResult alone =
          home.Gpg({"--batch", "--pinentry-mode", "loopback", "--passphrase", kPass,
                    "--ignore-mdc-error", "-d", "-o", home.File("gpg.out"), home.File("msg.pgp")});
      byGpg = ReadFile(home.File("gpg.out"));
      std::remove(home.File("gpg.out").c_str());
      EXPECT_EQ(byGpg, row.plaintext) << alone.output;
    }
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"msg.pgp", "-o", "out.txt"}, {"-m", "msg.pgp"}}) {
      SCOPED_TRACE(args[0]);
      const bool shown = args[0] == "-m";
      WriteFile(log, "");
      PtySession s(PgpArgv(args), home.work, env);
      ASSERT_TRUE(s.Expect("Enter pass phrase: ")) << s.Output();
      s.SendLine(kPass);
      if (row.answer) {
        ASSERT_TRUE(s.Expect(kQuestion)) << s.Output();
        s.SendLine(row.answer);
      }
      const int status = s.Wait();
      const std::string out = s.Output();
      if (!row.answer) {
        EXPECT_EQ(out.find("Decrypt it anyway"), std::string::npos) << out;
      }
      const std::vector<std::string> runs = EngineRuns();
      ASSERT_FALSE(runs.empty());
      EXPECT_NE(runs[0].find("--unwrap --decrypt"), std::string::npos) << runs[0];
      EXPECT_EQ(runs[0].find("--ignore-mdc-error") == std::string::npos, row.check) << runs[0];
      if (row.refusal) {
        EXPECT_NE(status, 0) << out;
        EXPECT_TRUE(EndsWithLine(out, row.refusal)) << out;
        EXPECT_FALSE(Exists(home.File("out.txt"))) << out;
        continue;
      }
      EXPECT_EQ(status, 0) << out;
      // One gpg takes the encryption off; a second one only checks a signature.
      ASSERT_EQ(runs.size(), row.isSigned ? 2u : 1u) << ReadFile(log);
      if (row.isSigned) {
        EXPECT_NE(runs[1].find("--verify"), std::string::npos) << runs[1];
        EXPECT_NE(AsOneLine(out).find("Good signature from user \"" + std::string(kAlice)),
                  std::string::npos)
            << out;
      }
      if (shown) {
        EXPECT_NE(out.find(byGpg), std::string::npos) << out;
      } else {
        EXPECT_EQ(ReadFile(home.File("out.txt")), byGpg);
        EXPECT_NE(out.find("Plaintext filename: out.txt"), std::string::npos) << out;
      }
      std::remove(home.File("out.txt").c_str());
    }
    // Taking the signature apart needs the data decrypted anyway, which is decryption's
    // question: without a check -b is refused before gpg runs (it would say the pass phrase
    // was wrong), signed or not.
    if (!row.check) {
      WriteFile(log, "");
      RunResult split = RunCaptured(PgpArgv({"-b", "msg.pgp"}), env, home.work);
      EXPECT_NE(split.exitCode, 0);
      EXPECT_TRUE(EndsWithLine(split.output, kNotDetached)) << split.output;
      EXPECT_TRUE(EngineRuns().empty()) << ReadFile(log);
      EXPECT_FALSE(Exists(home.File("msg")));
      EXPECT_FALSE(Exists(home.File("msg.sig")));
    }
  }
}

// The pass phrase and eyes-only rules hold on both routes: a wrong pass phrase is asked again
// while nothing came out of gpg, and a text for the eyes only is shown once, after the line
// that says so, and never saved.
TEST_F(Pipeline, PassPhraseAndEyesOnlyRulesHoldWithOrWithoutACheck) {
  const std::string eyesOnly =
      Packet(11, std::string("b\x08_CONSOLE", 10) + std::string(4, '\0') + kText);
  for (bool check : {true, false}) {
    SCOPED_TRACE(check ? "with a check" : "without a check");
    WriteFile(home.File("msg.pgp"), Encrypted(Literal("letter.txt", kText), check));
    {
      PtySession s(PgpArgv({"msg.pgp", "-o", "out.txt"}), home.work, env);
      ASSERT_TRUE(s.Expect("Enter pass phrase: ")) << s.Output();
      s.SendLine("not it");
      ASSERT_TRUE(s.Expect("Bad pass phrase, try again.")) << s.Output();
      ASSERT_TRUE(s.Expect("Enter pass phrase: ")) << s.Output();
      s.SendLine(kPass);
      if (!check) {
        ASSERT_TRUE(s.Expect(kQuestion)) << s.Output();
        s.SendLine("y");
      }
      EXPECT_EQ(s.Wait(), 0) << s.Output();
      EXPECT_EQ(ReadFile(home.File("out.txt")), kText);
      std::remove(home.File("out.txt").c_str());
    }
    WriteFile(home.File("msg.pgp"), Encrypted(eyesOnly, check));
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"msg.pgp", "-o", "out.txt"}, {"-m", "msg.pgp"}}) {
      SCOPED_TRACE(args[0]);
      PtySession s(PgpArgv(args), home.work, env);
      ASSERT_TRUE(s.Expect("Enter pass phrase: ")) << s.Output();
      s.SendLine(kPass);
      if (!check) {
        ASSERT_TRUE(s.Expect(kQuestion)) << s.Output();
        s.SendLine("y");
      }
      ASSERT_TRUE(s.ExpectWords("This message is for your eyes only")) << s.Output();
      ASSERT_TRUE(s.Expect("the pipe holds.")) << s.Output();
      EXPECT_EQ(s.Wait(), 0) << s.Output();
      const std::string out = s.Output();
      EXPECT_EQ(out.find("the pipe holds."), out.rfind("the pipe holds.")) << out;
      EXPECT_FALSE(Exists(home.File("out.txt"))) << out;
      EXPECT_FALSE(Exists(home.File("letter.txt"))) << out;
    }
  }
}

// An unencrypted message takes the same reader, straight from its file: a signed one runs one
// gpg, to check its signatures, and an unsigned one none; the text and the lines said are as
// they were when gpg read the whole message.
TEST_F(Pipeline, UnencryptedMessagesRunOnlyTheCheckOfTheirSignatures) {
  WriteFile(home.File("letter.txt"), kText);
  WriteFile(home.File("crlf.txt"), "one\r\ntwo\r\n");
  auto bySigning = [this](const std::vector<std::string>& how, const std::string& text) {
    std::vector<std::string> args = {"--batch", "-o", home.File("made.pgp")};
    args.insert(args.end(), how.begin(), how.end());
    args.push_back(home.File(text));
    RunResult r = home.Gpg(args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::string made = ReadFile(home.File("made.pgp"));
    std::remove(home.File("made.pgp").c_str());
    return made;
  };
  std::string onePass, literal;
  for (const auto& [tag, packet] :
       TopPackets(bySigning({"-s", "--compress-algo", "none"}, "letter.txt")))
    if (tag != 2) (tag == 4 ? onePass : literal) = packet;
  ASSERT_FALSE(onePass.empty() || literal.empty());
  const std::string crlf =
      Packet(11, std::string("t\x0aletter.txt", 12) + std::string(4, '\0') + "one\r\ntwo\r\n");

  struct Row {
    const char* what;
    std::string message;
    bool isSigned;        // a good signature is said
    size_t runs;          // of gpg, each only a check of signatures
    const char* refusal;  // the last line of a refusal; nullptr: the text is written
  } rows[] = {
      {"signed, compressed", bySigning({"-s"}, "letter.txt"), true, 1, nullptr},
      {"signed, armored, not compressed",
       bySigning({"-s", "-a", "--compress-algo", "none"}, "letter.txt"), true, 1, nullptr},
      {"signed in text mode, CR LF line ends", bySigning({"-s", "-t"}, "crlf.txt"), true, 1,
       nullptr},
      {"unsigned", literal, false, 0, nullptr},
      {"unsigned, compressed", Compressed(literal), false, 0, nullptr},
      {"unsigned text mode, CR LF line ends", crlf, false, 0, nullptr},
      // The reader stops at its bound before the text: no gpg starts.
      {"four million markers before the text",
       CompressedRepeat("", Packet(10, "PGP"), 4000000) + literal, false, 0,
       "The message is damaged: it holds far more packets than a real message."},
      // The check starts at the text and is stopped once the message proves at fault.
      {"a one-pass signature whose signature never comes", onePass + literal, false, 1,
       "The message is damaged or incomplete: its signature is missing."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    WriteFile(home.File("msg.pgp"), row.message);
    std::string byGpg;
    if (!row.refusal) {
      RunResult alone =
          home.Gpg({"--batch", "-d", "-o", home.File("gpg.out"), home.File("msg.pgp")});
      ASSERT_EQ(alone.exitCode, 0) << alone.output;
      byGpg = ReadFile(home.File("gpg.out"));
      std::remove(home.File("gpg.out").c_str());
      ASSERT_FALSE(byGpg.empty());
    }
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"msg.pgp", "-o", "out.txt"}, {"-m", "msg.pgp"}}) {
      SCOPED_TRACE(args[0]);
      WriteFile(log, "");
      PtySession s(PgpArgv(args), home.work, env);
      const int status = s.Wait();
      const std::string out = s.Output();
      const std::vector<std::string> runs = EngineRuns();
      // Nothing but a check of signatures is asked of gpg, over what it is fed: no file named.
      for (const std::string& run : runs) {
        EXPECT_TRUE(run.ends_with(" --verify")) << run;
        EXPECT_EQ(run.find("--decrypt"), std::string::npos) << run;
      }
      EXPECT_EQ(runs.size(), row.runs) << ReadFile(log);
      if (row.refusal) {
        EXPECT_NE(status, 0) << out;
        EXPECT_TRUE(EndsWithLine(out, row.refusal)) << out;
        EXPECT_FALSE(Exists(home.File("out.txt"))) << out;
        continue;
      }
      EXPECT_EQ(status, 0) << out;
      EXPECT_EQ(AsOneLine(out).find("Good signature from user \"" + std::string(kAlice)) !=
                    std::string::npos,
                row.isSigned)
          << out;
      if (args[0] == "-m") {
        EXPECT_NE(out.find(byGpg), std::string::npos) << out;
      } else {
        EXPECT_EQ(ReadFile(home.File("out.txt")), byGpg);
        EXPECT_TRUE(EndsWithLine(out, "Plaintext filename: out.txt")) << out;
      }
      std::remove(home.File("out.txt").c_str());
    }
  }
}

// On that route too, the question about an existing file comes once the message has proved
// whole, and a text for the eyes only is shown once, after the line that says so, and never saved.
TEST_F(Pipeline, UnencryptedMessagesKeepTheQuestionAndEyesOnlyRules) {
  WriteFile(home.File("letter.txt"), kText);
  auto signedBy = [this](const std::vector<std::string>& how) {
    std::vector<std::string> args = {"--batch", "-o", home.File("made.pgp")};
    args.insert(args.end(), how.begin(), how.end());
    args.push_back(home.File("letter.txt"));
    EXPECT_EQ(home.Gpg(args).exitCode, 0);
    std::string made = ReadFile(home.File("made.pgp"));
    std::remove(home.File("made.pgp").c_str());
    return made;
  };
  const std::string good = "Good signature from user \"" + std::string(kAlice);
  struct Message {
    const char* what;
    std::string bytes;
    bool isSigned;
  };
  const Message plain[] = {{"signed", signedBy({"-s"}), true},
                           {"unsigned", Literal("letter.txt", kText), false}};
  for (const auto& m : plain) {
    SCOPED_TRACE(m.what);
    WriteFile(home.File("msg.pgp"), m.bytes);
    for (const char* answer : {"n", "y"}) {
      SCOPED_TRACE(answer);
      WriteFile(home.File("out.txt"), "keep me");
      PtySession s(PgpArgv({"msg.pgp", "-o", "out.txt"}), home.work, env);
      if (m.isSigned) {
        ASSERT_TRUE(s.ExpectWords(good)) << s.Output();
      }
      ASSERT_TRUE(s.Expect("Output file 'out.txt' already exists. Overwrite (y/N)? "))
          << s.Output();
      s.SendLine(answer);
      if (answer[0] == 'n') {
        ASSERT_TRUE(s.Expect("Enter a new file name (Enter = cancel): ")) << s.Output();
        s.SendLine("");
        EXPECT_NE(s.Wait(), 0) << s.Output();
        EXPECT_TRUE(EndsWithLine(s.Output(), "Output file 'out.txt' was not overwritten."))
            << s.Output();
        EXPECT_EQ(ReadFile(home.File("out.txt")), "keep me");
      } else {
        EXPECT_EQ(s.Wait(), 0) << s.Output();
        EXPECT_EQ(ReadFile(home.File("out.txt")), kText);
      }
      // Nothing else is left behind: the text had no name until it took this one.
      EXPECT_EQ(RunCaptured({"ls", "-a", home.work}, {}).output,
                ".\n..\nletter.txt\nmsg.pgp\nout.txt\n");
      std::remove(home.File("out.txt").c_str());
    }
  }

  const Message eyesOnly[] = {
      {"signed for the eyes only", signedBy({"-s", "--for-your-eyes-only"}), true},
      {"unsigned, for the eyes only",
       Packet(11, std::string("b\x08_CONSOLE", 10) + std::string(4, '\0') + kText), false}};
  for (const auto& m : eyesOnly) {
    SCOPED_TRACE(m.what);
    WriteFile(home.File("msg.pgp"), m.bytes);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"msg.pgp", "-o", "out.txt"}, {"-m", "msg.pgp"}}) {
      SCOPED_TRACE(args[0]);
      PtySession s(PgpArgv(args), home.work, env);
      ASSERT_TRUE(s.ExpectWords("This message is for your eyes only")) << s.Output();
      ASSERT_TRUE(s.Expect("the pipe holds.")) << s.Output();
      EXPECT_EQ(s.Wait(), 0) << s.Output();
      const std::string out = s.Output();
      EXPECT_EQ(out.find("the pipe holds."), out.rfind("the pipe holds.")) << out;
      EXPECT_EQ(AsOneLine(out).find(good) != std::string::npos, m.isSigned) << out;
      EXPECT_FALSE(Exists(home.File("out.txt"))) << out;
      EXPECT_FALSE(Exists(home.File("_CONSOLE"))) << out;
    }
  }
}

}  // namespace
}  // namespace pgptest
