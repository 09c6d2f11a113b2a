// Ctrl+Z at our pgp's questions in a shell with job control, then fg: the terminal is given back
// while the run is stopped, and the question takes it again, shown anew, with what was typed so
// far kept (and still unseen for a pass phrase). In a tmux pane under an interactive bash, as
// people meet it; skipped when tmux is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "pgp/gpg_home.h"

namespace pgptest {
namespace {

// Words for a shell command line, each between single quotation marks.
std::string Quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class Pane {
 public:
  Pane() : socket_("pgpq-" + std::to_string(getpid())) {}
  ~Pane() { Tmux({"kill-server"}); }

  // tmux with the words given, its output; ended after 10 s at most.
  std::string Tmux(const std::vector<std::string>& args) {
    std::string line = "timeout 10 tmux -L " + socket_ + " -f /dev/null";
    for (const std::string& a : args) line += " " + Quoted(a);
    std::string out;
    if (FILE* p = popen((line + " 2>&1").c_str(), "r")) {
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      pclose(p);
    }
    return out;
  }

  bool Start(const std::string& rcFile) {
    Tmux({"new-session", "-d", "-x", "80", "-y", "25", "-s", "t",
          "bash --noprofile --rcfile " + Quoted(rcFile) + " -i"});
    return WaitFor("ready$", 1);
  }
  void Type(const std::string& text) { Tmux({"send-keys", "-t", "t", "-l", "--", text}); }
  void Key(const std::string& key) { Tmux({"send-keys", "-t", "t", key}); }
  // The pane and everything scrolled off it.
  std::string Shown() { return Tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "t"}); }

  // Waits until `text` is shown `times` times.
  bool WaitFor(const std::string& text, size_t times) {
    for (int i = 0; i < 150; ++i) {
      if (Count(Shown(), text) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  static size_t Count(const std::string& in, const std::string& what) {
    size_t n = 0;
    for (size_t at = in.find(what); at != std::string::npos; at = in.find(what, at + 1)) ++n;
    return n;
  }

 private:
  std::string socket_;
};

bool HaveTmux() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

TEST(StoppedQuestions, GiveTheTerminalBackAndComeBackAsTheyWere) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  GpgHome home;
  const std::string rc = home.File("rc");
  WriteFile(rc, "PS1='ready$ '\nunset HISTFILE\ncd " + Quoted(home.work) +
                    "\nexport GNUPGHOME=" + Quoted(home.home) + "\n");
  Pane pane;
  ASSERT_TRUE(pane.Start(rc)) << pane.Shown();
  pane.Type(Quoted(PGP_BINARY) + " -kg");
  pane.Key("Enter");
  const std::string uidQuestion = "Enter a user ID for your public key: ";
  ASSERT_TRUE(pane.WaitFor(uidQuestion, 1)) << pane.Shown();

  pane.Type("Zed");
  pane.Key("C-z");
  ASSERT_TRUE(pane.WaitFor("ready$", 2)) << "stopped, the shell's prompt\n" << pane.Shown();
  pane.Type("stty -a > modes-at-user-id");
  pane.Key("Enter");
  pane.Type("fg");
  pane.Key("Enter");
  ASSERT_TRUE(pane.WaitFor(uidQuestion + "Zed", 2)) << "asked again, Zed kept\n" << pane.Shown();
  pane.Type(" Q\x1b[D\x1b[C <zq@example.org>");
  pane.Key("Enter");

  const std::string phraseQuestion = "Enter pass phrase: ";
  ASSERT_TRUE(pane.WaitFor(phraseQuestion, 1)) << pane.Shown();
  pane.Type("gum");
  pane.Key("C-z");
  ASSERT_TRUE(pane.WaitFor("ready$", 4)) << pane.Shown();
  pane.Type("stty -a > modes-at-pass-phrase");
  pane.Key("Enter");
  pane.Type("fg");
  pane.Key("Enter");
  ASSERT_TRUE(pane.WaitFor(phraseQuestion, 2)) << "asked again\n" << pane.Shown();
  pane.Type("drop");
  pane.Key("Enter");
  ASSERT_TRUE(pane.WaitFor("Enter same pass phrase again: ", 1)) << pane.Shown();
  pane.Type("gumdrop");
  pane.Key("Enter");
  ASSERT_TRUE(pane.WaitFor("Key generation completed.", 1)) << pane.Shown();
  ASSERT_TRUE(pane.WaitFor("ready$", 6)) << pane.Shown();

  for (const char* file : {"modes-at-user-id", "modes-at-pass-phrase"}) {
    const std::string modes = " " + ReadFile(home.File(file)) + " ";
    EXPECT_NE(modes.find(" echo "), std::string::npos) << file << ":\n" << modes;
    EXPECT_NE(modes.find(" icanon "), std::string::npos) << file << ":\n" << modes;
  }
  const std::string shown = pane.Shown();
  for (const char* part : {"gum", "drop"})
    EXPECT_EQ(shown.find(part), std::string::npos) << "the pass phrase was shown:\n" << shown;
  const std::string listing = home.Gpg({"--with-colons", "--list-keys"}).output;
  EXPECT_NE(listing.find(":Zed Q <zq@example.org>:"), std::string::npos) << listing;
  WriteFile(home.File("memo.txt"), "memo\n");
  EXPECT_EQ(home.Gpg({"--batch", "--pinentry-mode", "loopback", "--passphrase", "gumdrop", "-u",
                      "Zed", "-o", home.File("memo.sig"), "-s", home.File("memo.txt")})
                .exitCode,
            0)
      << "the pass phrase is what was typed before and after the stop";
}

}  // namespace
}  // namespace pgptest
