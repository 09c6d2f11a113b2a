// What Tab offers: names from a folder, user ids from key listings of our tool and the classic
// one.
#include "frame/completion.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "command/command_line.h"
#include "frame/forms.h"
#include "support/harness.h"
#include "support/script.h"

namespace cd {
namespace {

namespace fs = std::filesystem;

// Checks completion in two halves. File names are completed against a real folder tree built under
// the temp directory, while user ids are first picked out of listing text by UserIdsOfListing and
// then matched by CompleteUserId, so the second half needs no key ring. File name matches are
// expected to respect case and user id matches to ignore it. Candidates are compared as whole
// vectors, so a wrong order or one extra name fails as surely as a missing one.
TEST(Completion, FileNamesFromTheFolderTyped) {
  const fs::path dir = fs::temp_directory_path() / ("cd-complete-" + std::to_string(getpid()));
  fs::create_directories(dir / "sub");
  for (const char* f : {"a.txt", "ab.txt", ".hidden", "sub/x"}) std::ofstream(dir / f) << "x";
  fs::create_directory_symlink(dir / "sub", dir / "link");
  // The slash at the end makes each typed text a prefix inside the folder; without it, "a" would
  // lengthen the folder's own name.
  const std::string d = dir.string() + "/";
  const struct {
    std::string typed;
    std::vector<std::string> want;
  } cases[] = {
      {d + "a", {d + "a.txt", d + "ab.txt"}},
      {d + "s", {d + "sub/"}},
      {d + "l", {d + "link/"}},  // a link to a folder completes as the folder
      {d + ".", {d + ".hidden"}},
      {d + "sub/", {d + "sub/x"}},
      {d + "z", {}},
      {d + "nothere/", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const Completion got = CompleteFileName(c.typed);
    EXPECT_EQ(got.candidates, c.want);
    EXPECT_FALSE(got.ignoreCase);
  }
  // The list shows the names without their folder.
  EXPECT_EQ(CompleteFileName(d + "sub/").shownFrom, d.size() + 4);
  // The checks above are EXPECTs, which carry on after a failure, so the folder is still removed
  // then. The link itself is deleted, not followed.
  fs::remove_all(dir);
}

// Names an answer cannot hold byte for byte are not offered: the command would get other bytes
// (U+FFFD in place of a broken sequence), or a control character would reach the screen and
// the command line. What an answer does hold is offered as it is.
TEST(Completion, OnlyNamesAnAnswerHoldsExactly) {
  const fs::path dir = fs::temp_directory_path() / ("cd-names-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const struct {
    std::string name;
    bool offered;
  } cases[] = {
      {"n-caf\xe9.txt", false},  // Latin-1, not UTF-8
      {"n-c1\x9b"
       "1m.txt",
       false},  // a raw C1 byte (CSI)
      {"n-c1\xc2\x9b"
       "1m.txt",
       false},  // a C1 control in UTF-8
      {"n-esc\x1b[31m.txt", false},
      {"n-bell\x07.txt", false},
      {"n-line\nend.txt", false},
      {"n-tab\there.txt", false},
      {"n-del\x7f.txt", false},
      {"n-over\xc0\xaf.txt", false},    // an overlong "/"
      {"n-quote\"d.txt", false},        // a form refuses it
      {"n-caf\xc3\xa9.txt", true},      // UTF-8
      {"n-rep\xef\xbf\xbd.txt", true},  // U+FFFD itself, spelt in UTF-8
      {"n-a,b.txt", true},
      {"n- blank .txt", true},
  };
  for (const auto& c : cases) std::ofstream(dir / c.name) << "x";
  const std::string d = dir.string() + "/";
  const std::vector<std::string> got = CompleteFileName(d + "n-").candidates;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    EXPECT_EQ(std::count(got.begin(), got.end(), d + c.name), c.offered ? 1 : 0);
  }
  EXPECT_EQ(got.size(), 4u);
  fs::remove_all(dir);
}

const std::string kOurListing =
    "Key ring: default\n"
    "Type Bits KeyID            Created    User ID\n"
    "sec  255 0123456789ABCDEF 2024-01-02 Alice Example <alice@example.org>\n"
    "          Key fingerprint = 0123 4567\n"
    "                                     Alice at work <alice@work.example>\n"
    "sub  255 1111111111111111 2024-01-02\n"
    "pub  255 FEDCBA9876543210 2024-01-02 Bob <bob@example.org>  (expired)\n"
    "pub 1024 AAAAAAAAAAAAAAAA 2020-01-01 Mallory <m@example.org>  *** KEY REVOKED ***\n"
    "                                     Mallory again <m2@example.org>\n"
    "pub  255 BBBBBBBBBBBBBBBB 2024-01-02 Carol\n"
    "pub  255 9C4AA6E27F701D9E 2024-01-02 Bell\\x07Man <bell@example.org>\n"
    "pub  255 CCCCCCCCCCCCCCCC 2024-01-02 Quinn \"Q\" Doe <quinn@example.org>\n"
    "pub  255 DDDDDDDDDDDDDDDD 2024-01-02 -o evil\n"
    "pub  255 EEEEEEEEEEEEEEEE 2024-01-02 Fred Flintstone <fred@example.org>\n"
    "pub  255 EEEEEEEEEEEEEEE0 2024-01-02 Freda Smith, Jr. <freda@example.org>\n"
    "10 key(s) examined.\n";

TEST(Completion, KeysOfAListing) {
  using Ids = std::vector<std::string>;
  const std::vector<ListedKey> all = KeysOfListing(kOurListing, false);
  std::vector<std::pair<std::string, Ids>> got;
  for (const ListedKey& k : all) got.emplace_back(k.keyId, k.userIds);
  // Flags come off; a revoked key goes whole, its further user ids too.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, Ids>>{
                     {"0123456789ABCDEF",
                      {"Alice Example <alice@example.org>", "Alice at work <alice@work.example>"}},
                     {"FEDCBA9876543210", {"Bob <bob@example.org>"}},
                     {"BBBBBBBBBBBBBBBB", {"Carol"}},
                     {"9C4AA6E27F701D9E", {"Bell\\x07Man <bell@example.org>"}},
                     {"CCCCCCCCCCCCCCCC", {"Quinn \"Q\" Doe <quinn@example.org>"}},
                     {"DDDDDDDDDDDDDDDD", {"-o evil"}},
                     {"EEEEEEEEEEEEEEEE", {"Fred Flintstone <fred@example.org>"}},
                     {"EEEEEEEEEEEEEEE0", {"Freda Smith, Jr. <freda@example.org>"}},
                 }));
  const std::vector<ListedKey> secret = KeysOfListing(kOurListing, true);
  ASSERT_EQ(secret.size(), 1u);
  EXPECT_EQ(secret[0].keyId, "0123456789ABCDEF");
  // The classic tool's: bits/keyID in one field, dates with slashes.
  const std::string classic =
      "Key ring: 'pubring.pgp'\n"
      "Type bits/keyID   Date       User ID\n"
      "pub  1024/4F2AD2AB 1993/05/21 Philip <prz@example.com>\n"
      "                              Phil Z\n"
      "1 key(s) examined.\n";
  const std::vector<ListedKey> old = KeysOfListing(classic, false);
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0].keyId, "4F2AD2AB");
  EXPECT_EQ(old[0].userIds, (Ids{"Philip <prz@example.com>", "Phil Z"}));
}

