// The decoders this library runs itself, against the peers: every PCM form
// as libsndfile decodes it, IMA 4:1, mu-law and A-law bit for bit as the
// `ffmpeg` command decodes them, DWVW as the PCM that sndfile-convert
// encoded, whole and at any read position.
#include <fcntl.h>
#include <sys/stat.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aiff/compression_type.h"
#include "decoder/decoding_stream.h"
#include "decoder/g711_decoder.h"
#include "decoder/native_decoders.h"
#include "decoder/native_source.h"
#include "decoder/pcm_decoder.h"
#include "decoder/test_hooks.h"
#include "kernels/conversion_kernels.h"
#include "kernels/sample_type.h"
#include "support/aiff_writer.h"
#include "support/peer_oracle.h"

namespace {

using aiff_test::Bytes;
using Sonolith::decoder::MakeNativePacketDecoder;
using Sonolith::decoder::NativeSource;
using Sonolith::decoder::PacketDecoder;
using Sonolith::decoder::StreamFormat;
using Sonolith::decoder::test_hooks::OpenNativeSource;
using peer_oracle::FloatBits;
using HostResult = ::HostResult;
using peer_oracle::SndfileDecode;

std::string Dir() { return aiff_test::SharedDir().path(); }
std::string Quote(const std::string& text) { return "'" + text + "'"; }

std::string WriteFile(const std::string& name, const Bytes& bytes) {
  std::string path = Dir() + "/" + name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

uint32_t FourCC(const std::string& name) {
  return aiff::BE32(reinterpret_cast<const uint8_t*>((name + "    ").data()));
}

Bytes SoundData(const Bytes& bytes) { return aiff_test::SoundDataOf(bytes); }

// The interleaved floats that `ffmpeg -i path -f f32le` delivers.
// The raw output goes to this program's private folder, never beside the
// input: the system's pluck-*.aifc files are decoded by several test programs
// at once.
SndfileDecode FfmpegDecode(const std::string& path, int channels) {
  static int counter = 0;
  std::string raw = Dir() + "/ffmpeg-decode-" + std::to_string(counter++) + ".f32";
  EXPECT_TRUE(peer_oracle::RunQuietly("ffmpeg -nostdin -hide_banner -y -i " + Quote(path) +
                                      " -f f32le " + Quote(raw)));
  Bytes bytes = aiff_test::ReadFileBytes(raw);
  std::vector<float> floats(bytes.size() / sizeof(float));
  std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
  return peer_oracle::FromInterleaved(std::move(floats), channels);
}

std::string FfmpegWrite(const std::string& name, int channels, int rate, double seconds,
                        const std::string& codec) {
  const std::string exprs[] = {"0.55*sin(2*PI*440*t)+0.3*sin(2*PI*1979*t)+0.05*random(0)",
                               "0.6*sin(2*PI*661*t)-0.25*sin(2*PI*3001*t)+0.05*random(1)",
                               "0.98*sin(2*PI*97*t)*sin(2*PI*5*t)+0.02*random(2)"};
  std::string expr;
  for (int c = 0; c < channels; ++c) expr += (c ? "|" : "") + exprs[c % 3];
  std::string path = Dir() + "/" + name;
  EXPECT_TRUE(
      peer_oracle::RunQuietly("ffmpeg -nostdin -hide_banner -y -f lavfi -i \"aevalsrc=" + expr +
                              ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds) +
                              "\" -c:a " + codec + " -f aiff " + Quote(path)));
  return path;
}

struct Planar {
  std::vector<std::vector<float>> channels;
  std::vector<float*> pointers;
  Planar(int count, size_t frames)
      : channels(static_cast<size_t>(count), std::vector<float>(frames, -7.5f)) {
    for (auto& channel : channels) pointers.push_back(channel.data());
  }
  auto Got() const {
    return [this](int64_t i, int c) {
      return channels[static_cast<size_t>(c)][static_cast<size_t>(i)];
    };
  }
};

std::unique_ptr<PacketDecoder> DecoderFor(const std::string& compression, int channels, int bits) {
  StreamFormat format;
  format.compression = FourCC(compression);
  format.channels = channels;
  format.sampleRate = 44100;
  format.bitsPerSample = bits;
  return MakeNativePacketDecoder(format);
}

// Decodes units first .. first + units - 1 of data into fresh planar buffers.
Planar DecodeUnits(PacketDecoder& decoder, int channels, const Bytes& data, int64_t first,
                   int64_t units) {
  Planar out(channels, static_cast<size_t>(units * decoder.unitFrames()));
  EXPECT_TRUE(
      decoder.Decode(data.data() + first * decoder.unitBytes(), units, out.pointers.data()));
  return out;
}

// The decoder's straight decode of the whole data, handed over in calls of
// varying size (one unit up to several hundred), must equal want; so must a
// second pass after Reset. For a decoder of independent units, single ranges
// anywhere must too; a decoder with state must go on exactly from a state it
// handed out.
void ExpectDecodes(PacketDecoder& decoder, int channels, const Bytes& data,
                   const SndfileDecode& want) {
  const int64_t units = static_cast<int64_t>(data.size()) / decoder.unitBytes();
  ASSERT_EQ(units * decoder.unitFrames(), want.frames);
  std::mt19937 random(11);
  for (int pass = 0; pass < 2; ++pass) {
    decoder.Reset();
    for (int64_t unit = 0; unit < units;) {
      int64_t n = std::min<int64_t>(units - unit, 1 + random() % (pass == 0 ? 3 : 700));
      Planar out = DecodeUnits(decoder, channels, data, unit, n);
      ASSERT_TRUE(peer_oracle::SameFloats(want, unit * decoder.unitFrames(),
                                          n * decoder.unitFrames(), out.Got()))
          << "pass " << pass << " at unit " << unit;
      unit += n;
    }
  }
  if (!decoder.independentUnits()) {
    // A decoder with state hands it out: kept at a unit and given back after
    // decoding on, it makes that unit and the ones after decode as before.
    Sonolith::decoder::DecoderState kept;
    decoder.Reset();
    const int64_t middle = units / 2 + 3;
    DecodeUnits(decoder, channels, data, 0, middle);
    ASSERT_TRUE(decoder.SaveState(kept));
    DecodeUnits(decoder, channels, data, middle, units - middle);
    ASSERT_TRUE(decoder.RestoreState(kept));
    Planar again = DecodeUnits(decoder, channels, data, middle, units - middle);
    EXPECT_TRUE(peer_oracle::SameFloats(want, middle * decoder.unitFrames(),
                                        (units - middle) * decoder.unitFrames(), again.Got()));
    // A state of another shape or out of range is refused.
    Sonolith::decoder::DecoderState wrong = kept;
    wrong.words.push_back(0);
    EXPECT_FALSE(decoder.RestoreState(wrong));
    wrong.words.assign(kept.words.size(), 1000000);
    EXPECT_FALSE(decoder.RestoreState(wrong));
    return;
  }
  for (int i = 0; i < 40; ++i) {
    int64_t unit = random() % units;
    int64_t n = std::min<int64_t>(units - unit, 1 + random() % 5000);
    Planar out = DecodeUnits(decoder, channels, data, unit, n);
    ASSERT_TRUE(peer_oracle::SameFloats(want, unit * decoder.unitFrames(), n * decoder.unitFrames(),
                                        out.Got()))
        << "alone at unit " << unit;
  }
}

int64_t FileSize(int fd) {
  struct stat status;
  return ::fstat(fd, &status) == 0 ? status.st_size : -1;
}

// The reads of a stream of frames frames in each of two rounds: the whole
// stream in 4096-frame requests (the last running past the end), then, from
// a fresh start, at positions near the end, backward, forward, inside a
// block, short and long.
std::vector<std::pair<int64_t, uint32_t>> ReadsOfRound(int round, int64_t frames) {
  std::vector<std::pair<int64_t, uint32_t>> reads;
  if (round == 0) {
    for (int64_t position = 0; position < frames + 4096; position += 4096)
      reads.push_back({position, 4096});
    return reads;
  }
  std::mt19937 random(7);
  for (int64_t position :
       {frames - 100, frames - 1, int64_t{0}, frames / 2 + 33, frames / 2, int64_t{1}}) {
    reads.push_back({std::max<int64_t>(0, position), 1 + random() % 5000});
  }
  for (int i = 0; i < 60; ++i) {
    reads.push_back(
        {static_cast<int64_t>(random() % static_cast<uint32_t>(frames)), 1 + random() % 5000});
  }
  return reads;
}

// Both rounds of reads through a source opened on path's descriptor.
void ExpectSourceMatchesEverywhere(const std::string& path, const SndfileDecode& want) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int round = 0; round < 2; ++round) {
    std::unique_ptr<NativeSource> source = OpenNativeSource(fd, FileSize(fd));
    ASSERT_TRUE(source);
    ASSERT_EQ(source->channels(), want.channels);
    ASSERT_EQ(source->frames(), want.frames);
    for (auto [position, count] : ReadsOfRound(round, want.frames)) {
      Planar out(want.channels, count);
      ASSERT_EQ(source->Read(position, count, out.pointers.data()), HostResult::Ok);
      ASSERT_TRUE(peer_oracle::SameFloats(want, position, count, out.Got()))
          << "at " << position << " for " << count;
    }
  }
  ::close(fd);
}

