// Pass phrases against real gpg: asked at every use, never left cached in the agent, asked again
// when wrong.
#include <gtest/gtest.h>

#include <sstream>

#include "pgp/gpg_home.h"

namespace pgptest {
namespace {

// Drives pgp through a pseudo-terminal with a key locked by a pass phrase, answers its questions
// as a user would, and then asks the running agent which phrases it still holds. The fixture makes
// the keys before each test, and its helpers start the sessions, answer the prompts and read the
// agent's list. The tests cover signing, decrypting, certifying and key editing, with right, wrong
// and interrupted input. Where an empty agent list is the point, two tests also show a moment when
// it isn't empty.
const char kLocked[] = "Locked Key <locked@example.org>";
const char kPhrase[] = "right phrase";

// GoogleTest builds a new fixture object for each test, so a phrase changed or a user ID added in
// one test doesn't reach the next. Within a test the sessions share one home, which is why a
// leftover cached phrase would show.
class PassPhrases : public testing::Test {
 protected:
  void SetUp() override {
    lockedFpr = home.AddKey(kLocked, kPhrase);
    // Bob's key is added without a phrase; it serves as the key to be certified, so the one phrase
    // asked for there is that of the locked key.
    home.AddKey("Bob Other <bob@example.org>");
  }

  PtySession Pty(const std::vector<std::string>& args) {
    return PtySession(PgpArgv(args), home.work, home.Env());
  }

  // Keygrips whose pass phrase the agent holds now, from its own KEYINFO lines
  // ("S KEYINFO GRIP TYPE SERIAL IDSTR CACHED ...").
  std::vector<std::string> CachedGrips() const {
    RunResult r = RunCaptured({"gpg-connect-agent", "KEYINFO --list", "/bye"}, home.Env());
    std::vector<std::string> cached;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::vector<std::string> w;
      for (std::string x; f >> x;) w.push_back(x);
      // Index 6 is the CACHED field: in "S KEYINFO GRIP TYPE SERIAL IDSTR 1" the words count from
      // 0, so GRIP is 2 and the flag 6. The size test skips shorter lines such as the closing OK.
      if (w.size() > 6 && w[0] == "S" && w[1] == "KEYINFO" && w[6] == "1") cached.push_back(w[2]);
    }
    return cached;
  }

  // Answers every pass phrase question with the phrases in turn; returns the exit status.
  int RunAnswering(const std::vector<std::string>& args, const std::vector<std::string>& phrases,
                   std::string* shown = nullptr) {
    PtySession s = Pty(args);
    for (const auto& p : phrases) {
      if (!s.Expect("Enter pass phrase: ")) {
        // ADD_FAILURE rather than ASSERT, since a fatal assertion can't be used in a function that
        // returns a value. The loop stops but the session is still waited for.
        ADD_FAILURE() << "no pass phrase question for " << args[0] << ":\n" << s.Output();
        break;
      }
      s.SendLine(p);
    }
    int status = s.Wait();
    // Taken after Wait, so the text includes what the run printed on its way out, such as the
    // final refusal.
    if (shown) *shown = s.Output();
    return status;
  }

