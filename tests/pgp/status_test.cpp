// gpg's status lines read into one record, with no gpg: the sets of lines are those gpg 2.2 and
// gpg1 1.4 give for each kind of run.
#include "pgp/system/status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pgp/system/engine.h"

namespace pgp {
namespace {

using Lines = std::vector<std::string>;

TEST(StatusKeywords, EachLineIsLookedUpByItsWholeKeyword) {
  struct Case {
    const char* line;
    StatusCode code;
    const char* arg0;
  } cases[] = {
      {"ERROR pkdecrypt_failed 67108875", StatusCode::Error, "pkdecrypt_failed"},
      {"ERRSIG 433C8DB6BC9ED9BB 22 10 00 1799065704 9 0848F4", StatusCode::ErrSig,
       "433C8DB6BC9ED9BB"},
      {"NEED_PASSPHRASE_SYM 9 3 2", StatusCode::NeedPassphraseSym, "9"},
      {"NEED_PASSPHRASE F96EC27087EB799C 6C3659DE440A08FE 18 0", StatusCode::NeedPassphrase,
       "F96EC27087EB799C"},
      {"PLAINTEXT_LENGTH 3", StatusCode::PlaintextLength, "3"},
      {"BAD_PASSPHRASE 6C3659DE440A08FE", StatusCode::BadPassphrase, "6C3659DE440A08FE"},
      {"BADMDC", StatusCode::BadMdc, ""},
      {"VALIDSIG", StatusCode::ValidSig, ""},
      // A keyword that only starts like a known one is not that one.
      {"PLAINTEXTS 1", StatusCode::Unknown, "1"},
      {"GOODSIGNATURE x", StatusCode::Unknown, "x"},
      {"NEED_PASSPHRASE_PIN x", StatusCode::Unknown, "x"},
      {"", StatusCode::Unknown, ""},
      {"AAA", StatusCode::Unknown, ""},
      {"ZZZ", StatusCode::Unknown, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    StatusLine s = ParseStatus(c.line);
    EXPECT_EQ(s.code, c.code);
    EXPECT_EQ(s.Arg(0), c.arg0);
  }
  StatusLine hint = ParseStatus("USERID_HINT F96EC27087EB799C Locked Key <l@x>");
  EXPECT_EQ(hint.ArgsFrom(1), "Locked Key <l@x>");
  EXPECT_EQ(hint.Arg(3), "<l@x>");
  EXPECT_EQ(hint.Arg(4), "");
  EXPECT_EQ(hint.ArgsFrom(9), "");
}

// What gpg 2.2 says for each kind of decryption, and whether it decrypted cleanly.
TEST(StatusVerdict, DecryptedCleanlyOnlyWithTheLinesThatSaySo) {
  struct Case {
    const char* name;
    Lines lines;
    int exitCode;
    bool integrityRequired;
    bool clean;
  } cases[] = {
      {"good",
       {"ENC_TO 98D98D69B9F1DD88 18 0", "DECRYPTION_KEY A B u", "BEGIN_DECRYPTION",
        "DECRYPTION_INFO 2 9 0", "PLAINTEXT 62 1 m.txt", "PLAINTEXT_LENGTH 3", "DECRYPTION_OKAY",
        "GOODMDC", "END_DECRYPTION"},
       0,
       true,
       true},
      // One bit flipped in the middle: part of the text, then nothing more, exit 2.
      {"cut off",
       {"BEGIN_DECRYPTION", "DECRYPTION_INFO 2 9 0", "PLAINTEXT 62 1 m.txt", "PLAINTEXT_LENGTH 3"},
       2,
       true,
       false},
      {"okay but exit 2",
       {"BEGIN_DECRYPTION", "DECRYPTION_INFO 2 9 0", "DECRYPTION_OKAY", "GOODMDC"},
       2,
       true,
       false},
      {"no integrity check said",
       {"BEGIN_DECRYPTION", "DECRYPTION_INFO 0 3 0", "DECRYPTION_OKAY"},
       0,
       true,
       false},
      {"no integrity check, not required",
       {"BEGIN_DECRYPTION", "DECRYPTION_INFO 0 3 0", "DECRYPTION_OKAY"},
       0,
       false,
       true},
      {"bad mdc",
       {"BEGIN_DECRYPTION", "DECRYPTION_INFO 2 9 0", "BADMDC", "DECRYPTION_OKAY", "GOODMDC"},
       0,
       false,
       false},
      {"failed",
       {"BEGIN_DECRYPTION", "DECRYPTION_INFO 2 9 0", "DECRYPTION_OKAY", "GOODMDC",
        "DECRYPTION_FAILED"},
       0,
       true,
       false},
      {"nothing at all", {}, 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Verdict v = ReadVerdict(c.lines, c.exitCode);
    EXPECT_EQ(DecryptedCleanly(v, c.integrityRequired), c.clean);
  }
}

TEST(StatusVerdict, TheRecordHoldsWhatEachLineSaid) {
  // A message to a pass phrase and to a key not held, signed by a key not held (gpg 2.2).
  Verdict both = ReadVerdict(
      {"ENC_TO 98D98D69B9F1DD88 18 0", "NEED_PASSPHRASE_SYM 9 3 2", "GET_HIDDEN passphrase.enter",
       "GOT_IT", "NO_SECKEY 98D98D69B9F1DD88", "BEGIN_DECRYPTION", "DECRYPTION_INFO 2 9 0",
       "PLAINTEXT 74 1799065704 memo%20one.txt", "PLAINTEXT_LENGTH 3", "NEWSIG g@x",
       "ERRSIG 433C8DB6BC9ED9BB 22 10 00 1799065704 9 0848F427BFF744888D97AD62433C8DB6BC9ED9BB",
       "NO_PUBKEY 433C8DB6BC9ED9BB", "DECRYPTION_OKAY", "GOODMDC", "END_DECRYPTION"},
      2);
  EXPECT_TRUE(both.encrypted);
  EXPECT_TRUE(both.symmetricAsked);
  EXPECT_FALSE(both.keyPassphraseAsked);
  EXPECT_EQ(both.recipients, Lines{"98D98D69B9F1DD88"});
  EXPECT_EQ(both.missingKeys, Lines{"98D98D69B9F1DD88"});
  EXPECT_FALSE(both.keyFound);
  // The pass phrase opened it: the missing key was not needed.
  EXPECT_FALSE(both.SecretKeyMissing());
  EXPECT_TRUE(both.DecryptionHeld());
  EXPECT_FALSE(DecryptedCleanly(both));  // gpg exits 2 for the unchecked signature
  EXPECT_EQ(both.mdc, Mdc::Good);
  EXPECT_TRUE(both.plaintext);
  EXPECT_EQ(both.plaintextFormat, 't');
  EXPECT_EQ(both.plaintextName, "memo%20one.txt");
  ASSERT_TRUE(both.plaintextLength);
  EXPECT_EQ(*both.plaintextLength, 3u);
  ASSERT_EQ(both.signatures.size(), 1u);
  const SignatureStatus& sig = both.signatures[0];
  EXPECT_EQ(sig.result, SignatureStatus::Result::Error);
  EXPECT_EQ(sig.keyId, "433C8DB6BC9ED9BB");
  EXPECT_EQ(sig.errorCode, 9);
  EXPECT_TRUE(sig.noPublicKey);
  EXPECT_EQ(both.UncheckedSignature(), &both.signatures[0]);
  EXPECT_FALSE(both.SignaturesHold());

  // The same message without the pass phrase's help: the key is missing.
  Verdict locked = ReadVerdict({"ENC_TO 98D98D69B9F1DD88 18 0", "NO_SECKEY 98D98D69B9F1DD88",
                                "BEGIN_DECRYPTION", "DECRYPTION_FAILED", "END_DECRYPTION"},
                               2);
  EXPECT_TRUE(locked.SecretKeyMissing());
  EXPECT_TRUE(locked.decryptionFailed);
  EXPECT_FALSE(locked.DecryptionHeld());

  // A key the message was also to opened it.
  Verdict opened = ReadVerdict({"ENC_TO 1111111111111111 18 0", "NO_SECKEY 1111111111111111",
                                "DECRYPTION_KEY A B u", "BEGIN_DECRYPTION", "DECRYPTION_FAILED"},
                               2);
  EXPECT_TRUE(opened.keyFound);
  EXPECT_FALSE(opened.SecretKeyMissing());
}

TEST(StatusVerdict, EachSignatureGetsItsOwnLines) {
  Verdict v = ReadVerdict(
      {"NEWSIG", "GOODSIG AAAAAAAAAAAAAAAA Alice <a@x>",
       "VALIDSIG FPR1 2027-01-04 1799065704 0 4 0 22 10 00 FPR1", "TRUST_UNDEFINED 0 pgp", "NEWSIG",
       "EXPKEYSIG BBBBBBBBBBBBBBBB Bob", "VALIDSIG FPR2 2027-01-04 1700000000 0 4 0 22 10 00 FPR2",
       "TRUST_FULLY 0 pgp", "NEWSIG", "BADSIG CCCCCCCCCCCCCCCC Carol Q"},
      1);
  ASSERT_EQ(v.signatures.size(), 3u);
  EXPECT_EQ(v.signatures[0].result, SignatureStatus::Result::Good);
  EXPECT_EQ(v.signatures[0].userId, "Alice <a@x>");
  EXPECT_TRUE(v.signatures[0].valid);
  EXPECT_EQ(v.signatures[0].created, 1799065704);
  EXPECT_EQ(v.signatures[0].trust, SignatureStatus::Trust::Undefined);
  EXPECT_TRUE(v.signatures[0].Uncertified());
  EXPECT_EQ(v.signatures[1].result, SignatureStatus::Result::ExpiredKey);
  EXPECT_EQ(v.signatures[1].created, 1700000000);
  EXPECT_EQ(v.signatures[1].trust, SignatureStatus::Trust::Fully);
  EXPECT_FALSE(v.signatures[1].Uncertified());
  EXPECT_EQ(v.signatures[2].trust, SignatureStatus::Trust::Unsaid);
  EXPECT_EQ(v.signatures[2].result, SignatureStatus::Result::Bad);
  EXPECT_EQ(v.signatures[2].userId, "Carol Q");
  EXPECT_FALSE(v.signatures[2].valid);
  EXPECT_TRUE(v.BadSignature());
  EXPECT_TRUE(v.GoodSignature());
  EXPECT_FALSE(v.SignaturesHold());

  // Every signature must have matched: one announced signature that never got its VALIDSIG
  // keeps the rest from holding.
  struct Case {
    const char* name;
    Lines lines;
    bool hold;
  } cases[] = {
      {"one good", {"NEWSIG", "GOODSIG A a", "VALIDSIG F 2027-01-04 1"}, true},
      {"gpg1, no NEWSIG", {"GOODSIG A a", "VALIDSIG F 2027-01-04 1"}, true},
      {"good then silent", {"NEWSIG", "GOODSIG A a", "VALIDSIG F 2027-01-04 1", "NEWSIG"}, false},
      {"no validsig", {"NEWSIG", "GOODSIG A a"}, false},
      {"error", {"NEWSIG", "ERRSIG A 1 2 00 1 9 F", "NO_PUBKEY A"}, false},
      {"none", {"PLAINTEXT 62 0 x"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadVerdict(c.lines, 0).SignaturesHold(), c.hold);
  }
}

TEST(StatusVerdict, PassPhrasesAndGpgsOwnErrors) {
  struct Case {
    const char* name;
    Lines lines;
    bool wrong, missing, cancelled;
  } cases[] = {
      // A secret key's pass phrase, wrong: gpg 2.2 gives only its error code 11.
      {"key, wrong",
       {"NEED_PASSPHRASE F 6 18 0", "ERROR pkdecrypt_failed 67108875", "BEGIN_DECRYPTION",
        "DECRYPTION_FAILED"},
       true,
       false,
       false},
      // An empty answer: code 177, "No passphrase given".
      {"key, none",
       {"NEED_PASSPHRASE F 6 18 0", "ERROR pkdecrypt_failed 67109041", "BEGIN_DECRYPTION",
        "DECRYPTION_FAILED"},
       false,
       true,
       false},
      {"signing key, none",
       {"NEED_PASSPHRASE 6 6 22 0", "FAILURE sign 67109041"},
       false,
       true,
       false},
      {"message's, wrong",
       {"NEED_PASSPHRASE_SYM 9 3 2", "BEGIN_DECRYPTION", "DECRYPTION_INFO 2 9 0",
        "ERROR symkey_decrypt.maybe_error 11_BAD_PASSPHRASE", "DECRYPTION_FAILED"},
       true,
       false,
       false},
      {"message's, none",
       {"NEED_PASSPHRASE_SYM 9 3 2", "MISSING_PASSPHRASE", "MISSING_PASSPHRASE", "BEGIN_DECRYPTION",
        "DECRYPTION_FAILED"},
       false,
       true,
       false},
      // gpg1 says so in lines of its own.
      {"gpg1, wrong", {"NEED_PASSPHRASE A B 1 0", "BAD_PASSPHRASE A"}, true, false, false},
      {"cancelled", {"NEED_PASSPHRASE A B 1 0", "ERROR sign 83886179"}, false, false, true},
      {"good", {"NEED_PASSPHRASE_SYM 9 3 2", "DECRYPTION_OKAY", "GOODMDC"}, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Verdict v = ReadVerdict(c.lines, 2);
    EXPECT_EQ(v.WrongPassphrase(), c.wrong);
    EXPECT_EQ(v.passphraseMissing, c.missing);
    EXPECT_EQ(v.cancelled, c.cancelled);
  }
  Verdict v = ReadVerdict({"ERROR pkdecrypt_failed 67108875", "FAILURE gpg-exit 33554433"}, 2);
  ASSERT_EQ(v.errors.size(), 2u);
  EXPECT_FALSE(v.errors[0].failure);
  EXPECT_EQ(v.errors[0].location, "pkdecrypt_failed");
  EXPECT_EQ(v.errors[0].code, 11u);
  EXPECT_TRUE(v.errors[1].failure);
  EXPECT_EQ(v.errors[1].location, "gpg-exit");
  EXPECT_EQ(v.errors[1].code, 1u);
  EXPECT_TRUE(v.HasError(11));
  EXPECT_FALSE(v.HasError(177));

  // A legacy cipher without an integrity check, refused as such.
  Verdict nomdc = ReadVerdict({"BEGIN_DECRYPTION", "DECRYPTION_INFO 0 3 0",
                               "ERROR nomdc_with_legacy_cipher 152", "DECRYPTION_FAILED"},
                              2);
  EXPECT_EQ(nomdc.mdc, Mdc::Absent);
  EXPECT_FALSE(nomdc.DecryptionHeld(false));
}

TEST(StatusVerdict, SigningEncryptingAndKeyCommands) {
  // An expired signing key, as gpg 2.2 refuses it.
  Verdict expired = ReadVerdict({"KEY_CONSIDERED 6B3BF98B5C2E7491B2144D6539DF0E226A272B96 3",
                                 "INV_SGNR 9 old@x", "FAILURE sign 54"},
                                2);
  ASSERT_EQ(expired.considered.size(), 1u);
  EXPECT_EQ(expired.considered[0].fingerprint, "6B3BF98B5C2E7491B2144D6539DF0E226A272B96");
  EXPECT_EQ(expired.considered[0].flags, 3u);
  ASSERT_EQ(expired.refusedSigners.size(), 1u);
  EXPECT_EQ(expired.refusedSigners[0].reason, 9);
  EXPECT_EQ(expired.refusedSigners[0].name, "old@x");
  EXPECT_FALSE(expired.signatureMade);

  Verdict recp = ReadVerdict({"INV_RECP 10 Bob Other <b@x>", "KEYEXPIRED 1041379200"}, 2);
  ASSERT_EQ(recp.refusedRecipients.size(), 1u);
  EXPECT_EQ(recp.refusedRecipients[0].reason, 10);
  EXPECT_EQ(recp.refusedRecipients[0].name, "Bob Other <b@x>");
  EXPECT_TRUE(recp.keyExpired);

  Verdict made = ReadVerdict(
      {"BEGIN_SIGNING H8", "SIG_CREATED S 22 8 00 1799065704 FPR", "END_ENCRYPTION"}, 0);
  EXPECT_TRUE(made.signatureMade);
  EXPECT_TRUE(made.encryptionDone);

  Verdict keys = ReadVerdict({"KEY_CREATED B 3D2D29156BCF86C485BE6AC06C3659DE440A08FE",
                              "IMPORT_RES 3 0 2 0 1 0 0 0 0 0 0 0 0 0 0", "SUCCESS", "NODATA 1"},
                             0);
  EXPECT_EQ(keys.keyCreated, "3D2D29156BCF86C485BE6AC06C3659DE440A08FE");
  ASSERT_EQ(keys.importCounts.size(), 15u);
  EXPECT_EQ(keys.importCounts[0], 3u);
  EXPECT_EQ(keys.importCounts[2], 2u);
  EXPECT_EQ(keys.importCounts[4], 1u);
  EXPECT_TRUE(keys.succeeded);
  EXPECT_TRUE(keys.noData);
}

// Each key an import took, as gpg 2.2 and gpg1 name it: a new key by its IMPORTED line, a
// secret key's second IMPORT_OK joined to its public key's, a key already there by its
// fingerprint alone.
TEST(StatusVerdict, ImportNamesEachKey) {
  const std::string alice = "C7FD0DD3832F03ED19F4B23FB37E87F6B80658A7";
  const std::string bob = "E2E386C459BC54F569D4DEE9B073F3025557FF0A";
  const std::string old = "C690C62EAC0E00FF6FB9178831905BF5";  // gpg1's MD5 of a PGP 2 key
  Verdict v =
      ReadVerdict({"KEY_CONSIDERED " + alice + " 0", "IMPORTED B37E87F6B80658A7 Alice <a@x>",
                   "IMPORT_OK 1 " + alice, "IMPORT_OK 17 " + alice, "IMPORT_OK 0 " + bob,
                   "IMPORTED 7D495976863452D7 Old Dan <dan@old.example>", "IMPORT_OK 1 " + old,
                   "IMPORT_OK 4 " + bob, "IMPORT_RES 3 0 2 0 1 0 0 1 0 1 1 0 0 0 0"},
                  0);
  ASSERT_EQ(v.imports.size(), 3u);
  EXPECT_EQ(v.imports[0].fingerprint, alice);
  // 17 on the secret key's line: that the secret key is new, not the public key again.
  EXPECT_EQ(v.imports[0].changes, 1u);
  EXPECT_TRUE(v.imports[0].secretRead);
  EXPECT_TRUE(v.imports[0].secretAdded);
  EXPECT_EQ(v.imports[0].keyId, "B37E87F6B80658A7");
  EXPECT_EQ(v.imports[0].userId, "Alice <a@x>");
  EXPECT_TRUE(v.imports[0].Added());
  // Already there, then a new signature: never taken for added, and no IMPORTED line of its own.
  EXPECT_EQ(v.imports[1].fingerprint, bob);
  EXPECT_EQ(v.imports[1].changes, unsigned(ImportedKey::kNewSignatures));
  EXPECT_EQ(v.imports[1].keyId, "");
  EXPECT_FALSE(v.imports[1].Added());
  EXPECT_FALSE(v.imports[1].Unchanged());
  EXPECT_EQ(v.imports[2].fingerprint, old);
  EXPECT_EQ(v.imports[2].keyId, "7D495976863452D7");
  EXPECT_EQ(v.imports[2].userId, "Old Dan <dan@old.example>");
  EXPECT_EQ(v.importCounts.at(2), 2u);

  // A secret key that was there already, and its public key unchanged.
  Verdict again = ReadVerdict({"IMPORT_OK 0 " + alice, "IMPORT_OK 16 " + alice}, 0);
  ASSERT_EQ(again.imports.size(), 1u);
  EXPECT_TRUE(again.imports[0].secretRead);
  EXPECT_FALSE(again.imports[0].Added());
  EXPECT_TRUE(again.imports[0].Unchanged());
  // A new secret key of a public key that was there: added, named by fingerprint only.
  Verdict secret = ReadVerdict({"IMPORT_OK 0 " + alice, "IMPORT_OK 17 " + alice}, 0);
  ASSERT_EQ(secret.imports.size(), 1u);
  EXPECT_EQ(secret.imports[0].changes, 0u);
  EXPECT_TRUE(secret.imports[0].Added());
  EXPECT_EQ(secret.imports[0].keyId, "");
}

// The last line said for a failed run: chosen from the record and the run, never from gpg's
// sentences.
TEST(StatusVerdict, FailureReasonFollowsTheRecord) {
  struct Case {
    const char* name;
    Lines lines;
    bool noTerminal;
    std::string err;
    std::string said;
  } cases[] = {
      {"no terminal",
       {"NEED_PASSPHRASE F 6 18 0", "ERROR pkdecrypt_failed 67109041", "DECRYPTION_FAILED"},
       true,
       "gpg: public key decryption failed: Bad passphrase\n",
       "No terminal to ask the pass phrase on."},
      {"wrong",
       {"NEED_PASSPHRASE F 6 18 0", "ERROR pkdecrypt_failed 67108875", "DECRYPTION_FAILED"},
       false,
       "",
       "Bad pass phrase."},
      {"none given",
       {"NEED_PASSPHRASE 6 6 22 0", "FAILURE sign 67109041"},
       false,
       "",
       "No pass phrase given."},
      {"key missing",
       {"ENC_TO A 18 0", "NO_SECKEY A", "BEGIN_DECRYPTION", "DECRYPTION_FAILED"},
       false,
       "gpg: decryption failed: Bad passphrase\n",
       "You don't have the secret key needed to decrypt this file."},
      {"key not needed, data damaged",
       {"ENC_TO A 18 0", "NEED_PASSPHRASE_SYM 9 3 2", "NO_SECKEY A", "BEGIN_DECRYPTION",
        "DECRYPTION_INFO 2 9 0", "BADMDC", "DECRYPTION_FAILED"},
       false,
       "",
       "Decryption failed; the file may be damaged."},
      {"no data", {"NODATA 1"}, false, "", "This file holds no encrypted or signed message."},
      {"gpg's own",
       {},
       false,
       "gpg: signing failed: Unusable secret key\n",
       "The operation failed: Signing failed: Unusable secret key."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r;
    r.exitCode = 2;
    r.status = c.lines;
    r.verdict = ReadVerdict(c.lines, 2);
    r.noTerminal = c.noTerminal;
    r.err = c.err;
    EXPECT_EQ(FailureReason(r), c.said);
  }
}

}  // namespace
}  // namespace pgp
