// Our pgp's questions on a real terminal, in a tmux pane of 80 x 24 under an interactive bash, as
// people meet them: the keys tmux sends for the arrows, Home, End, Delete and Backspace edit every
// answer, Up and Down never type junk, pastes (bracketed) never end an answer, keys typed before a
// question shows wait unseen for it, and Ctrl+Z then fg gives the terminal back and takes it
// again, the question shown anew with what was typed so far kept (and still unseen for a pass
// phrase). Skipped when tmux is not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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

  // bash without its line editor, which would set the terminal's mode while it reads: the mode
  // seen between commands is then the terminal's own.
  bool Start(const std::string& rcFile, const std::string& rows = "25") {
    Tmux({"new-session", "-d", "-x", "80", "-y", rows, "-s", "t",
          "bash --noprofile --noediting --rcfile " + Quoted(rcFile) + " -i"});
    return WaitFor("ready$", 1);
  }
  void Type(const std::string& text) { Tmux({"send-keys", "-t", "t", "-l", "--", text}); }
  void Key(const std::string& key) { Tmux({"send-keys", "-t", "t", key}); }
  // Text pasted as a terminal pastes it: bracketed when the program asked for that.
  void Paste(const std::string& text) {
    Tmux({"set-buffer", "-b", "q", "--", text});
    Tmux({"paste-buffer", "-p", "-r", "-d", "-b", "q", "-t", "t"});
  }
  // The pane's terminal modes, as stty says them, with a blank at either end.
  std::string Modes() {
    std::string tty = Tmux({"display-message", "-p", "-t", "t", "#{pane_tty}"});
    while (!tty.empty() && tty.back() == '\n') tty.pop_back();
    std::string out = " ";
    if (FILE* p = popen(("stty -a -F " + Quoted(tty) + " 2>&1").c_str(), "r")) {
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      pclose(p);
    }
    for (char& c : out)
      if (c == '\n' || c == ';') c = ' ';
    return out + " ";
  }
  // Waits until `bytes` typed bytes have reached the program: waiting in the terminal, unread,
  // or else shown on it as `shown` (echoed).
  bool WaitForTyped(int bytes, const std::string& shown) {
    std::string tty = Tmux({"display-message", "-p", "-t", "t", "#{pane_tty}"});
    while (!tty.empty() && tty.back() == '\n') tty.pop_back();
    const int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool there = false;
    for (int i = 0; i < 150 && !there; ++i) {
      int waiting = 0;
      there = (ioctl(fd, FIONREAD, &waiting) == 0 && waiting >= bytes) || Has(Shown(), shown);
      if (!there) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    close(fd);
    return there;
  }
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

// One input at a question: text typed, a key by its tmux name, or text pasted.
struct Input {
  enum { Text, Key, Paste } how;
  std::string what;
};
Input T(std::string s) { return {Input::Text, std::move(s)}; }
Input K(std::string s) { return {Input::Key, std::move(s)}; }
Input P(std::string s) { return {Input::Paste, std::move(s)}; }

// A pane whose shell starts in the test's work folder with its key home.
class InPane : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    rc = home.File("rc");
    WriteFile(rc, "PS1='ready$ '\nunset HISTFILE\ncd " + Quoted(home.work) +
                      "\nexport GNUPGHOME=" + Quoted(home.home) + "\n" + extraRc);
    ASSERT_TRUE(pane.Start(rc, "24")) << pane.Shown();
    prompts = 1;
  }
  // Runs pgp with these words at the shell's prompt.
  void Run(const std::string& words) {
    pane.Type(Quoted(PGP_BINARY) + " " + words);
    pane.Key("Enter");
  }
  // Waits for the shell's prompt once more: the run has ended.
  bool Ended() { return pane.WaitFor("ready$", ++prompts); }

  void Give(const std::vector<Input>& inputs) {
    for (const Input& in : inputs) {
      if (in.how == Input::Text) pane.Type(in.what);
      if (in.how == Input::Key) pane.Key(in.what);
      if (in.how == Input::Paste) pane.Paste(in.what);
    }
  }

  std::string extraRc;
  GpgHome home;
  Pane pane;
  std::string rc;
  size_t prompts = 0;
};

