// Real work from the menus: each test drives the built program headless, through our own pgp,
// to GnuPG, and checks the files that come out.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "support/program.h"

namespace {

using namespace cd::test;

// A GnuPG home of its own with one key without a pass phrase; its agent is ended afterwards.
struct KeyHome {
  // The home is created and closed to other users before GnuPG first runs in it, since gpg warns
  // about a home directory that others can reach. The two options in gpg.conf keep key lookups
  // local, so a test's outcome doesn't depend on a key server.
  explicit KeyHome(const fs::path& dir) : home(dir) {
    fs::create_directories(home);
    fs::permissions(home, fs::perms::owner_all);
    std::ofstream(home / "gpg.conf") << "auto-key-locate local\nno-auto-key-retrieve\n";
  }
  // gpg leaves gpg-agent running in the background after the command itself has ended. It is found
  // through the home directory, so this has to run while that directory still exists.
  ~KeyHome() { Gpg({"gpgconf", "--homedir", home.string(), "--kill", "all"}); }
  // A GnuPG program in this home, bounded like every program a test starts.
  int Gpg(const std::vector<std::string>& argv) const {
    return RunCommand(argv, {"GNUPGHOME=" + home.string()});
  }
  // The empty pass phrase given through loopback keeps pinentry from asking, so the key can later
  // sign and decrypt unattended. The assertion returns from this method only: a caller carries on
  // after a failure unless it checks for one.
  void MakeKey(const std::string& uid) const {
    ASSERT_EQ(0, Gpg({"gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", "",
                      "--quick-gen-key", uid, "future-default", "default", "never"}));
  }
  fs::path home;
};

class EndToEnd : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    alice_ = std::make_unique<KeyHome>(dir_ / "alice-home");
    alice_->MakeKey("Alice Example <alice@example.org>");
    std::ofstream(dir_ / "msg.txt") << "Meet me at noon.\nBring the map, not the compass.\n";
  }
  void TearDown() override {
    alice_.reset();
    bob_.reset();
    ScratchTest::TearDown();
  }
  // Keyboard-mode script after the title and mode pauses, with `home` as the key home.
  Result Go(const std::string& events, const KeyHome& home, std::vector<std::string> env = {}) {
    env.push_back("CIPHERDESK_DISPLAY=headless");
    env.push_back("GNUPGHOME=" + home.home.string());
    return RunProgram(CIPHERDESK_BINARY, dir_, "mouse 0 0 0\nmouse 0 0 0\n" + events, {"-M"}, env);
  }
  std::string Screen(const char* name) { return ReadFile(dir_ / name); }
  std::unique_ptr<KeyHome> alice_, bob_;
};

TEST_F(EndToEnd, EncryptToOneThenDecryptGivesTheSameBytes) {
  // One run does both halves: Space leaves the finished command, m goes back to the main menu for
  // d, and x ends the program with status 0. Decrypting to back.txt leaves msg.txt in place for
  // the comparison.
  Result enc =
      Go("key e\nkey 1\nline msg.txt\nline Alice\nline\nline\nline\n"
         "text enc.txt\nkey Space\nkey m\n"
         "key d\nkey 1\nline msg.txt.pgp\nline\nline back.txt\ntext dec.txt\n"
         "key Space\nkey x\n",
         *alice_);
  ASSERT_EQ(enc.status, 0) << enc.err << Screen("enc.txt") << Screen("dec.txt");
  ASSERT_TRUE(fs::exists(dir_ / "msg.txt.pgp")) << Screen("enc.txt");
  EXPECT_EQ(ReadFile(dir_ / "back.txt"), ReadFile(dir_ / "msg.txt")) << Screen("dec.txt");
  EXPECT_TRUE(fs::exists(dir_ / "msg.txt")) << "no wipe was asked for";
}

