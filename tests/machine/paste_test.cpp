// A message pasted into a file-name answer: the block found, the private file its name answers
// with, and the paths that remove it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "devices/clipboard.h"
#include "machine/pasted_message.h"
#include "machine/signals.h"
#include "support/harness.h"

namespace cd {
namespace {

namespace fs = std::filesystem;

const char kMessage[] =
    "-----BEGIN PGP MESSAGE-----\n\nhQEMA1bcd\n=AbCd\n-----END PGP MESSAGE-----\n";

TEST(FindArmoredBlock, Table) {
  struct Case {
    std::string paste, text, name;
  };
  const std::string signedText =
      "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\nhello\n-----BEGIN PGP SIGNATURE-----\n"
      "\niQE\n-----END PGP SIGNATURE-----\n";
  const std::string key =
      "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQEN\n-----END PGP PUBLIC KEY BLOCK-----\n";
  const std::string sig = "-----BEGIN PGP SIGNATURE-----\n\niQE\n-----END PGP SIGNATURE-----\n";
  std::string crOnly = kMessage, crlf;
  for (char& c : crOnly)
    if (c == '\n') c = '\r';  // as tmux pastes it
  for (char c : std::string(kMessage)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const Case cases[] = {
      {kMessage, kMessage, "message.asc"},
      {crOnly, kMessage, "message.asc"},
      {crlf, kMessage, "message.asc"},
      // What a mail window copies around it is left out; a trailing blank too.
      {"Hi Bob,\n\n" + std::string(kMessage).insert(27, " ") + "-- \nAlice\n", kMessage,
       "message.asc"},
      {signedText, signedText, "message.asc"},
      {key, key, "key.asc"},
      {sig, sig, "signature.asc"},
      // No whole block: typed as ever.
      {"-----BEGIN PGP MESSAGE-----\n\nhQEMA1bcd\n", "", ""},
      {"> -----BEGIN PGP MESSAGE-----\n> x\n> -----END PGP MESSAGE-----\n", "", ""},
      {"-----BEGIN PGP MESSAGE-----\nx\n-----END PGP SIGNATURE-----\n", "", ""},
      {"-----BEGIN PGP PRIVATE KEY BLOCK-----\nx\n-----END PGP PRIVATE KEY BLOCK-----\n", "", ""},
      {"letter.txt", "", ""},
  };
  for (const Case& c : cases) {
    const ArmoredBlock b = FindArmoredBlock(c.paste);
    EXPECT_EQ(b.text, c.text) << c.paste;
    EXPECT_EQ(b.name, c.name) << c.paste;
  }
}

class Pasted : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "cd-paste-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    fs::remove_all(dir_);
  }
  size_t Entries() const { return size_t(std::distance(fs::directory_iterator(dir_), {})); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(Pasted, TheFileIsPrivateAndGoesWithClear) {
  PastedMessages p;
  const std::string first = p.Keep(FindArmoredBlock(kMessage));
  const std::string second = p.Keep(FindArmoredBlock(kMessage));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(fs::path(first).parent_path(), fs::path(p.folder()));
  EXPECT_EQ(fs::path(first).filename(), "message.asc");
  EXPECT_EQ(fs::path(second).filename(), "message-2.asc");
  EXPECT_EQ(fs::path(p.folder()).parent_path(), dir_);
  struct stat folder {
  }, file{};
  ASSERT_EQ(stat(p.folder().c_str(), &folder), 0);
  ASSERT_EQ(stat(first.c_str(), &file), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(Read(first), kMessage);
  // Our pgp learns the folder while it exists.
  ASSERT_NE(getenv(kPasteFolderVariable), nullptr);
  EXPECT_EQ(std::string(getenv(kPasteFolderVariable)), p.folder());
  p.Clear();
  EXPECT_EQ(Entries(), 0u);
  EXPECT_EQ(getenv(kPasteFolderVariable), nullptr);
}

// The pasted message answers a file name with its file, after dropping what was typed; a text
// answer takes the same paste as typed text, and so does a file name the script's paste TEXT
// (a typed paste whatever it holds).
TEST_F(Pasted, AFileNameAnswerTakesTheFilesName) {
  std::ofstream(dir_ / "m.asc") << "Hi\n" << kMessage;
  std::string typedPaste = "paste ";
  for (char c : std::string(kMessage))
    typedPaste += c == '\n' ? std::string("\\n") : std::string(1, c);
  auto r = test::MakeRun("type old\npastefile " + (dir_ / "m.asc").string() +
                         "\nline after\npastefile " + (dir_ / "m.asc").string() + "\nkey Enter\n" +
                         typedPaste + "\nkey Enter\n");
  const AnswerHelp fileName = {.kind = AnswerKind::FileName, .complete = {}};
  std::optional<std::string> name, after, text, typed;
  test::Until(r, [&] {
    name = r.machine->ReadAnswerOrLeave("", false, fileName);
    after = r.machine->ReadAnswerOrLeave("", false, fileName);
    text = r.machine->ReadAnswerOrLeave("", false, {.kind = AnswerKind::Text, .complete = {}});
    typed = r.machine->ReadAnswerOrLeave("", false, fileName);
  });
  ASSERT_TRUE(name && after && text && typed) << r.message << r.Dump();
  EXPECT_EQ(*name, r.machine->pastes().files().at(0));
  EXPECT_EQ(Read(*name), kMessage);
  EXPECT_EQ(*after, "after") << "the paste ended its answer";
  const std::string flat = "-----BEGIN PGP MESSAGE-----hQEMA1bcd=AbCd-----END PGP MESSAGE-----";
  EXPECT_EQ(*text, "Hi" + flat);
  EXPECT_EQ(*typed, flat);
  EXPECT_EQ(r.machine->pastes().files().size(), 1u);
  r.machine.reset();  // an orderly end
  EXPECT_EQ(Entries(), 1u) << "only m.asc is left";
}

// Once the pasted files are gone, Up at a later question recalls what was typed before, never a
// name of the folder that no longer exists.
TEST_F(Pasted, UpNeverBringsBackAGoneFilesName) {
  std::ofstream(dir_ / "m.asc") << kMessage;
  auto r = test::MakeRun("line typed.txt\npastefile " + (dir_ / "m.asc").string() +
                         "\nkey Up\nkey Enter\nkey Up\nkey Up\nkey Enter\n");
  const AnswerHelp fileName = {.kind = AnswerKind::FileName, .complete = {}};
  std::optional<std::string> typed, pasted, beforeForget, afterForget;
  test::Until(r, [&] {
    typed = r.machine->ReadAnswerOrLeave("", false, fileName);
    pasted = r.machine->ReadAnswerOrLeave("", false, fileName);
    beforeForget = r.machine->ReadAnswerOrLeave("", false, fileName);
    r.machine->ForgetPastes();
    afterForget = r.machine->ReadAnswerOrLeave("", false, fileName);
  });
  ASSERT_TRUE(typed && pasted && beforeForget && afterForget) << r.message << r.Dump();
  EXPECT_EQ(*beforeForget, *pasted) << "while the file is there, Up offers it";
  EXPECT_EQ(*afterForget, "typed.txt");
}

// The paths that cannot wait for the orderly end: a fatal signal, and a second end signal.
TEST_F(Pasted, TheSignalPathsRemoveTheFile) {
  for (int sig : {SIGSEGV, SIGABRT, SIGTERM}) {
    SCOPED_TRACE(sig);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      InstallSignals();
      static PastedMessages p;  // never destroyed: only the handler can clean up
      if (p.Keep(FindArmoredBlock(kMessage)).empty()) _exit(10);
      if (sig == SIGTERM) raise(SIGTERM);  // the first one is only noted
      raise(sig);
      _exit(11);
    }
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(ws)) << ws;
    EXPECT_EQ(WTERMSIG(ws), sig);
    EXPECT_EQ(Entries(), 0u);
  }
}

TEST(Osc52, Base64AndTheSequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe", "//4="},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Base64(in), out) << in;
  EXPECT_EQ(Osc52("hi\n"), "\x1b]52;c;aGkK\x1b\\");
}

TEST(Script, ClipboardAndPasteFileEvents) {
  EXPECT_EQ(ParseScript("pastefile a b.asc\nclipboard out.txt\n", "ok").at(0).file, "a b.asc");
  for (const char* bad : {"pastefile\n", "clipboard\n"}) {
    try {
      ParseScript(bad, "s.txt");
      ADD_FAILURE() << "accepted: " << bad;
    } catch (const ProgramEnd& e) {
      EXPECT_EQ(e.status, kExitBadScript);
    }
  }
  auto r = test::MakeRun("pastefile /nonexistent/cd-paste\n");
  test::Until(r, [&] { r.machine->ReadAnswer("", false); });
  EXPECT_EQ(r.status, kExitBadScript);
  EXPECT_NE(r.message.find("cannot read /nonexistent/cd-paste"), std::string::npos) << r.message;
}

}  // namespace
}  // namespace cd
