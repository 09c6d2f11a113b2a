// PGP 2 keys and messages made for each test, read and written through our pgp
// with GnuPG 1.4 on the old keyrings.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>

#include "pgp/gpg_home.h"
#include "pgp/pgp2_material.h"

namespace pgptest {
namespace {

namespace fs = std::filesystem;

class Legacy : public testing::Test {
 protected:
  Legacy() : root(fs::path(home.home).parent_path().string()), material(root) {}

  std::map<std::string, std::string> Env() const {
    auto env = home.Env();
    env["PGPPATH"] = material.old;
    return env;
  }
  // A fresh folder holding a copy of every message, for one case.
  std::string CaseDir(const std::string& name) {
    std::string dir = home.work + "/" + name;
    fs::create_directories(dir);
    for (const auto& e : fs::directory_iterator(material.src))
      fs::copy_file(e.path(), dir + "/" + e.path().filename().string());
    return dir;
  }
  std::string Dump(const std::string& path) {
    RunResult r = RunCaptured({"pgpdump", path}, {});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
  }
  // Names in dir beginning with a dot: the temporary files of an unfinished output.
  static std::vector<std::string> Leftovers(const std::string& dir) {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string()[0] == '.') v.push_back(e.path().string());
    return v;
  }

  GpgHome home;
  std::string root;
  Pgp2Material material;
};

const char kNoCheck[] =
    "This message carries no integrity check (an old format), so a change to it cannot be "
    "detected.";

// The material really is the old format, so nothing below can pass on modern packets.
TEST_F(Legacy, MaterialIsVersion3WithIdeaAndMd5) {
  for (const char* f : {"to-alice.pgp", "to-alice.asc", "to-bob.pgp", "signed-to-bob.pgp"}) {
    SCOPED_TRACE(f);
    std::string d = Dump(material.Src(f));
    EXPECT_TRUE(Has(d, "Public-Key Encrypted Session Key Packet(tag 1)")) << d;
    EXPECT_TRUE(Has(d, "New version(3)")) << d;
    EXPECT_TRUE(Has(d, "Pub alg - RSA Encrypt or Sign(pub 1)")) << d;
    EXPECT_TRUE(Has(d, "Symmetrically Encrypted Data Packet(tag 9)")) << d;
    EXPECT_FALSE(Has(d, "tag 18")) << d;
  }
  // The session key inside names its cipher: 1 is IDEA.
  RunResult sk = material.Gpg1({"--status-fd", "1", "--show-session-key", "--output", "/dev/null",
                                "--decrypt", material.Src("to-alice.pgp")});
  EXPECT_TRUE(Has(sk.output, "SESSION_KEY 1:")) << sk.output;
  for (const char* f : {"letter.txt.sig", "memo.txt.asc", "signed.pgp", "clear.asc"}) {
    SCOPED_TRACE(f);
    std::string d = Dump(material.Src(f));
    EXPECT_TRUE(Has(d, "Signature Packet(tag 2)")) << d;
    EXPECT_TRUE(Has(d, "Ver 3 - old")) << d;
    EXPECT_TRUE(Has(d, "Hash alg - MD5(hash 1)")) << d;
    EXPECT_FALSE(Has(d, "One-Pass")) << d;
  }
  for (const char* f : {"pubring.pgp", "secring.pgp"}) {
    SCOPED_TRACE(f);
    std::string d = Dump(material.old + "/" + f);
    EXPECT_TRUE(Has(d, "Ver 3 - old")) << d;
    EXPECT_FALSE(Has(d, "Ver 4")) << d;
  }
  EXPECT_TRUE(Has(Dump(material.old + "/secring.pgp"), "Sym alg - IDEA(sym 1)"));
}

// Every operation on the material through our pgp; cases that need a pass
// phrase or a yes run on a terminal.
TEST_F(Legacy, OperationsOnTheMaterial) {
  // gpg1's own print of the PGP 2 fingerprint: 16 two-digit groups, two blanks in the middle.
  const std::string fpr = [&] {
    RunResult r = material.Gpg1({"--fingerprint", "Old Alice"});
    size_t at = r.output.find("fingerprint = ");
    std::string f = at == std::string::npos ? "" : r.output.substr(at + 14, 48);
    for (size_t i = 0; i < f.size(); ++i) {
      bool blank = i < 24 ? i % 3 == 2 : i == 24 || (i - 1) % 3 == 2;
      if (blank) {
        if (f[i] != ' ') return std::string("(not 16 groups: ") + f + ")";
      } else if (!std::isxdigit(static_cast<unsigned char>(f[i]))) {
        return std::string("(not 16 groups: ") + f + ")";
      }
    }
    return f.size() == 48 ? f : std::string("(gpg1 printed none)");
  }();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* passphrase;          // typed at the prompt on a terminal, if set
    bool confirm;                    // a yes to the uncertified key question
    bool unchecked;                  // a yes to decrypting without an integrity check
    std::vector<std::string> shown;  // on the screen
    std::string file, content;       // a file that must hold content afterwards
    std::string absent;              // a file that must not be there
  } cases[] = {
      {"decrypt",
       {"to-alice.pgp"},
       nullptr,
       false,
       true,
       {"Plaintext filename: to-alice"},
       "to-alice",
       Pgp2Material::kLetter,
       ""},
      {"armored",
       {"to-alice.asc"},
       nullptr,
       false,
       true,
       {},
       "to-alice",
       Pgp2Material::kLetter,
       ""},
      {"screen",
       {"-m", "to-alice.pgp"},
       nullptr,
       false,
       true,
       {"the old key still works."},
       "",
       "",
       "to-alice"},
      {"protected key",
       {"to-bob.pgp"},
       Pgp2Material::kBobPass,
       false,
       true,
       {"Old Bob"},
       "to-bob",
       Pgp2Material::kLetter,
       ""},
      {"signed and encrypted",
       {"signed-to-bob.pgp"},
       Pgp2Material::kBobPass,
       false,
       false,
       {"Good signature from user \"Old Alice <alice@old.example>\""},
       "signed-to-bob",
       Pgp2Material::kLetter,
       ""},
      {"signed",
       {"signed.pgp"},
       nullptr,
       false,
       false,
       {"Good signature from user \"Old Alice <alice@old.example>\""},
       "signed",
       Pgp2Material::kLetter,
       ""},
      {"clear-signed",
       {"clear.asc"},
       nullptr,
       false,
       false,
       {"Good signature from user \"Old Alice <alice@old.example>\""},
       "clear",
       Pgp2Material::kLetter,
       ""},
      {"detached",
       {"letter.txt.sig"},
       nullptr,
       false,
       false,
       // Checked with a trust database of no certifications, so the key is not vouched for.
       {"signature certificate for 'letter.txt'", "Good signature from user \"Old Alice",
        "WARNING: the signing key is not certified as belonging to its user ID."},
       "",
       "",
       ""},
      {"armored detached",
       {"memo.txt.asc"},
       nullptr,
       false,
       false,
       {"Good signature from user \"Old Alice"},
       "",
       "",
       ""},
      {"detach",
       {"-b", "signed.pgp"},
       nullptr,
       false,
       false,
       {"Signature certificate: signed.sig"},
       "signed",
       Pgp2Material::kLetter,
       ""},
      {"detach named",
       {"-b", "signed.pgp", "-o", "named.txt"},
       nullptr,
       false,
       false,
       {"Plaintext filename: named.txt", "Signature certificate: named.txt.sig"},
       "named.txt",
       Pgp2Material::kLetter,
       "signed"},
      {"view",
       {"-kv", material.old + "/pubring.pgp"},
       nullptr,
       false,
       false,
       {"pub 1024 ", "Old Alice <alice@old.example>", "Old Bob <bob@old.example>", "2 key(s)"},
       "",
       "",
       ""},
      {"view signatures",
       {"-kvv", material.old + "/pubring.pgp"},
       nullptr,
       false,
       false,
       {"Old Alice <alice@old.example>\nsig "},
       "",
       "",
       ""},
      {"fingerprint",
       {"-kvc", "Old Alice", material.old + "/pubring.pgp"},
       nullptr,
       false,
       false,
       {"Key fingerprint = " + fpr},
       "",
       "",
       ""},
      {"encrypt",
       {"-e", "letter.txt", "Old Bob"},
       nullptr,
       true,
       false,
       {"old, weak PGP 2 format", "Ciphertext file: letter.txt.pgp"},
       "",
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = c.name;
    std::replace(name.begin(), name.end(), ' ', '-');
    std::string dir = CaseDir(name);
    PtySession s(PgpArgv(c.args), dir, Env());
    if (c.passphrase) {
      ASSERT_TRUE(s.Expect("Enter pass phrase: ")) << "no pass phrase question:\n" << s.Output();
      s.SendLine(c.passphrase);
    }
    if (c.confirm) {
      ASSERT_TRUE(s.Expect("(y/N)? ")) << "no question about the key:\n" << s.Output();
      s.SendLine("y");
    }
    if (c.unchecked) {
      ASSERT_TRUE(s.ExpectWords(kNoCheck)) << s.Output();
      ASSERT_TRUE(s.Expect("Decrypt it anyway (y/N)? ")) << s.Output();
      s.SendLine("y");
    }
    ASSERT_EQ(s.Wait(), 0) << s.Output();
    for (const auto& text : c.shown)
      EXPECT_TRUE(Has(s.Output(), text)) << text << "\n" << s.Output();
    if (c.passphrase) {
      EXPECT_FALSE(Has(s.Output(), c.passphrase)) << "pass phrase echoed";
    }
    if (!c.file.empty()) {
      EXPECT_EQ(ReadFile(dir + "/" + c.file), c.content);
    }
    if (!c.absent.empty()) {
      EXPECT_FALSE(Exists(dir + "/" + c.absent));
    }
    EXPECT_TRUE(Leftovers(dir).empty());
    if (std::string(c.name) == "detach") {
      RunResult v = material.Gpg1({"--verify", dir + "/signed.sig", dir + "/signed"});
      EXPECT_EQ(v.exitCode, 0) << v.output;
      EXPECT_TRUE(Has(Dump(dir + "/signed.sig"), "Ver 3 - old"));
    }
    if (std::string(c.name) == "detach named") {
      RunResult v = material.Gpg1({"--verify", dir + "/named.txt.sig", dir + "/named.txt"});
      EXPECT_EQ(v.exitCode, 0) << v.output;
    }
    if (std::string(c.name) == "encrypt") {
      // Readable by the correspondent's own old software, and in its format.
      std::string d = Dump(dir + "/letter.txt.pgp");
      EXPECT_TRUE(Has(d, "Symmetrically Encrypted Data Packet(tag 9)")) << d;
      EXPECT_FALSE(Has(d, "tag 18")) << d;
      RunResult dec = material.Gpg1({"--passphrase", Pgp2Material::kBobPass, "--output", "-",
                                     "--decrypt", dir + "/letter.txt.pgp"});
      EXPECT_EQ(dec.exitCode, 0) << dec.output;
      EXPECT_TRUE(Has(dec.output, Pgp2Material::kLetter)) << dec.output;
    }
  }
}

TEST_F(Legacy, WrongPassPhraseIsAskedAgainAndNeverCached) {
  std::string dir = CaseDir("again");
  // gpg1 behind a wrapper that notes every argument vector it is given.
  std::string bin = root + "/wrap", log = root + "/gpg1-args";
  fs::create_directories(bin);
  WriteFile(bin + "/gpg1",
            "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log + "'\nexec /usr/bin/gpg1 \"$@\"\n");
  fs::permissions(bin + "/gpg1", fs::perms::owner_all);
  auto env = Env();
  env["PATH"] = bin + ":" + std::getenv("PATH");
  {
    PtySession s(PgpArgv({"to-bob.pgp"}), dir, env);
    ASSERT_TRUE(s.Expect("Enter pass phrase: ")) << s.Output();
    s.SendLine("not it");
    ASSERT_TRUE(s.Expect("Enter pass phrase: ")) << "no second chance:\n" << s.Output();
    s.SendLine(Pgp2Material::kBobPass);
    ASSERT_TRUE(s.Expect("Decrypt it anyway (y/N)? ")) << s.Output();
    s.SendLine("y");
    ASSERT_EQ(s.Wait(), 0) << s.Output();
  }
  EXPECT_EQ(ReadFile(dir + "/to-bob"), Pgp2Material::kLetter);
  std::remove((dir + "/to-bob").c_str());
  // Straight after a success the pass phrase is asked for again.
  PtySession s(PgpArgv({"to-bob.pgp"}), dir, env);
  EXPECT_TRUE(s.Expect("Enter pass phrase: ")) << "a cached pass phrase was used:\n" << s.Output();
  s.SendLine(Pgp2Material::kBobPass);
  ASSERT_TRUE(s.Expect("Decrypt it anyway (y/N)? ")) << s.Output();
  s.SendLine("y");
  EXPECT_EQ(s.Wait(), 0) << s.Output();
  // Handed over a pipe, never on a command line.
  std::string args = ReadFile(log);
  EXPECT_TRUE(Has(args, "--passphrase-fd")) << args;
  EXPECT_FALSE(Has(args, Pgp2Material::kBobPass)) << args;
  EXPECT_FALSE(Has(args, "not it")) << args;
}

// Interrupted at the pass phrase, with gpg1's throwaway home in the temporary folder, a run
// leaves nothing there and no plaintext in its own folder.
TEST_F(Legacy, InterruptedRunLeavesNothingInTheTemporaryFolder) {
  std::string dir = CaseDir("interrupted");
  const std::string tmp = root + "/tmp-interrupted";
  fs::create_directories(tmp);
  auto env = Env();
  env["TMPDIR"] = tmp;
  for (const char* key : {"\x03", "\x1c"}) {
    SCOPED_TRACE(key[0] == '\x03' ? "Ctrl+C" : "Ctrl+\\");
    PtySession s(PgpArgv({"to-bob.pgp"}), dir, env);
    ASSERT_TRUE(s.Expect("Enter pass phrase: ")) << s.Output();
    EXPECT_FALSE(fs::is_empty(tmp)) << "gpg1 ran without a home of its own in TMPDIR";
    s.SendKeys(key);
    EXPECT_NE(s.Wait(), 0) << s.Output();
    EXPECT_TRUE(fs::is_empty(tmp)) << RunCaptured({"ls", "-AR", tmp}, {}).output;
    EXPECT_FALSE(Exists(dir + "/to-bob"));
    EXPECT_TRUE(Leftovers(dir).empty());
  }
}

// These messages have no integrity check: anything short of a clean run leaves no plaintext.
TEST_F(Legacy, DamagedMessageLeavesNoPlaintext) {
  auto bytes = ReadFile(material.Src("signed-to-alice.pgp"));
  std::string flipped = bytes;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x10);
  struct Case {
    const char* name;
    std::string data;
    const char* why;
  } cases[] = {
      {"bit flipped", flipped, "damaged"},
      {"cut short", bytes.substr(0, bytes.size() * 2 / 3), "damaged"},
      {"not for us", ReadFile(material.Src("to-carol.pgp")), "secret key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = home.work + "/damaged-" + std::to_string(&c - cases);
    fs::create_directories(dir);
    WriteFile(dir + "/broken.pgp", c.data);
    RunResult r = RunCaptured(PgpArgv({"broken.pgp"}), Env(), dir);
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_FALSE(Exists(dir + "/broken")) << r.output;
    EXPECT_TRUE(Leftovers(dir).empty());
    EXPECT_FALSE(Has(r.output, "the old key still works")) << r.output;
    EXPECT_TRUE(Has(r.output, c.why)) << r.output;
  }
  // The undamaged message passes the same checks, so the cases above fail for their damage.
  WriteFile(home.work + "/whole.pgp", bytes);
  RunResult r = RunCaptured(PgpArgv({"whole.pgp"}), Env(), home.work);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(ReadFile(home.work + "/whole"), Pgp2Material::kLetter);
}

TEST_F(Legacy, PgppathNamesTheOldKeyringFolder) {
  std::string dir = CaseDir("pgppath");
  auto snapshot = [&] {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(material.old))
      files[e.path().filename()] = ReadFile(e.path());
    return files;
  };
  const auto before = snapshot();
  auto without = home.Env();
  RunResult none = RunCaptured(PgpArgv({"to-alice.pgp"}), without, dir);
  EXPECT_NE(none.exitCode, 0) << "decrypted without the old secret keyring: " << none.output;
  EXPECT_FALSE(Exists(dir + "/to-alice"));

  {
    PtySession with(PgpArgv({"to-alice.pgp"}), dir, Env());
    ASSERT_TRUE(with.Expect("Decrypt it anyway (y/N)? ")) << with.Output();
    with.SendLine("y");
    EXPECT_EQ(with.Wait(), 0) << with.Output();
    EXPECT_EQ(ReadFile(dir + "/to-alice"), Pgp2Material::kLetter);
  }

  // The default listing shows the old folder's keys after the GnuPG ones.
  RunResult list = RunCaptured(PgpArgv({"-kv"}), Env(), dir);
  EXPECT_EQ(list.exitCode, 0) << list.output;
  EXPECT_TRUE(Has(list.output, "PGP 2 key ring: '" + material.old + "/pubring.pgp'"))
      << list.output;
  EXPECT_TRUE(Has(list.output, Pgp2Material::kAlice)) << list.output;
  // A user id only the old folder knows is found there, with its PGP 2 fingerprint.
  RunResult fp = RunCaptured(PgpArgv({"-kvc", "Old Bob"}), Env(), dir);
  EXPECT_EQ(fp.exitCode, 0) << fp.output;
  EXPECT_TRUE(Has(fp.output, "Key fingerprint = ")) << fp.output;
  EXPECT_FALSE(Has(fp.output, "No key found")) << fp.output;
  EXPECT_FALSE(Has(fp.output, "Old Alice")) << fp.output;
  RunResult nobody = RunCaptured(PgpArgv({"-kv", "Nobody Here"}), Env(), dir);
  EXPECT_NE(nobody.exitCode, 0) << nobody.output;
  EXPECT_TRUE(Has(nobody.output, "No key found for user ID \"Nobody Here\"")) << nobody.output;
  // Read, never written: no lock, trust or backup files, no changed bytes in the old folder.
  EXPECT_TRUE(snapshot() == before);
}

TEST_F(Legacy, AddSendsOldKeysToTheLegacyKeyringAndModernOnesToGnuPG) {
  // A key file with a modern key between two old ones.
  GpgHome other;
  other.AddKey("Modern Mary <mary@example.org>");
  RunResult exp = other.Gpg({"--export", "Modern Mary"});
  ASSERT_EQ(exp.exitCode, 0);
  std::string mixed =
      ReadFile(material.keys + "/alice.pub") + exp.output + ReadFile(material.keys + "/bob.pub");
  WriteFile(home.File("mixed.pgp"), mixed);
  // The armored form of the old pair, secret keys included.
  RunResult arm = RunCaptured({"gpg1", "--homedir", material.g1home, "--enarmor", "--output",
                               home.File("old.asc"), material.old + "/secring.pgp"},
                              {});
  ASSERT_EQ(arm.exitCode, 0) << arm.output;

  RunResult add = home.Pgp({"-ka", "mixed.pgp"});
  ASSERT_EQ(add.exitCode, 0) << add.output;
  const std::string ring = home.home + "-pgp2/pubring.pgp";
  EXPECT_TRUE(Has(add.output, "'" + ring + "'")) << "no line saying where: " << add.output;
  RunResult modern = home.Gpg({"--with-colons", "--list-keys"});
  EXPECT_TRUE(Has(modern.output, "Modern Mary")) << modern.output;
  EXPECT_FALSE(Has(modern.output, "Old Alice")) << modern.output;
  RunResult old = RunCaptured({"gpg1", "--homedir", material.g1home, "--no-default-keyring",
                               "--keyring", ring, "--with-colons", "--list-keys"},
                              {});
  EXPECT_TRUE(Has(old.output, "Old Alice") && Has(old.output, "Old Bob")) << old.output;
  EXPECT_FALSE(Has(old.output, "Modern Mary")) << old.output;

  // Keys from the legacy keyring are then found with no PGPPATH at all.
  WriteFile(home.File("note.txt"), "for Bob\n");
  PtySession s(PgpArgv({"-e", "note.txt", "Old Bob"}), home.work, home.Env());
  ASSERT_TRUE(s.Expect("old, weak")) << s.Output();
  ASSERT_TRUE(s.Expect("(y/N)? ")) << s.Output();
  s.SendLine("y");
  EXPECT_EQ(s.Wait(), 0) << s.Output();
  EXPECT_TRUE(Exists(home.File("note.txt.pgp")));

  // Secret keys go to the legacy secret keyring beside it.
  RunResult addSec = home.Pgp({"-ka", "old.asc"});
  EXPECT_EQ(addSec.exitCode, 0) << addSec.output;
  PtySession dec(PgpArgv({material.Src("to-alice.pgp"), "-o", "out.txt"}), home.work, home.Env());
  ASSERT_TRUE(dec.Expect("Decrypt it anyway (y/N)? ")) << dec.Output();
  dec.SendLine("y");
  EXPECT_EQ(dec.Wait(), 0) << dec.Output();
  EXPECT_EQ(ReadFile(home.File("out.txt")), Pgp2Material::kLetter);
}

// With gpg1 hidden, old material gets one line naming the package; modern work goes on.
TEST_F(Legacy, WithoutGnuPG1OneLineNamesThePackage) {
  std::string bin = root + "/bin";
  fs::create_directories(bin);
  for (const char* tool : {"gpg", "gpgconf", "gpgsplit", "gpg-agent", "gpg-connect-agent"})
    fs::create_symlink(std::string("/usr/bin/") + tool, bin + "/" + tool);
  auto env = Env();
  env["PATH"] = bin;
  std::string dir = CaseDir("no-gpg1");
  for (const char* f : {"to-alice.pgp", "signed.pgp", "letter.txt.sig"}) {
    SCOPED_TRACE(f);
    RunResult r = RunCaptured(PgpArgv({f}), env, dir);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(r.output,
              "This is PGP 2 material, which only GnuPG 1.4 still reads: install the Debian "
              "package gnupg1.\n");
  }
  EXPECT_FALSE(Exists(dir + "/to-alice"));
  // A modern message in the same folder is untouched by all this.
  home.AddKey("Alice Test <alice@example.org>");
  WriteFile(dir + "/modern.txt", "new\n");
  RunResult enc = RunCaptured(PgpArgv({"-e", "modern.txt", "Alice Test"}), env, dir);
  ASSERT_EQ(enc.exitCode, 0) << enc.output;
  std::remove((dir + "/modern.txt").c_str());
  RunResult dec = RunCaptured(PgpArgv({"modern.txt.pgp"}), env, dir);
  EXPECT_EQ(dec.exitCode, 0) << dec.output;
  EXPECT_EQ(ReadFile(dir + "/modern.txt"), "new\n");
}

// An old-style signature made with a modern key that GnuPG 2 holds is checked as it always
// was, by GnuPG 2, even with gpg1 out of reach.
TEST_F(Legacy, OldStyleSignatureOfAModernKeyStaysWithGnuPG2) {
  RunResult gen =
      home.Gpg({"--batch", "--pinentry-mode", "loopback", "--passphrase", "", "--quick-gen-key",
                "Modern Rita <rita@example.org>", "rsa2048", "sign", "never"});
  ASSERT_EQ(gen.exitCode, 0) << gen.output;
  RunResult sec = home.Gpg({"--batch", "--pinentry-mode", "loopback", "--passphrase", "",
                            "--export-secret-keys", "Modern Rita"});
  ASSERT_EQ(sec.exitCode, 0);
  std::string g1 = root + "/rita-gpg1";
  fs::create_directories(g1);
  fs::permissions(g1, fs::perms::owner_all);
  WriteFile(g1 + "/rita.sec", sec.output);
  ASSERT_EQ(
      RunCaptured({"gpg1", "--homedir", g1, "--batch", "--import", g1 + "/rita.sec"}, {}).exitCode,
      0);
  WriteFile(home.File("rita.txt"), "signed the old way\n");
  RunResult sig = RunCaptured(
      {"gpg1", "--homedir", g1, "--batch", "--force-v3-sigs", "--local-user", "Modern Rita",
       "--output", home.File("rita.txt.sig"), "--detach-sign", home.File("rita.txt")},
      {});
  ASSERT_EQ(sig.exitCode, 0) << sig.output;
  ASSERT_TRUE(Has(Dump(home.File("rita.txt.sig")), "Ver 3 - old"));

  std::string bin = root + "/bin";
  fs::create_directories(bin);
  for (const char* tool : {"gpg", "gpgconf", "gpg-agent"})
    fs::create_symlink(std::string("/usr/bin/") + tool, bin + "/" + tool);
  for (bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "gpg1 hidden" : "gpg1 there");
    auto env = Env();
    if (hidden) env["PATH"] = bin;
    RunResult r = RunCaptured(PgpArgv({"rita.txt.sig"}), env, home.work);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "Good signature from user \"Modern Rita")) << r.output;
    EXPECT_FALSE(Has(r.output, "PGP 2")) << r.output;
  }
}

