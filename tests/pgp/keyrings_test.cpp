// Which names on the command line are keyrings, and the options that hand one to the engine.
#include "pgp/system/keyrings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pgp/ops/key_lists.h"

namespace pgp {
namespace {

TEST(KeyringArgs, DefaultNamesGiveNoOptions) {
  EXPECT_TRUE(KeyringArgs(std::nullopt).empty());
  EXPECT_TRUE(KeyringArgs(std::string("pubring.pgp")).empty());
  // Disabling a key changes the user's own trust database and nothing else.
  auto args = KeyringArgs(std::string("/x/friends.pgp"), TrustDb::Users);
  EXPECT_EQ(args, (std::vector<std::string>{"--no-default-keyring", "--keyring", "/x/friends.pgp",
                                            "--no-auto-check-trustdb"}));
  auto rel = KeyringArgs(std::string("friends.pgp"));
  ASSERT_GE(rel.size(), 3u);
  EXPECT_EQ(rel[2].front(), '/');
}

TEST(KeyringFiles, TheFirstBytesDecideAndOtherNodesAreNamedAsKeyrings) {
  char pattern[] = "/tmp/pgp-keyrings-XXXXXX";
  ASSERT_TRUE(mkdtemp(pattern));
  const std::string dir = pattern;
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    return dir + "/" + name;
  };
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    bool file, named;
  };
  const Case cases[] = {
      {write("ring.pgp", "\x99\x01\x0d\x04"), true, true},
      {write("box.kbx", std::string("\x00\x00\x00\x20\x01\x01\x00\x02KBXf", 12)), true, true},
      {write("key.asc", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n"), false, false},
      {write("empty", ""), false, false},
      {fifo, false, true},
      {dir, false, false},  // a folder is no keyring
      {dir + "/missing", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsKeyringFile(c.path), c.file) << c.path;
    EXPECT_EQ(NamesKeyring(c.path), c.named) << c.path;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pgp