TEST_F(EndToEnd, WipeAndArmourForEMail) {
  // Read before the run, because the run wipes msg.txt and then writes it anew.
  const std::string original = ReadFile(dir_ / "msg.txt");
  Result r =
      Go("key e\nkey 1\nline msg.txt\nline alice@example.org\nline y\nline\nline y\n"
         "text enc.txt\nkey Space\nkey m\n"
         "key d\nkey 1\nline msg.txt.asc\nline\nline\ntext dec.txt\nkey Space\nkey x\n",
         *alice_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(ReadFile(dir_ / "msg.txt.asc").find("-----BEGIN PGP MESSAGE-----"), std::string::npos)
      << Screen("enc.txt");
  // Wiped after encryption (else decrypting would stop at an overwrite question and the run
  // would end with status 4), and decrypted back under its own name.
  EXPECT_EQ(ReadFile(dir_ / "msg.txt"), original) << Screen("dec.txt");
}

TEST_F(EndToEnd, SignThenDecryptShowsAGoodSignature) {
  Result r =
      Go("key e\nkey 3\nline msg.txt\nline\ntext sign.txt\nkey Space\nkey m\n"
         "key d\nkey 1\nline msg.txt.pgp\nline\nline plain.txt\ntext verify.txt\n"
         "key Space\nkey x\n",
         *alice_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "plain.txt"), ReadFile(dir_ / "msg.txt")) << Screen("verify.txt");
  EXPECT_NE(Screen("verify.txt").find("Good signature"), std::string::npos) << Screen("verify.txt");
}

TEST_F(EndToEnd, DetachedSignatureVerifiesWithGnuPG) {
  Result r =
      Go("key e\nkey 6\nline msg.txt\nline Alice\ntext sig.txt\nkey Space\nkey x\n", *alice_);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(fs::exists(dir_ / "msg.txt.sig")) << Screen("sig.txt");
  // GnuPG is called directly here, so the signature is checked without the program's help; gpg
  // exits with 0 only if it matches the file.
  EXPECT_EQ(0, alice_->Gpg({"gpg", "--verify", (dir_ / "msg.txt.sig").string(),
                            (dir_ / "msg.txt").string()}));
}

TEST_F(EndToEnd, SingleKeyEncryptionWithAPassPhraseTypedAtTheTool) {
  // A "tool" line is typed to the running command, not to the form. The phrase is given twice to
  // encrypt, the second time as confirmation, and once to decrypt.
  Result r =
      Go("key e\nkey 5\nline msg.txt\ntool correct horse\ntool correct horse\n"
         "text enc.txt\nkey Space\nkey m\n"
         "key d\nkey 1\nline msg.txt.pgp\nline\nline out.txt\ntool correct horse\n"
         "text dec.txt\nkey Space\nkey x\n",
         *alice_);
  ASSERT_EQ(r.status, 0) << r.err << Screen("enc.txt");
  EXPECT_EQ(ReadFile(dir_ / "out.txt"), ReadFile(dir_ / "msg.txt")) << Screen("dec.txt");
  EXPECT_EQ(Screen("enc.txt").find("correct horse"), std::string::npos) << "never echoed";
}

TEST_F(EndToEnd, DetachSplitsASignedFileIntoTextAndSignature) {
  fs::rename(dir_ / "msg.txt", dir_ / "note.txt");
  const std::string text = ReadFile(dir_ / "note.txt");
  Result sign = Go("key e\nkey 3\nline note.txt\nline\nkey Space\nkey x\n", *alice_);
  ASSERT_EQ(sign.status, 0) << sign.err;
  // With the original gone, the note.txt read below can only come from the detach run.
  fs::remove(dir_ / "note.txt");
  Result r = Go("key d\nkey 2\nline note.txt.pgp\ntext detach.txt\nkey Space\nkey x\n", *alice_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "note.txt"), text) << Screen("detach.txt");
  EXPECT_EQ(0, alice_->Gpg({"gpg", "--verify", (dir_ / "note.txt.sig").string(),
                            (dir_ / "note.txt").string()}));
}

TEST_F(EndToEnd, CopyAKeyOutOfOneHomeAndAddItToAnother) {
  Result copy =
      Go("key k\nkey k\nkey 4\nline Alice\nline alice-key.asc\nline\nline y\n"
         "text copy.txt\nkey Space\nkey x\n",
         *alice_);
  ASSERT_EQ(copy.status, 0) << copy.err;
  ASSERT_TRUE(fs::exists(dir_ / "alice-key.asc")) << Screen("copy.txt");
  bob_ = std::make_unique<KeyHome>(dir_ / "bob-home");
  // Shows that the key is missing from the second home beforehand, so the same query succeeding at
  // the end proves the import.
  EXPECT_NE(0, bob_->Gpg({"gpg", "--list-keys", "alice@example.org"}));
  Result add =
      Go("key k\nkey k\nkey 2\nline alice-key.asc\ntext add.txt\nkey Space\nkey x\n", *bob_);
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(0, bob_->Gpg({"gpg", "--list-keys", "alice@example.org"})) << Screen("add.txt");
}

