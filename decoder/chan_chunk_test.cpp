/*
 * Checks which CHAN chunk the descriptor overload of ReadChanChunk returns, and when it returns
 * nothing. Each built file goes through ChanOf, which writes it to disk, reads it through a
 * descriptor and checks that the descriptor's offset has not moved. Descriptors that name no
 * regular file are tried last.
 */
#include "decoder/chan_chunk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/aiff_writer.h"

namespace Sonolith::decoder {
namespace {

using aiff_test::Bytes;
using aiff_test::FileBuilder;

std::optional<std::vector<uint8_t>> ChanOf(const Bytes& file) {
  const std::string path = aiff_test::WriteNumbered("chan", file);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  // A nonzero offset exposes a read that rewinds the descriptor as well as one that advances it.
  EXPECT_EQ(::lseek(fd, 5, SEEK_SET), 5);
  std::optional<std::vector<uint8_t>> chan = ReadChanChunk(fd);
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 5) << "the descriptor's offset stays where it was";
  ::close(fd);
  return chan;
}

// The first CHAN inside the file and its FORM, read through the descriptor.
TEST(ChanChunk, FirstChanInsideTheFormAndTheFile) {
  const Bytes first = aiff_test::ChanData(0, 0, {1, 2});
  const Bytes second = aiff_test::ChanData(0, 0, {3});
  struct Case {
    const char* name;
    FileBuilder builder;
    std::optional<Bytes> chan;
  };
  std::vector<Case> cases;
  {
    FileBuilder b;
    // NAME's 3 bytes take a pad byte; a walk that skipped only the stated size would miss the CHAN
    // header by one.
    b.Add("COMM", Bytes(18, 0))
        .Add("NAME", Bytes{'a', 'b', 'c'})
        .Add("CHAN", first)
        .Add("CHAN", second);
    cases.push_back({"after an odd chunk and its pad byte; the first one counts", b, first});
  }
  {
    FileBuilder b;
    b.Add("COMM", Bytes(18, 0));
    // A complete chunk with 4 data bytes: it fits the file, so only the FORM's end rules it out.
    b.trailing = Bytes{'C', 'H', 'A', 'N', 0, 0, 0, 4, 0, 0, 0, 0};
    cases.push_back({"after the end of the FORM", b, std::nullopt});
  }
  {
    FileBuilder b;
    b.formSizeOverride = 0xFFFFFF00u;
    b.Add("COMM", Bytes(18, 0));
    b.chunks.push_back({"CHAN", Bytes(4, 0), 20, true});
    cases.push_back({"reaching past the end of the file", b, std::nullopt});
  }
  {
    FileBuilder b;
    // One byte over the limit but wholly stored, so its size alone refuses it.
    b.Add("CHAN", Bytes(65537, 0));
    cases.push_back({"larger than 65536 bytes", b, std::nullopt});
  }
  {
    FileBuilder b;
    b.Add("COMM", Bytes(18, 0)).Add(std::string(4, '\0'), Bytes()).Add("CHAN", first);
    cases.push_back({"behind a header of eight zero bytes", b, std::nullopt});
  }
  {
    FileBuilder b;
    b.formSizeOverride = 0;
    b.Add("COMM", Bytes(18, 0)).Add("CHAN", first);
    cases.push_back({"in a FORM whose size was never written (0)", b, first});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChanOf(c.builder.Build()), c.chan);
  }
  EXPECT_EQ(ReadChanChunk(-1), std::nullopt);
  // The write end stays open and nothing is written, so a read would block; the file type check
  // returns first.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  EXPECT_EQ(ReadChanChunk(pipeFds[0]), std::nullopt) << "not a regular file: no wait, no CHAN";
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

}  // namespace
}  // namespace Sonolith::decoder
