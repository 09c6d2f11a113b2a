/*
 * Pins down how file names are derived when encrypting, signing and decrypting, using pure string
 * checks that need no files on disk. A table drives the naming of outputs, and plain tests cover
 * the reverse direction and the list of names to try for a typed one.
 */
#include "pgp/format/names.h"

#include <gtest/gtest.h>

namespace pgp {
namespace {

struct NameCase {
  // The extension carries its own dot, and the output is the full expected name.
  std::string input, ext, output;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NameCase; without it a failing row prints as raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.input << " + " << c.ext; }

class OutputName : public testing::TestWithParam<NameCase> {};

TEST_P(OutputName, FollowsTheCountedExtensions) {
  EXPECT_EQ(WithExtension(GetParam().input, GetParam().ext), GetParam().output);
}

// A counted extension is replaced, whatever its case: letter.PGP with .asc gives letter.asc.
// Others are kept, so letter.txt gains a second one.
INSTANTIATE_TEST_SUITE_P(Table, OutputName,
                         testing::Values(NameCase{"letter.txt", ".pgp", "letter.txt.pgp"},
                                         NameCase{"letter.txt", ".asc", "letter.txt.asc"},
                                         NameCase{"letter.txt", ".sig", "letter.txt.sig"},
                                         NameCase{"letter", ".pgp", "letter.pgp"},
                                         NameCase{"letter.asc", ".pgp", "letter.pgp"},
                                         NameCase{"letter.PGP", ".asc", "letter.asc"},
                                         NameCase{"letter.gpg", ".pgp", "letter.pgp"},
                                         NameCase{"letter.gpg", ".sig", "letter.sig"},
                                         // Never the input's own name.
                                         NameCase{"letter.pgp", ".pgp", "letter.pgp.pgp"},
                                         NameCase{"dir.pgp/file", ".pgp", "dir.pgp/file.pgp"},
                                         NameCase{".pgp", ".pgp", ".pgp.pgp"},
                                         NameCase{"-x", ".pgp", "-x.pgp"}));

TEST(DecryptedName, DropsOnlyACountedExtension) {
  EXPECT_EQ(DecryptedName("letter.txt.pgp"), "letter.txt");
  EXPECT_EQ(DecryptedName("letter.asc"), "letter");
  EXPECT_EQ(DecryptedName("letter.txt.sig"), "letter.txt");
  EXPECT_EQ(DecryptedName("letter.txt.gpg"), "letter.txt");
  EXPECT_EQ(DecryptedName("letter.GPG"), "letter");
  EXPECT_EQ(DecryptedName("letter.gpgx"), "letter.gpgx.out");
  // Dropping the extension here would leave an empty name, so .out is appended instead.
  EXPECT_EQ(DecryptedName(".gpg"), ".gpg.out");
  EXPECT_EQ(DecryptedName("letter"), "letter.out");
}

TEST(DecryptCandidates, TypedNameFirstThenTheExtensions) {
  // Vector equality also fixes the order.
  EXPECT_EQ(
      DecryptCandidates("letter"),
      (std::vector<std::string>{"letter", "letter.pgp", "letter.asc", "letter.sig", "letter.gpg"}));
  EXPECT_EQ(DecryptCandidates("letter.asc"), (std::vector<std::string>{"letter.asc"}));
  EXPECT_EQ(DecryptCandidates("letter.gpg"), (std::vector<std::string>{"letter.gpg"}));
}

}  // namespace
}  // namespace pgp