// A signed and encrypted message of a few hundred bytes whose text is a flood of repeat
// sequences once crashed the shell when shown with "screen only".
TEST_F(EndToEnd, AMessageOfRepeatsShownOnTheScreen) {
  {
    // The inner block closes the stream, so the whole text is on disk before gpg reads it.
    std::ofstream text(dir_ / "flood.txt", std::ios::binary);
    // Each round writes 8 bytes: an A and the sequence that repeats the last character 2000 times.
    // The 16000 bytes thus stand for 2000 x 2001 = 4002000 characters on a terminal.
    for (int i = 0; i < 2000; ++i) text << "A\x1b[2000b";
  }
  ASSERT_EQ(0, alice_->Gpg({"gpg", "--batch", "--yes", "-s", "-e", "-r", "Alice", "-o",
                            (dir_ / "flood.pgp").string(), (dir_ / "flood.txt").string()}));
  // GnuPG compresses before it encrypts, which is how so repetitive a text fits in under 1000
  // bytes.
  EXPECT_LT(fs::file_size(dir_ / "flood.pgp"), 1000u);
  Result r =
      Go("key d\nkey 1\nline flood.pgp\nline y\ntext shown.txt\nkey Space\nkey x\n", *alice_);
  ASSERT_EQ(r.status, 0) << r.err << Screen("shown.txt");
  // Eighty in a row is one full screen line, which shows that the repeats were carried out and not
  // just printed as text.
  EXPECT_NE(Screen("shown.txt").find(std::string(80, 'A')), std::string::npos)
      << Screen("shown.txt");
  // gpg reports on the signature after the text, so finding this shows that the screen still took
  // output after the flood.
  EXPECT_NE(Screen("shown.txt").find("Good signature"), std::string::npos) << Screen("shown.txt");
}

// A message's text may hold a terminal's commands, and the classic tool shows it as it is; what
// it asked for (text hidden, letters turned into line-drawing signs) ends with it, so the lines
// our pgp writes after it read as they are.
TEST_F(EndToEnd, AMessagesTextCannotHideTheLinesAfterIt) {
  const struct {
    const char* name;
    const char* tail;
  } cases[] = {{"concealed", "\x1b[8m"}, {"shifted", "\x1b)0\x0e"}};
  std::string events;
  for (const auto& c : cases) {
    {
      std::ofstream text(dir_ / (std::string(c.name) + ".txt"), std::ios::binary);
      text << "the text\n" << c.tail;
    }
    ASSERT_EQ(0, alice_->Gpg({"gpg", "--batch", "--yes", "-s", "-e", "-r", "Alice", "-o",
                              (dir_ / (std::string(c.name) + ".pgp")).string(),
                              (dir_ / (std::string(c.name) + ".txt")).string()}));
    events += std::string("key d\nkey 1\nline ") + c.name + ".pgp\nline y\ntext " + c.name +
              "-shown.txt\nkey Space\n";
  }
  Result r = Go(events + "key x\n", *alice_);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& c : cases) {
    const std::string shown = Screen((std::string(c.name) + "-shown.txt").c_str());
    EXPECT_NE(shown.find("the text"), std::string::npos) << c.name << "\n" << shown;
    EXPECT_NE(shown.find("Good signature"), std::string::npos) << c.name << "\n" << shown;
  }
}