// Both rounds of reads through a decoding stream that opens path.
void ExpectStreamMatchesEverywhere(const std::string& path, const SndfileDecode& want) {
  for (int round = 0; round < 2; ++round) {
    Sonolith::decoder::DecodingStream stream;
    ASSERT_EQ(stream.Open(path), HostResult::Ok);
    ASSERT_EQ(stream.channels(), want.channels);
    ASSERT_EQ(stream.CountFrames(), want.frames);
    for (auto [position, count] : ReadsOfRound(round, want.frames)) {
      Planar out(want.channels, count);
      ASSERT_EQ(stream.Read(position, count, out.pointers.data()), HostResult::Ok);
      ASSERT_TRUE(peer_oracle::SameFloats(want, position, count, out.Got()))
          << "at " << position << " for " << count;
    }
  }
}

// ---------------------------------------------------------------------------
// PCM

// Every uncompressed form: the files libsndfile writes (default, little and
// big endian), and the sizes and type names it only reads, written here.
TEST(Pcm, EveryFormDecodesAsLibsndfileDoes) {
  struct Case {
    std::string name;
    int sndfileFormat = 0;    // written by libsndfile when set
    std::string compression;  // otherwise written here with this type ...
    int bits = 0;             // ... and sample size
  };
  std::vector<Case> cases;
  const int kEndians[] = {SF_ENDIAN_FILE, SF_ENDIAN_LITTLE, SF_ENDIAN_BIG};
  const int kSubtypes[] = {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24,
                           SF_FORMAT_PCM_32, SF_FORMAT_FLOAT,  SF_FORMAT_DOUBLE};
  for (int endian : kEndians) {
    for (int subtype : kSubtypes) {
      cases.push_back({"sndfile-" + std::to_string(endian) + "-" + std::to_string(subtype),
                       SF_FORMAT_AIFF | subtype | endian, "", 0});
    }
  }
  // Every integer type at every size: the type names the byte order, the
  // size the width, except for 'in24' and 'in32', whose width is their own
  // whatever the size says (as the in-process readers read them; libsndfile
  // follows the size, so only their own sizes are compared with it here).
  for (std::string type : {"NONE", "twos", "sowt", "in24", "in32", "42n1", "23ni"}) {
    for (int bits = 1; bits <= 32; ++bits) {
      if ((type == "in24" && bits != 24) || (type == "in32" && bits != 32)) continue;
      cases.push_back({type + std::to_string(bits), 0, type, bits});
    }
  }
  // Floats whatever the size says; unsigned bytes; the upper-case names.
  for (auto [type, bits] : std::vector<std::pair<std::string, int>>{{"fl32", 32},
                                                                    {"FL32", 32},
                                                                    {"fl32", 16},
                                                                    {"fl64", 64},
                                                                    {"FL64", 64},
                                                                    {"fl64", 24},
                                                                    {"raw ", 8},
                                                                    {"raw ", 4},
                                                                    {"IN24", 24},
                                                                    {"IN32", 32}}) {
    cases.push_back({"type-" + type.substr(0, 3) + std::to_string(bits), 0, type, bits});
  }
  int served = 0;
  for (size_t index = 0; index < cases.size(); ++index) {
    const Case& c = cases[index];
    SCOPED_TRACE(c.name);
    const int channels = 1 + static_cast<int>(index % 3);
    const int64_t frames = 3001;
    std::string path = Dir() + "/pcm-" + std::to_string(index) + ".aif";
    if (c.sndfileFormat) {
      SF_INFO info{};
      info.samplerate = 44100;
      info.channels = channels;
      info.format = c.sndfileFormat;
      SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
      if (!file)
        continue;  // a form libsndfile does not write (8-bit and floats with an endianness)
      // Full-scale random samples, the extremes and a few non-finite floats.
      std::vector<double> samples(static_cast<size_t>(frames * channels));
      std::mt19937 random(static_cast<uint32_t>(index));
      for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (static_cast<double>(random()) / 2147483648.0) - 1.0;
      samples[0] = 1.0;
      samples[1] = -1.0;
      samples[2] = 0.999999;
      sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
      ASSERT_EQ(sf_write_double(file, samples.data(), static_cast<sf_count_t>(samples.size())),
                static_cast<sf_count_t>(samples.size()));
      sf_close(file);
    } else {
      const aiff::CompressionForm* row = aiff::FindCompression(FourCC(c.compression), true);
      ASSERT_TRUE(row);
      const std::optional<aiff::StoredSampleForm> form = aiff::StoredFormFor(*row, c.bits);
      ASSERT_TRUE(form);
      const std::optional<Sonolith::PcmEncoding> encoding = Sonolith::EncodingOf(*form);
      ASSERT_TRUE(encoding);
      size_t bytes = Sonolith::PcmSampleBytes(*encoding) * frames * channels;
      std::string type = c.compression == "NONE" ? "" : c.compression;
      WriteFile(
          path.substr(Dir().size() + 1),
          aiff_test::SimpleFile(static_cast<int16_t>(channels), static_cast<int16_t>(c.bits), 44100,
                                aiff_test::RandomBytes(bytes, static_cast<uint32_t>(index + 1)),
                                type, static_cast<uint32_t>(frames)));
    }
    SndfileDecode want;
    // libsndfile refuses integer sizes below 8 bits and the upper-case
    // integer type names: there the `ffmpeg` command is the oracle (which
    // takes 'sowt' for 16-bit whatever the size, so those go unchecked).
    const bool refused = (!c.compression.empty() && c.bits < 8 && c.compression != "raw ") ||
                         c.compression == "IN24" || c.compression == "IN32";
    ASSERT_EQ(peer_oracle::DecodeWithLibsndfile(path, want), !refused);
    // FFmpeg reads only big-endian types by their size.
    if (refused && c.compression != "NONE" && c.compression != "twos" && c.bits < 8) continue;
    if (refused) want = FfmpegDecode(path, channels);
    served += refused ? 0 : 1;
    Bytes file = aiff_test::ReadFileBytes(path);
    const uint8_t* comm = nullptr;
    for (size_t i = 12; i + 8 <= file.size();
         i += 8 + aiff::BE32(&file[i + 4]) + (aiff::BE32(&file[i + 4]) & 1)) {
      if (std::equal(file.begin() + i, file.begin() + i + 4, "COMM")) comm = &file[i + 8];
    }
    ASSERT_TRUE(comm);
    const bool aifc = std::equal(file.begin() + 8, file.begin() + 12, "AIFC");
    const std::string type =
        aifc ? std::string(reinterpret_cast<const char*>(comm) + 18, 4) : "NONE";
    const int bits = comm[6] << 8 | comm[7];
    std::unique_ptr<PacketDecoder> decoder = DecoderFor(type, channels, bits);
    ASSERT_TRUE(decoder) << type << " " << bits;
    ExpectDecodes(*decoder, channels, SoundData(file), want);
    // The little-endian '42n1' and '23ni', which FFmpeg's demuxer refuses,
    // through the whole stream, which reads the container itself.
    if (type == "42n1" || type == "23ni") ExpectStreamMatchesEverywhere(path, want);
  }
  EXPECT_EQ(served, 13 + 5 * 25 + 2 + 8);
}

