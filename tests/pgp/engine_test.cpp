// One run of a program as the engine runs it: what is kept of its stderr, its input from a
// socket of our own, a stop from a reader beside it, and the numbers and signals it starts with.
#include "pgp/system/engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace pgp {
namespace {

TEST(Engine, OnlyTheEndOfAHugeStderrIsKept) {
  // Some 20 MB of complaints, then the last one.
  ProcessResult r = RunProgram(
      {"sh", "-c", "yes 'gpg: packet(2) too short' | head -c 20000000 >&2; echo 'gpg: last' >&2"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_LE(r.err.size(), 128u * 1024);
  EXPECT_GE(r.err.size(), 60u * 1024);
  ASSERT_GE(r.err.size(), 10u);
  EXPECT_EQ(r.err.substr(r.err.size() - 10), "gpg: last\n");
  // Cut at a line's start.
  EXPECT_EQ(r.err.rfind("gpg: ", 0), 0u);
}

TEST(Engine, InputFromASocketAndAStopFromBeside) {
  int in[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in), 0);
  std::thread writer([fd = in[0]]() {
    const std::string text = "through the socket\n";
    EXPECT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
    close(fd);
  });
  EngineCall call;
  call.inFd = in[1];
  ProcessResult cat = RunEngineArgv({"cat"}, call);
  writer.join();
  close(in[1]);
  EXPECT_EQ(cat.exitCode, 0);
  EXPECT_EQ(cat.out, "through the socket\n");

  // A program that would run for minutes ends once the stop comes; the stop may come before
  // it has even started.
  for (int delayMs : {0, 100}) {
    SCOPED_TRACE(delayMs);
    int stop[2];
    ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
    std::thread stopper([fd = stop[1], delayMs]() {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      EXPECT_EQ(write(fd, "x", 1), 1);
    });
    EngineCall slow;
    slow.stopFd = stop[0];
    ProcessResult r = RunEngineArgv({"sleep", "300"}, slow);
    stopper.join();
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(r.err.find("Interrupted"), std::string::npos) << r.err;
    close(stop[0]);
    close(stop[1]);
  }
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The caller's files on the lowest free numbers (the extra one, for the child's 6, first: on a
// number the status or answer pipe takes before it is placed), and the extra file right on 6.
TEST(Engine, AChildGetsEachFileOnItsNumberAndNothingMore) {
  for (bool extraOnSix : {false, true}) {
    SCOPED_TRACE(extraOnSix);
    char dir[] = "/tmp/engine-fds.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    { std::ofstream(d + "/in") << "the input\n"; }
    int extra = open((d + "/extra").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    int in = open((d + "/in").c_str(), O_RDONLY | O_CLOEXEC);
    int out = open((d + "/out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    ASSERT_GE(extra, 0);
    if (extraOnSix) {
      int moved = fcntl(extra, F_DUPFD_CLOEXEC, 6);
      close(extra);
      extra = moved;
    }
    EngineCall call;
    call.inFd = in;
    call.outFd = out;
    call.extraFd = extra;
    ProcessResult r = RunEngineArgv(
        {"sh", "-c",
         "cat; echo extra >&6; for n in 0 1 2 3 4 5 6 7 8 9; do [ -e /proc/self/fd/$n ] && "
         "printf '%s ' $n; done; echo"},
        call);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Status and answers on 3 and 4, no pass phrase on 5, nothing past the extra 6.
    EXPECT_EQ(Slurp(d + "/out"), "the input\n0 1 2 3 4 6 \n");
    EXPECT_EQ(Slurp(d + "/extra"), "extra\n");
    close(in);
    close(out);
    close(extra);
    std::system(("rm -rf " + d).c_str());
  }
}

void Ignore(int) {}

// Handlers set at any time come back to their defaults in the child, SIGPIPE even when ignored,
// and the child starts with our mask.
TEST(Engine, AChildStartsWithNoHandlerOfOurs) {
  struct sigaction sa, oldUsr1, oldHup, oldPipe;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = Ignore;
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &oldUsr1), 0);
  ASSERT_EQ(sigaction(SIGHUP, &sa, &oldHup), 0);
  sa.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &sa, &oldPipe), 0);
  // cat, which catches nothing of its own (grep catches SIGSEGV).
  ProcessResult r = RunProgram({"cat", "/proc/self/status"});
  sigaction(SIGUSR1, &oldUsr1, nullptr);
  sigaction(SIGHUP, &oldHup, nullptr);
  sigaction(SIGPIPE, &oldPipe, nullptr);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  auto field = [&](const char* name) {
    const size_t at = r.out.find(std::string("\n") + name + ":\t");
    EXPECT_NE(at, std::string::npos) << name;
    return at == std::string::npos
               ? ~0ULL
               : std::strtoull(r.out.c_str() + at + std::strlen(name) + 3, nullptr, 16);
  };
  EXPECT_EQ(field("SigBlk"), 0u);
  EXPECT_EQ(field("SigCgt"), 0u);
  EXPECT_EQ(field("SigIgn") & (1ULL << (SIGPIPE - 1)), 0u);
}

}  // namespace
}  // namespace pgp