// Tab on a user id, through our pgp to GnuPG: a user id that holds a control character is
// completed to what finds its key (the listing can show it only escaped), and one key's name
// completes to its whole user id.
TEST_F(EndToEnd, TabCompletesAUserIdToWhatFindsItsKey) {
  alice_->MakeKey("Bell\x07Man <bell@example.org>");
  fs::copy_file(dir_ / "msg.txt", dir_ / "msg2.txt");
  Result r =
      Go("key e\nkey 1\nline msg.txt\nline bel\t\ntext bell-form.txt\nline\nline\nline\n"
         "text bell.txt\nkey Space\nkey 1\nline msg2.txt\nline ali\t\ntext alice-form.txt\n"
         "line\nline\nline\ntext alice.txt\nkey Space\nkey x\n",
         *alice_);
  ASSERT_EQ(r.status, 0) << r.err << Screen("bell.txt") << Screen("alice.txt");
  // Bell's key: "pub" and "sub" lines give the key IDs in their fifth field.
  const auto shell = [&](const std::string& line) {
    return alice_->Gpg({"sh", "-c", "cd '" + dir_.string() + "' && " + line});
  };
  ASSERT_EQ(0, shell("gpg --with-colons --list-keys bell@example.org > bell-keys"));
  std::string primary, sub;
  std::istringstream keys(ReadFile(dir_ / "bell-keys"));
  for (std::string line; std::getline(keys, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, ':');) f.push_back(x);
    if (f.size() > 4 && f[0] == "pub") primary = f[4];
    if (f.size() > 4 && f[0] == "sub") sub = f[4];
  }
  ASSERT_FALSE(primary.empty() || sub.empty()) << ReadFile(dir_ / "bell-keys");
  EXPECT_NE(Screen("bell-form.txt").find(" 0x" + primary), std::string::npos)
      << Screen("bell-form.txt");
  // The message went to Bell's key.
  ASSERT_TRUE(fs::exists(dir_ / "msg.txt.pgp")) << Screen("bell.txt");
  shell("gpg --batch --list-only --status-fd 1 -d msg.txt.pgp > enc-to 2>/dev/null");
  EXPECT_NE(ReadFile(dir_ / "enc-to").find("ENC_TO " + sub), std::string::npos)
      << ReadFile(dir_ / "enc-to");
  // Alice's name, not cut where her address begins.
  EXPECT_NE(Screen("alice-form.txt").find(" Alice Example <alice@example.org>"), std::string::npos)
      << Screen("alice-form.txt");
  EXPECT_TRUE(fs::exists(dir_ / "msg2.txt.pgp")) << Screen("alice.txt");
}

// The chooser over real keys, listed by our pgp from GnuPG: one key a row with its key ID beside
// it; typing narrows the list, Down and Enter take a key, and the message goes to that key.
TEST_F(EndToEnd, TheChooserListsRealKeysWithTheirIds) {
  alice_->MakeKey("Carol Keys <carol@example.org>");
  alice_->MakeKey("Carl Other <carl@example.org>");
  Result r =
      Go("key e\nkey 1\nline msg.txt\nkey Tab\nkey Tab\ntext all.txt\ntype car\n"
         "text narrowed.txt\nkey Down\nkey Enter\ntext taken.txt\nkey Enter\nline\nline\n"
         "line\ntext ran.txt\nkey Space\nkey x\n",
         *alice_);
  ASSERT_EQ(r.status, 0) << r.err << Screen("all.txt") << Screen("ran.txt");
  const auto shell = [&](const std::string& line) {
    return alice_->Gpg({"sh", "-c", "cd '" + dir_.string() + "' && " + line});
  };
  ASSERT_EQ(0, shell("gpg --with-colons --list-keys > keys"));
  // Each key's ID (the primary's, 16 hex digits) and its encryption subkey's.
  std::map<std::string, std::pair<std::string, std::string>> ids;
  std::string current;
  std::istringstream keys(ReadFile(dir_ / "keys"));
  for (std::string line; std::getline(keys, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, ':');) f.push_back(x);
    if (f.size() > 4 && f[0] == "pub") current = f[4];
    if (f.size() > 9 && f[0] == "uid") ids[f[9]].first = current;
    if (f.size() > 4 && f[0] == "sub")
      for (auto& [uid, id] : ids)
        if (id.first == current) id.second = f[4];
  }
  ASSERT_EQ(ids.size(), 3u) << ReadFile(dir_ / "keys");
  auto rowOf = [](const std::string& screen, const std::string& uid) {
    const size_t at = screen.find(uid);
    if (at == std::string::npos) return std::string();
    const size_t start = screen.rfind('\n', at) + 1;
    return screen.substr(start, screen.find('\n', at) - start);
  };
  for (const auto& [uid, id] : ids) {
    SCOPED_TRACE(uid);
    EXPECT_NE(rowOf(Screen("all.txt"), uid).find(id.first), std::string::npos) << Screen("all.txt");
  }
  EXPECT_EQ(rowOf(Screen("narrowed.txt"), "Alice Example"), "") << Screen("narrowed.txt");
  EXPECT_NE(rowOf(Screen("narrowed.txt"), "Carol Keys"), "") << Screen("narrowed.txt");
  // The second of the two, in the listing's order: the key made last.
  const std::string carl = "Carl Other <carl@example.org>";
  EXPECT_NE(Screen("taken.txt").find(" " + carl), std::string::npos) << Screen("taken.txt");
  ASSERT_TRUE(fs::exists(dir_ / "msg.txt.pgp")) << Screen("ran.txt");
  ASSERT_FALSE(ids[carl].second.empty()) << ReadFile(dir_ / "keys");
  shell("gpg --batch --list-only --status-fd 1 -d msg.txt.pgp > enc-to 2>/dev/null");
  EXPECT_NE(ReadFile(dir_ / "enc-to").find("ENC_TO " + ids[carl].second), std::string::npos)
      << ReadFile(dir_ / "enc-to");
}

