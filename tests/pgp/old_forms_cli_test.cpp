// Messages in the forms an archive holds, made here by gpg, gpg1, sq and our own packet writer:
// text mode with CRLF line ends, signatures ahead of the text, one-pass signatures by PGP 2 keys,
// PGP 2 single-key messages and encrypted data without an integrity check.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <set>

#include "pgp/gpg_home.h"
#include "pgp/pgp2_material.h"
#include "support/deflate.h"

namespace pgptest {
namespace {

namespace fs = std::filesystem;

const char kNoCheck[] =
    "This message carries no integrity check (an old format), so a change to it cannot be "
    "detected.";
const char kLetter[] = "Dear Bob,\nthe old key still works.\n";
const char kCrlf[] = "line one\r\nline two\r\n";
const char kPass[] = "sym pass";

// Our own packet writer: old-format headers, as the old tool wrote them.
std::string Old(int tag, const std::string& body) {
  return std::string(1, static_cast<char>(0x80 | (tag << 2) | 1)) +
         static_cast<char>(body.size() >> 8) + static_cast<char>(body.size() & 0xff) + body;
}
std::string Literal(const std::string& data) {
  return Old(11, std::string("b\x0aletter.txt", 12) + std::string(4, '\0') + data);
}
std::string Compressed(const std::string& packets) {
  return std::string("\xa3\x01", 2) + cd::test::Deflated(packets, -13);
}

class OldForms : public testing::Test {
 protected:
  OldForms() : root(fs::path(home.home).parent_path().string()), material(root) {
    home.AddKey("Mod Mary <mary@example.org>");
    WriteFile(home.File("letter.txt"), kLetter);
    WriteFile(home.File("crlf.txt"), kCrlf);
  }
  std::map<std::string, std::string> Env() const {
    auto env = home.Env();
    env["PGPPATH"] = material.old;
    return env;
  }
  void Gpg(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--batch", "--pinentry-mode", "loopback", "--passphrase",
                                    kPass};
    all.insert(all.end(), args.begin(), args.end());
    RunResult r = home.Gpg(all);
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  void Gpg1(const std::vector<std::string>& args) {
    RunResult r = material.Gpg1(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  // Files in the work folder other than the inputs: what a run left behind.
  std::vector<std::string> Outputs(const std::set<std::string>& inputs) const {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(home.work))
      if (!inputs.count(e.path().filename().string())) v.push_back(e.path().filename().string());
    return v;
  }

  GpgHome home;
  std::string root;
  Pgp2Material material;
};

// One table: each message, what is typed, the plaintext and status, and what the user is told.
TEST_F(OldForms, EveryFormOpensOrIsRefusedForItsTrueReason) {
  const std::string w = home.work;
  // Text mode with CRLF ends (gpg writes LF), and sq's signed and clear-signed CRLF texts.
  Gpg({"--textmode", "-o", w + "/textmode.pgp", "-s", w + "/crlf.txt"});
  Gpg({"--textmode", "-r", "Mod Mary", "-o", w + "/textmode-enc.pgp", "-se", w + "/crlf.txt"});
  RunResult sec = home.Gpg({"--batch", "--pinentry-mode", "loopback", "--passphrase", "",
                            "--export-secret-keys", "--armor", "Mod Mary"});
  WriteFile(root + "/mary.sec", sec.output);
  for (auto [mode, out] :
       {std::pair<const char*, const char*>{"", "sq.pgp"},
        std::pair<const char*, const char*>{"--cleartext-signature", "sq.asc"}}) {
    std::vector<std::string> argv = {"sq", "sign",       "--signer-key", root + "/mary.sec",
                                     "-o", w + "/" + out};
    if (*mode) argv.push_back(mode);
    argv.push_back(w + "/crlf.txt");
    RunResult r = RunCaptured(argv, {});
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  // Signatures ahead of the text, version 4 (gpg's) and version 3 (gpg1's PGP 2 key), at the top,
  // inside a compressed packet and ahead of a compressed text.
  Gpg({"-o", root + "/letter.sig4", "--detach-sign", w + "/letter.txt"});
  Gpg1({"--pgp2", "--local-user", "Old Alice", "-o", root + "/letter.sig3", "--detach-sign",
        w + "/letter.txt"});
  const std::string sig4 = ReadFile(root + "/letter.sig4"), sig3 = ReadFile(root + "/letter.sig3");
  WriteFile(w + "/first4.pgp", sig4 + Literal(kLetter));
  WriteFile(w + "/first4-zip.pgp", Compressed(sig4 + Literal(kLetter)));
  WriteFile(w + "/first4-ziptext.pgp", sig4 + Compressed(Literal(kLetter)));
  WriteFile(w + "/first3.pgp", sig3 + Literal(kLetter));
  WriteFile(w + "/first34-zip.pgp", Compressed(sig3 + sig4 + Literal(kLetter)));
  std::string forged = kLetter;
  forged[0] = 'd';
  WriteFile(w + "/first4-forged.pgp", sig4 + Literal(forged));
  // Encrypted with the signature first inside: the engine takes the encryption off.
  Gpg1({"--no-literal", "--force-mdc", "--cipher-algo", "AES", "--passphrase", kPass, "-c", "-o",
        w + "/first4-enc.pgp", w + "/first4-zip.pgp"});
  // The same inside encryption, where gpg calls a good signature ahead of a compressed text bad,
  // checks only the first of several and can't find the PGP 2 key: single-key AES with an
  // integrity check, one to an RSA public key (read without a terminal), one whose check fails.
  std::string forgedZip = sig4 + Compressed(Literal(forged));
  WriteFile(root + "/first4-forged-ziptext.pgp", forgedZip);
  for (auto [in, out] :
       {std::pair<std::string, std::string>{w + "/first4-ziptext.pgp", "first4-ziptext-enc.pgp"},
        {w + "/first3.pgp", "first3-enc.pgp"},
        {w + "/first34-zip.pgp", "first34-enc.pgp"},
        {root + "/first4-forged-ziptext.pgp", "first4-forged-enc.pgp"}})
    Gpg1({"--no-literal", "-z", "0", "--force-mdc", "--cipher-algo", "AES", "--passphrase", kPass,
          "-c", "-o", w + "/" + out, in});
  // gpg1 reads no modern curve keys: the public-key message goes to an RSA key of gpg's.
  ASSERT_EQ(
      home.Gpg({"--batch", "--pinentry-mode", "loopback", "--passphrase", "", "--quick-gen-key",
                "Rsa Rita <rita@example.org>", "rsa2048", "sign,encr", "never"})
          .exitCode,
      0);
  ASSERT_EQ(home.Gpg({"--export", "-o", root + "/rita.pub", "Rsa Rita"}).exitCode, 0);
  const std::vector<std::string> ritaRing = {
      "gpg1",          "--homedir", material.g1home,        "--batch",   "--no-options",
      "--trust-model", "always",    "--no-default-keyring", "--keyring", root + "/rita.gpg"};
  auto withRita = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = ritaRing;
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = RunCaptured(argv, {});
    ASSERT_EQ(r.exitCode, 0) << r.output;
  };
  withRita({"--import", root + "/rita.pub"});
  withRita({"--no-literal", "--force-mdc", "--cipher-algo", "AES", "-r", "Rsa Rita", "-e", "-o",
            w + "/first4-ziptext-rita.pgp", w + "/first4-ziptext.pgp"});
  std::string mdc = ReadFile(w + "/first4-ziptext-rita.pgp");
  mdc[mdc.size() - 10] = static_cast<char>(mdc[mdc.size() - 10] ^ 0x01);
  WriteFile(w + "/first4-ziptext-rita-changed.pgp", mdc);
  // gpg1's one-pass signature by the PGP 2 key inside AES with an integrity check, and inside
  // CAST5 without one; a signature ahead of a compressed text inside CAST5 without one.
  Gpg1({"--force-mdc", "--cipher-algo", "AES", "--digest-algo", "MD5", "--local-user", "Old Alice",
        "--passphrase", kPass, "-s", "-c", "-o", w + "/onepass3-enc.pgp", w + "/letter.txt"});
  Gpg1({"--rfc2440", "--cipher-algo", "CAST5", "--digest-algo", "MD5", "--local-user", "Old Alice",
        "--passphrase", kPass, "-s", "-c", "-o", w + "/cast5-signed-alice.pgp", w + "/letter.txt"});
  Gpg1({"--rfc2440", "--cipher-algo", "CAST5", "--no-literal", "-z", "0", "--passphrase", kPass,
        "-c", "-o", w + "/first4-cast5.pgp", w + "/first4-ziptext.pgp"});
  // gpg1's one-pass version 3 MD5 signature by the PGP 2 key.
  Gpg1({"--pgp2", "--digest-algo", "MD5", "--local-user", "Old Alice", "-s", "-o",
        w + "/onepass3.pgp", w + "/letter.txt"});
  // No integrity check: CAST5 and 3DES under --rfc2440, AES under --disable-mdc, a PGP 2 style
  // CAST5 message to the PGP 2 key, gpg's signed CAST5 one, and the old tool's single-key one.
  Gpg1({"--rfc2440", "--cipher-algo", "CAST5", "--passphrase", kPass, "-c", "-o", w + "/cast5.pgp",
        w + "/letter.txt"});
  Gpg1({"--rfc2440", "--cipher-algo", "3DES", "--passphrase", kPass, "-c", "-o", w + "/3des.pgp",
        w + "/letter.txt"});
  Gpg1({"--disable-mdc", "--cipher-algo", "AES", "--passphrase", kPass, "-c", "-o", w + "/aes.pgp",
        w + "/letter.txt"});
  Gpg1({"--disable-mdc", "--cipher-algo", "CAST5", "-r", "Old Alice", "-e", "-o",
        w + "/cast5-alice.pgp", w + "/letter.txt"});
  Gpg({"--rfc2440", "--cipher-algo", "CAST5", "-s", "-c", "-o", w + "/cast5-signed.pgp",
       w + "/letter.txt"});
  ASSERT_EQ(
      RunCaptured({PGP2_KEYGEN, "--single-key", kPass, w + "/letter.txt", w + "/single.pgp"}, {})
          .exitCode,
      0);
  std::string cast = ReadFile(w + "/cast5-alice.pgp");
  cast[cast.size() - 20] = static_cast<char>(cast[cast.size() - 20] ^ 0x01);
  WriteFile(w + "/cast5-alice-changed.pgp", cast);

  std::set<std::string> inputs;
  for (const auto& e : fs::directory_iterator(w)) inputs.insert(e.path().filename().string());

  const std::string goodMary = "Good signature from user \"Mod Mary <mary@example.org>\"";
  const std::string goodAlice = "Good signature from user \"Old Alice <alice@old.example>\"";
  struct Case {
    const char* file;
    bool terminal;           // run on a terminal (else with none)
    const char* passphrase;  // typed when asked
    const char* answer;      // to "Decrypt it anyway", which must then be asked
    int status;              // 0, or non-zero
    const char* plaintext;   // the output's bytes; nullptr: no output at all
    std::vector<std::string> told;
    const char* lastLine;  // for refusals
  } cases[] = {
      {"textmode.pgp", false, nullptr, nullptr, 0, "line one\nline two\n", {goodMary}, nullptr},
      {"textmode-enc.pgp", false, nullptr, nullptr, 0, "line one\nline two\n", {goodMary}, nullptr},
      {"sq.pgp", false, nullptr, nullptr, 0, kCrlf, {goodMary}, nullptr},
      {"sq.asc", false, nullptr, nullptr, 0, kCrlf, {goodMary}, nullptr},
      {"first4.pgp", false, nullptr, nullptr, 0, kLetter, {goodMary}, nullptr},
      {"first4-zip.pgp", false, nullptr, nullptr, 0, kLetter, {goodMary}, nullptr},
      {"first4-ziptext.pgp", false, nullptr, nullptr, 0, kLetter, {goodMary}, nullptr},
      {"first3.pgp", false, nullptr, nullptr, 0, kLetter, {goodAlice, "PGP 2 key ID"}, nullptr},
      {"first34-zip.pgp", false, nullptr, nullptr, 0, kLetter, {goodAlice, goodMary}, nullptr},
      {"first4-forged.pgp",
       false,
       nullptr,
       nullptr,
       1,
       nullptr,
       {"Bad signature"},
       "The signature does not hold; the message can't be trusted. No plaintext was written."},
      {"first4-enc.pgp", true, kPass, nullptr, 0, kLetter, {goodMary}, nullptr},
      {"first4-ziptext-enc.pgp", true, kPass, nullptr, 0, kLetter, {goodMary}, nullptr},
      {"first4-ziptext-rita.pgp", false, nullptr, nullptr, 0, kLetter, {goodMary}, nullptr},
      {"first4-ziptext-rita-changed.pgp",
       false,
       nullptr,
       nullptr,
       1,
       nullptr,
       {},
       "The message is damaged or was changed: its integrity check failed."},
      {"first3-enc.pgp", true, kPass, nullptr, 0, kLetter, {goodAlice, "PGP 2 key ID"}, nullptr},
      {"first34-enc.pgp", true, kPass, nullptr, 0, kLetter, {goodAlice, goodMary}, nullptr},
      {"first4-forged-enc.pgp",
       true,
       kPass,
       nullptr,
       1,
       nullptr,
       {"Bad signature"},
       "The signature does not hold; the message can't be trusted. No plaintext was written."},
      {"onepass3-enc.pgp", true, kPass, nullptr, 0, kLetter, {goodAlice}, nullptr},
      {"cast5-signed-alice.pgp", true, kPass, nullptr, 0, kLetter, {goodAlice}, nullptr},
      {"first4-cast5.pgp", true, kPass, nullptr, 0, kLetter, {goodMary}, nullptr},
      {"onepass3.pgp", false, nullptr, nullptr, 0, kLetter, {goodAlice}, nullptr},
      {"cast5.pgp", true, kPass, "y", 0, kLetter, {kNoCheck}, nullptr},
      {"3des.pgp", true, kPass, "y", 0, kLetter, {kNoCheck}, nullptr},
      {"aes.pgp", true, kPass, "y", 0, kLetter, {kNoCheck}, nullptr},
      {"aes.pgp", true, kPass, "n", 1, nullptr, {}, kNoCheck},
      {"cast5-signed.pgp", true, kPass, nullptr, 0, kLetter, {goodMary}, nullptr},
      {"cast5-alice.pgp", true, nullptr, "y", 0, kLetter, {kNoCheck}, nullptr},
      {"cast5-alice.pgp", false, nullptr, nullptr, 1, nullptr, {}, kNoCheck},
      {"cast5-alice-changed.pgp", false, nullptr, nullptr, 1, nullptr, {}, nullptr},
      {"single.pgp", true, kPass, "y", 0, kLetter, {kNoCheck}, nullptr},
      {"single.pgp", true, kPass, "n", 1, nullptr, {}, kNoCheck},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.terminal ? " on a terminal" : "") +
                 (c.answer ? std::string(" answering ") + c.answer : ""));
    std::string output;
    int status;
    if (c.terminal) {
      PtySession s(PgpArgv({c.file, "-o", "out"}), w, Env());
      if (c.passphrase) {
        ASSERT_TRUE(s.Expect("Enter pass phrase: ")) << s.Output();
        s.SendLine(c.passphrase);
      }
      if (c.answer) {
        ASSERT_TRUE(s.Expect("Decrypt it anyway (y/N)? ")) << s.Output();
        s.SendLine(c.answer);
      }
      status = s.Wait();
      output = s.Output();
      // A second decryption run, to check the signatures ourselves, asks nothing again.
      size_t asked = 0;
      for (size_t at = output.find("Enter pass phrase"); at != std::string::npos;
           at = output.find("Enter pass phrase", at + 1))
        ++asked;
      EXPECT_EQ(asked, c.passphrase ? 1u : 0u) << output;
      if (!c.answer) {
        EXPECT_FALSE(Has(output, "Decrypt it anyway")) << output;
      }
    } else {
      RunResult r = RunCaptured(PgpArgv({c.file, "-o", "out"}), Env(), w);
      status = r.exitCode;
      output = r.output;
    }
    if (c.status == 0) {
      EXPECT_EQ(status, 0) << output;
      EXPECT_TRUE(Has(output, "Plaintext filename: out")) << output;
    } else {
      EXPECT_NE(status, 0) << output;
    }
    for (const auto& t : c.told) EXPECT_TRUE(Has(AsOneLine(output), t)) << t << "\n" << output;
    if (c.lastLine) {
      // On a terminal the last line may have been broken between words.
      std::string last = output;
      while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) last.pop_back();
      const std::string wanted = c.lastLine;
      ASSERT_GE(last.size(), wanted.size()) << output;
      EXPECT_EQ(AsOneLine(last.substr(last.size() - wanted.size())), wanted) << output;
      if (last.size() > wanted.size()) {
        EXPECT_EQ(last[last.size() - wanted.size() - 1], '\n') << output;
      }
    }
    if (c.plaintext) {
      EXPECT_EQ(ReadFile(w + "/out"), c.plaintext);
      EXPECT_EQ(fs::status(w + "/out").permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(Outputs(inputs), std::vector<std::string>{"out"});
    } else {
      EXPECT_TRUE(Outputs(inputs).empty()) << output;
      EXPECT_FALSE(Has(output, "the old key still works")) << output;
    }
    fs::remove(w + "/out");
  }
  // Shown on the screen: the text the engine paged is not shown twice once our own check of
  // the signature ahead of it has the last word, and nothing is left behind.
  RunResult shown = RunCaptured(PgpArgv({"-m", "first4-ziptext-rita.pgp"}), Env(), w);
  EXPECT_EQ(shown.exitCode, 0) << shown.output;
  EXPECT_TRUE(Has(shown.output, goodMary)) << shown.output;
  EXPECT_FALSE(Has(shown.output, "Bad signature")) << shown.output;
  size_t first = shown.output.find("the old key still works");
  ASSERT_NE(first, std::string::npos) << shown.output;
  EXPECT_EQ(shown.output.find("the old key still works", first + 1), std::string::npos)
      << shown.output;
  EXPECT_TRUE(Outputs(inputs).empty());
}

// A PGP 2 signature certificate whose text has another name asks for it, as for modern ones.
TEST_F(OldForms, OldSignatureCertificateAsksForItsText) {
  Gpg1({"--pgp2", "--local-user", "Old Alice", "-o", home.File("memo.txt.sig"), "--detach-sign",
        home.File("letter.txt")});
  PtySession s(PgpArgv({"memo.txt.sig"}), home.work, Env());
  ASSERT_TRUE(s.ExpectWords("but its text file 'memo.txt' does not exist.")) << s.Output();
  ASSERT_TRUE(s.Expect("Enter the name of the signed file [memo.txt]: ")) << s.Output();
  s.SendLine("letter.txt");
  EXPECT_EQ(s.Wait(), 0) << s.Output();
  EXPECT_TRUE(Has(s.Output(), "Good signature from user \"Old Alice")) << s.Output();
  // Without a terminal the missing text is said in one line.
  RunResult r = RunCaptured(PgpArgv({"memo.txt.sig"}), Env(), home.work);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_EQ(LastLine(r.output),
            "'memo.txt.sig' is a PGP 2 signature certificate, but its text file 'memo.txt' does "
            "not exist.");
}

// A listing of an old keyring marks revoked, expired and disabled keys, and calls every key of a
// public keyring "pub", even one whose secret key sits beside it.
TEST_F(OldForms, OldKeyringListingMarksRevokedExpiredAndDisabledKeys) {
  const std::string dir = root + "/ring";
  fs::create_directories(dir);
  struct Key {
    const char* flag;
    const char* uid;
    const char* mark;
  } keys[] = {{"--revoked", "Rev Ron <ron@old.example>", "  *** KEY REVOKED ***"},
              {"--expired", "Exp Eve <eve@old.example>", "  (expired)"},
              {"--disabled", "Dis Dan <dan@old.example>", "  (disabled)"},
              {nullptr, "Ok Olga <olga@old.example>", ""}};
  std::string ring;
  for (const auto& k : keys) {
    std::vector<std::string> argv = {PGP2_KEYGEN};
    if (k.flag) argv.push_back(k.flag);
    argv.insert(argv.end(), {k.uid, dir + "/k.pub", dir + "/k.sec"});
    ASSERT_EQ(RunCaptured(argv, {}).exitCode, 0);
    ring += ReadFile(dir + "/k.pub");
  }
  WriteFile(dir + "/pubring.pgp", ring);
  WriteFile(dir + "/secring.pgp", ReadFile(dir + "/k.sec"));  // Olga's
  RunResult r = RunCaptured(PgpArgv({"-kv", dir + "/pubring.pgp"}), Env(), home.work);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  for (const auto& k : keys) {
    SCOPED_TRACE(k.uid);
    size_t at = r.output.find(k.uid);
    ASSERT_NE(at, std::string::npos) << r.output;
    size_t bol = r.output.rfind('\n', at) + 1;
    std::string line = r.output.substr(bol, r.output.find('\n', at) - bol);
    EXPECT_EQ(line.substr(0, 9), "pub 1024 ") << line;
    EXPECT_EQ(line.substr(line.find(k.uid) + std::string(k.uid).size()), k.mark) << line;
  }
  EXPECT_FALSE(Has(r.output, "sec ")) << r.output;
}

}  // namespace
}  // namespace pgptest
