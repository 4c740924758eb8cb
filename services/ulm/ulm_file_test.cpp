#include "ulm/ulm_file.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

using qelcore::utility::UTF8to16;

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

class UlmFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "ulm_file_test_" + std::to_string(::getpid()) + ".bin";
    std::ofstream(path_, std::ios::binary) << "0123456789";
  }
  void TearDown() override { std::remove(path_.c_str()); }
  int32_t Open(Ulm::File& file, const std::string& path) {
    return file.Create(UTF8to16(path), 1, 1, 8, 1, false);
  }
  std::string path_;
};

TEST_F(UlmFileTest, ReadsFromTheStartAndReturnsFewerBytesAtTheEnd) {
  Ulm::File file;
  ASSERT_EQ(0, Open(file, path_));
  EXPECT_TRUE(file.IsOpen());
  char buffer[16] = {};
  uint32_t got = 99;
  EXPECT_EQ(0, file.Read(buffer, 4, got));
  EXPECT_EQ(4u, got);
  EXPECT_EQ("0123", std::string(buffer, 4));
  EXPECT_EQ(0, file.Read(buffer, 16, got));
  EXPECT_EQ(6u, got);
  EXPECT_EQ("456789", std::string(buffer, 6));
  EXPECT_EQ(0, file.Read(buffer, 16, got));
  EXPECT_EQ(0u, got);
}

TEST_F(UlmFileTest, SetFilePointer) {
  Ulm::File file;
  ASSERT_EQ(0, Open(file, path_));
  char buffer[4];
  uint32_t got = 0;
  struct Case {
    int64_t position;
    int32_t method;
    int64_t expected;  // negative: a failure
    uint32_t bytes;    // then read up to 4 bytes
  } cases[] = {
      {8, 0, 8, 2},          {0, 0, 0, 4},   {-1, 0, -1, 0},
      {INT64_MIN, 0, -1, 0}, {20, 0, 20, 0},  // past the end: allowed, reads give nothing
      {-2, 2, 8, 2},                          // from the end
      {1, 7, -1, 0},                          // unknown method
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.position) + "/" + std::to_string(c.method));
    file.SetFilePointer(3, 0);
    int64_t result = file.SetFilePointer(c.position, c.method);
    if (c.expected < 0) {
      EXPECT_LT(result, 0);
      // A failed move leaves the position where it was.
      EXPECT_EQ(0, file.Read(buffer, 1, got));
      EXPECT_EQ('3', buffer[0]);
      continue;
    }
    EXPECT_EQ(c.expected, result);
    EXPECT_EQ(0, file.Read(buffer, 4, got));
    EXPECT_EQ(c.bytes, got);
  }
}

TEST_F(UlmFileTest, FailuresAreNegative) {
  Ulm::File file;
  char buffer[4];
  uint32_t got = 7;
  EXPECT_LT(file.Read(buffer, 4, got), 0) << "not open";
  EXPECT_EQ(0u, got);
  EXPECT_LT(file.SetFilePointer(0, 0), 0) << "not open";
  EXPECT_EQ(0, file.Close()) << "closing an unopened file is harmless";
  std::string directory = ::testing::TempDir();
  for (const std::string& path : {path_ + ".missing", directory, std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_LT(Open(file, path), 0);
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_LT(file.Create(UTF8to16(path_) + qelcore::WString(1, u'\0'), 1, 1, 8, 1, false), 0);
  ASSERT_EQ(0, Open(file, path_));
  EXPECT_LT(file.Read(nullptr, 4, got), 0);
  EXPECT_EQ(0, file.Read(nullptr, 0, got));
}

TEST_F(UlmFileTest, CloseAndDestructorReleaseTheDescriptor) {
  int before = OpenDescriptors();
  {
    Ulm::File file;
    ASSERT_EQ(0, Open(file, path_));
    EXPECT_EQ(before + 1, OpenDescriptors());
    // Opening again replaces the earlier descriptor rather than leaking it.
    ASSERT_EQ(0, Open(file, path_));
    EXPECT_EQ(before + 1, OpenDescriptors());
  }
  EXPECT_EQ(before, OpenDescriptors());
  Ulm::File file;
  ASSERT_EQ(0, Open(file, path_));
  EXPECT_EQ(0, file.Close());
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(0, file.Close());
  EXPECT_EQ(before, OpenDescriptors());
}

}  // namespace