// A recipient with a PGP 2 key and a modern key gets the modern one only while gpg can encrypt
// to it: a revoked, expired, disabled or sign-only modern key leaves the PGP 2 key chosen.
TEST_F(Legacy, RecipientWithBothKindsOfKeyGetsTheModernOneOnlyWhileItServes) {
  const std::string uid = "Old Alice <alice@modern.example>";
  auto gen = [&](GpgHome& h, std::vector<std::string> how) {
    std::vector<std::string> args = {"--batch", "--pinentry-mode", "loopback", "--passphrase", ""};
    args.insert(args.end(), how.begin(), how.end());
    RunResult r = h.Gpg(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
  };
  auto fpr = [](GpgHome& h) {
    std::string list = h.Gpg({"--with-colons", "--list-keys", "--", "alice@modern"}).output;
    size_t at = list.find("\nfpr:");
    return at == std::string::npos ? std::string() : list.substr(at + 13, 40);
  };
  struct Case {
    const char* name;
    const char* pattern;
    std::function<void(GpgHome&)> make;
    bool modern;  // the modern key is the one used
  } cases[] = {
      {"usable", "Old Alice",
       [&](GpgHome& h) {
         gen(h, {"--quick-gen-key", uid, "future-default", "default", "never"});
       },
       true},
      {"usable, typed in another case", "OLD ALICE",
       [&](GpgHome& h) {
         gen(h, {"--quick-gen-key", uid, "future-default", "default", "never"});
       },
       true},
      {"expiring next year", "Old Alice",
       [&](GpgHome& h) {
         gen(h, {"--quick-gen-key", uid, "future-default", "default", "1y"});
       },
       true},
      {"no modern key", "Old Alice", [](GpgHome&) {}, false},
      {"expired", "Old Alice",
       [&](GpgHome& h) {
         gen(h, {"--faked-system-time", "20200101T000000", "--quick-gen-key", uid, "future-default",
                 "default", "1d"});
       },
       false},
      {"revoked", "Old Alice",
       [&](GpgHome& h) {
         gen(h, {"--quick-gen-key", uid, "future-default", "default", "never"});
         std::string cert = ReadFile(h.home + "/openpgp-revocs.d/" + fpr(h) + ".rev");
         size_t at = cert.find(":-----BEGIN");
         ASSERT_NE(at, std::string::npos);
         WriteFile(h.File("rev.asc"), cert.erase(at, 1));
         gen(h, {"--import", h.File("rev.asc")});
       },
       false},
      {"disabled", "Old Alice",
       [&](GpgHome& h) {
         gen(h, {"--quick-gen-key", uid, "future-default", "default", "never"});
         gen(h, {"--edit-key", fpr(h), "disable", "quit"});
       },
       false},
      {"sign-only", "Old Alice",
       [&](GpgHome& h) {
         gen(h, {"--quick-gen-key", uid, "ed25519", "sign", "never"});
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GpgHome modern;
    c.make(modern);
    if (testing::Test::HasFatalFailure()) return;
    WriteFile(modern.File("letter.txt"), Pgp2Material::kLetter);
    auto env = modern.Env();
    env["PGPPATH"] = material.old;
    RunResult r = RunCaptured(PgpArgv({"-e", "letter.txt", c.pattern}), env, modern.work);
    if (c.modern) {
      ASSERT_EQ(r.exitCode, 0) << r.output;
      EXPECT_FALSE(Has(r.output, "PGP 2")) << r.output;
      EXPECT_TRUE(Has(Dump(modern.File("letter.txt.pgp")), "(tag 18)"));
    } else {
      // The old key is not certified, and with no terminal to say yes nothing is encrypted.
      EXPECT_TRUE(
          Has(r.output, "\"" + std::string(Pgp2Material::kAlice) + "\" has only a PGP 2 key"))
          << r.output;
      EXPECT_NE(r.exitCode, 0) << r.output;
    }
  }
}

// gpg1 without its integrity check (like PGP 5 and 6 and older GnuPG) writes a version 3 RSA
// session key before data without one: the shape of a PGP 2 message. Where the recipient's
// secret key is decides who opens it: gpg when GnuPG holds it, gpg1 when only the PGP 2
// keyrings may, gpg (which says what is missing) when no keyring here has it.
TEST_F(Legacy, OldStyleMessageGoesToTheEngineThatHoldsItsKey) {
  auto gpg = [&](std::vector<std::string> args) {
    std::vector<std::string> all = {"--batch", "--pinentry-mode", "loopback", "--passphrase", ""};
    all.insert(all.end(), args.begin(), args.end());
    RunResult r = home.Gpg(all);
    ASSERT_EQ(r.exitCode, 0) << r.output;
  };
  // The recipient is an encryption subkey, as most RSA keys have it.
  gpg({"--quick-gen-key", "Rsa Rita <rita@example.org>", "rsa2048", "sign", "never"});
  std::string list = home.Gpg({"--with-colons", "--list-keys", "Rsa Rita"}).output;
  size_t at = list.find("\nfpr:");
  ASSERT_NE(at, std::string::npos) << list;
  gpg({"--quick-add-key", list.substr(at + 13, 40), "rsa2048", "encr", "never"});
  ASSERT_EQ(home.Gpg({"--export", "-o", root + "/rita.pub", "Rsa Rita"}).exitCode, 0);
  const std::string ring = root + "/rita.gpg";
  auto gpg1 = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"gpg1",          "--homedir",
                                     material.g1home, "--batch",
                                     "--no-options",  "--trust-model",
                                     "always",        "--no-default-keyring",
                                     "--keyring",     ring,
                                     "--keyring",     material.old + "/pubring.pgp"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = RunCaptured(argv, {});
    ASSERT_EQ(r.exitCode, 0) << r.output;
  };
  gpg1({"--import", root + "/rita.pub"});
  const std::string dir = CaseDir("old-style");
  const std::string letter = material.Src("letter.txt");
  gpg1({"--disable-mdc", "-r", "Rsa Rita", "-o", dir + "/rita-aes.pgp", "-e", letter});
  gpg1({"--rfc2440", "--cipher-algo", "CAST5", "-r", "Rsa Rita", "-o", dir + "/rita-cast5.pgp",
        "-e", letter});
  gpg1({"--disable-mdc", "-r", "Old Alice", "-o", dir + "/alice-aes.pgp", "-e", letter});
  for (const char* f : {"rita-aes.pgp", "rita-cast5.pgp", "alice-aes.pgp"}) {
    std::string d = Dump(dir + "/" + f);
    ASSERT_TRUE(Has(d, "Public-Key Encrypted Session Key Packet(tag 1)")) << d;
    ASSERT_TRUE(Has(d, "Pub alg - RSA Encrypt or Sign(pub 1)")) << d;
    ASSERT_TRUE(Has(d, "Symmetrically Encrypted Data Packet(tag 9)")) << d;
    ASSERT_FALSE(Has(d, "tag 18")) << d;
  }

  // Both engines behind wrappers that note each argument vector they are given.
  std::string bin = root + "/wrap";
  fs::create_directories(bin);
  for (const char* tool : {"gpg", "gpg1"}) {
    WriteFile(bin + "/" + tool, std::string("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '") + root + "/" +
                                    tool + "-args'\nexec /usr/bin/" + tool + " \"$@\"\n");
    fs::permissions(bin + "/" + tool, fs::perms::owner_all);
  }
  auto env = Env();
  env["PATH"] = bin + ":" + std::getenv("PATH");
  // PGP 2 keyrings to which a newer program added Rita's key: our reader can't rule out that
  // they hold her secret too, so only GnuPG's own files can send her message to gpg.
  const std::string mixed = root + "/mixed";
  fs::create_directories(mixed);
  for (const char* f : {"pubring.pgp", "secring.pgp"})
    fs::copy_file(material.old + "/" + f, mixed + "/" + f);
  WriteFile(mixed + "/pubring.pgp",
            ReadFile(mixed + "/pubring.pgp") + ReadFile(root + "/rita.pub"));
  struct Case {
    const char* file;
    bool mixedRings;  // PGPPATH names the mixed keyrings
    // gpg.conf sets an option our readers of GnuPG's files don't follow: gpg itself is asked
    // which secret keys it holds, in one run.
    bool configured;
    const char* answer;  // to "Decrypt it anyway", which must be asked; nullptr: not asked
    bool byGpg1;         // the decryption is gpg1's, else gpg's
    const char* told;    // on the last line of a refusal
  } cases[] = {
      {"rita-aes.pgp", false, false, "y", false, nullptr},
      {"rita-cast5.pgp", false, false, "y", false, nullptr},
      {"rita-aes.pgp", false, false, "n", false, kNoCheck},
      {"rita-aes.pgp", true, false, "y", false, nullptr},
      {"rita-aes.pgp", true, true, "y", false, nullptr},
      {"alice-aes.pgp", false, false, "y", true, nullptr},
      {"alice-aes.pgp", true, false, "y", true, nullptr},
      {"to-carol.pgp", false, false, nullptr, false,
       "You don't have the secret key needed to decrypt this file."},
      // With no terminal the question can't be asked: the missing check is the reason said.
      {"rita-aes.pgp", false, false, nullptr, false, kNoCheck},
      {"alice-aes.pgp", false, false, nullptr, true, kNoCheck},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.mixedRings ? " with the mixed keyrings" : "") +
                 (c.configured ? " and a gpg.conf" : "") +
                 (c.answer ? std::string(" answering ") + c.answer : ""));
    env["PGPPATH"] = c.mixedRings ? mixed : material.old;
    if (c.configured)
      WriteFile(home.home + "/gpg.conf", "ignore-time-conflict\n");
    else
      std::remove((home.home + "/gpg.conf").c_str());
    for (const char* tool : {"gpg", "gpg1"}) std::remove((root + "/" + tool + "-args").c_str());
    int status;
    std::string out;
    if (c.answer) {
      PtySession s(PgpArgv({c.file, "-o", "out"}), dir, env);
      ASSERT_TRUE(s.ExpectWords(kNoCheck)) << s.Output();
      ASSERT_TRUE(s.Expect("Decrypt it anyway (y/N)? ")) << s.Output();
      s.SendLine(c.answer);
      status = s.Wait();
      out = AsOneLine(s.Output().substr(s.Output().find("(y/N)? ")));
    } else {
      // No terminal: nothing is asked, and the lines are not broken.
      RunResult r = RunCaptured(PgpArgv({c.file, "-o", "out"}), env, dir);
      status = r.exitCode;
      out = r.output;
    }
    std::string gpgArgs = Exists(root + "/gpg-args") ? ReadFile(root + "/gpg-args") : "";
    std::string gpg1Args = Exists(root + "/gpg1-args") ? ReadFile(root + "/gpg1-args") : "";
    EXPECT_EQ(Has(gpg1Args, "--decrypt"), c.byGpg1) << gpg1Args;
    // A gpg run given the session key gpg1 found only reads the inside within the bounds; gpg
    // decrypting the message itself is a run of its own.
    bool gpgDecrypted = false;
    for (size_t from = 0; from < gpgArgs.size();) {
      size_t end = gpgArgs.find('\n', from);
      if (end == std::string::npos) end = gpgArgs.size();
      const std::string run = gpgArgs.substr(from, end - from);
      gpgDecrypted |= Has(run, "--decrypt") && !Has(run, "--override-session-key-fd");
      from = end + 1;
    }
    EXPECT_EQ(gpgDecrypted, !c.byGpg1) << gpgArgs;
    // Otherwise GnuPG's keyring and the agent's keygrip files told where the keys are.
    size_t listings = 0;
    for (size_t from = gpgArgs.find("--list-secret-keys"); from != std::string::npos;
         from = gpgArgs.find("--list-secret-keys", from + 1))
      ++listings;
    EXPECT_EQ(listings, c.configured ? 1u : 0u) << gpgArgs;
    if (c.told) {
      EXPECT_NE(status, 0) << out;
      while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
      EXPECT_TRUE(Has(out.substr(out.rfind('\n') + 1), c.told)) << out;
      EXPECT_FALSE(Exists(dir + "/out")) << out;
    } else {
      EXPECT_EQ(status, 0) << out;
      EXPECT_TRUE(Has(out, "Plaintext filename: out")) << out;
      EXPECT_EQ(ReadFile(dir + "/out"), Pgp2Material::kLetter);
    }
    std::remove((dir + "/out").c_str());
    EXPECT_TRUE(Leftovers(dir).empty());
  }
  // Neither engine detaches a signature from these: refused before any run, and named for what
  // each is by where its key is.
  env["PGPPATH"] = material.old;
  std::remove((home.home + "/gpg.conf").c_str());
  const struct {
    const char* file;
    const char* told;
  } detached[] = {
      {"rita-aes.pgp",
       "The signature of an encrypted message without an integrity check can't be detached; "
       "decrypt it first.\n"},
      {"alice-aes.pgp",
       "The signature of an encrypted PGP 2 message can't be detached; decrypt it first.\n"},
  };
  for (const auto& d : detached) {
    SCOPED_TRACE(std::string("-b ") + d.file);
    RunResult r = RunCaptured(PgpArgv({"-b", d.file}), env, dir);
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, d.told);
  }
}

}  // namespace
}  // namespace pgptest

