#include "kernels/pcm_conversion.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace Sonolith {
namespace {

struct EncodingCase {
  PcmEncoding encoding;
  const char* name;
  int sndfileFormat;  // the same stored form as a libsndfile raw file
};

constexpr EncodingCase kEncodings[] = {
    {PcmEncoding::Int8, "Int8", SF_FORMAT_PCM_S8},
    {PcmEncoding::UInt8, "UInt8", SF_FORMAT_PCM_U8},
    {PcmEncoding::Int16BE, "Int16BE", SF_FORMAT_PCM_16 | SF_ENDIAN_BIG},
    {PcmEncoding::Int16LE, "Int16LE", SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE},
    {PcmEncoding::Int24BE, "Int24BE", SF_FORMAT_PCM_24 | SF_ENDIAN_BIG},
    {PcmEncoding::Int24LE, "Int24LE", SF_FORMAT_PCM_24 | SF_ENDIAN_LITTLE},
    {PcmEncoding::Int32BE, "Int32BE", SF_FORMAT_PCM_32 | SF_ENDIAN_BIG},
    {PcmEncoding::Int32LE, "Int32LE", SF_FORMAT_PCM_32 | SF_ENDIAN_LITTLE},
    {PcmEncoding::Float32BE, "Float32BE", SF_FORMAT_FLOAT | SF_ENDIAN_BIG},
    {PcmEncoding::Float32LE, "Float32LE", SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE},
    {PcmEncoding::Float64BE, "Float64BE", SF_FORMAT_DOUBLE | SF_ENDIAN_BIG},
    {PcmEncoding::Float64LE, "Float64LE", SF_FORMAT_DOUBLE | SF_ENDIAN_LITTLE},
};

bool BigEndian(PcmEncoding e) {
  switch (e) {
    case PcmEncoding::Int16BE:
    case PcmEncoding::Int24BE:
    case PcmEncoding::Int32BE:
    case PcmEncoding::Float32BE:
    case PcmEncoding::Float64BE: return true;
    default: return false;
  }
}

void Put(uint8_t* p, uint64_t value, uint32_t bytes, bool big) {
  for (uint32_t b = 0; b < bytes; ++b)
    p[big ? bytes - 1 - b : b] = static_cast<uint8_t>(value >> (8 * b));
}

// Random stored samples; floats mostly ordinary values, with the edges of
// each form (extremes, zero, NaN, infinity, subnormals, values that round).
std::vector<uint8_t> Samples(PcmEncoding e, size_t count, uint32_t seed) {
  const uint32_t bytes = PcmSampleBytes(e);
  std::mt19937 rng(seed);
  std::vector<uint8_t> data(count * bytes);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  std::vector<uint64_t> edges;
  const bool big = BigEndian(e);
  if (e == PcmEncoding::Float32BE || e == PcmEncoding::Float32LE) {
    std::uniform_real_distribution<float> ordinary(-2.0f, 2.0f);
    for (size_t i = 0; i < count; i += 2)
      Put(&data[i * 4], std::bit_cast<uint32_t>(ordinary(rng)), 4, big);
    edges = {0x7FC00000, 0x7F800001, 0xFF800000, 0x00000001, 0x80000000, 0x7F7FFFFF};
  } else if (bytes == 8) {
    std::uniform_real_distribution<double> ordinary(-2.0, 2.0);
    for (size_t i = 0; i < count; i += 2)
      Put(&data[i * 8], std::bit_cast<uint64_t>(ordinary(rng)), 8, big);
    for (double d :
         {1e300, -1e300, 1.0 + 0x1p-24, 1.0 + 0x1p-23 + 0x1p-24, 1e-45, 7e-46, 0.0, -0.0}) {
      edges.push_back(std::bit_cast<uint64_t>(d));
    }
    edges.push_back(0x7FF8000000000000);
  } else {
    const uint64_t top = uint64_t{1} << (8 * bytes - 1);
    edges = {top, top - 1, 0, 2 * top - 1, 1, top + 1};
    if (bytes == 4) edges.insert(edges.end(), {0x01000001, 0x01000003, 0x7FFFFFC0});
  }
  for (size_t k = 0; k < edges.size() && k < count; ++k)
    Put(&data[k * bytes], edges[k], bytes, big);
  return data;
}

// What libsndfile's sf_read_float makes of the same bytes, as a raw file.
std::vector<float> SndfileFloats(const EncodingCase& c, const std::vector<uint8_t>& bytes,
                                 int channels) {
  char path[] = "/tmp/sonolith_pcm_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  std::vector<float> out;
  if (written) {
    SF_INFO info = {};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = SF_FORMAT_RAW | c.sndfileFormat;
    if (SNDFILE* f = sf_open(path, SFM_READ, &info)) {
      out.resize(bytes.size() / PcmSampleBytes(c.encoding));
      out.resize(
          static_cast<size_t>(sf_read_float(f, out.data(), static_cast<sf_count_t>(out.size()))));
      sf_close(f);
    }
  }
  unlink(path);
  return out;
}

std::vector<uint32_t> Bits(const std::vector<float>& v) {
  std::vector<uint32_t> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) out[i] = std::bit_cast<uint32_t>(v[i]);
  return out;
}

