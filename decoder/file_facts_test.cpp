/*
 * Builds small AIFF and AIFF-C files in memory, writes each to disk and checks what ReadFileFacts
 * takes from it, or that it gives no facts. The tests are tables of cases: a FileBuilder makes the
 * bytes, FactsOf opens and reads them, and the loop compares the outcome under a trace that names
 * the case. FactsOf also checks on each read that the descriptor's offset has not moved.
 */
#include "decoder/file_facts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "aiff/bytes.h"
#include "support/aiff_writer.h"

namespace Sonolith::decoder {
namespace {

using aiff_test::Bytes;
using aiff_test::FileBuilder;

std::optional<FileFacts> FactsOf(const Bytes& file) {
  const std::string path = aiff_test::WriteNumbered("facts", file);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // EXPECT rather than ASSERT: a failing ASSERT returns without a value, which a function with a
  // result cannot do.
  EXPECT_GE(fd, 0);
  // A nonzero start shows up both a seek back to 0 and an advance by plain reads.
  EXPECT_EQ(::lseek(fd, 5, SEEK_SET), 5);
  std::optional<FileFacts> facts = ReadFileFacts(fd, file.size());
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 5) << "the descriptor's offset stays where it was";
  ::close(fd);
  return facts;
}

// A COMM of one channel and no frames: no sound data is needed.
Bytes Comm() {
  aiff_test::Comm comm;
  comm.channels = 1;
  comm.frames = 0;
  return aiff_test::CommData(comm, false);
}

// A refused file and a file without CHAN data both come back as nullopt, so the expectation on the
// facts tells them apart.
std::optional<std::vector<uint8_t>> ChanOf(const Bytes& file) {
  const std::optional<FileFacts> facts = FactsOf(file);
  EXPECT_TRUE(facts.has_value());
  return facts ? facts->chan : std::nullopt;
}

// The first CHAN inside the file and its FORM, read through the descriptor
// with the facts.
TEST(FileFacts, FirstChanInsideTheForm) {
  const Bytes first = aiff_test::ChanData(0, 0, {1, 2});
  // Its data differs from the first one's, so taking the wrong chunk fails the comparison.
  const Bytes second = aiff_test::ChanData(0, 0, {3});
  struct Case {
    const char* name;
    FileBuilder builder;
    std::optional<Bytes> chan;
  };
  std::vector<Case> cases;
  {
    FileBuilder b;
    b.Add("COMM", Comm()).Add("NAME", Bytes{'a', 'b', 'c'}).Add("CHAN", first).Add("CHAN", second);
    cases.push_back({"after an odd chunk and its pad byte; the first one counts", b, first});
  }
  {
    FileBuilder b;
    b.Add("COMM", Comm());
    b.trailing = Bytes{'C', 'H', 'A', 'N', 0, 0, 0, 4, 0, 0, 0, 0};
    cases.push_back({"after the end of the FORM", b, std::nullopt});
  }
  {
    FileBuilder b;
    b.formSizeOverride = 0xFFFFFF00u;
    b.Add("COMM", Comm());
    // Only four data bytes stand behind a size of 20. ChunkData gives nothing on a short read, so
    // they come back only if the scan has cut the chunk's length to what is there.
    b.chunks.push_back({"CHAN", Bytes{0, 0, 0, 7}, 20, true});
    // As far as the FORM holds it, as the file model reads it.
    cases.push_back({"reaching past the end of the file", b, Bytes{0, 0, 0, 7}});
  }
  {
    FileBuilder b;
    // One byte above kMostChunkBytes: only the CHAN data is left out, the file still has its
    // facts.
    b.Add("COMM", Comm()).Add("CHAN", Bytes(65537, 0));
    cases.push_back({"larger than 65536 bytes", b, std::nullopt});
  }
  {
    FileBuilder b;
    // The walk does not go on past this header, but COMM came before it, so facts are still
    // expected.
    b.Add("COMM", Comm()).Add(std::string(4, '\0'), Bytes()).Add("CHAN", first);
    cases.push_back({"behind a header of eight zero bytes", b, std::nullopt});
  }
  {
    FileBuilder b;
    b.formSizeOverride = 0;
    b.Add("COMM", Comm()).Add("CHAN", first);
    cases.push_back({"in a FORM whose size was never written (0)", b, first});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChanOf(c.builder.Build()), c.chan);
  }
}

