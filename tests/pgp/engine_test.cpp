// One run of a program as the engine runs it: what is kept of its stderr, its input from a
// socket of our own, and a stop from a reader beside it.
#include "pgp/system/engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace
}  // namespace pgp