// The terminal's keys at the user id and pass phrase questions of -kg, row by row, each row a key
// of its own; what the answers became is read back from the keys themselves.
TEST_F(InPane, EveryEditingKeyEditsTheAnswerAndNoneTypesJunk) {
  const std::string signMemo = "memo.txt";
  WriteFile(home.File(signMemo), "memo\n");
  struct Row {
    const char* what;
    std::vector<Input> uid;     // at "Enter a user ID"
    std::string wantUid;        // the key's user id
    std::vector<Input> phrase;  // at both pass phrase questions
    std::string wantPhrase;     // the phrase that unlocks the key
  } rows[] = {
      {"Left, Right, Home and End",
       {T("ob Smith"), K("Home"), T("B"), K("End"), T(" <bs@example.org"), K("Left"), K("Left"),
        K("Right"), K("Right"), T(">")},
       "Bob Smith <bs@example.org>",
       {T("ello"), K("Home"), T("h"), K("End"), T("!"), K("Left"), T("o")},
       "helloo!"},
      {"Delete and Backspace",
       {T("Carl Xx"), K("BSpace"), K("BSpace"), T("Jones"), K("Home"), K("DC"), T("K")},
       "Karl Jones",
       {T("plumtrex"), K("BSpace"), T("e"), K("Home"), K("DC"), T("P")},
       "Plumtree"},
      {"Up and Down, with no earlier answer",
       {T("Dee"), K("Up"), K("Down"), T(" Dot")},
       "Dee Dot",
       {T("up"), K("Up"), K("Down"), T("down")},
       "updown"},
      {"Esc",
       {T("wrong"), K("Escape"), T("Eve Ok")},
       "Eve Ok",
       {T("wrong"), K("Escape"), T("right")},
       "right"},
      {"a pasted line",
       {P("Fay Paste <fay@example.org>")},
       "Fay Paste <fay@example.org>",
       {P("pasted phrase")},
       "pasted phrase"},
      {"a paste of several lines, which never ends the answer",
       {P("Gus\nGrey\n"), T(" Two")},
       "GusGrey Two",
       {P("two\nlines\n"), T("!")},
       "twolines!"},
  };
  size_t made = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Run("-kg");
    ASSERT_TRUE(pane.WaitFor("Enter a user ID for your public key: ", ++made)) << pane.Shown();
    Give(row.uid);
    pane.Key("Enter");
    for (const char* q : {"Enter pass phrase: ", "Enter same pass phrase again: "}) {
      ASSERT_TRUE(pane.WaitFor(q, made)) << pane.Shown();
      Give(row.phrase);
      pane.Key("Enter");
    }
    ASSERT_TRUE(Ended()) << pane.Shown();
    const std::string shown = pane.Shown();
    EXPECT_EQ(Count(shown, "Key generation completed."), made) << shown;
    EXPECT_FALSE(Has(shown, "^[")) << shown;
    EXPECT_FALSE(Has(shown, row.wantPhrase)) << "the pass phrase was shown:\n" << shown;
    const std::string listing =
        home.Gpg({"--with-colons", "--list-keys", "=" + row.wantUid}).output;
    EXPECT_TRUE(Has(listing, ":" + row.wantUid + ":")) << listing;
    const std::string sig = home.File("memo" + std::to_string(made) + ".sig");
    EXPECT_EQ(home.Gpg({"--batch", "--pinentry-mode", "loopback", "--passphrase", row.wantPhrase,
                        "-u", "=" + row.wantUid, "-o", sig, "-s", home.File(signMemo)})
                  .exitCode,
              0)
        << "the pass phrase is what the keys left";
    const std::string modes = pane.Modes();
    EXPECT_TRUE(Has(modes, " echo ") && Has(modes, " icanon ")) << modes;
  }
}

