// The route table on its own: message shapes and where their keys are, with no engine run.
#include "pgp/ops/routes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace pgp {
namespace {

// The sets in a case decide where a key is, not these constants: the first old-style case puts
// kMine on the PGP 2 keyrings as well as among GnuPG's secrets. Ids are compared as plain strings,
// so a change of letter case would make a lookup miss.
const char kMine[] = "14C613874BF9995A";  // a key GnuPG holds the secret of
const char kOld[] = "5A1A2B3C4D5E6F70";   // a key on the PGP 2 keyrings
const char kNone[] = "0123456789ABCDEF";  // a key nobody here holds
const char kModern[] = "C0FFEE00C0FFEE00";

// Where the keys are, as a table; notes each question asked, since each may cost an engine run.
struct Places : KeyPlaces {
  // One set for each question below, in the order of the overrides. A set left empty answers no.
  std::set<std::string> gnupgSecrets, oldRings, oldStyleOld, onlyOld;
  // Kept as a list rather than a set, so that order and repeats count when a case compares it.
  std::vector<std::string> asked;

  // One match is enough, and an empty list of ids matches nothing. With {kOld, kNone, kMine}
  // against {kMine}, the first two miss and the third returns true.
  static bool Any(const std::set<std::string>& in, const std::vector<std::string>& ids) {
    for (const auto& id : ids)
      if (in.count(id)) return true;
    return false;
  }
  // The question is noted before the lookup, so one answered no is on record too. The wording has
  // to equal the strings in the cases' asked lists exactly.
  bool GnupgHoldsSecret(const std::vector<std::string>& ids) override {
    asked.push_back("GnuPG's secret keys");
    return Any(gnupgSecrets, ids);
  }
  bool OldRingsMayHold(const std::vector<std::string>& ids) override {
    asked.push_back("PGP 2 keyrings");
    return Any(oldRings, ids);
  }
  bool OldStyleSignerIsOld(const std::string& id) override {
    asked.push_back("old-style signer");
    return oldStyleOld.count(id) > 0;
  }
  // The case with a modern signature ahead of the text puts kModern in onlyOld but expects no
  // question, so asking here would get a yes and also show up in the asked list.
  bool SignedByOldKey(const std::vector<std::string>& ids) override {
    asked.push_back("signers only the PGP 2 keyrings hold");
    return Any(onlyOld, ids);
  }
};

// The signer fields keep their defaults, so what tells these cases apart is the recipients and the
// key places.
MessageShape OldStyleEncrypted(std::vector<std::string> recipients) {
  MessageShape s;
  s.pgp2 = Pgp2Kind::Message;
  s.encrypted = s.noIntegrity = true;
  s.recipients = std::move(recipients);
  return s;
}

// Recipients and singleKeyPgp2 have no parameter here; a case that needs them sets them on the
// result.
MessageShape Shape(Pgp2Kind kind, bool encrypted, bool noIntegrity, bool signatureFirst,
                   std::vector<std::string> signers, std::string pgp2Signer = "") {
  MessageShape s;
  s.pgp2 = kind;
  s.encrypted = encrypted;
  s.noIntegrity = noIntegrity;
  s.signatureFirst = signatureFirst;
  s.signers = std::move(signers);
  s.pgp2Signer = std::move(pgp2Signer);
  return s;
}

TEST(Routes, EachShapeAndKeyPlaceHasItsRoute) {
  MessageShape single = Shape(Pgp2Kind::None, true, true, false, {});
  single.singleKeyPgp2 = true;
  // Same recipient as the first old-style case, but with kind None: here no key place may be
  // asked, although gnupgSecrets holds kMine.
  MessageShape elgamal = Shape(Pgp2Kind::None, true, true, false, {});
  elgamal.recipients = {kMine};
  using enum Engine;
  using enum Pipeline;
  using enum Question;
  // Rows are filled by position, and the four sets share one type: swapping two of them still
  // compiles but changes which question they answer.
  struct Case {
    const char* name;
    MessageShape shape;
    std::set<std::string> gnupgSecrets, oldRings, oldStyleOld, onlyOld;
    // The expected route. The same shape can differ by signer alone: a DetachedSig by kOld, listed
    // in oldStyleOld, gives Gpg1 and SignedFile, while one by kModern gives Gpg and None.
    Engine engine;
    Pipeline pipeline;
    Question question;
    // The exact questions in order. For recipient kOld with only kMine in gnupgSecrets, the first
    // answer is no, so the PGP 2 keyrings are asked next and the engine is Gpg1; for kMine the
    // first yes ends the asking.
    std::vector<std::string> asked;
  } cases[] = {
      {"a key file",
       Shape(Pgp2Kind::Keys, false, false, false, {}),
       {},
       {},
       {},
       {},
       Gpg,
       Usual,
       None,
       {}},
      // gpg1 --disable-mdc, PGP 5 and 6 write this shape too: the recipient's key decides.
      {"old-style encryption to a key GnuPG holds",
       OldStyleEncrypted({kMine}),
       {kMine},
       {kMine},
       {},
       {},
       Gpg,
       NoIntegrity,
       DecryptAnyway,
       {"GnuPG's secret keys"}},
      {"PGP 2 message to a key on the PGP 2 keyrings",
       OldStyleEncrypted({kOld}),
       {kMine},
       {kOld},
       {},
       {},
       Gpg1,
       NoIntegrity,
       DecryptAnyway,
       {"GnuPG's secret keys", "PGP 2 keyrings"}},
      {"one recipient GnuPG holds among others",
       OldStyleEncrypted({kOld, kNone, kMine}),
       {kMine},
       {kOld},
       {},
       {},
       Gpg,
       NoIntegrity,
       DecryptAnyway,
       {"GnuPG's secret keys"}},
      {"old-style encryption to a key nobody here holds",
       OldStyleEncrypted({kNone}),
       {kMine},
       {kOld},
       {},
       {},
       Gpg,
       NoIntegrity,
       DecryptAnyway,
       {"GnuPG's secret keys", "PGP 2 keyrings"}},
      {"PGP 2 single-key message",
       single,
       {kMine},
       {kOld},
       {},
       {},
       Gpg1,
       NoIntegrity,
       DecryptAnyway,
       {}},
      {"no integrity check, pass phrase or Elgamal",
       elgamal,
       {kMine},
       {},
       {},
       {},
       Gpg,
       NoIntegrity,
       DecryptAnyway,
       {}},
      {"encrypted with an integrity check",
       Shape(Pgp2Kind::None, true, false, false, {}),
       {},
       {},
       {},
       {},
       Gpg,
       Usual,
       None,
       {}},
      {"modern signature ahead of the text",
       Shape(Pgp2Kind::None, false, false, true, {kModern}),
       {},
       {},
       {},
       {kModern},
       Gpg,
       SignatureFirst,
       None,
       {}},
      {"PGP 2 signature ahead of the text",
       Shape(Pgp2Kind::Signed, false, false, true, {kOld}, kOld),
       {},
       {},
       {kOld},
       {},
       Gpg1,
       SignatureFirst,
       None,
       {"old-style signer"}},
      {"version 3 signature of a modern key ahead of the text",
       Shape(Pgp2Kind::Signed, false, false, true, {kModern}, kModern),
       {},
       {},
       {},
       {},
       Gpg,
       SignatureFirst,
       None,
       {"old-style signer"}},
      {"PGP 2 clear-signed text",
       Shape(Pgp2Kind::Signed, false, false, false, {}, kOld),
       {},
       {},
       {kOld},
       {},
       Gpg1,
       Usual,
       None,
       {"old-style signer"}},
      {"PGP 2 signature certificate",
       Shape(Pgp2Kind::DetachedSig, false, false, false, {}, kOld),
       {},
       {},
       {kOld},
       {},
       Gpg1,
       Usual,
       SignedFile,
       {"old-style signer"}},
      {"version 3 signature certificate of a modern key",
       Shape(Pgp2Kind::DetachedSig, false, false, false, {}, kModern),
       {},
       {},
       {},
       {},
       Gpg,
       Usual,
       None,
       {"old-style signer"}},
      {"one-pass signature by a key only the PGP 2 keyrings hold",
       Shape(Pgp2Kind::None, false, false, false, {kOld}),
       {},
       {},
       {},
       {kOld},
       Gpg1,
       Usual,
       None,
       {"signers only the PGP 2 keyrings hold"}},
      {"one-pass signature by a modern key",
       Shape(Pgp2Kind::None, false, false, false, {kModern}),
       {},
       {},
       {},
       {kOld},
       Gpg,
       Usual,
       None,
       {"signers only the PGP 2 keyrings hold"}},
      {"nothing readable", MessageShape{}, {}, {}, {}, {}, Gpg, Usual, None, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for every row, so asked starts empty and no key place carries over.
    Places keys;
    keys.gnupgSecrets = c.gnupgSecrets;
    keys.oldRings = c.oldRings;
    keys.oldStyleOld = c.oldStyleOld;
    keys.onlyOld = c.onlyOld;
    Route r = ChooseRoute(c.shape, keys);
    EXPECT_EQ(r.engine, c.engine) << r.why;
    EXPECT_EQ(r.pipeline, c.pipeline) << r.why;
    EXPECT_EQ(r.question, c.question) << r.why;
    // Compared as a std::string so that the text is checked, not a pointer; every route has to
    // give a reason.
    EXPECT_NE(std::string(r.why), "");
    // Fails on an extra, missing or reordered question even when the route itself is right.
    EXPECT_EQ(keys.asked, c.asked) << r.why;
  }
}

}  // namespace
}  // namespace pgp