// ---------------------------------------------------------------------------
// mu-law and A-law

TEST(G711, EveryCodeAndRealFilesDecodeAsTheFfmpegCommandDoes) {
  // Every byte value, as mono and as stereo, in both spellings of the type.
  Bytes codes;
  for (int repeat = 0; repeat < 8; ++repeat) {
    for (int i = 0; i < 256; ++i) codes.push_back(static_cast<uint8_t>(i * 7 + repeat));
  }
  struct File {
    std::string path;
    int channels;
    std::string type;
  };
  std::vector<File> files;
  for (std::string type : {"ulaw", "alaw", "ULAW", "ALAW"}) {
    for (int16_t channels : {1, 2}) {
      files.push_back(
          {WriteFile("codes-" + type + std::to_string(channels) + ".aifc",
                     aiff_test::SimpleFile(channels, 16, 8000, codes, type,
                                           static_cast<uint32_t>(codes.size() / channels))),
           channels, type});
    }
  }
  files.push_back({FfmpegWrite("mulaw.aifc", 2, 44100, 1.5, "pcm_mulaw"), 2, "ulaw"});
  files.push_back({FfmpegWrite("alaw.aifc", 3, 22050, 1.5, "pcm_alaw"), 3, "alaw"});
  for (std::string type : {"ulaw", "alaw"}) {
    std::string real = "/usr/lib/python3.11/test/audiodata/pluck-" + type + ".aifc";
    if (std::ifstream(real).good()) files.push_back({real, 1, type});
  }
  for (const File& file : files) {
    SCOPED_TRACE(file.path);
    auto decoder = DecoderFor(file.type, file.channels, 16);
    ASSERT_TRUE(decoder);
    ExpectDecodes(*decoder, file.channels, SoundData(aiff_test::ReadFileBytes(file.path)),
                  FfmpegDecode(file.path, file.channels));
  }
}

