#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qelcore/qelcore.h"

namespace {

using qelcore::WString;
using qelcore::filesupport::File;
using qelcore::filesupport::IPlatformByteStream;
using qelcore::filesupport::StreamError;
using qelcore::utility::UTF8to16;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = ::testing::TempDir() + "qelcore_files_test_" + std::to_string(::getpid());
    ::mkdir(directory_.c_str(), 0755);
  }
  void TearDown() override {
    for (auto& path : created_) std::remove(path.c_str());
    ::rmdir(directory_.c_str());
  }
  std::string Make(const std::string& name, const std::string& content) {
    std::string path = directory_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    created_.push_back(path);
    return path;
  }
  std::string directory_;
  std::vector<std::string> created_;
};

TEST_F(FilesTest, ExistsAndSize) {
  std::string ten = Make("ten.aif", "0123456789");
  std::string empty = Make("empty.aif", "");
  std::string unicode = Make("Kl\xC3\xA4nge \xF0\x9F\x8E\xB5.aiff", "abc");
  struct Case {
    const char* name;
    WString path;
    bool exists;
    uint64_t size;
  } cases[] = {
      {"regular", UTF8to16(ten), true, 10},
      {"empty", UTF8to16(empty), true, 0},
      {"non-ASCII path", UTF8to16(unicode), true, 3},
      {"missing", UTF8to16(directory_ + "/missing.aif"), false, 0},
      {"directory", UTF8to16(directory_), false, 0},
      {"empty path", WString(), false, 0},
      // A zero inside the path must not shorten it to a path that exists.
      {"embedded zero", UTF8to16(ten) + WString(1, u'\0') + UTF8to16("x"), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File file(c.path);
    EXPECT_EQ(c.exists, file.Exists());
    EXPECT_EQ(c.size, file.Size());
    EXPECT_EQ(c.path, file.Path());
  }
  File assigned;
  EXPECT_FALSE(assigned.Exists());
  assigned = File(UTF8to16(ten));
  File copy(assigned);
  EXPECT_EQ(ten, copy.NativePath());
  EXPECT_EQ(10u, copy.Size());
}

TEST_F(FilesTest, StreamReadsFromOffsetZeroAndSeeksAbsolutely) {
  std::string path = Make("data.bin", "FORM0123AIFF");
  auto stream = IPlatformByteStream::Create(File(UTF8to16(path)), 1);
  char buffer[8] = {};
  stream->Read(buffer, 4);
  EXPECT_EQ("FORM", std::string(buffer, 4));
  stream->Read(buffer, 4);
  EXPECT_EQ("0123", std::string(buffer, 4));
  stream->Seek(8);
  stream->Read(buffer, 4);
  EXPECT_EQ("AIFF", std::string(buffer, 4));
  stream->Seek(0);
  stream->Read(buffer, 2);
  EXPECT_EQ("FO", std::string(buffer, 2));
  stream->Read(nullptr, 0);  // nothing asked, nothing raised
  stream->Seek(12);          // the end itself is a valid position
  stream->Read(buffer, 0);
}

TEST_F(FilesTest, StreamFailuresRaise) {
  std::string path = Make("short.bin", "abcdef");
  char buffer[16];
  auto stream = IPlatformByteStream::Create(File(UTF8to16(path)), 1);
  EXPECT_THROW(stream->Read(buffer, 7), StreamError) << "short read from the start";
  stream->Seek(4);
  EXPECT_THROW(stream->Read(buffer, 3), StreamError) << "short read at the end";
  stream->Seek(6);
  EXPECT_THROW(stream->Read(buffer, 1), StreamError) << "read at the end";
  stream->Seek(100);
  EXPECT_THROW(stream->Read(buffer, 1), StreamError) << "read past the end";
  EXPECT_THROW(stream->Seek(UINT64_MAX), StreamError);
  EXPECT_THROW(stream->Seek(uint64_t{1} << 63), StreamError);
  stream->Seek(0);
  EXPECT_THROW(stream->Read(nullptr, 1), StreamError);
  // The stream stays usable after a failure.
  stream->Seek(2);
  stream->Read(buffer, 4);
  EXPECT_EQ("cdef", std::string(buffer, 4));
}

TEST_F(FilesTest, CreateRaisesForWhatCannotBeOpened) {
  std::string path = Make("file.bin", "x");
  std::string fifo = directory_ + "/fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0644));
  created_.push_back(fifo);
  struct Case {
    const char* name;
    WString path;
  } cases[] = {
      {"missing", UTF8to16(directory_ + "/missing")},
      {"directory", UTF8to16(directory_)},
      {"fifo (must not block)", UTF8to16(fifo)},
      {"empty path", WString()},
      {"embedded zero", UTF8to16(path) + WString(1, u'\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(IPlatformByteStream::Create(File(c.path), 1), StreamError);
  }
  // A StreamError is a std::exception with a readable text.
  try {
    IPlatformByteStream::Create(File(UTF8to16(directory_ + "/missing")), 1);
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find("open"), std::string::npos);
  }
}

}  // namespace