// The faults for which every reader refuses a file: no facts.
TEST(FileFacts, FaultsOfTheFileGiveNoFacts) {
  const Bytes samples(40, 1);
  auto file = [&](aiff_test::Comm comm, bool aifc, bool sound = true) {
    FileBuilder b;
    b.formType = aifc ? "AIFC" : "AIFF";
    b.Add("COMM", aiff_test::CommData(comm, aifc));
    if (sound) b.Add("SSND", aiff_test::SsndData(samples));
    return b.Build();
  };
  aiff_test::Comm good;
  good.channels = 2;
  good.bits = 16;
  // 10 frames of 2 channels at 2 bytes each fill the 40 bytes of samples.
  good.frames = 10;
  struct Case {
    const char* name;
    Bytes file;
    bool facts;
  };
  std::vector<Case> cases;
  cases.push_back({"a good file", file(good, false), true});
  aiff_test::Comm c = good;
  c.channels = 0;
  cases.push_back({"no channel", file(c, false), false});
  c = good;
  c.bits = 0;
  cases.push_back({"sample size 0", file(c, false), false});
  // The sample size is still 0 from the case before; in24 fixes the width itself, so the file is
  // accepted.
  c.compression = "in24";
  cases.push_back({"sample size 0, in24", file(c, true), true});
  c = good;
  c.bits = 33;
  cases.push_back({"sample size 33", file(c, false), false});
  c = good;
  c.rate = 0;
  cases.push_back({"rate 0", file(c, false), false});
  // Finite and positive, but above the limit of 2^32 - 1 Hz.
  c.rate = 1e20;
  cases.push_back({"rate 1e20", file(c, false), false});
  c.rate = -8000;
  cases.push_back({"negative rate", file(c, false), false});
  c = good;
  c.compression = "abcd";
  cases.push_back({"a type outside the table", file(c, true), false});
  c.compression = "ULAW";
  cases.push_back({"a type in upper case", file(c, true), true});
  cases.push_back({"frames without sound data", file(good, false, false), false});
  c = good;
  c.frames = 0;
  cases.push_back({"no frames, no sound data", file(c, false, false), true});
  {
    Bytes riff = file(good, false);
    // "FORM" becomes "RORM"; every other byte is still that of the good file.
    riff[0] = 'R';
    cases.push_back({"not a FORM", riff, false});
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(FactsOf(k.file).has_value(), k.facts);
  }
}

// An AIFF-C COMM of 18 bytes states no type: plain samples; one of 22 bytes
// states one; one of 20 cuts the type and is refused.
TEST(FileFacts, AifcCommSizes) {
  aiff_test::Comm comm;
  comm.channels = 1;
  comm.frames = 0;
  comm.compression = "sowt";
  for (const auto& [size, facts, compression] :
       std::vector<std::tuple<uint8_t, bool, uint32_t>>{{18, true, aiff::FourCC("NONE")},
                                                        {20, false, 0},
                                                        {22, true, aiff::FourCC("sowt")},
                                                        {24, true, aiff::FourCC("sowt")}}) {
    SCOPED_TRACE(static_cast<int>(size));
    FileBuilder b;
    b.formType = "AIFC";
    Bytes data = aiff_test::CommData(comm, true);
    // At 18 bytes the whole type is cut off, so NONE must come from the reader although the COMM
    // was built with sowt. 20 lies between the two accepted forms, 18 and 18 + 4 = 22.
    data.resize(size);
    b.Add("COMM", data).Add("SSND", aiff_test::SsndData({}));
    const std::optional<FileFacts> got = FactsOf(b.Build());
    // ASSERT stops at a wrong outcome; for size 20 there are no facts, so its 0 is never compared.
    ASSERT_EQ(got.has_value(), facts);
    if (got) {
      EXPECT_EQ(got->compression, compression);
    }
  }
}

}  // namespace
}  // namespace Sonolith::decoder