// Every code expands as the conversion table's reference does, for one, two
// and three channels, at lengths around the slots' step, from unaligned
// addresses; nothing outside the frames is written and a null channel is skipped.
TEST(G711, DecodesEveryCodeAsTheReferenceDoes) {
  using Sonolith::decoder::G711Law;
  Bytes codes(3 * 256 + 64);
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<uint8_t>(i * 37 + 11);
  for (G711Law law : {G711Law::Mu, G711Law::A}) {
    float table[256];
    Bytes every(256);
    for (int code = 0; code < 256; ++code) every[code] = static_cast<uint8_t>(code);
    (law == G711Law::Mu ? Sonolith::reference::FromMuLaw : Sonolith::reference::FromALaw)(
        table, every.data(), 256);
    if (law == G711Law::Mu) {
      EXPECT_EQ(FloatBits(table[0xFF]), FloatBits(0.0f));
    }
    for (int channels : {1, 2, 3}) {
      for (int64_t frames : {int64_t{1}, int64_t{31}, int64_t{32}, int64_t{33}, int64_t{256}}) {
        for (size_t offset : {size_t{0}, size_t{1}, size_t{3}}) {
          SCOPED_TRACE(std::to_string(channels) + " " + std::to_string(frames) + " " +
                       std::to_string(offset));
          Planar out(channels, static_cast<size_t>(frames + 2));
          if (channels == 3) out.pointers[1] = nullptr;
          Sonolith::decoder::DecodeG711(law, codes.data() + offset, frames, channels,
                                        out.pointers.data(), 1);
          for (int c = 0; c < channels; ++c) {
            EXPECT_EQ(FloatBits(out.channels[c][0]), FloatBits(-7.5f));
            EXPECT_EQ(FloatBits(out.channels[c][frames + 1]), FloatBits(-7.5f));
            for (int64_t i = 0; i < frames; ++i) {
              const float want =
                  channels == 3 && c == 1 ? -7.5f : table[codes[offset + i * channels + c]];
              ASSERT_EQ(FloatBits(out.channels[c][i + 1]), FloatBits(want))
                  << "frame " << i << " channel " << c;
            }
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// IMA 4:1

TEST(Ima4, FilesDecodeBitForBitAsTheFfmpegCommandDoes) {
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    std::string path = FfmpegWrite("ima" + std::to_string(channels) + ".aifc", channels,
                                   22050 * channels, 2.0, "adpcm_ima_qt");
    auto decoder = DecoderFor("ima4", channels, 16);
    ASSERT_TRUE(decoder);
    EXPECT_FALSE(decoder->independentUnits());
    ExpectDecodes(*decoder, channels, SoundData(aiff_test::ReadFileBytes(path)),
                  FfmpegDecode(path, channels));
  }
}

// FFmpeg decodes at most two channels of IMA 4:1. Each channel's blocks form
// a mono stream of their own, so three mono files FFmpeg decodes give the
// blocks and the oracle of a three-channel stream.
TEST(Ima4, MoreChannelsDecodeAsTheirMonoStreamsDo) {
  std::vector<Bytes> mono;
  std::vector<SndfileDecode> decodes;
  for (int c = 0; c < 3; ++c) {
    std::string path = FfmpegWrite("ima-part" + std::to_string(c) + ".aifc", 1, 48000 + c * 1000,
                                   1.0, "adpcm_ima_qt");
    mono.push_back(SoundData(aiff_test::ReadFileBytes(path)));
    decodes.push_back(FfmpegDecode(path, 1));
  }
  size_t blocks = std::min({mono[0].size(), mono[1].size(), mono[2].size()}) / 34;
  Bytes three;
  std::vector<float> reference;
  for (size_t b = 0; b < blocks; ++b) {
    for (const Bytes& part : mono)
      three.insert(three.end(), part.begin() + b * 34, part.begin() + b * 34 + 34);
  }
  for (size_t i = 0; i < blocks * 64; ++i) {
    for (const auto& decode : decodes) reference.push_back(decode.interleaved[i]);
  }
  auto decoder = DecoderFor("ima4", 3, 16);
  ExpectDecodes(*decoder, 3, three, peer_oracle::FromInterleaved(reference, 3));
}

// Block headers that disagree with the carried state: a step index that
// differs (the header's predictor takes over), a predictor far from the
// carried one; and step indexes above 88, which make a group undecodable.
// FFmpeg's decoder drops such a group from its output and takes the next
// header into that channel's state; here the group is silence in place, and
// every other frame is FFmpeg's, the groups after a damaged one included.
TEST(Ima4, HeadersThatBreakTheCarriedStateDecodeAsFfmpegDecodesThem) {
  std::string path = FfmpegWrite("ima-damaged-source.aifc", 2, 44100, 1.0, "adpcm_ima_qt");
  Bytes bytes = aiff_test::ReadFileBytes(path);
  Bytes data = SoundData(bytes);
  const size_t dataAt = bytes.size() - data.size();
  auto header = [&](int group, int channel) { return dataAt + (group * 2 + channel) * 34; };
  auto setStep = [&](int group, int channel, int step) {
    bytes[header(group, channel) + 1] =
        static_cast<uint8_t>((bytes[header(group, channel) + 1] & 0x80) | step);
  };
  setStep(3, 0, 0);             // another step index
  bytes[header(4, 1)] ^= 0x40;  // predictor far off
  setStep(6, 1, 100);           // past the table, in the second channel
  setStep(7, 0, 127);           // in the first channel, then the next group too
  setStep(8, 0, 127);
  setStep(12, 0, 89);
  std::string damaged = WriteFile("ima-damaged.aifc", bytes);
  SndfileDecode decoded = FfmpegDecode(damaged, 2);
  const std::vector<int> dropped = {6, 7, 8, 12};
  const size_t groups = data.size() / 68;
  ASSERT_EQ(decoded.interleaved.size(), (groups - dropped.size()) * 128);
  std::vector<float> reference;
  size_t from = 0;
  for (size_t group = 0; group < groups; ++group) {
    if (std::find(dropped.begin(), dropped.end(), static_cast<int>(group)) != dropped.end()) {
      reference.insert(reference.end(), 128, 0.0f);
    } else {
      reference.insert(reference.end(), decoded.interleaved.begin() + from,
                       decoded.interleaved.begin() + from + 128);
      from += 128;
    }
  }
  auto decoder = DecoderFor("ima4", 2, 16);
  ExpectDecodes(*decoder, 2, SoundData(bytes), peer_oracle::FromInterleaved(reference, 2));
}

// ---------------------------------------------------------------------------
// DWVW

// A source for DWVW: tones, then full-scale noise (the widest deltas and the
// wrap-around), then silence, as integers of bits bits.
std::vector<int32_t> DwvwSignal(int bits, int64_t frames) {
  std::mt19937 random(static_cast<uint32_t>(bits));
  const int32_t max = (1 << (bits - 1)) - 1;
  std::vector<int32_t> samples(static_cast<size_t>(frames));
  for (int64_t i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / 44100.0;
    double value = 0.5 * std::sin(2 * M_PI * 440 * t) + 0.3 * std::sin(2 * M_PI * 3001 * t) +
                   0.05 * (static_cast<double>(random() % 2001) / 1000.0 - 1.0);
    int32_t sample = static_cast<int32_t>(value * max);
    if (i > frames / 2 && i < frames / 2 + 3000)
      sample = static_cast<int32_t>(random() % (2u * max + 2)) - max - 1;
    if (i > frames * 3 / 4 && i < frames * 3 / 4 + 5000) sample = 0;
    samples[static_cast<size_t>(i)] = sample;
  }
  return samples;
}

// sndfile-convert's DWVW of a PCM file at 12, 16 and 24 bits decodes to
// exactly that PCM at every read position. libsndfile writes DWVW in mono
// only.
TEST(Dwvw, SndfileConvertOutputDecodesToItsPcmAtAnyPosition) {
  const int64_t frames = 70000;
  for (int bits : {12, 16, 24}) {
    for (int channels : {1}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(channels) + " channels");
      // The PCM source: 12-bit samples stand left-justified in 16 bits.
      const int container = bits == 12 ? 16 : bits;
      std::vector<int32_t> signal = DwvwSignal(bits, frames * channels);
      Bytes pcm;
      for (int32_t sample : signal) {
        uint32_t stored = static_cast<uint32_t>(sample) << (container - bits);
        for (int b = container - 8; b >= 0; b -= 8)
          pcm.push_back(static_cast<uint8_t>(stored >> b));
      }
      const std::string stem = "dwvw" + std::to_string(bits) + "-" + std::to_string(channels);
      std::string source =
          WriteFile(stem + "-source.aiff",
                    aiff_test::SimpleFile(static_cast<int16_t>(channels),
                                          static_cast<int16_t>(container), 44100, pcm));
      SndfileDecode want;
      ASSERT_TRUE(peer_oracle::DecodeWithLibsndfile(source, want));
      std::string path = Dir() + "/" + stem + ".aifc";
      ASSERT_TRUE(peer_oracle::RunQuietly("sndfile-convert -dwvw" + std::to_string(bits) + " " +
                                          Quote(source) + " " + Quote(path)));
      Bytes written = aiff_test::ReadFileBytes(path);
      if (bits == 12 && SoundData(written).empty()) {
        // libsndfile 1.2 leaves a 12-bit DWVW AIFF-C file empty but writes the
        // stream without a container: that goes into an AIFF-C file here.
        ASSERT_TRUE(peer_oracle::RunQuietly("sndfile-convert -dwvw12 " + Quote(source) + " " +
                                            Quote(path + ".raw")));
        WriteFile(stem + ".aifc", aiff_test::SimpleFile(static_cast<int16_t>(channels), 12, 44100,
                                                        aiff_test::ReadFileBytes(path + ".raw"),
                                                        "DWVW", static_cast<uint32_t>(frames)));
      }
      ExpectSourceMatchesEverywhere(path, want);
    }
  }
}

// DWVW codes have no fixed size: the frames a file holds are what its codes
// hold, counted at open, up to COMM's count (the last byte's padding reads as
// further codes). Files cut short and files whose COMM count is damaged
// deliver exactly what libsndfile decodes from them (it counts the codes at
// open too), but for the last few codes: libsndfile completes a code that
// the end of the file cuts with bits the file does not hold, where only the
// whole codes count here.
constexpr int64_t kCodesCompletedPastTheEnd = 16;
TEST(Dwvw, CutAndDamagedCountFilesDecodeAsLibsndfileDoes) {
  std::string source =
      WriteFile("dwvw-short-source.aiff",
                aiff_test::SimpleFile(1, 16, 44100, aiff_test::RandomBytes(40000, 3)));
  std::string path = Dir() + "/dwvw-short.aifc";
  ASSERT_TRUE(
      peer_oracle::RunQuietly("sndfile-convert -dwvw16 " + Quote(source) + " " + Quote(path)));
  const Bytes written = aiff_test::ReadFileBytes(path);
  // COMM's frame count: 2 bytes after its header.
  const std::string text(written.begin(), written.end());
  const size_t comm = text.find("COMM");
  ASSERT_NE(comm, std::string::npos);
  const size_t commCount = comm + 8 + 2;
  auto withCount = [&](uint32_t count) {
    Bytes b = written;
    for (int i = 0; i < 4; ++i) b[commCount + i] = static_cast<uint8_t>(count >> (24 - 8 * i));
    return b;
  };
  const std::pair<const char*, Bytes> cases[] = {
      {"whole", written},
      {"cut by 1000 bytes", Bytes(written.begin(), written.end() - 1000)},
      {"cut in half", Bytes(written.begin(), written.begin() + written.size() / 2)},
      {"count damaged to 0xFF000000", withCount(0xFF000000u)},
      {"count lowered to 1000", withCount(1000)},
  };
  int index = 0;
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const std::string file = WriteFile("dwvw-case-" + std::to_string(index++) + ".aifc", bytes);
    SndfileDecode want;
    ASSERT_TRUE(peer_oracle::DecodeWithLibsndfile(file, want));
    ASSERT_GT(want.frames, 0);
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::unique_ptr<NativeSource> stream = OpenNativeSource(fd, FileSize(fd));
    ASSERT_TRUE(stream);
    const int64_t frames = stream->frames();
    EXPECT_LE(frames, want.frames);
    EXPECT_GE(frames, want.frames - kCodesCompletedPastTheEnd);
    Planar out(1, static_cast<size_t>(frames + 5));
    ASSERT_EQ(stream->Read(0, frames + 5, out.pointers.data()), HostResult::Ok);
    EXPECT_TRUE(peer_oracle::SameFloats(want, 0, frames, out.Got()));
    for (int64_t i = frames; i < frames + 5; ++i)
      EXPECT_EQ(out.channels[0][static_cast<size_t>(i)], 0.0f);
    // The last frames again, after a jump back.
    Planar early(1, 50);
    ASSERT_EQ(stream->Read(100, 50, early.pointers.data()), HostResult::Ok);
    EXPECT_TRUE(peer_oracle::SameFloats(want, 100, 50, early.Got()));
    Planar last(1, 3);
    ASSERT_EQ(stream->Read(frames - 3, 3, last.pointers.data()), HostResult::Ok);
    EXPECT_TRUE(peer_oracle::SameFloats(want, frames - 3, 3, last.Got()));
    ::close(fd);
  }
}

// ---------------------------------------------------------------------------
// Which files the source serves

TEST(NativeSource, ServesDwvwAlone) {
  struct Case {
    std::string compression;
    int16_t bits;
    bool opens;
  };
  Bytes data = aiff_test::RandomBytes(720, 5);
  const std::vector<Case> cases = {
      {"DWVW", 24, true},  {"dwvw", 12, true},   {"DWVW", 20, false},
      {"42n1", 24, false}, {"23ni", 32, false},  {"ima4", 16, false},
      {"sowt", 16, false}, {"", 16, false},
  };
  auto opens = [](const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool result = fd >= 0 && OpenNativeSource(fd, FileSize(fd)) != nullptr;
    if (fd >= 0) ::close(fd);
    return result;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compression + " " + std::to_string(c.bits));
    std::string path = WriteFile("format-" + c.compression + std::to_string(c.bits) + ".aif",
                                 aiff_test::SimpleFile(1, c.bits, 8000, data, c.compression, 20));
    EXPECT_EQ(opens(path), c.opens);
  }
  // A COMM or SSND cut off by the end of the file, no channels, no rate.
  Bytes whole = aiff_test::SimpleFile(2, 16, 8000, data, "DWVW", 100);
  for (size_t size : {size_t{20}, size_t{40}, size_t{60}, size_t{70}}) {
    SCOPED_TRACE(size);
    EXPECT_FALSE(
        opens(WriteFile("format-cut" + std::to_string(size) + ".aifc",
                        Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)))));
  }
  EXPECT_FALSE(opens(
      WriteFile("format-nochannels.aifc", aiff_test::SimpleFile(0, 16, 8000, data, "DWVW", 10))));
  EXPECT_FALSE(
      opens(WriteFile("format-norate.aifc", aiff_test::SimpleFile(1, 16, 0.5, data, "DWVW", 10))));
}