// Keys typed while the run works, before its question shows: nothing of them is shown (neither
// the pass phrase nor ^[[A for an arrow), and the question takes them as typed.
class TypedEarly : public InPane {
 protected:
  void SetUp() override {
    home.AddKey("Pat Early <pat@example.org>", "sekrit");
    WriteFile(home.File("note.txt"), "a note\n");
    ASSERT_EQ(home.Gpg({"--batch", "--trust-model", "always", "-r", "pat@example.org", "-o",
                        home.File("note.gpg"), "-e", home.File("note.txt")})
                  .exitCode,
              0);
    // gpg, first on PATH, says it was started and waits for the file "go" before it starts:
    // the run is under way and its question not yet asked.
    const std::string bin = home.File("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    WriteFile(bin + "/gpg", "#!/bin/sh\n: > " + Quoted(home.File("started")) + "\nwhile [ ! -e " +
                                Quoted(home.File("go")) +
                                " ]; do sleep 0.05; done\nexec /usr/bin/gpg \"$@\"\n");
    ASSERT_EQ(chmod((bin + "/gpg").c_str(), 0755), 0);
    extraRc = "export PATH=" + Quoted(bin) + ":\"$PATH\"\n";
    InPane::SetUp();
  }
};

TEST_F(TypedEarly, KeysWaitUnseenForTheQuestion) {
  Run("note.gpg -o note.out");
  for (int i = 0; i < 150 && !Exists(home.File("started")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(Exists(home.File("started"))) << pane.Shown();
  Give({T("sek"), K("Up"), K("Left"), K("Right"), T("rit")});
  ASSERT_TRUE(pane.WaitForTyped(15, "sek")) << pane.Shown();
  WriteFile(home.File("go"), "");
  ASSERT_TRUE(pane.WaitFor("Enter pass phrase: ", 1)) << pane.Shown();
  const std::string asked = pane.Shown();
  EXPECT_FALSE(Has(asked, "sek")) << asked;
  EXPECT_FALSE(Has(asked, "^[")) << asked;
  pane.Key("Enter");
  ASSERT_TRUE(Ended()) << pane.Shown();
  EXPECT_EQ(ReadFile(home.File("note.out")), "a note\n") << pane.Shown();
  const std::string modes = pane.Modes();
  EXPECT_TRUE(Has(modes, " echo ") && Has(modes, " icanon ")) << modes;
}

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

// Ctrl+C at each kind of question ends the run at once, nothing made, and the terminal is as it
// was: echo and line editing on.
TEST_F(InPane, CtrlCAtAQuestionEndsTheRunAndGivesTheTerminalBack) {
  WriteFile(home.File("memo.txt"), "memo\n");
  WriteFile(home.File("memo.txt.pgp"), "old\n");
  struct Row {
    const char* what;
    std::string words, question;
    std::vector<Input> before;  // answers to the questions before it
  } rows[] = {
      {"a user id", "-kg", "Enter a user ID for your public key: ", {}},
      {"a pass phrase", "-kg", "Enter pass phrase: ", {T("Cc Key"), K("Enter")}},
      {"yes or no", "-c memo.txt", "Overwrite (y/N)? ", {}},
      {"a new file name",
       "-c memo.txt",
       "Enter a new file name (Enter = cancel): ",
       {T("n"), K("Enter")}},
  };
  size_t n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ++n;
    const size_t asked = Count(pane.Shown(), row.question);
    Run(row.words);
    Give(row.before);
    ASSERT_TRUE(pane.WaitFor(row.question, asked + 1)) << pane.Shown();
    pane.Type("typed");
    pane.Key("C-c");
    ASSERT_TRUE(Ended()) << pane.Shown();
    const std::string shown = pane.Shown();
    EXPECT_EQ(Count(shown, "Interrupted."), n) << shown;
    const std::string modes = pane.Modes();
    EXPECT_TRUE(Has(modes, " echo ") && Has(modes, " icanon ")) << modes;
  }
  EXPECT_EQ(home.Gpg({"--with-colons", "--list-keys"}).output.find("Cc Key"), std::string::npos);
  EXPECT_EQ(ReadFile(home.File("memo.txt.pgp")), "old\n");
}

// Ctrl+Z then fg at the questions the first test does not stop at, the pager's included: the
// terminal is the shell's own while the run is stopped, and the question is shown anew after fg
// with what was typed kept.
TEST_F(InPane, CtrlZThenFgShowsEachQuestionAnew) {
  home.AddKey("Pam Pager <pam@example.org>");
  std::string lines;
  for (int i = 1; i <= 100; ++i) lines += "line " + std::to_string(i) + "\n";
  WriteFile(home.File("long.txt"), lines);
  ASSERT_EQ(home.Gpg({"--batch", "--trust-model", "always", "-r", "pam@example.org", "-o",
                      home.File("long.gpg"), "-e", home.File("long.txt")})
                .exitCode,
            0);
  WriteFile(home.File("memo.txt"), "memo\n");
  WriteFile(home.File("memo.txt.pgp"), "old\n");
  const std::string more = "-- More -- (Space: next screen, Enter: next line, Q: quit)";
  struct Row {
    const char* what;
    std::string words, question;
    std::vector<Input> before;  // answers to the questions before it
    std::string typed;          // typed at it before Ctrl+Z, shown after the question
    std::vector<Input> after;   // after fg, to end the run
    std::string shownAtEnd;     // in the pane once the run has ended
  } rows[] = {
      {"yes or no",
       "-e memo.txt pam",
       "Overwrite (y/N)? ",
       {},
       "n",
       {K("Enter"), K("Enter")},
       "was not overwritten"},
      {"a new file name",
       "-e memo.txt pam",
       "Enter a new file name (Enter = cancel): ",
       {T("n"), K("Enter")},
       "memo-",
       {T("new.pgp"), K("Enter")},
       "memo-new.pgp"},
      {"the pager", "-m long.gpg", more, {}, "", {K("Enter"), T("q")}, "line 24"},
  };
  size_t stops = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const size_t asked = Count(pane.Shown(), row.question + row.typed);
    Run(row.words);
    Give(row.before);
    ASSERT_TRUE(pane.WaitFor(row.question, asked + 1)) << pane.Shown();
    pane.Type(row.typed);
    ASSERT_TRUE(pane.WaitFor(row.question + row.typed, asked + 1)) << pane.Shown();
    pane.Key("C-z");
    ASSERT_TRUE(Ended()) << "stopped, the shell's prompt\n" << pane.Shown();
    ++stops;
    const std::string modes = home.File("modes-" + std::to_string(stops));
    pane.Type("stty -a > " + Quoted(modes));
    pane.Key("Enter");
    ASSERT_TRUE(Ended()) << pane.Shown();
    pane.Type("fg");
    pane.Key("Enter");
    ASSERT_TRUE(pane.WaitFor(row.question + row.typed, asked + 2)) << "asked again\n"
                                                                   << pane.Shown();
    Give(row.after);
    ASSERT_TRUE(Ended()) << pane.Shown();
    EXPECT_TRUE(Has(pane.Shown(), row.shownAtEnd)) << pane.Shown();
    const std::string stopped = " " + ReadFile(modes) + " ";
    EXPECT_TRUE(Has(stopped, " echo ") && Has(stopped, " icanon ")) << stopped;
  }
  EXPECT_EQ(ReadFile(home.File("memo.txt.pgp")), "old\n");
  EXPECT_TRUE(Exists(home.File("memo-new.pgp")));
  const std::string modes = pane.Modes();
  EXPECT_TRUE(Has(modes, " echo ") && Has(modes, " icanon ")) << modes;
}

}  // namespace
}  // namespace pgptest