  // The search resumes one character after each match, so overlapping matches count too; the
  // prompts counted here can't overlap themselves.
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  GpgHome home;
  std::string lockedFpr;
};

TEST_F(PassPhrases, EveryUseOfTheSecretKeyAsksAgainAndLeavesNothingCached) {
  WriteFile(home.File("memo.txt"), "memo\n");
  ASSERT_EQ(home.Pgp({"-e", "memo.txt", "Locked"}).exitCode, 0);
  // Signing memo.txt also writes memo.txt.pgp, so the encrypted copy moves to a name that no case
  // creates or removes.
  std::rename(home.File("memo.txt.pgp").c_str(), home.File("to-key.pgp").c_str());
  struct Case {
    std::vector<std::string> args;
    std::string made;
  } cases[] = {
      {{"-s", "memo.txt", "-u", "Locked"}, "memo.txt.pgp"},
      {{"-sb", "memo.txt", "-u", "Locked"}, "memo.txt.sig"},
      {{"to-key.pgp", "-o", "back.txt"}, "back.txt"},
      {{"-ks", "Bob", "-u", "Locked", "pubring.pgp"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // Twice in a row: the second run must ask as the first did, not sign from a cache.
    for (int round = 0; round < 2; ++round) {
      PtySession s = Pty(c.args);
      // Certifying asks for a yes before it comes to the pass phrase, so that question has to be
      // answered first.
      if (c.args[0] == "-ks") {
        ASSERT_TRUE(s.Expect("(y/N)? ")) << s.Output();
        s.SendLine("y");
      }
      ASSERT_TRUE(s.Expect("Enter pass phrase: ")) << "round " << round << ":\n" << s.Output();
      s.SendLine(kPhrase);
      ASSERT_EQ(s.Wait(), 0) << s.Output();
      EXPECT_EQ(s.Output().find(kPhrase), std::string::npos) << "echoed";
      EXPECT_TRUE(CachedGrips().empty()) << "round " << round;
      if (!c.made.empty()) {
        EXPECT_TRUE(Exists(home.File(c.made)));
      }
      // Removed so that the file found in the second round must come from that round.
      if (!c.made.empty()) std::remove(home.File(c.made).c_str());
      // A key is certified once; gpg refuses a second certification before unlocking.
      if (c.args[0] == "-ks") break;
    }
  }
  // The check itself sees a cached phrase: gpg used alone keeps one.
  RunResult own = RunCaptured(
      {"gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", kPhrase, "--output",
       home.File("own.sig"), "--detach-sign", "--local-user", lockedFpr, home.File("memo.txt")},
      home.Env());
  ASSERT_EQ(own.exitCode, 0) << own.output;
  EXPECT_FALSE(CachedGrips().empty());
}

TEST_F(PassPhrases, AnInterruptAfterTheKeyWasUnlockedStillClearsIt) {
  // Adding a user ID unlocks the key; the next question holds the run there.
  PtySession s = Pty({"-ke", "Locked"});
  ASSERT_TRUE(s.Expect("Do you want to add a new user ID (y/N)? ")) << s.Output();
  s.SendLine("y");
  ASSERT_TRUE(s.Expect("Enter the new user ID: "));
  s.SendLine("Locked Too <too@example.org>");
  ASSERT_TRUE(s.Expect("Enter pass phrase: ")) << s.Output();
  s.SendLine(kPhrase);
  ASSERT_TRUE(s.Expect("Make this user ID the primary user ID for this key (y/N)? ")) << s.Output();
  // Without a phrase seen in the agent here, the empty list at the end would pass even if nothing
  // had ever been cached.
  ASSERT_FALSE(CachedGrips().empty()) << "the agent holds the phrase while the run goes on";
  // The byte that Ctrl-C sends on a terminal.
  s.SendKeys("\x03");
  EXPECT_NE(s.Wait(), 0);
  EXPECT_TRUE(CachedGrips().empty()) << s.Output();
}

TEST_F(PassPhrases, AWrongPassPhraseIsAskedAgainUpToThreeTimes) {
  WriteFile(home.File("memo.txt"), "memo\n");
  ASSERT_EQ(home.Pgp({"-e", "memo.txt", "Locked"}).exitCode, 0);
  std::rename(home.File("memo.txt.pgp").c_str(), home.File("to-key.pgp").c_str());
  // A single-key message, made with gpg alone.
  RunResult sym = home.Gpg({"--batch", "--pinentry-mode", "loopback", "--passphrase", kPhrase,
                            "--no-symkey-cache", "--output", home.File("sym.pgp"), "--symmetric",
                            home.File("memo.txt")});
  // The symmetric cache was turned off for that gpg run, so its phrase can't answer for the user
  // when pgp reads sym.pgp below.
  ASSERT_EQ(sym.exitCode, 0) << sym.output;
  struct Case {
    std::vector<std::string> args;
    std::string made;
  } cases[] = {
      {{"-s", "memo.txt", "-u", "Locked"}, "memo.txt.pgp"},
      {{"-sb", "memo.txt", "-u", "Locked"}, "memo.txt.sig"},
      {{"to-key.pgp", "-o", "out1.txt"}, "out1.txt"},
      {{"sym.pgp", "-o", "out2.txt"}, "out2.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::string shown;
    EXPECT_EQ(RunAnswering(c.args, {"wrong", "also wrong", kPhrase}, &shown), 0) << shown;
    // Two wrong answers and the right one make three questions, but only the two wrong ones bring
    // the retry message.
    EXPECT_EQ(Count(shown, "Enter pass phrase: "), 3u) << shown;
    EXPECT_EQ(Count(shown, "Bad pass phrase, try again."), 2u) << shown;
    ASSERT_TRUE(Exists(home.File(c.made)));
    // rfind with position 0 is a prefix test: out1.txt and out2.txt hold decrypted text to
    // compare, while the signature files don't.
    if (c.made.rfind("out", 0) == 0) {
      EXPECT_EQ(ReadFile(home.File(c.made)), "memo\n");
    }
    // Must go before the failing run, whose check that no output exists would otherwise find this
    // file.
    std::remove(home.File(c.made).c_str());

    // Three wrong answers end it: a clear failure and no output.
    EXPECT_NE(RunAnswering(c.args, {"one", "two", "three"}, &shown), 0);
    EXPECT_EQ(Count(shown, "Enter pass phrase: "), 3u) << shown;
    // The last refusal ends in a full stop, which tells it from "Bad pass phrase, try again."
    EXPECT_NE(shown.find("Bad pass phrase.\n"), std::string::npos) << shown;
    EXPECT_FALSE(Exists(home.File(c.made)));
  }
  // The signatures made after two wrong tries are whole: gpg checks them.
  ASSERT_EQ(RunAnswering({"-sb", "memo.txt", "-u", "Locked"}, {"nope", kPhrase}), 0);
  EXPECT_EQ(home.Gpg({"--verify", "memo.txt.sig", "memo.txt"}).exitCode, 0);
  ASSERT_EQ(RunAnswering({"-s", "memo.txt", "-u", "Locked"}, {"nope", kPhrase}), 0);
  // Decrypting a signed message makes gpg check the signature as well as write out the text, so
  // the exit status covers both.
  RunResult v = home.Gpg({"--output", home.File("inner.txt"), "--decrypt", "memo.txt.pgp"});
  EXPECT_EQ(v.exitCode, 0) << v.output;
  EXPECT_EQ(ReadFile(home.File("inner.txt")), "memo\n");
}

TEST_F(PassPhrases, ChangingThePassPhraseAsksTheOldOneAgainWhenWrong) {
  WriteFile(home.File("memo.txt"), "memo\n");
  struct Case {
    bool addUserIdFirst;  // which unlocks the key earlier in the same run
    // The rows depend on their order: the first changes the phrase to "second phrase", which the
    // second row then gives as its old one.
    std::string oldPhrase, newPhrase;
  } cases[] = {{false, kPhrase, "second phrase"}, {true, "second phrase", "third phrase"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.newPhrase);
    PtySession s = Pty({"-ke", "Locked"});
    ASSERT_TRUE(s.Expect("Do you want to add a new user ID (y/N)? ")) << s.Output();
    if (c.addUserIdFirst) {
      s.SendLine("y");
      ASSERT_TRUE(s.Expect("Enter the new user ID: "));
      s.SendLine("Locked Again <again@example.org>");
      ASSERT_TRUE(s.Expect("Enter pass phrase: ")) << s.Output();
      s.SendLine(c.oldPhrase);
      ASSERT_TRUE(s.Expect("(y/N)? ")) << s.Output();
      // An empty line takes the default, No, for the primary user ID question.
      s.SendLine("");
    } else {
      s.SendLine("");
    }
    ASSERT_TRUE(s.Expect("Do you want to change your pass phrase (y/N)? ")) << s.Output();
    s.SendLine("y");
    // Asked even when adding a user ID has already unlocked the key in this run, and a wrong
    // answer must still be refused.
    ASSERT_TRUE(s.Expect("Enter your current pass phrase: ")) << s.Output();
    s.SendLine("not it");
    ASSERT_TRUE(s.Expect("Enter the new pass phrase: "));
    s.SendLine(c.newPhrase);
    ASSERT_TRUE(s.Expect("Enter same pass phrase again: "));
    s.SendLine(c.newPhrase);
    // The wrong current phrase is reported only after the new one was typed twice. Then just the
    // current phrase is asked again, and the new one is kept.
    ASSERT_TRUE(s.Expect("Bad pass phrase, try again.")) << s.Output();
    ASSERT_TRUE(s.Expect("Enter your current pass phrase: ")) << s.Output();
    s.SendLine(c.oldPhrase);
    ASSERT_TRUE(s.Expect("Pass phrase changed.")) << s.Output();
    EXPECT_EQ(s.Wait(), 0) << s.Output();
    EXPECT_TRUE(CachedGrips().empty());
    // Only the new phrase signs now.
    std::string shown;
    // The old phrase comes first, and two more wrong answers use up the three tries so that the
    // run ends by itself.
    EXPECT_NE(RunAnswering({"-sb", "memo.txt", "-u", "Locked"}, {c.oldPhrase, "x", "y"}, &shown),
              0);
    EXPECT_EQ(RunAnswering({"-sb", "memo.txt", "-u", "Locked"}, {c.newPhrase}, &shown), 0) << shown;
    std::remove(home.File("memo.txt.sig").c_str());
  }
}

}  // namespace
}  // namespace pgptest