// The little-endian integers libsndfile types '42n1' and '23ni' are PCM
// rows like any other: the stream serves them where their width is given
// (1 to 32 bits) and refuses them otherwise, whatever the case of the type.
TEST(LittleEndianPcm, TheStreamServesTheFormsWhoseWidthIsGiven) {
  struct Case {
    std::string compression;
    int16_t bits;
    HostResult result;
  };
  Bytes data = aiff_test::RandomBytes(720, 5);
  const Case cases[] = {
      {"42n1", 24, HostResult::Ok},      {"23ni", 32, HostResult::Ok},
      {"42N1", 8, HostResult::Ok},       {"23NI", 20, HostResult::Ok},
      {"42n1", 0, HostResult::BadFile},  {"23ni", 33, HostResult::BadFile},
      {"23ni", -8, HostResult::BadFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compression + " " + std::to_string(c.bits));
    std::string path = WriteFile("le-" + c.compression + std::to_string(c.bits) + ".aifc",
                                 aiff_test::SimpleFile(1, c.bits, 8000, data, c.compression, 20));
    Sonolith::decoder::DecodingStream stream;
    EXPECT_EQ(stream.Open(path), c.result);
  }
}

// A frame of more bytes than a read of the stream's units (20000 channels of
// 32-bit samples) still reads whole.
TEST(LittleEndianPcm, FramesWiderThanAReadRead) {
  const int channels = 20000;
  const Bytes samples = aiff_test::RandomBytes(static_cast<size_t>(channels) * 4 * 3, 12);
  std::string path =
      WriteFile("wide.aifc", aiff_test::SimpleFile(channels, 32, 8000, samples, "23ni", 3));
  Sonolith::decoder::DecodingStream stream;
  ASSERT_EQ(stream.Open(path), HostResult::Ok);
  ASSERT_EQ(stream.CountFrames(), 3);
  Planar out(channels, 3);
  ASSERT_EQ(stream.Read(0, 3, out.pointers.data()), HostResult::Ok);
  std::vector<float> want(samples.size() / 4);
  Sonolith::ConvertPcm(Sonolith::PcmEncoding::Int32LE, samples.data(), want.size(), want.data());
  for (int64_t i = 0; i < 3; ++i) {
    for (int c = 0; c < channels; c += 997) {
      ASSERT_EQ(FloatBits(out.channels[c][i]), FloatBits(want[i * channels + c])) << i << " " << c;
    }
  }
}

