// Old PGP 2 keys and messages made for one test: version 3 RSA keys written by
// the test-only generator, imported with GnuPG 1.4, and messages GnuPG 1.4
// writes in the old format (RSA session keys, IDEA, MD5, version 3 signatures).
#pragma once

#include <string>
#include <vector>

#include "pgp/pty_session.h"

namespace pgptest {

class Pgp2Material {
 public:
  // Makes everything under root, which must exist.
  explicit Pgp2Material(const std::string& root);

  // gpg1 on the old keyrings, for making material and checking results.
  RunResult Gpg1(const std::vector<std::string>& args) const;
  // A file of the messages folder.
  std::string Src(const std::string& name) const { return src + "/" + name; }

  std::string old;     // the old tool's folder: pubring.pgp and secring.pgp
  std::string src;     // letter.txt and the messages made from it
  std::string keys;    // the generator's key files, one pair per person
  std::string g1home;  // gpg1's own home while making the material

  static constexpr const char* kAlice = "Old Alice <alice@old.example>";  // no pass phrase
  static constexpr const char* kBob = "Old Bob <bob@old.example>";        // protected
  static constexpr const char* kBobPass = "bob pass";
  static constexpr const char* kLetter = "Dear Bob,\nthe old key still works.\n";
};

}  // namespace pgptest
