// What Tab offers: names from a folder, user ids from key listings of our tool and the classic
// one.
#include "frame/completion.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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

TEST(Completion, UserIdsAndAddressesOfAListing) {
  // Our tool's listing: the user ids from column 38, further ones under the first.
  const std::string ours =
      "Key ring: default\n"
      "Type Bits KeyID            Created    User ID\n"
      "sec  255 0123456789ABCDEF 2024-01-02 Alice Example <alice@example.org>\n"
      "          Key fingerprint = 0123 4567\n"
      "                                     Alice at work <alice@work.example>\n"
      "sub  255 1111111111111111 2024-01-02\n"
      "pub  255 FEDCBA9876543210 2024-01-02 Bob <bob@example.org>  (expired)\n"
      "pub 1024 AAAAAAAAAAAAAAAA 2020-01-01 Mallory <m@example.org>  *** KEY REVOKED ***\n"
      "pub  255 BBBBBBBBBBBBBBBB 2024-01-02 Carol\n"
      "4 key(s) examined.\n";
  // Each id is followed by its bare address, so Carol, who has none, gives one entry. Bob's
  // "(expired)" is cut off but he is still offered; the revoked key is left out altogether.
  EXPECT_EQ(UserIdsOfListing(ours, false),
            (std::vector<std::string>{"Alice Example <alice@example.org>", "alice@example.org",
                                      "Alice at work <alice@work.example>", "alice@work.example",
                                      "Bob <bob@example.org>", "bob@example.org", "Carol"}));
  // With true only the "sec" key counts, including the further user id listed under it.
  EXPECT_EQ(UserIdsOfListing(ours, true),
            (std::vector<std::string>{"Alice Example <alice@example.org>", "alice@example.org",
                                      "Alice at work <alice@work.example>", "alice@work.example"}));
  // The classic tool's: bits/keyID in one field, dates with slashes.
  const std::string classic =
      "Key ring: 'pubring.pgp'\n"
      "Type bits/keyID   Date       User ID\n"
      "pub  1024/4F2AD2AB 1993/05/21 Philip <prz@example.com>\n"
      "                              Phil Z\n"
      "1 key(s) examined.\n";
  EXPECT_EQ(UserIdsOfListing(classic, false),
            (std::vector<std::string>{"Philip <prz@example.com>", "prz@example.com", "Phil Z"}));

  const std::vector<std::string> ids = UserIdsOfListing(ours, false);
  // Only the address continues with "e" after the "@"; the candidate keeps the listing's own
  // spelling, not the typed capitals.
  EXPECT_EQ(CompleteUserId("ALICE@E", ids).candidates,
            (std::vector<std::string>{"alice@example.org"}));
  EXPECT_EQ(CompleteUserId("al", ids).candidates.size(), 4u);
  EXPECT_TRUE(CompleteUserId("al", ids).ignoreCase);
  EXPECT_TRUE(CompleteUserId("dave", ids).candidates.empty());
}

}  // namespace
}  // namespace cd