// A file that gets shorter after the stream opened it is another file than
// the one described: every read is a read error, not silence, and writes
// nothing.
TEST(LittleEndianPcm, AFileThatShrankGivesAReadError) {
  std::string path =
      WriteFile("shrinking.aifc",
                aiff_test::SimpleFile(2, 32, 8000, aiff_test::RandomBytes(8000, 9), "23ni"));
  Sonolith::decoder::DecodingStream stream;
  ASSERT_EQ(stream.Open(path), HostResult::Ok);
  ASSERT_EQ(stream.CountFrames(), 1000);
  ASSERT_EQ(::truncate(path.c_str(), 4000), 0);
  Planar out(2, 100);
  for (auto& channel : out.channels) std::fill(channel.begin(), channel.end(), -3.0f);
  EXPECT_EQ(stream.Read(0, 100, out.pointers.data()), HostResult::ReadError);
  EXPECT_EQ(stream.Read(900, 100, out.pointers.data()), HostResult::ReadError);
  for (const auto& channel : out.channels) EXPECT_EQ(channel, std::vector<float>(100, -3.0f));
}

}  // namespace

// ---------------------------------------------------------------------------
// Through the decoding stream

namespace {

// Writes frames of random full-scale samples with libsndfile in format.
std::string SndfileWrite(const std::string& name, int format, int channels, int64_t frames) {
  std::string path = Dir() + "/" + name;
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_TRUE(file) << sf_strerror(nullptr);
  if (!file) return path;
  std::vector<double> samples(static_cast<size_t>(frames * channels));
  std::mt19937 random(static_cast<uint32_t>(format));
  for (double& sample : samples) sample = static_cast<double>(random()) / 2147483648.0 - 1.0;
  sf_write_double(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  return path;
}

// The stream chooses our decoders and sources: every file decodes as its
// oracle at 4096-frame steps and then at random positions, backward and
// forward, through one stream.
TEST(DecodingStream, OwnCodecsServeEveryReadAsTheOracleDecodes) {
  struct File {
    std::string path;
    SndfileDecode want;
  };
  std::vector<File> files;
  auto sndfile = [&](const std::string& path) {
    SndfileDecode want;
    EXPECT_TRUE(peer_oracle::DecodeWithLibsndfile(path, want)) << path;
    files.push_back({path, want});
  };
  sndfile(SndfileWrite("stream-42n1.aifc", SF_FORMAT_AIFF | SF_FORMAT_PCM_24 | SF_ENDIAN_LITTLE, 2,
                       100000));
  {
    // The same file with its compression type in upper case, which the
    // source serves alike.
    Bytes bytes = aiff_test::ReadFileBytes(files.back().path);
    const auto type =
        std::search(bytes.begin(), bytes.end(), std::begin("42n1"), std::end("42n1") - 1);
    ASSERT_NE(type, bytes.end());
    type[2] = 'N';
    files.push_back({aiff_test::SharedDir().Write("stream-42N1.aifc", bytes), files.back().want});
  }
  sndfile(SndfileWrite("stream-23ni.aifc", SF_FORMAT_AIFF | SF_FORMAT_PCM_32 | SF_ENDIAN_LITTLE, 3,
                       50000));
  sndfile(SndfileWrite("stream-sowt.aifc", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, 2,
                       70000));
  sndfile(SndfileWrite("stream-twos.aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1, 70000));
  sndfile(SndfileWrite("stream-fl64.aifc", SF_FORMAT_AIFF | SF_FORMAT_DOUBLE, 2, 50000));
  {
    std::string source =
        SndfileWrite("stream-dwvw-source.aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 100000);
    std::string path = Dir() + "/stream-dwvw.aifc";
    EXPECT_TRUE(
        peer_oracle::RunQuietly("sndfile-convert -dwvw16 " + Quote(source) + " " + Quote(path)));
    SndfileDecode want;
    EXPECT_TRUE(peer_oracle::DecodeWithLibsndfile(source, want));
    files.push_back({path, want});
  }
  for (auto [name, codec] :
       {std::pair{"stream-ima.aifc", "adpcm_ima_qt"}, {"stream-ulaw.aifc", "pcm_mulaw"}}) {
    std::string path = FfmpegWrite(name, 2, 44100, 3.0, codec);
    files.push_back({path, FfmpegDecode(path, 2)});
  }
  // What the stream names as the stored samples of the little-endian forms
  // and of DWVW (the host's sample type and description follow from it).
  using aiff::StoredNumber;
  using aiff::StoredSampleForm;
  const std::map<std::string, std::optional<StoredSampleForm>> storedAs = {
      {"stream-42n1.aifc", StoredSampleForm{StoredNumber::SignedInteger, false, 3}},
      {"stream-42N1.aifc", StoredSampleForm{StoredNumber::SignedInteger, false, 3}},
      {"stream-23ni.aifc", StoredSampleForm{StoredNumber::SignedInteger, false, 4}},
      {"stream-dwvw.aifc", std::nullopt}};
  for (const File& file : files) {
    SCOPED_TRACE(file.path);
    Sonolith::decoder::DecodingStream stream;
    ASSERT_EQ(stream.Open(file.path), HostResult::Ok);
    const std::string name = file.path.substr(file.path.rfind('/') + 1);
    if (storedAs.count(name)) {
      const std::optional<StoredSampleForm>& form = stream.storedForm();
      const std::optional<StoredSampleForm>& want = storedAs.at(name);
      ASSERT_EQ(form.has_value(), want.has_value());
      if (want) {
        EXPECT_EQ(form->number, want->number);
        EXPECT_EQ(form->bigEndian, want->bigEndian);
        EXPECT_EQ(form->bytesPerSample, want->bytesPerSample);
      }
    }
    ASSERT_EQ(stream.channels(), file.want.channels);
    ASSERT_EQ(stream.CountFrames(), file.want.frames);
    std::vector<std::pair<int64_t, uint32_t>> reads;
    for (int64_t position = 0; position < file.want.frames + 4096; position += 4096)
      reads.push_back({position, 4096});
    std::mt19937 random(3);
    for (int i = 0; i < 40; ++i) {
      reads.push_back({static_cast<int64_t>(random() % static_cast<uint32_t>(file.want.frames)),
                       1 + random() % 9000});
    }
    for (auto [position, count] : reads) {
      Planar out(file.want.channels, count);
      ASSERT_EQ(stream.Read(position, count, out.pointers.data()), HostResult::Ok);
      ASSERT_TRUE(peer_oracle::SameFloats(file.want, position, count, out.Got()))
          << position << " " << count;
    }
  }
}

}  // namespace
