// The message commands run for real against gpg in a throwaway home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "pgp/gpg_home.h"

namespace pgptest {
namespace {

// Tests type just "Alice" as the recipient, which pgp has to match inside this user ID, and then
// look for the full text in signature lines and key listings.
const char kAlice[] = "Alice Test <alice@example.org>";

// gtest builds a new fixture for each TEST_F, so each test gets its own home holding one key,
// Alice's, and a working folder that no other test has written to. Files left over from one test
// therefore cannot affect the next, but cases looping inside one test share the folder and must
// tidy up themselves.
class Messages : public testing::Test {
 protected:
  void SetUp() override { aliceFpr = home.AddKey(kAlice); }

  // Runs pgp on a pseudo terminal for tests that answer prompts or press keys. home.Pgp has no
  // terminal, so a run through it that needs an answer fails instead of asking.
  PtySession Pty(const std::vector<std::string>& args) {
    return PtySession(PgpArgv(args), home.work, home.Env());
  }

  GpgHome home;
  std::string aliceFpr;
};

// Bytes that no text conversion would leave alone.
std::string BinaryData() {
  // The values climb by 7 and wrap at 256: i = 0 gives a zero byte, i = 1 gives 7, i = 37 gives
  // 259 + 2 = 261, kept as 5. The i / 13 term shifts each block of 256 by 19 or 20 against the one
  // before, so the data does not simply repeat.
  std::string d;
  for (int i = 0; i < 3000; ++i) d.push_back(static_cast<char>((i * 7 + i / 13) & 0xff));
  return d + "\r\n\n\0end";
}

// Encrypts binary data plainly, armored and signed, then decrypts it and compares the bytes, so a
// newline conversion or a stop at a zero byte in either direction would show.
TEST_F(Messages, EncryptDecryptRoundTripKeepsBytes) {
  const std::string data = BinaryData();
  struct Case {
    std::string sw, output;
  } cases[] = {{"-e", "data.bin.pgp"}, {"-ea", "data.bin.asc"}, {"-es", "data.bin.pgp"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sw);
    WriteFile(home.File("data.bin"), data);
    RunResult enc = home.Pgp({c.sw, "data.bin", "Alice"});
    ASSERT_EQ(enc.exitCode, 0) << enc.output;
    ASSERT_TRUE(Exists(home.File(c.output)));
    EXPECT_EQ(ReadFile(home.File("data.bin")), data);  // no "w": the original stays
    // The original has to go before decrypting. Otherwise the output name would be taken, and the
    // comparison below could read the old file rather than the decrypted one.
    std::remove(home.File("data.bin").c_str());
    RunResult dec = home.Pgp({c.output});
    ASSERT_EQ(dec.exitCode, 0) << dec.output;
    EXPECT_EQ(ReadFile(home.File("data.bin")), data);
    if (c.sw == "-es") {
      EXPECT_NE(dec.output.find("Good signature from user \"" + std::string(kAlice)),
                std::string::npos)
          << dec.output;
    }
    // The first and third cases both write data.bin.pgp. A leftover message would make the later
    // run ask about overwriting, with no terminal to answer on.
    std::remove(home.File(c.output).c_str());
  }
}

// Data that does not shrink goes into the message as it is; what shrinks is compressed as gpg
// would, and never comes out larger than gpg's own message of it.
TEST_F(Messages, OnlyDataThatShrinksIsCompressed) {
  std::string text, noise;
  for (int i = 0; text.size() < 300000; ++i)
    text += "Line " + std::to_string(i) + " of a letter.\n";
  // A fixed seed gives the same noise in each run. Unsigned arithmetic wraps by definition, and
  // the shift by 23 takes the upper bits, because the low bits of such a generator repeat after
  // short periods and would compress.
  unsigned v = 12345;
  for (int i = 0; i < 300000; ++i)
    noise.push_back(static_cast<char>((v = v * 1103515245 + 12345) >> 23));
  // data is a reference, so text and noise must outlive this array. The flag says whether a
  // compressed packet is expected: yes for 300000 bytes of near-identical lines, no for the noise.
  struct Case {
    const char* name;
    const std::string& data;
    bool compressed;
  } cases[] = {{"text.txt", text, true}, {"noise.bin", noise, false}};
  for (const auto& c : cases) {
    WriteFile(home.File(c.name), c.data);
    for (const char* sw : {"-e", "-s"}) {
      SCOPED_TRACE(std::string(c.name) + " " + sw);
      // Switch and file name are both part of the output name, for example "ours-etext.txt", so
      // the four combinations never meet an existing file and no overwrite question comes up.
      const std::string ours = home.File(std::string("ours") + sw + c.name),
                        theirs = home.File(std::string("theirs") + sw + c.name);
      std::vector<std::string> args = {sw, c.name, "-o", ours};
      if (sw == std::string("-e")) args.push_back("Alice");
      RunResult r = home.Pgp(args);
      ASSERT_EQ(r.exitCode, 0) << r.output;
      // gpg makes the same message with its default compression as the yardstick for size. The
      // recipient is passed for both switches but matters only when encrypting.
      RunResult g =
          home.Gpg({"--batch", "--yes", "-o", theirs, sw == std::string("-e") ? "-e" : "-s", "-r",
                    "Alice", home.File(c.name)});
      ASSERT_EQ(g.exitCode, 0) << g.output;
      // Each run makes a new signature (time, random values), and inside a compressed stream its
      // bytes deflate to a few bytes more or less; a wrong decision costs far more than that.
      const size_t kSignatureSlack = sw == std::string("-s") ? 16 : 0;
      EXPECT_LE(ReadFile(ours).size(), ReadFile(theirs).size() + kSignatureSlack);
      RunResult packets = home.Gpg({"--batch", "--list-packets", ours});
      // Compares two truth values, so the test fails both when text is left uncompressed and when
      // noise is compressed. Listing an encrypted message works here because the home holds
      // Alice's secret key, and gpg must decrypt to see the packets inside.
      EXPECT_EQ(packets.output.find(":compressed packet:") != std::string::npos, c.compressed)
          << packets.output;
      // And the message still gives back the bytes.
      RunResult back = home.Gpg({"--batch", "--yes", "-o", home.File("back"), "-d", ours});
      ASSERT_EQ(back.exitCode, 0) << back.output;
      EXPECT_EQ(ReadFile(home.File("back")), c.data);
    }
  }
}

// The extension is added to the whole name, so letter.txt becomes letter.txt.pgp, except that a
// name already ending in .asc has that ending replaced: old.asc becomes old.pgp, not old.asc.pgp.
// Armor selects .asc even for a detached signature, where .sig would otherwise be used.
TEST_F(Messages, OutputNamesFollowTheThreeExtensions) {
  struct Case {
    std::vector<std::string> args;
    std::string created;
  } cases[] = {
      {{"-e", "letter.txt", "Alice"}, "letter.txt.pgp"},
      {{"-ea", "letter.txt", "Alice"}, "letter.txt.asc"},
      {{"-s", "letter.txt"}, "letter.txt.pgp"},
      {{"-sa", "letter.txt"}, "letter.txt.asc"},
      {{"-sb", "letter.txt"}, "letter.txt.sig"},
      {{"-sba", "letter.txt"}, "letter.txt.asc"},
      {{"-e", "letter", "Alice"}, "letter.pgp"},
      {{"-e", "old.asc", "Alice"}, "old.pgp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.created);
    WriteFile(home.File("letter.txt"), "Dear reader\n");
    WriteFile(home.File("letter"), "Dear reader\n");
    WriteFile(home.File("old.asc"), "Dear reader\n");
    RunResult r = home.Pgp(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Exists(home.File(c.created)));
    // Several cases expect the same name, such as letter.txt.asc from -ea, -sa and -sba. Without
    // this removal a later case could find the file of an earlier one.
    std::remove(home.File(c.created).c_str());
  }
}

TEST_F(Messages, DecryptNamesTryTheExtensionsAndHonourDashO) {
  WriteFile(home.File("letter.txt"), "Dear reader\n");
  ASSERT_EQ(home.Pgp({"-e", "letter.txt", "Alice"}).exitCode, 0);
  // While the plaintext exists, "letter.txt" names a real file and pgp has no reason to try
  // extensions, so it must be gone before the next run.
  std::remove(home.File("letter.txt").c_str());
  // Typed without ".pgp": the extension is tried.
  RunResult r = home.Pgp({"letter.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(ReadFile(home.File("letter.txt")), "Dear reader\n");
  RunResult o = home.Pgp({"letter.txt.pgp", "-o", "other.txt"});
  ASSERT_EQ(o.exitCode, 0) << o.output;
  EXPECT_EQ(ReadFile(home.File("other.txt")), "Dear reader\n");
}

// Saying no leads to a second question for another name, and an empty answer there cancels the
// run. The existing file must then hold its old bytes, so the new message may not touch that name
// before the yes.
TEST_F(Messages, ExistingOutputIsReplacedOnlyAfterYes) {
  WriteFile(home.File("letter.txt"), "secret text\n");
  WriteFile(home.File("letter.txt.pgp"), "keep me");
  {
    PtySession s = Pty({"-e", "letter.txt", "Alice"});
    ASSERT_TRUE(s.Expect("Output file 'letter.txt.pgp' already exists. Overwrite (y/N)? "))
        << s.Output();
    s.SendLine("n");
    ASSERT_TRUE(s.Expect("Enter a new file name (Enter = cancel): ")) << s.Output();
    s.SendLine("");
    EXPECT_NE(s.Wait(), 0);
    EXPECT_EQ(ReadFile(home.File("letter.txt.pgp")), "keep me");
  }
  {
    PtySession s = Pty({"-e", "letter.txt", "Alice"});
    ASSERT_TRUE(s.Expect("Overwrite (y/N)? ")) << s.Output();
    s.SendLine("y");
    EXPECT_EQ(s.Wait(), 0) << s.Output();
  }
  EXPECT_NE(ReadFile(home.File("letter.txt.pgp")), "keep me");
  // The inequality above shows only that the file changed. Decrypting it proves that a complete
  // message took its place, and -o is needed because letter.txt is still there.
  RunResult d = home.Pgp({"letter.txt.pgp", "-o", "back.txt"});
  ASSERT_EQ(d.exitCode, 0) << d.output;
  EXPECT_EQ(ReadFile(home.File("back.txt")), "secret text\n");
}

// The w switch deletes the plaintext, so both ways of failing must leave it intact: one before any
// encryption, for lack of a key, and one at the overwrite question.
TEST_F(Messages, WipeHappensOnlyAfterSuccess) {
  WriteFile(home.File("plan.txt"), "the plan\n");
  // Failures first: an unknown recipient, and a refused overwrite.
  RunResult bad = home.Pgp({"-ew", "plan.txt", "Nobody"});
  EXPECT_NE(bad.exitCode, 0);
  EXPECT_EQ(ReadFile(home.File("plan.txt")), "the plan\n");
  EXPECT_FALSE(Exists(home.File("plan.txt.pgp")));
  WriteFile(home.File("plan.txt.pgp"), "old");
  {
    PtySession s = Pty({"-ew", "plan.txt", "Alice"});
    ASSERT_TRUE(s.Expect("Overwrite (y/N)? "));
    // An empty answer takes the default, which is no, as the capital N in the prompt says.
    s.SendLine("");
    ASSERT_TRUE(s.Expect("Enter a new file name (Enter = cancel): ")) << s.Output();
    s.SendLine("");
    EXPECT_NE(s.Wait(), 0);
  }
  EXPECT_EQ(ReadFile(home.File("plan.txt")), "the plan\n");
  // The next run has no terminal, so the old output must be removed first or the overwrite
  // question could not be answered.
  std::remove(home.File("plan.txt.pgp").c_str());

  RunResult ok = home.Pgp({"-ew", "plan.txt", "Alice"});
  ASSERT_EQ(ok.exitCode, 0) << ok.output;
  EXPECT_FALSE(Exists(home.File("plan.txt")));
  // With the plaintext wiped, the message is the only copy left. Getting the text back from it
  // shows that the wipe followed a usable encryption.
  EXPECT_EQ(home.Pgp({"plan.txt.pgp"}).exitCode, 0);
  EXPECT_EQ(ReadFile(home.File("plan.txt")), "the plan\n");
}

// Each name is also an option of pgp or gpg. When encrypting, the name follows -e and is taken as
// the file; when decrypting it comes first, so "--" has to end the switches before it. Passing
// such a name on to gpg unguarded would run it as an option.
TEST_F(Messages, FileNamesStartingWithDashAreOnlyFiles) {
  for (std::string name : {"-x", "--delete-secret-keys", "-u"}) {
    SCOPED_TRACE(name);
    WriteFile(home.File(name), "dash\n");
    RunResult r = home.Pgp({"-e", name, "Alice"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(Exists(home.File(name + ".pgp")));
    std::remove(home.File(name).c_str());
    RunResult d = home.Pgp({"--", name + ".pgp"});
    ASSERT_EQ(d.exitCode, 0) << d.output;
    EXPECT_EQ(ReadFile(home.File(name)), "dash\n");
  }
  // The secret key is still there after "--delete-secret-keys" was a file name.
  EXPECT_NE(home.Gpg({"--list-secret-keys"}).output.find(kAlice), std::string::npos);
}

// If a user ID passed through a shell on its way to gpg, the $(...) part would run and create the
// file pwned. This is checked once for a recipient and once for a key search, where the same
// characters must also match as plain text.
TEST_F(Messages, UserIdWithShellCharactersIsJustText) {
  const std::string odd = "Eve $(touch pwned) `id` ; | & 'q' <eve@example.org>";
  home.AddKey(odd);
  WriteFile(home.File("note.txt"), "note\n");
  RunResult r = home.Pgp({"-e", "note.txt", odd});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(Exists(home.File("pwned")));
  RunResult list = home.Pgp({"-kv", "$(touch pwned)"});
  EXPECT_EQ(list.exitCode, 0) << list.output;
  EXPECT_NE(list.output.find(odd), std::string::npos) << list.output;
  EXPECT_FALSE(Exists(home.File("pwned")));
}

// Each case must fail and give its reason. A name without a known extension lists the four names
// tried, while nothere.pgp already has one and is reported alone. Expected texts without a final
// full stop match just the start of a longer message.
TEST_F(Messages, MissingFileAndMissingKeyEachSayWhy) {
  WriteFile(home.File("here.txt"), "x\n");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"-e", "nothere.txt", "Alice"}, "File 'nothere.txt' does not exist."},
      {{"-s", "nothere.txt"}, "File 'nothere.txt' does not exist."},
      {{"-c", "nothere.txt"}, "File 'nothere.txt' does not exist."},
      {{"nothere.txt"},
       "File 'nothere.txt' does not exist, nor do 'nothere.txt.pgp', "
       "'nothere.txt.asc', 'nothere.txt.sig' or 'nothere.txt.gpg'."},
      {{"-b", "nothere.txt"}, "File 'nothere.txt' does not exist, nor do 'nothere.txt.pgp', "},
      {{"nothere.pgp"}, "File 'nothere.pgp' does not exist."},
      {{"-ka", "nothere.asc"}, "File 'nothere.asc' does not exist."},
      {{"-e", "here.txt", "Nobody"}, "No public key found for user ID \"Nobody\"."},
      {{"-s", "here.txt", "-u", "Nobody"}, "No secret key found for user ID \"Nobody\"."},
      {{"-kv", "Nobody"}, "No key found for user ID \"Nobody\"."},
      {{"-kr", "Nobody"}, "No key found for user ID \"Nobody\""},
      {{"-kx", "Nobody", "x.pgp"}, "No key found for user ID \"Nobody\""},
      {{"-kv", "Alice", "nosuch.pgp"}, "Keyring file 'nosuch.pgp' does not exist."},
      {{"-q", "here.txt"}, "Unknown switch -q."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    RunResult r = home.Pgp(c.args);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
  // The cases with an unknown recipient, an unknown signer and an unknown switch all had a
  // readable here.txt, and none of them may leave an output for it.
  EXPECT_FALSE(Exists(home.File("here.txt.pgp")));
}

TEST_F(Messages, SignedFileDecryptsToTextWithSignatureCheck) {
  WriteFile(home.File("memo.txt"), "signed words\n");
  ASSERT_EQ(home.Pgp({"-s", "memo.txt", "-u", "Alice"}).exitCode, 0);
  std::remove(home.File("memo.txt").c_str());
  RunResult r = home.Pgp({"memo.txt.pgp"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(ReadFile(home.File("memo.txt")), "signed words\n");
  EXPECT_NE(r.output.find("Good signature from user \"" + std::string(kAlice) + "\""),
            std::string::npos)
      << r.output;
}

TEST_F(Messages, DetachedSignatureVerifies) {
  WriteFile(home.File("setup.exe"), BinaryData());
  ASSERT_EQ(home.Pgp({"-sb", "setup.exe"}).exitCode, 0);
  // gpg checks the signature by itself first, so the file is known to be a valid detached
  // signature before pgp's own way of finding setup.exe from setup.exe.sig is tested.
  EXPECT_EQ(home.Gpg({"--verify", "setup.exe.sig", "setup.exe"}).exitCode, 0);
  RunResult r = home.Pgp({"setup.exe.sig"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("Good signature"), std::string::npos) << r.output;
  // A changed text no longer matches.
  WriteFile(home.File("setup.exe"), "tampered");
  RunResult bad = home.Pgp({"setup.exe.sig"});
  EXPECT_NE(bad.exitCode, 0);
  EXPECT_NE(bad.output.find("Bad signature"), std::string::npos) << bad.output;
}

TEST_F(Messages, GnuPGFileNamesDecryptToTheNameWithoutDotGpg) {
  WriteFile(home.File("letter.txt"), "Dear reader\n");
  // gpg's own default output name.
  RunResult enc = home.Gpg(
      {"--batch", "--trust-model", "always", "--recipient", aliceFpr, "--encrypt", "letter.txt"});
  ASSERT_EQ(enc.exitCode, 0) << enc.output;
  ASSERT_TRUE(Exists(home.File("letter.txt.gpg")));
  // The second name has no extension, so pgp must find letter.txt.gpg by itself. The plaintext is
  // deleted in each round so that the name is free and the text read back is new.
  for (std::string typed : {"letter.txt.gpg", "letter.txt"}) {
    SCOPED_TRACE(typed);
    std::remove(home.File("letter.txt").c_str());
    RunResult r = home.Pgp({typed});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ReadFile(home.File("letter.txt")), "Dear reader\n");
    EXPECT_NE(r.output.find("Plaintext filename: letter.txt\n"), std::string::npos) << r.output;
    EXPECT_FALSE(Exists(home.File("letter.txt.gpg.out")));
  }
}

// pgp takes the signed file's name from the signature's name without .sig. After the rename that
// file is missing, and the blocks below go through the possible answers: the right file, the
// offered default, and a wrong file.
TEST_F(Messages, DetachedSignatureAsksForASignedFileOfAnotherName) {
  WriteFile(home.File("setup.exe"), BinaryData());
  ASSERT_EQ(home.Pgp({"-sb", "setup.exe"}).exitCode, 0);
  std::rename(home.File("setup.exe").c_str(), home.File("renamed.exe").c_str());
  {
    PtySession s = Pty({"setup.exe.sig"});
    ASSERT_TRUE(s.ExpectWords("but its text file 'setup.exe' does not exist.")) << s.Output();
    ASSERT_TRUE(s.Expect("Enter the name of the signed file [setup.exe]: ")) << s.Output();
    s.SendLine("renamed.exe");
    ASSERT_TRUE(s.Expect("Good signature")) << s.Output();
    EXPECT_EQ(s.Wait(), 0) << s.Output();
  }
  {
    // Enter takes the name offered, which is still missing.
    PtySession s = Pty({"setup.exe.sig"});
    ASSERT_TRUE(s.Expect("Enter the name of the signed file [setup.exe]: ")) << s.Output();
    s.SendLine("");
    ASSERT_TRUE(s.Expect("File 'setup.exe' does not exist.")) << s.Output();
    EXPECT_NE(s.Wait(), 0);
  }
  {
    // Another file than the signed one does not match.
    WriteFile(home.File("other.exe"), "other");
    PtySession s = Pty({"setup.exe.sig"});
    ASSERT_TRUE(s.Expect("Enter the name of the signed file [setup.exe]: ")) << s.Output();
    s.SendLine("other.exe");
    ASSERT_TRUE(s.Expect("Bad signature")) << s.Output();
    EXPECT_NE(s.Wait(), 0);
  }
  // Without a terminal nothing can be asked: one line says what is missing.
  RunResult r = home.Pgp({"setup.exe.sig"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.output.find("'setup.exe.sig' is a signature certificate, but its text file "
                          "'setup.exe' does not exist."),
            std::string::npos)
      << r.output;
  // The signed file under the stripped name is taken without a question.
  std::rename(home.File("renamed.exe").c_str(), home.File("setup.exe").c_str());
  PtySession s = Pty({"setup.exe.sig"});
  EXPECT_EQ(s.Wait(), 0) << s.Output();
  // Searching for text that must be absent makes sense only after Wait, when the run has ended and
  // its output is complete.
  EXPECT_EQ(s.Output().find("Enter the name"), std::string::npos) << s.Output();
}

TEST_F(Messages, SingleKeyEncryptionAsksThePassPhraseTwice) {
  WriteFile(home.File("notes.txt"), "conventional\n");
  {
    PtySession s = Pty({"-c", "notes.txt"});
    ASSERT_TRUE(s.Expect("Enter pass phrase: ")) << s.Output();
    s.SendLine("open sesame");
    ASSERT_TRUE(s.Expect("Enter same pass phrase again: ")) << s.Output();
    s.SendLine("open sesame");
    EXPECT_EQ(s.Wait(), 0) << s.Output();
    EXPECT_EQ(s.Output().find("open sesame"), std::string::npos);  // never echoed
  }
  ASSERT_TRUE(Exists(home.File("notes.txt.pgp")));
  // Decrypt in a fresh home, where no agent remembers the phrase.
  GpgHome other;
  // Moving the message, rather than copying it, also frees its name in the first home. The
  // mismatch run below then meets no overwrite question, and finding the file afterwards would
  // mean that run had written it.
  std::rename(home.File("notes.txt.pgp").c_str(), other.File("notes.txt.pgp").c_str());
  {
    PtySession s(PgpArgv({"notes.txt.pgp"}), other.work, other.Env());
    ASSERT_TRUE(s.Expect("Enter pass phrase: ")) << s.Output();
    s.SendLine("open sesame");
    EXPECT_EQ(s.Wait(), 0) << s.Output();
  }
  EXPECT_EQ(ReadFile(other.File("notes.txt")), "conventional\n");
  // Two different answers encrypt nothing.
  PtySession s = Pty({"-c", "notes.txt"});
  ASSERT_TRUE(s.Expect("Enter pass phrase: "));
  s.SendLine("one");
  ASSERT_TRUE(s.Expect("Enter same pass phrase again: "));
  s.SendLine("two");
  EXPECT_NE(s.Wait(), 0);
  EXPECT_NE(s.Output().find("different"), std::string::npos) << s.Output();
  EXPECT_FALSE(Exists(home.File("notes.txt.pgp")));
}

// -b turns a signed message into its text and a detached signature. That gpg accepts the pair
// shows the signature still covers exactly the bytes written. The -es case has to be decrypted
// before it can be split, and a message encrypted without signing has nothing to split off and
// must fail.
TEST_F(Messages, SplitGivesTextAndVerifyingSignature) {
  struct Case {
    std::vector<std::string> args;
    std::string signedName;
  } cases[] = {
      {{"-s", "doc.txt"}, "doc.txt.pgp"},
      {{"-sa", "doc.txt"}, "doc.txt.asc"},
      {{"-es", "doc.txt", "Alice"}, "doc.txt.pgp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    WriteFile(home.File("doc.txt"), "line one\nline two\n");
    ASSERT_EQ(home.Pgp(c.args).exitCode, 0);
    // Removed so that the text read below comes from the split and not from the file that was
    // signed.
    std::remove(home.File("doc.txt").c_str());
    RunResult r = home.Pgp({"-b", c.signedName});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ReadFile(home.File("doc.txt")), "line one\nline two\n");
    EXPECT_EQ(home.Gpg({"--verify", "doc.txt.sig", "doc.txt"}).exitCode, 0);
    std::remove(home.File("doc.txt.sig").c_str());
    std::remove(home.File(c.signedName).c_str());
  }
  WriteFile(home.File("plain.txt"), "x\n");
  ASSERT_EQ(home.Pgp({"-e", "plain.txt", "Alice"}).exitCode, 0);
  RunResult none = home.Pgp({"-b", "plain.txt.pgp"});
  EXPECT_NE(none.exitCode, 0);
  EXPECT_NE(none.output.find("no signature"), std::string::npos) << none.output;
}

// A page is 23 lines. Enter moves on by one line, to row 24, and space by a page, to row 24 + 23 =
// 47. Leaving with q counts as success, and row 48 must never have been printed.
TEST_F(Messages, ScreenOnlyDecryptionPagesAndSavesNothing) {
  std::string text;
  for (int i = 1; i <= 60; ++i) text += "row " + std::to_string(i) + "\n";
  WriteFile(home.File("long.txt"), text);
  ASSERT_EQ(home.Pgp({"-e", "long.txt", "Alice"}).exitCode, 0);
  std::remove(home.File("long.txt").c_str());
  PtySession s = Pty({"-m", "long.txt.pgp"});
  ASSERT_TRUE(s.Expect("row 23\n")) << s.Output();
  ASSERT_TRUE(s.Expect("-- More --")) << s.Output();
  EXPECT_EQ(s.Output().find("row 24"), std::string::npos);
  s.SendKeys("\r");
  ASSERT_TRUE(s.Expect("row 24\n"));
  ASSERT_TRUE(s.Expect("-- More --"));
  s.SendKeys(" ");
  ASSERT_TRUE(s.Expect("row 47\n"));
  ASSERT_TRUE(s.Expect("-- More --"));
  s.SendKeys("q");
  EXPECT_EQ(s.Wait(), 0);
  EXPECT_EQ(s.Output().find("row 48"), std::string::npos);
  EXPECT_FALSE(Exists(home.File("long.txt")));
}

// One line without end is shown in lines of 64 KiB, every byte of it, and what follows it too.
TEST_F(Messages, ScreenOnlyBreaksAnEndlessLineAndLosesNothing) {
  const size_t bound = 64 * 1024;
  std::string line;
  // The numbered words make each stretch of the line different, so a lost or repeated piece at a
  // break would spoil the match. The loop ends at 136080 bytes, which is two full pieces of 65536
  // and a rest of 5008.
  for (size_t i = 0; line.size() < 2 * bound + 5000; ++i) line += "word" + std::to_string(i) + " ";
  WriteFile(home.File("wide.txt"), "first\n" + line + "\nafter\n");
  ASSERT_EQ(home.Pgp({"-e", "wide.txt", "Alice"}).exitCode, 0);
  std::remove(home.File("wide.txt").c_str());
  // Run without a terminal, so no "-- More --" prompts get mixed into the output that is compared.
  RunResult r = home.Pgp({"-m", "wide.txt.pgp"});
  ASSERT_EQ(r.exitCode, 0) << r.output.substr(0, 500);
  const std::string shown = "first\n" + line.substr(0, bound) + "\n" + line.substr(bound, bound) +
                            "\n" + line.substr(2 * bound) + "\nafter\n";
  EXPECT_NE(r.output.find(shown), std::string::npos) << r.output.substr(0, 500);
  EXPECT_FALSE(Exists(home.File("wide.txt")));
}

// The message itself carries the request not to be saved: the reader gives no -m, yet the text
// must appear on the screen and no file may be written.
TEST_F(Messages, EyesOnlyMessageIsShownNotSaved) {
  WriteFile(home.File("private.txt"), "for you alone\n");
  ASSERT_EQ(home.Pgp({"-em", "private.txt", "Alice"}).exitCode, 0);
  std::remove(home.File("private.txt").c_str());
  PtySession s = Pty({"private.txt.pgp"});
  ASSERT_TRUE(s.Expect("for your eyes only")) << s.Output();
  ASSERT_TRUE(s.Expect("for you alone")) << s.Output();
  EXPECT_EQ(s.Wait(), 0);
  EXPECT_FALSE(Exists(home.File("private.txt")));
}

TEST_F(Messages, SignAndEncryptAsksForTheRecipient) {
  WriteFile(home.File("memo.txt"), "both\n");
  PtySession s = Pty({"-esa", "memo.txt"});
  ASSERT_TRUE(s.Expect("Enter the recipient's user ID: ")) << s.Output();
  s.SendLine("Alice");
  EXPECT_EQ(s.Wait(), 0) << s.Output();
  // memo.txt still exists, as nothing wiped it, so the decrypted text goes to another name.
  RunResult d = home.Pgp({"memo.txt.asc", "-o", "out.txt"});
  EXPECT_EQ(d.exitCode, 0) << d.output;
  EXPECT_EQ(ReadFile(home.File("out.txt")), "both\n");
  EXPECT_NE(d.output.find("Good signature"), std::string::npos);
}

TEST_F(Messages, FailedEngineLeavesNoOutputFile) {
  // A signing key locked by a pass phrase, answered wrongly every time.
  home.AddKey("Locked <locked@example.org>", "right");
  WriteFile(home.File("x.txt"), "x\n");
  PtySession s = Pty({"-s", "x.txt", "-u", "Locked"});
  for (int i = 0; i < 3; ++i) {  // asked three times in all
    ASSERT_TRUE(s.Expect("Enter pass phrase: ")) << s.Output();
    s.SendLine("wrong");
  }
  EXPECT_NE(s.Wait(), 0);
  EXPECT_NE(s.Output().find("Bad pass phrase."), std::string::npos) << s.Output();
  EXPECT_FALSE(Exists(home.File("x.txt.pgp")));
  // Nor a temporary file left behind.
  RunResult ls = RunCaptured({"ls", "-a", home.work}, {});
  EXPECT_EQ(ls.output, ".\n..\nx.txt\n");
}

// Needs no fixture, because usage is printed without a home or a key. A call with no arguments
// counts as a request for help, so it exits with 0 just as -h does.
TEST(Usage, NoArgumentsOrDashHShowsUsage) {
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"-h"}}) {
    RunResult r = RunCaptured(PgpArgv(args), {});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find("Usage: pgp"), std::string::npos);
  }
}

}  // namespace
}  // namespace pgptest