// ---------------------------------------------------------------- the clipboard round trip

class Clipboard : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    tmp_ = dir_ / "tmp";
    fs::create_directories(tmp_);
    // A message as a mail window holds it, naming the file it was made of.
    ASSERT_EQ(
        0, alice_->Gpg({"gpg", "--batch", "-a", "-e", "-r", "Alice", "--set-filename", "letter.txt",
                        "-o", (dir_ / "pasted.txt").string(), (dir_ / "msg.txt").string()}));
  }
  // With the shell's temporary files in a folder of the test's own, and the command shown.
  Result Paste(const std::string& events) {
    return Go(events, *alice_, {"TMPDIR=" + tmp_.string(), "CIPHERDESK_SHOW_COMMAND=1"});
  }
  size_t LeftInTmp() const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(tmp_))
      n += e.path().filename().string().starts_with("cipherdesk-paste");
    return n;
  }
  fs::path tmp_;
};

TEST_F(Clipboard, APastedMessageIsDecryptedIntoTheCurrentFolderUnderItsOwnName) {
  Result r =
      Paste("key d\nkey 1\npastefile pasted.txt\nline\nline\ntext dec.txt\nkey Space\nkey x\n");
  ASSERT_EQ(r.status, 0) << r.err << Screen("dec.txt");
  // The form's command line named the pasted file, in a folder of its own.
  const std::string shown = Screen("dec.txt");
  EXPECT_NE(shown.find("pgp " + tmp_.string() + "/cipherdesk-paste."), std::string::npos) << shown;
  EXPECT_NE(shown.find("/message.asc"), std::string::npos) << shown;
  EXPECT_EQ(ReadFile(dir_ / "letter.txt"), ReadFile(dir_ / "msg.txt")) << shown;
  EXPECT_NE(shown.find("Plaintext filename: letter.txt"), std::string::npos) << shown;
  EXPECT_EQ(LeftInTmp(), 0u) << "the pasted file outlived its run";
}

TEST_F(Clipboard, APastedMessageShownOnTheScreenWritesNothing) {
  Result r =
      Paste("key d\nkey 1\npastefile pasted.txt\nline y\ntext shown.txt\nkey Space\nkey x\n");
  ASSERT_EQ(r.status, 0) << r.err << Screen("shown.txt");
  EXPECT_NE(Screen("shown.txt").find("Bring the map, not the compass."), std::string::npos)
      << Screen("shown.txt");
  EXPECT_FALSE(fs::exists(dir_ / "letter.txt"));
  EXPECT_EQ(LeftInTmp(), 0u);
}