// One key completes to one whole user id; a user id the answer cannot carry to the tool as the
// key has it is offered as the key's ID, and listed as the user id.
TEST(Completion, UserIdsOneCandidatePerKey) {
  const std::vector<ListedKey> keys = KeysOfListing(kOurListing, false);
  using Ids = std::vector<std::string>;
  const struct {
    const char* typed;
    Ids candidates;
    Ids shown;
  } cases[] = {
      {"fre",
       {"Fred Flintstone <fred@example.org>", "Freda Smith, Jr. <freda@example.org>"},
       {"Fred Flintstone <fred@example.org>", "Freda Smith, Jr. <freda@example.org>"}},
      {"fred ", {"Fred Flintstone <fred@example.org>"}, {"Fred Flintstone <fred@example.org>"}},
      {"FRED@", {"fred@example.org"}, {"fred@example.org"}},
      {"al", {"Alice Example <alice@example.org>"}, {"Alice Example <alice@example.org>"}},
      {"alice a", {"Alice at work <alice@work.example>"}, {"Alice at work <alice@work.example>"}},
      {"alice@w", {"alice@work.example"}, {"alice@work.example"}},
      {"bell", {"0x9C4AA6E27F701D9E"}, {"Bell\\x07Man <bell@example.org>"}},
      {"Bell\\x07", {"0x9C4AA6E27F701D9E"}, {"Bell\\x07Man <bell@example.org>"}},
      {"bell@", {"bell@example.org"}, {"bell@example.org"}},
      {"quinn", {"0xCCCCCCCCCCCCCCCC"}, {"Quinn \"Q\" Doe <quinn@example.org>"}},
      {"quinn@", {"quinn@example.org"}, {"quinn@example.org"}},
      {"-o", {"0xDDDDDDDDDDDDDDDD"}, {"-o evil"}},
      {"mal", {}, {}},
      {"dave", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const Completion got = CompleteUserId(c.typed, keys);
    EXPECT_EQ(got.candidates, c.candidates);
    EXPECT_EQ(got.shown, c.shown);
    EXPECT_TRUE(got.ignoreCase);
  }
  EXPECT_EQ(CompleteUserId("", keys).candidates.size(), keys.size());
  // A key ID the listing does not give (nothing would find the key): not offered.
  EXPECT_TRUE(CompleteUserId("b", {{"", {"Bell\\x07Man"}}}).candidates.empty());
}

// Through the form, on the headless display: the name Tab puts in the answer is the argument
// the tool gets, byte for byte, or Tab offers nothing. A name that the answer would trim or
// refuse (a blank at its end, a comma) is opened with a double quotation mark.
TEST(Completion, TheToolGetsTheNameTabCompleted) {
  const fs::path dir = fs::temp_directory_path() / ("cd-tab-" + std::to_string(getpid()));
  const fs::path before = fs::current_path();
  const struct {
    std::string file, typed, argument;
  } cases[] = {
      {"caf\xe9.txt", "caf\t", "caf"},  // not UTF-8: not offered
      {"c1\x9b.txt", "c1\t", "c1"},
      {"c1\xc2\x85.txt", "c1\t", "c1"},
      {"q\"x.txt", "q\t", "q"},
      {"caf\xc3\xa9.txt", "caf\t", "caf\xc3\xa9.txt"},
      {"trail.txt ", "tr\t", "trail.txt "},
      {"a,b.txt", "a\t", "a,b.txt"},
      {" lead.txt", "\" l\t", " lead.txt"},
      {"-dash.txt", "-d\t", "./-dash.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.file));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / c.file) << "x";
    fs::current_path(dir);
    auto r = test::MakeRun(test::Lines({c.typed}));
    std::string answer = "(none)";
    test::Until(r, [&] { answer = AskFile(*r.shell, " Name of file ", AnswerKind::FileName); });
    fs::current_path(before);
    const std::vector<std::string> args = SplitCommandLine("pgp " + FileArg(answer));
    ASSERT_EQ(args.size(), 2u) << answer;
    EXPECT_EQ(args[1], c.argument);
  }
  fs::remove_all(dir);
}

// The same for user ids, the keyring listed by the stand-in tool: what Tab leaves in the answer
// is what the form passes on, and it finds the key.
TEST(Completion, AUserIdTabCompletedFindsItsKey) {
  const fs::path dir = fs::temp_directory_path() / ("cd-uid-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "listing") << kOurListing;
  const char* path = std::getenv("PATH");
  const std::string oldPath = path ? path : "/usr/bin:/bin";
  setenv("PATH", (std::string(CIPHERDESK_FAKE_BIN_DIR) + ":" + oldPath).c_str(), 1);
  setenv("FAKE_PGP_LISTING", (dir / "listing").c_str(), 1);
  const struct {
    std::string typed, answer;
  } cases[] = {
      {"fre\t", "Fred"},  // Fred and Freda
      {"fred \t", "Fred Flintstone <fred@example.org>"},
      {"ALI\t", "Alice Example <alice@example.org>"},
      {"bell@\t", "bell@example.org"},
      {"bel\t", "0x9C4AA6E27F701D9E"},
      // Typed as the listing shows it, in full: still the key's ID.
      {"Bell\\x07Man <bell@example.org>\t", "0x9C4AA6E27F701D9E"},
      {"quinn\t", "0xCCCCCCCCCCCCCCCC"},
      {"-o\t", "0xDDDDDDDDDDDDDDDD"},
      // The comma is carried: the answer is opened with a double quotation mark.
      {"freda\t", "Freda Smith, Jr. <freda@example.org>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto r = test::MakeRun(test::Lines({c.typed}));
    std::string answer = "(none)";
    test::Until(r, [&] { answer = AskUserId(*r.shell, " Their user identification is ?"); });
    EXPECT_EQ(answer, c.answer) << r.message;
  }
  setenv("PATH", oldPath.c_str(), 1);
  unsetenv("FAKE_PGP_LISTING");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace cd
