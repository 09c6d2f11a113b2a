#include "pgp/format/key_listing.h"

#include <gtest/gtest.h>

namespace pgp {
namespace {

const char kListing[] =
    "tru::1:1797944847:0:3:1:5\n"
    "pub:f:255:22:52D11386BA1C68FE:1797944844:::u:::scESCD:::::ed25519:::0:\n"
    "fpr:::::::::86D8038B2B1251BF4F8D557C52D11386BA1C68FE:\n"
    "uid:f::::1797944844::ED61::Alice \\x3a Test <alice@example.org>::::::::::0:\n"
    "sig:::22:52D11386BA1C68FE:1797944844::::Alice \\x3a Test <alice@example.org>:13x::86D8:::8:\n"
    "sig:::22:005399581B3B431B:1797944900::::Bob <bob@example.org>:10x::3135:::8:\n"
    "sub:f:255:18:A71EF0534C913CD4:1797944844::::::e:::::cv25519::\n"
    "fpr:::::::::926F35C57F70177E3E60283FA71EF0534C913CD4:\n"
    "sig:::22:52D11386BA1C68FE:1797944844::::Alice:18x::86D8:::8:\n"
    "pub:r:255:22:005399581B3B431B:1797944844:::-:::sc:::::ed25519:::0:\n"
    "fpr:::::::::31352EB549E45060DF6620EE005399581B3B431B:\n";

TEST(ColonListing, ReadsKeysUserIdsAndSignatures) {
  auto keys = ParseColonListing(kListing);
  ASSERT_EQ(keys.size(), 2u);
  const KeyInfo& a = keys[0];
  EXPECT_EQ(a.fingerprint, "86D8038B2B1251BF4F8D557C52D11386BA1C68FE");  // not the subkey's
  EXPECT_EQ(a.keyId, "52D11386BA1C68FE");
  EXPECT_EQ(a.ownerTrust, 'u');
  EXPECT_TRUE(a.Disabled());
  EXPECT_TRUE(a.CanEncrypt());
  ASSERT_EQ(a.uids.size(), 1u);
  EXPECT_EQ(a.uids[0].text, "Alice : Test <alice@example.org>");
  // The subkey binding signature belongs to no user id.
  ASSERT_EQ(a.uids[0].sigs.size(), 2u);
  EXPECT_EQ(a.uids[0].sigs[1].keyId, "005399581B3B431B");
  EXPECT_EQ(a.uids[0].sigs[1].signer, "Bob <bob@example.org>");
  ASSERT_EQ(a.subkeys.size(), 1u);
  EXPECT_TRUE(keys[1].Revoked());
  EXPECT_FALSE(keys[1].CanEncrypt());
}

TEST(Format, FingerprintInGroupsAndDates) {
  EXPECT_EQ(FormatFingerprint("86D8038B2B1251BF4F8D557C52D11386BA1C68FE"),
            "86D8 038B 2B12 51BF 4F8D  557C 52D1 1386 BA1C 68FE");
  EXPECT_EQ(FormatDate(0), "1970-01-01");
  EXPECT_EQ(FormatDate(1700000000), "2023-11-14");
}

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

}  // namespace
}  // namespace pgp
