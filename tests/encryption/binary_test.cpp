// The Encryption menu through the built program on the headless display.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs the program in `dir` with `script`; `env` entries are NAME=VALUE. A run that has not
// ended after a generous grace period is killed and reported as status -2.
int RunProgram(const fs::path& dir, const std::string& script, std::vector<std::string> args,
               std::vector<std::string> env = {}) {
  const fs::path scriptPath = dir / "script.txt";
  std::ofstream(scriptPath) << script;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (!std::freopen((dir / "stderr.txt").c_str(), "w", stderr)) _exit(126);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("CIPHERDESK_DISPLAY", "headless", 1);
    setenv("CIPHERDESK_SCRIPT", scriptPath.c_str(), 1);
    for (auto& e : env) putenv(e.data());
    std::vector<char*> argv{const_cast<char*>(CIPHERDESK_BINARY)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(CIPHERDESK_BINARY, argv.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int ws = 0;
  while (waitpid(pid, &ws, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &ws, 0);
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

struct Image {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  uint32_t At(int x, int y) const { return px[size_t(y) * w + x]; }
};

Image ReadPng(const fs::path& p) {
  Image img;
  png_image im{};
  im.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&im, p.c_str())) return img;
  im.format = PNG_FORMAT_RGB;
  std::vector<png_byte> buf(PNG_IMAGE_SIZE(im));
  if (!png_image_finish_read(&im, nullptr, buf.data(), 0, nullptr)) return img;
  img.w = int(im.width);
  img.h = int(im.height);
  for (size_t i = 0; i < buf.size(); i += 3)
    img.px.push_back(uint32_t(buf[i]) << 16 | uint32_t(buf[i + 1]) << 8 | buf[i + 2]);
  return img;
}

std::vector<std::string> ReadRows(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> rows;
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  return rows;
}

class EncryptionBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("cipherdesk-enc-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// The title pause and the mouse search take one event each; then Encryption on the main menu.
const char* kToEncryptionMenu = "mouse 0 0 0\nmouse 0 0 0\nclick 300 76\n";

TEST_F(EncryptionBinary, ThePointerIsDrawnOverFormOneOnly) {
  struct Case {
    int y;
    const char* heading;
    bool arrow;
  } cases[] = {{76, "Encrypt message to single person", true},
               {116, "Encrypt message to several people", false},
               {240, "Single-key encryption of a message or file", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading);
    // The shot is taken while the form waits for its first answer; the pointer is still where
    // the click was, over a part of the form screen that holds no text yet.
    const std::string y = std::to_string(c.y);
    ASSERT_EQ(RunProgram(dir_,
                         std::string(kToEncryptionMenu) + "click 150 " + y +
                             "\nshot form.png\ntext form.txt\n",
                         {}),
              3);
    const std::vector<std::string> rows = ReadRows(dir_ / "form.txt");
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_NE(rows[0].find(c.heading), std::string::npos);
    const Image img = ReadPng(dir_ / "form.png");
    ASSERT_EQ(img.w, 640);
    ASSERT_EQ(img.h, 350);
    // The arrow's tip is black and the pixel inside its outline white; else the grey screen.
    EXPECT_EQ(img.At(150, c.y), c.arrow ? 0x000000u : 0xAAAAAAu);
    EXPECT_EQ(img.At(151, c.y + 2), c.arrow ? 0xFFFFFFu : 0xAAAAAAu);
  }
}

}  // namespace
