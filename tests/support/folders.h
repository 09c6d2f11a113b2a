#pragma once
// A scratch folder tree for a test, removed afterwards, with folders and scripts made in it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace cd::test {

class Folders : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cd-folders-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string Dir(const std::string& rel) {
    std::filesystem::create_directories(root_ + "/" + rel);
    return root_ + "/" + rel;
  }
  // A shell script at `rel`, runnable or not.
  std::string File(const std::string& rel, bool executable) {
    const std::string p = root_ + "/" + rel;
    std::ofstream(p) << "#!/bin/sh\n";
    chmod(p.c_str(), executable ? 0755 : 0644);
    return p;
  }
  std::string root_;
};

}  // namespace cd::test
