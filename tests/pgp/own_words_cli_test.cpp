// What our pgp says on an 80-column terminal: lines broken between words, a new name when an
// output is not to be replaced, a progress line that says what it does, and the file a user may
// have meant.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "pgp/gpg_home.h"

namespace pgptest {
namespace {

namespace fs = std::filesystem;

// This user ID is 80 characters by itself: 38 for the name, a space and 41 for the address. With
// any other word on its line it can't fit on one row, so each output that shows it has to break.
const char kLong[] =
    "Alexandra Featherstonehaugh-Montgomery <alexandra.featherstonehaugh@example.org>";
const char kNewName[] = "Enter a new file name (Enter = cancel): ";

// The rows the terminal showed, without the line-clearing sequence.
std::vector<std::string> Rows(const std::string& output) {
  // Splits at each newline and keeps what follows the last one as a row, even when it is empty:
  // "a\nb" gives two rows, and so does "a\n".
  std::vector<std::string> rows;
  size_t start = 0;
  for (;;) {
    size_t nl = output.find('\n', start);
    std::string row = output.substr(start, nl == std::string::npos ? nl : nl - start);
    // The sequence is three characters long: escape, bracket and K. They take no column on the
    // screen, so left in they would make a row look too long to the width check.
    for (size_t at; (at = row.find("\x1b[K")) != std::string::npos;) row.erase(at, 3);
    rows.push_back(row);
    if (nl == std::string::npos) return rows;
    start = nl + 1;
  }
}

// A text that was broken over two rows is not found, which is what lets a test tell a good break
// from a bad one.
bool OnOneRow(const std::string& output, const std::string& text) {
  for (const auto& row : Rows(output))
    if (row.find(text) != std::string::npos) return true;
  return false;
}

// Files of the work folder whose names start with a dot: a temporary left behind.
std::vector<std::string> Hidden(const std::string& dir) {
  // Looks at the folder itself, not at folders below it. The iterator leaves out "." and "..", so
  // an empty result really means that no dot file is there.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string()[0] == '.') names.push_back(e.path().filename().string());
  return names;
}

class OwnWords : public testing::Test {
 protected:
  void SetUp() override {
    // The key is made first because keyId is cut from its fingerprint: of 40 hex digits the first
    // 24 are dropped, and the last 16 are the key ID.
    fpr = home.AddKey(kLong);
    keyId = fpr.substr(24);
    WriteFile(home.File("letter.txt"), "Dear reader,\nthe figures follow.\n");
  }
  PtySession Pty(const std::vector<std::string>& args,
                 std::map<std::string, std::string> extra = {}) {
    auto env = home.Env();
    // insert leaves an entry that is already there as it is, so extra can add variables but not
    // change one that home.Env() sets.
    env.insert(extra.begin(), extra.end());
    return PtySession(PgpArgv(args), home.work, env);
  }
  // gtest builds a new fixture object for each test, so every test has its own home and key and
  // can use the same file names as the others.
  GpgHome home;
  std::string fpr, keyId;
};

TEST_F(OwnWords, LinesBreakBetweenWordsAtTheTerminalsWidth) {
  // The name has 61 characters, 65 with ".pgp". After the 17 of "Ciphertext file: " the line would
  // be 82 long, so it must break before the name, and the name must stay whole.
  const std::string longName = "quarterly-report-for-the-board-of-directors-final-version.txt";
  WriteFile(home.File(longName), "figures\n");
  ASSERT_EQ(home.Pgp({"-s", "letter.txt", "-o", "signed.pgp"}).exitCode, 0);
  // The words in whole must survive the wrapping in one piece. For the key listing they include
  // the indent: 37 spaces and the 41 characters of the address make 78, which still fits.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> whole;  // each on one row of the screen
    std::string unbroken;            // without a terminal, on one line
  } cases[] = {
      {{"signed.pgp", "-o", "out.txt"},
       {keyId, "<alexandra.featherstonehaugh@example.org>\""},
       "Good signature from user \"" + std::string(kLong) + "\" (key ID " + keyId},
      {{"-e", longName, "Alexandra"}, {longName + ".pgp"}, "Ciphertext file: " + longName + ".pgp"},
      // The key listing's user ID goes on in its own column.
      {{"-kv", "Alexandra"},
       {keyId, std::string(37, ' ') + "<alexandra.featherstonehaugh@example.org>"},
       kLong},
  };
  // Each case runs twice with the same arguments, first on a terminal, where lines are wrapped,
  // then without one, where the same words must stay on one line for other programs to read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // Declared outside the block so that the text outlives the session, which is closed before its
    // output files are removed.
    std::string output;
    {
      PtySession s = Pty(c.args);
      EXPECT_EQ(s.Wait(), 0) << s.Output();
      output = s.Output();
    }
    for (const auto& row : Rows(output)) EXPECT_LE(row.size(), 80u) << row << "\n" << output;
    for (const auto& w : c.whole) EXPECT_TRUE(OnOneRow(output, w)) << w << "\n" << output;
    // The second run would otherwise meet the files of the first and ask about overwriting them.
    // Removing a file that this case didn't write just fails, and the result is ignored.
    std::remove(home.File(longName + ".pgp").c_str());
    std::remove(home.File("out.txt").c_str());
    RunResult piped = home.Pgp(c.args);
    EXPECT_EQ(piped.exitCode, 0) << piped.output;
    EXPECT_TRUE(OnOneRow(piped.output, c.unbroken)) << piped.output;
    std::remove(home.File(longName + ".pgp").c_str());
    std::remove(home.File("out.txt").c_str());
  }
}

