// A fresh directory of the real file system for each test that needs real
// files: the POSIX host's own test, and the modules built of its verbs that
// are shown on a real disk (the run lock, the file outside the spool).
#pragma once

#include "host/real_host.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace zorvin::testing {

// Runs each test in a fresh directory of its own, made the working directory
// for the test and removed afterwards (kept when the test failed).
class ScratchDirectoryTest : public ::testing::Test {
protected:
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    m_previous = cwd;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zorvin-real-host-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_scratch = pattern;
    ASSERT_EQ(::chdir(m_scratch.c_str()), 0);
    ASSERT_TRUE(host.enter_directory(".").ok());
  }

  void TearDown() override {
    ASSERT_EQ(::chdir(m_previous.c_str()), 0);
    if (HasFailure()) {
      std::cerr << "scratch directory kept: " << m_scratch << "\n";
    } else {
      std::string command = "rm -rf '" + m_scratch + "'";
      EXPECT_EQ(std::system(command.c_str()), 0);
    }
  }

  static void make_file(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  static std::string file_bytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  static std::string real_cwd() {
    char* real = ::realpath(".", nullptr);
    std::string path = real != nullptr ? real : "";
    std::free(real);
    return path;
  }
  // What the file holds from offset on, read a few bytes at a time.
  std::string read_all(const HostFile& file, std::uint64_t offset = 0) {
    std::string bytes;
    char buffer[4];
    for (;;) {
      HostResult<std::size_t> got =
          host.read_file(file, offset + bytes.size(), buffer, sizeof buffer);
      EXPECT_TRUE(got.ok());
      if (!got.ok() || got.value == 0) {
        return bytes;
      }
      bytes.append(buffer, got.value);
    }
  }

  RealHost host;

private:
  std::string m_previous;
  std::string m_scratch;
};

} // namespace zorvin::testing
