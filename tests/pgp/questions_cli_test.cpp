// Our pgp's own questions on a terminal: typed and edited as the menu shell's answers are, the
// keys' sequences never part of an answer, pass phrases edited unseen, pastes bounded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "pgp/gpg_home.h"

namespace pgptest {
namespace {

class Questions : public testing::Test {
 protected:
  PtySession Pty(const std::vector<std::string>& args) {
    return PtySession(PgpArgv(args), home.work, home.Env());
  }

  // The user ids of the keys on the keyring, from gpg's own listing.
  std::vector<std::string> UserIds() const {
    std::vector<std::string> ids;
    const std::string listing = home.Gpg({"--with-colons", "--list-keys"}).output;
    for (size_t at = listing.find("\nuid:"); at != std::string::npos;
         at = listing.find("\nuid:", at + 1)) {
      size_t field = at + 1;
      for (int i = 0; i < 9; ++i) field = listing.find(':', field) + 1;
      ids.push_back(listing.substr(field, listing.find(':', field) - field));
    }
    return ids;
  }

  // Makes a key with -kg, the user id typed as `keys`, the pass phrase as `phrase` (twice).
  void Generate(const std::string& keys, const std::string& phrase, std::string* shown) {
    PtySession s = Pty({"-kg"});
    ASSERT_TRUE(s.Expect("Enter a user ID for your public key: ")) << s.Output();
    s.SendKeys(keys);
    ASSERT_TRUE(s.Expect("Enter pass phrase: ")) << s.Output();
    s.SendKeys(phrase);
    ASSERT_TRUE(s.Expect("Enter same pass phrase again: ")) << s.Output();
    s.SendKeys(phrase);
    EXPECT_EQ(s.Wait(), 0) << s.Output();
    if (shown) *shown = s.Output();
  }