TEST_F(OwnWords, RefusingToOverwriteOffersANewNameForEveryOutput) {
  // These two are the inputs of the decrypt and detach cases. Both are written with -o under names
  // that don't exist yet, so no question comes up here.
  ASSERT_EQ(home.Pgp({"-e", "letter.txt", "Alexandra", "-o", "msg.pgp"}).exitCode, 0);
  ASSERT_EQ(home.Pgp({"-s", "letter.txt", "-o", "signed.pgp"}).exitCode, 0);
  const std::string text = ReadFile(home.File("letter.txt"));
  // The name typed and the file created differ in the key copy case: "copy" becomes "copy.pgp".
  // ownerOnly marks the cases that write plaintext, so it also decides whether the content is
  // compared with the letter.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string existing;  // the output that is there already
    std::string folder;    // a new name that is refused (typed as is)
    std::string refused;   // and why
    std::string typed;     // the new name typed
    std::string created;   // the file that must appear
    bool ownerOnly;
    std::string told;  // the last words, with the new name
  } cases[] = {
      {"encrypt",
       {"-e", "letter.txt", "Alexandra"},
       "letter.txt.pgp",
       "folder",
       "Can't write 'folder': it is a folder.",
       "other.pgp",
       "other.pgp",
       false,
       "Ciphertext file: other.pgp"},
      {"decrypt",
       {"msg.pgp"},
       "msg",
       "folder",
       "Can't write 'folder': it is a folder.",
       "plain.txt",
       "plain.txt",
       true,
       "Plaintext filename: plain.txt"},
      {"key copy",
       {"-kx", "Alexandra", "key.pgp"},
       "key.pgp",
       "folder.pgp",
       "Can't write 'folder.pgp': it is a folder.",
       "copy",
       "copy.pgp",
       false,
       "copied to file 'copy.pgp'"},
      {"detach",
       {"-b", "signed.pgp"},
       "signed",
       "folder",
       "Output 'folder' is not a regular file; choose another name.",
       "text.out",
       "text.out",
       true,
       "Plaintext filename: text.out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The existing output, the taken name and the folder are set up anew in each round, so a case
    // doesn't depend on what the one before it left.
    WriteFile(home.File(c.existing), "keep me");
    WriteFile(home.File("taken.pgp"), "taken");
    fs::create_directory(home.File(c.folder));
    PtySession s = Pty(c.args);
    ASSERT_TRUE(s.ExpectWords("Output file '" + c.existing + "' already exists. Overwrite (y/N)? "))
        << s.Output();
    s.SendLine("n");
    // A name that is taken is asked about in turn; a folder is refused and asked again.
    ASSERT_TRUE(s.Expect(kNewName)) << s.Output();
    s.SendLine("taken.pgp");
    // The new name goes through the same check as the first one. Saying no to the first question
    // must not count as leave to replace some other file.
    ASSERT_TRUE(s.ExpectWords("Output file 'taken.pgp' already exists. Overwrite (y/N)? "))
        << s.Output();
    s.SendLine("n");
    ASSERT_TRUE(s.Expect(kNewName)) << s.Output();
    s.SendLine(c.folder);
    ASSERT_TRUE(s.ExpectWords(c.refused)) << s.Output();
    // The prompt must come back after the refusal; a program that gave up here would end without
    // asking.
    ASSERT_TRUE(s.Expect(kNewName)) << s.Output();
    s.SendLine(c.typed);
    // Names refused on the way are no failure: once a usable name is given, the run ends with
    // status 0.
    EXPECT_EQ(s.Wait(), 0) << s.Output();
    EXPECT_NE(AsOneLine(s.Output()).find(c.told), std::string::npos) << s.Output();
    // Both files that the user declined to replace must hold their old bytes, not merely exist.
    EXPECT_EQ(ReadFile(home.File(c.existing)), "keep me");
    EXPECT_EQ(ReadFile(home.File("taken.pgp")), "taken");
    // Stops the test if the file is missing, since the checks below read it and ask for its
    // permissions.
    ASSERT_TRUE(Exists(home.File(c.created)));
    if (c.ownerOnly) {
      EXPECT_EQ(ReadFile(home.File(c.created)), text);
      // The mask keeps the nine read, write and execute bits. Exactly owner read and write must
      // remain, so a plaintext under a newly typed name is as private as under the default one.
      EXPECT_EQ(fs::status(home.File(c.created)).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
    }
    // gtest evaluates the streamed part only when the check fails, so element 0 is not touched
    // while the list is empty.
    EXPECT_TRUE(Hidden(home.work).empty()) << Hidden(home.work)[0];
    // signed.sig is on the list for the detach case; in the others there is no such file and the
    // call does nothing.
    for (const auto& f : {c.existing, c.created, std::string("signed.sig")})
      std::remove(home.File(f).c_str());
    // fs::remove deletes a directory only when it is empty and throws otherwise, so a file written
    // into the refused folder would show up here.
    fs::remove(home.File(c.folder));
  }
  // What encrypting to the new name wrote is the message.
  ASSERT_EQ(home.Pgp({"-e", "letter.txt", "Alexandra", "-o", "again.pgp"}).exitCode, 0);
  RunResult back = home.Pgp({"again.pgp", "-o", "back.txt"});
  ASSERT_EQ(back.exitCode, 0) << back.output;
  EXPECT_EQ(ReadFile(home.File("back.txt")), text);
}

TEST_F(OwnWords, NewNameCancelledOrADevice) {
  ASSERT_EQ(home.Pgp({"-e", "letter.txt", "Alexandra", "-o", "msg.pgp"}).exitCode, 0);
  // Decrypting msg.pgp would write to msg, so this file is what brings up the overwrite question
  // in both sessions below.
  WriteFile(home.File("msg"), "keep me");
  {
    // A folder that isn't there is said at once; Enter gives up: nothing is written.
    PtySession s = Pty({"msg.pgp"});
    ASSERT_TRUE(s.Expect("Overwrite (y/N)? ")) << s.Output();
    s.SendLine("n");
    ASSERT_TRUE(s.Expect(kNewName)) << s.Output();
    s.SendLine("nowhere/plain.txt");
    ASSERT_TRUE(s.ExpectWords("There is no folder 'nowhere/'; choose another name.")) << s.Output();
    ASSERT_TRUE(s.Expect(kNewName)) << s.Output();
    s.SendLine("");
    // Cancelling has to be visible to a calling script, so the status must not be 0 although the
    // user chose to stop.
    EXPECT_NE(s.Wait(), 0);
    EXPECT_NE(s.Output().find("Output file 'msg' was not overwritten."), std::string::npos)
        << s.Output();
    EXPECT_EQ(ReadFile(home.File("msg")), "keep me");
    EXPECT_TRUE(Hidden(home.work).empty());
  }
  const std::string dev = home.File("dev");
  // Making a device node takes privileges that an ordinary user lacks. Without them the test ends
  // here as passed, with the cancelling half checked and the device half left out.
  if (mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return;
  // A device given as the new name is asked about, then written in place, never replaced.
  PtySession s = Pty({"msg.pgp"});
  ASSERT_TRUE(s.Expect("Overwrite (y/N)? ")) << s.Output();
  s.SendLine("n");
  ASSERT_TRUE(s.Expect(kNewName)) << s.Output();
  s.SendLine("dev");
  ASSERT_TRUE(s.Expect("Output file 'dev' already exists. Overwrite (y/N)? ")) << s.Output();
  // Answering yes here is consent for the device alone; msg was declined and is checked again
  // below.
  s.SendLine("y");
  EXPECT_EQ(s.Wait(), 0) << s.Output();
  EXPECT_NE(s.Output().find("Plaintext filename: dev"), std::string::npos) << s.Output();
  struct stat st;
  // lstat looks at the name itself and doesn't follow a link. Output written to a temporary and
  // renamed over the name would make it a regular file, and the next check would fail.
  ASSERT_EQ(lstat(dev.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced";
  EXPECT_EQ(ReadFile(home.File("msg")), "keep me");
  EXPECT_TRUE(Hidden(home.work).empty());
}

TEST_F(OwnWords, ProgressIsNotCountedWhileAPassPhraseIsTyped) {
  // Short work after a long pause at the prompt: the moment before a progress line shows counts
  // from the answer, so the line never shows (it would say how far a tiny file has got).
  WriteFile(home.File("small.txt"), std::string(3000, 'x'));
  {
    // Makes small.txt.pgp, which the second session opens. The status is asserted because without
    // that file there would be nothing to time.
    PtySession s = Pty({"-c", "small.txt"});
    ASSERT_TRUE(s.Expect("Enter pass phrase: ")) << s.Output();
    s.SendLine("open sesame");
    ASSERT_TRUE(s.Expect("Enter same pass phrase again: ")) << s.Output();
    s.SendLine("open sesame");
    ASSERT_EQ(s.Wait(), 0) << s.Output();
  }
  // small.txt still exists, so -o keeps the overwrite question away; it would be a second pause in
  // the run.
  PtySession s =
      Pty({"small.txt.pgp", "-o", "back.txt"}, {{"CIPHERDESK_PROGRESS_DELAY_MS", "1500"}});
  ASSERT_TRUE(s.Expect("Enter pass phrase: ")) << s.Output();
  // The pause of 2000 ms is longer than the delay of 1500 ms. If the delay counted from the start
  // of the program, it would be over by the time of the answer and the line would show at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  s.SendLine("open sesame");
  EXPECT_EQ(s.Wait(), 0) << s.Output();
  EXPECT_EQ(s.Output().find("Decrypting"), std::string::npos) << s.Output();
  EXPECT_EQ(s.Output().find(" of "), std::string::npos) << s.Output();
  EXPECT_EQ(ReadFile(home.File("back.txt")), std::string(3000, 'x'));
}

TEST_F(OwnWords, AFileThatIsNoMessageNamesTheOneMeant) {
  WriteFile(home.File("big.bin"), "plain bytes, no message\n");
  WriteFile(home.File("lone.bin"), "plain bytes, no message\n");
  // Writes big.bin.pgp beside the plain file. lone.bin gets no such partner, so its case shows
  // that the hint depends on a file that is really there.
  ASSERT_EQ(home.Pgp({"-e", "big.bin", "Alexandra"}).exitCode, 0);
  const std::string none = "This file holds no encrypted or signed message.";
  struct Case {
    std::vector<std::string> args;
    std::string told;
  } cases[] = {
      {{"big.bin"}, none + " Did you mean 'big.bin.pgp'?"},
      {{"-m", "big.bin"}, none + " Did you mean 'big.bin.pgp'?"},
      {{"-b", "big.bin"}, none + " Did you mean 'big.bin.pgp'?"},
      {{"lone.bin"}, none},
  };
  for (const auto& c : cases) {
    // The first and last arguments together tell the cases apart, as three of them end in the same
    // file name.
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    RunResult r = home.Pgp(c.args);
    EXPECT_NE(r.exitCode, 0);
    while (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
    // With the trailing newlines gone, this takes the last line. If the output has just one line,
    // rfind gives npos, and adding 1 wraps to 0, so the whole text is compared. Equality also
    // proves that lone.bin gets no hint.
    EXPECT_EQ(r.output.substr(r.output.rfind('\n') + 1), c.told) << r.output;
  }
  EXPECT_EQ(ReadFile(home.File("big.bin")), "plain bytes, no message\n");
}

TEST_F(OwnWords, AddingKeysTriesTheExtensions) {
  // One key is exported in two shapes, armored as .asc and binary as .gpg, so the name without its
  // extension has one match in each case.
  ASSERT_EQ(home.Gpg({"--armor", "--output", home.File("alex.asc"), "--export", fpr}).exitCode, 0);
  ASSERT_EQ(home.Gpg({"--output", home.File("alex2.gpg"), "--export", fpr}).exitCode, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string told;
  } cases[] = {
      {{"-ka", "alex", "ring.pgp"}, 0, "Keys found in 'alex.asc': 1."},
      {{"-ka", "alex2", "ring2.pgp"}, 0, "Keys found in 'alex2.gpg': 1."},
      {{"-ka", "nokey"},
       1,
       "File 'nokey' does not exist, nor do 'nokey.asc', 'nokey.pgp' or "
       "'nokey.gpg'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    RunResult r = home.Pgp(c.args);
    EXPECT_EQ(r.exitCode, c.status) << r.output;
    // The message must name the file that was really read, with its extension, not the name typed.
    EXPECT_NE(r.output.find(c.told), std::string::npos) << r.output;
  }
  // The count in the message could be right with nothing stored, so the key is looked up in the
  // new ring file too.
  RunResult listed = home.Pgp({"-kv", "Alexandra", "ring.pgp"});
  EXPECT_NE(listed.output.find(keyId), std::string::npos) << listed.output;
}

}  // namespace
}  // namespace pgptest