namespace pgptest {
namespace {

// Encrypting to a PGP 2 key runs gpg1 once: our reader finds the key on the old keyring and its
// validity in gpg1's trust database. A pattern our reader leaves to gpg1 (a mail address) has
// gpg1 list the key first, and what the user sees is the same.
TEST_F(Legacy, EncryptionToAnOldKeyRunsGpg1Once) {
  const std::string bin = root + "/bin", log = root + "/gpg1-starts";
  fs::create_directories(bin);
  const char* path = std::getenv("PATH");
  const std::string search = path ? path : "/usr/bin:/bin";
  WriteFile(bin + "/gpg1", "#!/bin/sh\necho \"gpg1 $*\" >> '" + log + "'\nPATH='" + search +
                               "' exec gpg1 \"$@\"\n");
  chmod((bin + "/gpg1").c_str(), 0755);
  auto env = Env();
  env["PATH"] = bin + ":" + search;
  // gpg1's home beside GnuPG's, with Bob's owner trust set as the case says.
  const std::string legacyHome = home.home + "-pgp2";
  auto gpg1 = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"gpg1", "--homedir", legacyHome, "--no-options", "--batch",
                               "--allow-weak-digest-algos", "--no-default-keyring", "--keyring",
                               material.old + "/pubring.pgp"});
    return RunCaptured(args, {});
  };
  fs::create_directories(legacyHome);
  chmod(legacyHome.c_str(), 0700);
  const std::string listing = gpg1({"--with-colons", "--fingerprint", "Old Bob"}).output;
  const size_t fpr = listing.find("\nfpr:::::::::");
  ASSERT_NE(fpr, std::string::npos) << listing;
  const std::string bobFpr = listing.substr(fpr + 13, 32);

  const struct {
    const char* name;
    int ownerTrust;  // gpg1's number; 0 leaves none
    bool asked;      // the key is not certified: "Are you sure...?"
    const char* says;
  } cases[] = {
      {"uncertified", 0, true, "Ciphertext file: letter.txt.pgp"},
      {"own key", 6, false, "Ciphertext file: letter.txt.pgp"},
      {"disabled", 128 + 6, false, "can't be used: it is disabled."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(legacyHome + "/trustdb.gpg");
    if (c.ownerTrust) {
      WriteFile(root + "/trust", bobFpr + ":" + std::to_string(c.ownerTrust) + ":\n");
      ASSERT_EQ(gpg1({"--import-ownertrust", root + "/trust"}).exitCode, 0);
      ASSERT_EQ(gpg1({"--check-trustdb"}).exitCode, 0);
    }
    std::string seen[2];
    for (int form = 0; form < 2; ++form) {
      const std::string pattern = form == 0 ? "Old Bob" : "<bob@old.example>";
      SCOPED_TRACE(pattern);
      const std::string dir = CaseDir(std::string(c.name) + std::to_string(form));
      WriteFile(log, "");
      PtySession s(PgpArgv({"-e", "letter.txt", pattern}), dir, env);
      if (c.asked) {
        ASSERT_TRUE(s.Expect("(y/N)? ")) << s.Output();
        s.SendLine("y");
      }
      const int status = s.Wait();
      EXPECT_EQ(status, c.ownerTrust & 128 ? 1 : 0) << s.Output();
      EXPECT_TRUE(Has(s.Output(), c.says)) << s.Output();
      EXPECT_EQ(Has(s.Output(), "not certified as belonging"), c.asked) << s.Output();
      const size_t encrypting = Count(ReadFile(log), " --encrypt ");
      const size_t listings = Count(ReadFile(log), " --list-keys ");
      EXPECT_EQ(encrypting, c.ownerTrust & 128 ? 0u : 1u) << ReadFile(log);
      EXPECT_EQ(listings, form == 0 ? 0u : 1u) << ReadFile(log);
      // A refusal names the key by the pattern given.
      seen[form] = s.Output();
      const std::string named = "user ID \"" + pattern + "\"";
      const size_t at = seen[form].find(named);
      if (at != std::string::npos) seen[form].replace(at, named.size(), "user ID \"BOB\"");
    }
    EXPECT_EQ(seen[0], seen[1]);
  }
}

}  // namespace
}  // namespace pgptest
