#include "decoder/codec_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "aiff/bytes.h"
#include "aiff/common_chunk.h"
#include "decoder/file_facts.h"
#include "support/aiff_writer.h"

namespace Sonolith::decoder {
namespace {

std::string TypeText(uint32_t type) {
  return {static_cast<char>(type >> 24), static_cast<char>(type >> 16),
          static_cast<char>(type >> 8), static_cast<char>(type)};
}

// Each row names one way to decode its coding, and what that way needs: a
// unit geometry for units, FFmpeg's codec for FFmpeg's decoders, a text for
// the description (PCM's comes from the stored form).
TEST(CodecTable, EveryRowNamesOneWayToDecodeItsCoding) {
  for (const Codec& codec : AllCodecs()) {
    SCOPED_TRACE(TypeText(codec.type));
    EXPECT_FALSE(codec.native && codec.ServedByFfmpeg()) << "ours or FFmpeg's, not both";
    EXPECT_EQ(codec.text == nullptr, codec.coding == aiff::Coding::Pcm);
    EXPECT_GE(codec.checkTolerance, 0.0f);
    switch (codec.strategy) {
      case Strategy::Units:
        EXPECT_GT(codec.units.frames, 0);
        EXPECT_TRUE(codec.native || codec.ServedByFfmpeg());
        for (int channels : {1, 2, 6}) {
          const int bytes = codec.units.UnitBytes(channels, 2, {});
          EXPECT_GT(bytes, 0) << channels;
          // A unit holds every channel's share of its frames.
          if (codec.units.per != UnitGeometry::Per::Unit) {
            EXPECT_EQ(bytes % channels, 0) << channels;
          }
        }
        break;
      case Strategy::Packets:
      case Strategy::Blocks:
        EXPECT_EQ(codec.units.frames, 0);
        EXPECT_TRUE(codec.ServedByFfmpeg());
        break;
      case Strategy::Source:
        EXPECT_EQ(codec.units.per, UnitGeometry::Per::None);
        EXPECT_FALSE(codec.native || codec.ServedByFfmpeg());
        break;
    }
  }
}

// The compression table's row of each codec's type is that codec's coding,
// found in any case, and every type of the compression table has a row here.
TEST(CodecTable, AgreesWithTheCompressionTable) {
  for (const Codec& codec : AllCodecs()) {
    SCOPED_TRACE(TypeText(codec.type));
    const aiff::CompressionForm* row = aiff::FindCompression(codec.type, false);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->coding, codec.coding);
    EXPECT_EQ(&CodecOf(codec.coding), &codec);
    const aiff::CompressionForm* folded =
        aiff::FindCompression(aiff::FoldCompressionType(codec.type), true);
    ASSERT_NE(folded, nullptr);
    EXPECT_EQ(folded->coding, codec.coding);
  }
  for (const char* type : {"NONE", "twos", "sowt", "in24", "in32", "42n1", "23ni", "fl32", "fl64",
                           "raw "}) {
    SCOPED_TRACE(type);
    const aiff::CompressionForm* row = aiff::FindCompression(aiff::FourCCAt(type), false);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->coding, aiff::Coding::Pcm);
  }
}

// FFmpeg's parameters are made from the row: its codec, its block (for PCM,
// a frame of the stored samples; for QCELP, the rate its setup names) and the
// bits per coded sample.
TEST(CodecTable, ParametersFollowTheRow) {
  struct Case {
    const char* compression;
    int16_t channels;
    int16_t bits;
    AVCodecID codec;
    int blockAlign;
    int codedBits;
  };
  const Case cases[] = {
      {"", 2, 16, AV_CODEC_ID_NONE, 4, 16},          {"sowt", 3, 24, AV_CODEC_ID_NONE, 9, 24},
      {"42n1", 2, 20, AV_CODEC_ID_NONE, 6, 20},      {"fl64", 1, 64, AV_CODEC_ID_NONE, 8, 64},
      {"ima4", 2, 16, AV_CODEC_ID_NONE, 68, 16},     {"GSM ", 1, 16, AV_CODEC_ID_NONE, 33, 16},
      {"ulaw", 2, 16, AV_CODEC_ID_NONE, 2, 16},      {"MAC3", 2, 16, AV_CODEC_ID_NONE, 4, 16},
      {"MAC6", 2, 16, AV_CODEC_ID_NONE, 2, 16},      {"G722", 1, 16, AV_CODEC_ID_ADPCM_G722, 1, 16},
      {"Qclp", 1, 16, AV_CODEC_ID_QCELP, 35, 16},    {"G726", 1, 16, AV_CODEC_ID_ADPCM_G726LE, 1, 5},
      {"SDX2", 2, 16, AV_CODEC_ID_SDX2_DPCM, 2, 16}, {"ADP4", 1, 4, AV_CODEC_ID_ADPCM_IMA_WS, 1, 4},
      {"DWVW", 1, 16, AV_CODEC_ID_NONE, 0, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compression);
    const aiff_test::Bytes file =
        aiff_test::SimpleFile(c.channels, c.bits, 8000, aiff_test::Bytes(720, 0), c.compression);
    const std::string path = aiff_test::WriteNumbered("codec-table", file);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::optional<FileFacts> facts = ReadFileFacts(fd, file.size());
    ::close(fd);
    ASSERT_TRUE(facts);
    ffmpeg::ParametersHandle parameters = MakeParameters(*facts);
    ASSERT_TRUE(parameters);
    EXPECT_EQ(parameters->codec_id, c.codec);
    EXPECT_EQ(parameters->block_align, c.blockAlign);
    EXPECT_EQ(parameters->bits_per_coded_sample, c.codedBits);
    EXPECT_EQ(parameters->ch_layout.nb_channels, c.channels);
  }
}

}  // namespace
}  // namespace Sonolith::decoder