  GpgHome home;
};

TEST_F(Questions, EditingKeysEditTheUserIdAndNeverBecomePartOfIt) {
  struct Case {
    const char* what;
    std::string keys, uid;
  } cases[] = {
      {"Left and Right", "Bob Typo <bob@example.org\x1b[D\x1b[C>\r", "Bob Typo <bob@example.org>"},
      {"Esc, Ctrl+U, Ctrl+A, Home and End",
       "junk\x1bwrong\x15"
       "ane Doe\x01J\x1b[F <j@example.org>"
       "\x1b[1~\x1b[4~\r",
       "Jane Doe <j@example.org>"},
      {"Delete, Backspace and Ctrl+W", "Kim Kimm\x7f <xy\x17<k@example.org>\x1b[H\x1b[3~K\r",
       "Kim Kim <k@example.org>"},
      {"a paste with a line end inside", "\x1b[200~Pat Paste\n <pat@example.org>\x1b[201~\r",
       "Pat Paste <pat@example.org>"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Generate(c.keys, "\r", nullptr);
    expected.push_back(c.uid);
    EXPECT_EQ(UserIds(), expected);
  }
}

TEST_F(Questions, APassPhraseIsEditedAndNothingOfItShown) {
  std::string shown;
  Generate("Hidden Key <hidden@example.org>\r",
           "garbage\x15plumtrex\x7f"
           "e\x1b[D\x1b[C\r",
           &shown);
  for (const char* part : {"garbage", "plumtr", "umtree"})
    EXPECT_EQ(shown.find(part), std::string::npos) << part << " shown:\n" << shown;
  WriteFile(home.File("memo.txt"), "memo\n");
  const auto sign = [&](const std::string& phrase) {
    return home
        .Gpg({"--batch", "--yes", "--pinentry-mode", "loopback", "--passphrase", phrase, "-u",
              "Hidden Key", "-o", home.File(phrase + ".sig"), "-s", home.File("memo.txt")})
        .exitCode;
  };
  EXPECT_NE(sign("plumtrex"), 0) << "the phrase is what the editing left";
  EXPECT_EQ(sign("plumtree"), 0);
}

TEST_F(Questions, ANewFileNameTakesAPasteBoundedAndCompletesFolders) {
  home.AddKey("Bob Other <bob@example.org>");
  WriteFile(home.File("memo.txt"), "memo\n");
  WriteFile(home.File("memo.txt.pgp"), "old\n");
  ASSERT_EQ(mkdir(home.File("outbox").c_str(), 0700), 0);
  PtySession s = Pty({"-e", "memo.txt", "Bob"});
  ASSERT_TRUE(s.Expect("Overwrite (y/N)? ")) << s.Output();
  s.SendKeys("n\r");
  ASSERT_TRUE(s.Expect("Enter a new file name (Enter = cancel): ")) << s.Output();
  // More than an answer holds, pasted: the line keeps what fits, and a lone Esc, with nothing
  // after it, empties it (the line drawn again with nothing after the prompt).
  s.SendKeys("\x1b[200~" + std::string(1000, 'x') + "\x1b[201~\x1b");
  ASSERT_TRUE(s.Expect("(Enter = cancel): xxxx")) << s.Output();
  ASSERT_TRUE(s.Expect("(Enter = cancel): \x1b[K")) << s.Output();
  s.SendKeys("outb\tmemo\x1b[D\x1b[D\x1b[D\x1b[D_\x1b[F.pgp\r");
  EXPECT_EQ(s.Wait(), 0) << s.Output();
  EXPECT_TRUE(Exists(home.File("outbox/_memo.pgp"))) << s.Output();
  EXPECT_EQ(ReadFile(home.File("memo.txt.pgp")), "old\n");
}

TEST_F(Questions, AnAnswerHoldsAtMostWhatItCanAndTheRestOfAPasteIsDropped) {
  PtySession s = Pty({"-kg"});
  ASSERT_TRUE(s.Expect("Enter a user ID for your public key: ")) << s.Output();
  s.SendKeys("\x1b[200~" + std::string(1000, 'y') +
             "\x1b[201~\x1b[H\x0b"
             "Full Line\r");
  ASSERT_TRUE(s.Expect("Enter pass phrase: ")) << s.Output();
  s.SendKeys("\r");
  ASSERT_TRUE(s.Expect("Enter same pass phrase again: ")) << s.Output();
  s.SendKeys("\r");
  EXPECT_EQ(s.Wait(), 0) << s.Output();
  EXPECT_EQ(UserIds(), std::vector<std::string>{"Full Line"})
      << "Ctrl+K took the pasted rest; nothing came after it";
}

// Tab at a user id question completes from the keys' user ids, by the name or by the address,
// to the whole user id; a revoked user id is not offered.
TEST_F(Questions, TabCompletesTheRecipientsUserId) {
  home.AddKey("Alice Example <alice@example.org>");
  home.AddKey("Albert Other <bert@example.org>");
  const std::string gone = home.AddKey("Alicia Gone <gone@example.org>");
  home.Gpg({"--batch", "--yes", "--quick-add-uid", gone, "Alicia Gone Too <gone2@example.org>"});
  home.Gpg({"--batch", "--yes", "--quick-revoke-uid", gone, "Alicia Gone <gone@example.org>"});
  WriteFile(home.File("note.txt"), "a note\n");
  struct Case {
    const char* what;
    std::string keys;       // typed at the question, Tab and Enter included
    const char* recipient;  // the whole user id the answer must have become
  } cases[] = {
      {"by the name", "alice\t\r", "Alice Example <alice@example.org>"},
      {"by the address", "bert@\t\r", "Albert Other <bert@example.org>"},
      {"two keys share the start: their common part, then the rest typed", "Alb\t\r",
       "Albert Other <bert@example.org>"},
      {"the revoked user id left out", "alicia\t\r", "Alicia Gone Too <gone2@example.org>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(home.File("note.txt.pgp").c_str());
    PtySession s = Pty({"-e", "note.txt"});
    ASSERT_TRUE(s.Expect("Enter the recipient's user ID: ")) << s.Output();
    s.SendKeys(c.keys);
    EXPECT_EQ(s.Wait(), 0) << s.Output();
    // The line shows the whole user id it was completed to.
    EXPECT_NE(s.Output().find(std::string("Enter the recipient's user ID: ") + c.recipient),
              std::string::npos)
        << s.Output();
    // And the message is to the key that user id names.
    const std::string listed =
        home.Gpg({"--batch", "--list-packets", home.File("note.txt.pgp")}).output;
    const std::string want = home.Gpg({"--with-colons", "--list-keys", c.recipient}).output;
    bool toIt = false;
    for (size_t at = want.find("\nsub:"); at != std::string::npos;
         at = want.find("\nsub:", at + 1)) {
      size_t field = at + 1;
      for (int i = 0; i < 4; ++i) field = want.find(':', field) + 1;
      toIt |= listed.find("keyid " + want.substr(field, 16)) != std::string::npos;
    }
    EXPECT_TRUE(toIt) << listed;
  }
}

}  // namespace
}  // namespace pgptest