TEST(PcmConversion, EveryEncodingGivesLibsndfilesFloats) {
  constexpr int kChannels = 3;
  constexpr size_t kFrames = 1001;
  for (const EncodingCase& c : kEncodings) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> stored = Samples(c.encoding, kFrames * kChannels, 7);
    const std::vector<float> want = SndfileFloats(c, stored, kChannels);
    ASSERT_EQ(want.size(), kFrames * kChannels);

    std::vector<float> interleaved(kFrames * kChannels);
    ConvertPcm(c.encoding, stored.data(), interleaved.size(), interleaved.data());
    EXPECT_EQ(Bits(interleaved), Bits(want));

    std::vector<std::vector<float>> planes(kChannels, std::vector<float>(kFrames));
    float* buffers[kChannels] = {planes[0].data(), planes[1].data(), planes[2].data()};
    ConvertPcmToPlanar(c.encoding, stored.data(), kFrames, kChannels, buffers, 0);
    for (int k = 0; k < kChannels; ++k) {
      for (size_t i = 0; i < kFrames; ++i) {
        ASSERT_EQ(std::bit_cast<uint32_t>(planes[k][i]),
                  std::bit_cast<uint32_t>(want[i * kChannels + k]))
            << "channel " << k << " frame " << i;
      }
    }
  }
}

TEST(PcmConversion, PlanarWritesEachChannelAtTheOffsetAndNothingElse) {
  constexpr float kMarker = -12345.0f;
  // Channel counts with whole-frame splits, group splits and wide frames;
  // frame counts on both sides of the vector steps and the scratch block.
  for (uint32_t channels : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 11u, 16u, 17u, 600u, 5000u}) {
    for (size_t frames :
         {size_t{1}, size_t{7}, size_t{31}, size_t{32}, size_t{33}, size_t{1000}, size_t{4097}}) {
      if (static_cast<size_t>(channels) * frames > 300000) continue;
      SCOPED_TRACE(testing::Message() << channels << " channels, " << frames << " frames");
      for (PcmEncoding e : {PcmEncoding::Int16BE, PcmEncoding::Int24LE, PcmEncoding::Float64BE}) {
        const std::vector<uint8_t> stored =
            Samples(e, frames * channels, channels + static_cast<uint32_t>(frames));
        std::vector<float> interleaved(frames * channels);
        ConvertPcm(e, stored.data(), interleaved.size(), interleaved.data());

        constexpr size_t kOffset = 5;
        std::vector<std::vector<float>> planes(channels,
                                               std::vector<float>(kOffset + frames + 3, kMarker));
        std::vector<float*> buffers(channels);
        for (uint32_t k = 0; k < channels; ++k)
          buffers[k] = k % 3 == 1 ? nullptr : planes[k].data();
        ConvertPcmToPlanar(e, stored.data(), frames, channels, buffers.data(), kOffset);
        for (uint32_t k = 0; k < channels; ++k) {
          const std::vector<float>& p = planes[k];
          for (size_t i = 0; i < p.size(); ++i) {
            const bool written = buffers[k] != nullptr && i >= kOffset && i < kOffset + frames;
            const float want = written ? interleaved[(i - kOffset) * channels + k] : kMarker;
            ASSERT_EQ(std::bit_cast<uint32_t>(p[i]), std::bit_cast<uint32_t>(want))
                << "channel " << k << " at " << i;
          }
        }
      }
    }
  }
}

TEST(PcmConversion, DeinterleaveWritesEachChannelFromTheOffsetAndNothingElse) {
  constexpr float kMarker = -12345.0f;
  // Whole-frame routines, group splits, and frame counts around both frame steps.
  for (uint32_t channels : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 12u}) {
    for (uint32_t frames : {1u, 7u, 8u, 9u, 31u, 32u, 33u, 100u}) {
      SCOPED_TRACE(testing::Message() << channels << " channels, " << frames << " frames");
      std::vector<float> interleaved(size_t{frames} * channels);
      for (size_t i = 0; i < interleaved.size(); ++i) interleaved[i] = static_cast<float>(i);
      constexpr uint32_t kOffset = 5;
      std::vector<std::vector<float>> planes(channels,
                                             std::vector<float>(kOffset + frames + 3, kMarker));
      std::vector<float*> buffers(channels);
      for (uint32_t k = 0; k < channels; ++k) buffers[k] = planes[k].data();
      DeinterleaveFloats(interleaved.data(), frames, channels, buffers.data(), kOffset);
      for (uint32_t k = 0; k < channels; ++k) {
        for (size_t i = 0; i < planes[k].size(); ++i) {
          const bool written = i >= kOffset && i < kOffset + frames;
          const float want = written ? interleaved[(i - kOffset) * channels + k] : kMarker;
          ASSERT_EQ(planes[k][i], want) << "channel " << k << " at " << i;
        }
      }
    }
  }
}

TEST(PcmConversion, ZeroCountsWriteNothing) {
  float out[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  const uint8_t stored[8] = {};
  float* buffers[1] = {out};
  ConvertPcm(PcmEncoding::Int32BE, stored, 0, out);
  ConvertPcmToPlanar(PcmEncoding::Int32BE, stored, 0, 1, buffers, 0);
  ConvertPcmToPlanar(PcmEncoding::Int32BE, stored, 2, 0, buffers, 0);
  const float frames[2] = {9.0f, 9.0f};
  DeinterleaveFloats(frames, 0, 1, buffers, 0);
  DeinterleaveFloats(frames, 2, 0, buffers, 0);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[3], 4.0f);
}

}  // namespace
}  // namespace Sonolith
