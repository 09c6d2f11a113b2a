// A stand-in for the encryption tool, for tests only. It records exactly what it was given and
// holds a small dialogue on its terminal:
//   - appends each argument (argv[1] on), one per line, then a line "--", to the file named by
//     FAKE_PGP_ARGS (when set), so that several runs can be told apart;
//   - writes its process id and a line end to the file named by FAKE_PGP_PID (when set);
//   - prints "fake pgp: N arguments";
//   - with "-kg" as first argument asks "Enter a user ID: ", reads a line from its terminal and
//     prints "You said: <line>";
//   - with "-key" switches its terminal to reading single keys, prints "key? ", reads one
//     keystroke and prints "got <key>"; "-rawkey" does the same with the terminal's signal keys
//     off too (Ctrl+C, Ctrl+Z and Ctrl+\ are bytes then) and prints the byte in hex ("got 0x1a");
//   - with "-wait" prints "waiting" and sleeps until a signal ends it; "-stubborn" does the same
//     but ignores hang-up and termination, so only a kill ends it;
//   - with "-linger" leaves a process behind that keeps the terminal open for a minute, writes
//     that process's id to FAKE_PGP_PID instead of its own, prints "lingering" and ends.
//   - with "-kv" alone and FAKE_PGP_LISTING set, prints that file (a key listing) and nothing
//     else, recording nothing: the shell's own look-up of user ids.
//   - with "-record" turns on the terminal's DEC private modes listed in FAKE_PGP_MODES
//     ("2004,1006"), takes its terminal raw (no signals, no echo, bytes as they come), prints
//     "recording", opens the file FAKE_PGP_RECORD, appends to it every byte it reads up to a
//     "q", then turns the modes off again and prints "recorded N bytes".
// Each of these words works as "./" and the word too: that is how the decrypt form passes it
// when a test types it as the file name.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  std::string first = argc > 1 ? argv[1] : "";
  if (first.starts_with("./-")) first.erase(0, 2);
  if (const char* listing = std::getenv("FAKE_PGP_LISTING");
      listing && *listing && argc == 2 && first == "-kv") {
    std::ifstream in(listing, std::ios::binary);
    std::cout << in.rdbuf();
    return 0;
  }
  // Before the process id is written: a test that has read it may signal at once.
  if (first == "-stubborn") {
    signal(SIGHUP, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
  }
  if (const char* path = std::getenv("FAKE_PGP_ARGS"); path && *path) {
    std::ofstream f(path, std::ios::app | std::ios::binary);
    for (int i = 1; i < argc; ++i) f << argv[i] << '\n';
    f << "--\n";
  }
  if (const char* path = std::getenv("FAKE_PGP_PID"); path && *path) {
    std::ofstream f(path, std::ios::trunc | std::ios::binary);
    f << getpid() << '\n';
  }
  termios recordOld{};
  std::string recordOff;
  if (first == "-record") {
    std::string modes = std::getenv("FAKE_PGP_MODES") ? std::getenv("FAKE_PGP_MODES") : "";
    for (size_t at = 0; at < modes.size();) {
      const size_t comma = std::min(modes.find(',', at), modes.size());
      std::cout << "\x1b[?" << modes.substr(at, comma - at) << "h";
      recordOff += "\x1b[?" + modes.substr(at, comma - at) + "l";
      at = comma + 1;
    }
    tcgetattr(STDIN_FILENO, &recordOld);
    termios raw = recordOld;
    cfmakeraw(&raw);
    raw.c_oflag |= OPOST | ONLCR;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  std::cout << "fake pgp: " << (argc - 1) << " arguments" << std::endl;
  if (first == "-kg") {
    std::cout << "Enter a user ID: " << std::flush;
    std::string line;
    std::getline(std::cin, line);
    std::cout << "You said: " << line << std::endl;
  } else if (first == "-key" || first == "-rawkey") {
    const bool hex = first == "-rawkey";
    termios old{};
    tcgetattr(STDIN_FILENO, &old);
    termios raw = old;
    raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
    if (hex) raw.c_lflag &= tcflag_t(~ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    std::cout << "key? " << std::flush;
    char c = 0;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
    char shown[8];
    std::snprintf(shown, sizeof shown, "0x%02x", (unsigned char)c);
    std::cout << "got "
              << (n != 1 ? std::string("nothing")
                  : hex  ? std::string(shown)
                         : std::string(1, c))
              << std::endl;
  } else if (first == "-wait" || first == "-stubborn") {
    std::cout << "waiting" << std::endl;
    for (;;) pause();
  } else if (first == "-record") {
    // Raw and its modes on since before its first line: what a test sends once the command
    // has gone quiet meets them.
    std::cout << "recording" << std::endl;
    // The file is there from now on, for a test to know when to start.
    const char* path = std::getenv("FAKE_PGP_RECORD");
    std::ofstream f;
    if (path && *path) f.open(path, std::ios::app | std::ios::binary);
    std::string got;
    char c = 0;
    while (read(STDIN_FILENO, &c, 1) == 1 && c != 'q') got += c;
    f << got;
    f.close();
    tcsetattr(STDIN_FILENO, TCSANOW, &recordOld);
    std::cout << recordOff << "recorded " << got.size() << " bytes" << std::endl;
  } else if (first == "-linger") {
    const pid_t left = fork();
    if (left == 0) {
      signal(SIGHUP, SIG_IGN);
      sleep(60);
      _exit(0);
    }
    if (const char* path = std::getenv("FAKE_PGP_PID"); path && *path) {
      std::ofstream f(path, std::ios::trunc | std::ios::binary);
      f << left << '\n';
    }
    std::cout << "lingering" << std::endl;
  }
  return 0;
}