// The text takes the name the message carries only where that is a plain name here: a hidden
// one or a switch falls back to "message" in the current folder (gpg itself drops a folder).
TEST_F(Clipboard, ACarriedNameWithAFolderIsNotFollowed) {
  for (const char* carried : {".profile", "-o"}) {
    SCOPED_TRACE(carried);
    fs::remove(dir_ / "message");
    fs::remove(dir_ / "pasted.txt");
    ASSERT_EQ(0,
              alice_->Gpg({"gpg", "--batch", "-a", "-e", "-r", "Alice", "--set-filename", carried,
                           "-o", (dir_ / "pasted.txt").string(), (dir_ / "msg.txt").string()}));
    Result r =
        Paste("key d\nkey 1\npastefile pasted.txt\nline\nline\ntext dec.txt\nkey Space\nkey x\n");
    ASSERT_EQ(r.status, 0) << r.err << Screen("dec.txt");
    EXPECT_EQ(ReadFile(dir_ / "message"), ReadFile(dir_ / "msg.txt")) << Screen("dec.txt");
    EXPECT_FALSE(fs::exists(dir_ / carried));
    EXPECT_EQ(LeftInTmp(), 0u);
  }
}

TEST_F(Clipboard, APastedKeyBlockIsAdded) {
  ASSERT_EQ(0, alice_->Gpg({"gpg", "--batch", "-a", "--export", "-o", (dir_ / "key.txt").string(),
                            "Alice"}));
  bob_ = std::make_unique<KeyHome>(dir_ / "bob-home");
  Result add = Go("key k\nkey k\nkey 2\npastefile key.txt\ntext add.txt\nkey Space\nkey x\n", *bob_,
                  {"TMPDIR=" + tmp_.string()});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(0, bob_->Gpg({"gpg", "--list-keys", "alice@example.org"})) << Screen("add.txt");
  EXPECT_EQ(LeftInTmp(), 0u);
}

// A paste without armor stays what it was: typed into the answer.
TEST_F(Clipboard, APasteWithoutArmorIsTyped) {
  std::ofstream(dir_ / "name.txt") << "msg.txt";
  Result r =
      Paste("key e\nkey 6\npastefile name.txt\nline\nline Alice\ntext sig.txt\nkey Space\nkey x\n");
  ASSERT_EQ(r.status, 0) << r.err << Screen("sig.txt");
  EXPECT_TRUE(fs::exists(dir_ / "msg.txt.sig")) << Screen("sig.txt");
  EXPECT_EQ(LeftInTmp(), 0u);
}

// After a run that wrote armor, C puts it on the clipboard and says so on the row below the
// prompt; a run that wrote none offers nothing and C goes on as any key.
TEST_F(Clipboard, CCopiesTheArmoredFileARunWrote) {
  Result r =
      Go("key k\nkey k\nkey 4\nline Alice\nline alice-key.asc\nline\nline y\n"
         "text offered.txt\nkey c\nclipboard clip.txt\ntext copied.txt\nkey Space\nkey x\n",
         *alice_);
  ASSERT_EQ(r.status, 0) << r.err << Screen("offered.txt");
  Result list =
      Go("key k\nkey v\nkey 1\nline Alice\nline\nline\ntext plain.txt\nkey c\ntext after.txt\n"
         "key x\n",
         *alice_);
  ASSERT_EQ(list.status, 0) << list.err << Screen("plain.txt");
  const std::string key = ReadFile(dir_ / "alice-key.asc");
  ASSERT_NE(key.find("-----BEGIN PGP PUBLIC KEY BLOCK-----"), std::string::npos);
  EXPECT_EQ(ReadFile(dir_ / "clip.txt"), key);
  const std::vector<std::string> offered = Rows(dir_ / "offered.txt");
  const std::vector<std::string> copied = Rows(dir_ / "copied.txt");
  ASSERT_EQ(offered.size(), 25u);
  ASSERT_EQ(copied.size(), 25u);
  EXPECT_TRUE(offered[23].starts_with("<Press any key to continue>")) << offered[23];
  EXPECT_EQ(copied[23], offered[23]);
  EXPECT_TRUE(offered[24].starts_with(" C copies alice-key.asc to the clipboard.")) << offered[24];
  EXPECT_TRUE(copied[24].starts_with(" alice-key.asc is on the clipboard.")) << copied[24];
  // A listing writes no file: the row stays empty, and C goes on to the menu.
  const std::vector<std::string> plain = Rows(dir_ / "plain.txt");
  ASSERT_EQ(plain.size(), 25u);
  EXPECT_TRUE(plain[23].starts_with("<Press any key to continue>")) << plain[23];
  EXPECT_EQ(plain[24], std::string(80, ' '));
  EXPECT_EQ(Screen("after.txt").find("<Press any key to continue>"), std::string::npos)
      << Screen("after.txt");
}

}  // namespace
