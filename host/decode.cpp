#include "decode.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "json.h"
#include "wav.h"

namespace sonolith_host {

namespace {

constexpr uint32_t kDefaultChunk = 4096;

// One importer object per delivered stream; an unsplit file has one.
struct StreamSource {
  std::unique_ptr<ImportedFile> file;
  ImportedFile::Info info;
};

// Opens the file and describes it; a file offered as single-channel streams
// gets one importer object per stream, each described with its own index.
std::vector<StreamSource> OpenStreams(Plugin& plugin, const std::string& path) {
  // Each stream's reader keeps the file open: allow as many open files as the
  // system lets this process have.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  std::vector<StreamSource> sources;
  for (int32_t index = 0; index < kMaxStreams; ++index) {
    StreamSource source;
    source.file = std::make_unique<ImportedFile>(plugin, path);
    int32_t r = source.file->Open();
    if (r != 0) throw Refusal{"open", r};
    r = source.file->GetInfo(source.info, index);
    if (r != 0 && !IsStreamAnswer(r)) {
      throw Refusal{index == 0 ? "info" : "info (stream " + std::to_string(index) + ")", r};
    }
    sources.push_back(std::move(source));
    if (r != static_cast<int32_t>(HostResult::MoreStreams)) return sources;
  }
  throw ToolError("the reader keeps offering streams");
}

// What a decode writes: the WAV's shape and the frames it covers.
struct DecodePlan {
  int channels = 0;
  int wavRate = 0;
  bool ranged = false;  // --start or --frames: reads at a position
  int64_t start = 0;
  int64_t total = 0;
  uint32_t chunk = kDefaultChunk;
};

// The channels of all streams together; the streams must agree on rate and length.
int ChannelCount(const std::vector<StreamSource>& sources, const std::string& path) {
  const ImportedFile::Info& first = sources.front().info;
  int channels = 0;
  for (const auto& s : sources) {
    if (s.info.sampleRate != first.sampleRate || s.info.duration != first.duration) {
      throw ToolError(Printable(path) + ": the streams differ in rate or length");
    }
    if (s.info.channels < 0 || s.info.channels > kWavMaxChannels - channels) {
      throw ToolError(Printable(path) + ": the plug-in serves " +
                      std::to_string(channels + std::max(s.info.channels, 0)) +
                      (sources.size() > 1 ? " or more" : "") +
                      " channels; a WAV file holds at most " + std::to_string(kWavMaxChannels) +
                      " channels of 32-bit floats (a frame's size is a 16-bit field)");
    }
    channels += s.info.channels;
  }
  if (channels == 0) throw ToolError(Printable(path) + ": the file has no audio channels to decode");
  return channels;
}

// The whole hertz a WAV header holds; a note when the file's rate has a fraction.
int WavRate(double rate, const std::string& path) {
  if (!std::isfinite(rate) || rate < 1.0 || rate > std::numeric_limits<int>::max()) {
    throw ToolError(Printable(path) + ": a WAV file cannot hold the sample rate " +
                    NumberText(rate));
  }
  const int wavRate = static_cast<int>(std::lround(rate));
  if (wavRate != rate) {
    std::fprintf(stderr, "sonolith: %s: sample rate %s Hz written as %d Hz\n",
                 Printable(path).c_str(), NumberText(rate).c_str(), wavRate);
  }
  return wavRate;
}

DecodePlan PlanDecode(const std::vector<StreamSource>& sources, const DecodeOptions& options,
                      const std::string& path) {
  const ImportedFile::Info& first = sources.front().info;
  DecodePlan plan;
  plan.channels = ChannelCount(sources, path);
  plan.wavRate = WavRate(first.sampleRate, path);
  // A range covers only frames the file has: the readers refuse a read that
  // starts past the end, and a WAV padded with silence would misstate the file.
  plan.ranged = options.start || options.frames;
  plan.start = options.start.value_or(0);
  const int64_t available = std::max<int64_t>(first.duration - plan.start, 0);
  plan.total = options.frames ? std::min(*options.frames, available) : available;
  if ((options.frames && *options.frames > available) ||
      (!options.frames && plan.start > first.duration)) {
    std::fprintf(stderr, "sonolith: %s: the file ends at frame %lld; writing %lld frames\n",
                 Printable(path).c_str(), static_cast<long long>(first.duration),
                 static_cast<long long>(plan.total));
  }
  plan.chunk = options.chunk.value_or(kDefaultChunk);
  return plan;
}

// Reads n frames at position from every stream into its planes (planar host
// buffers, filled with NaN first so that a frame the plug-in did not write
// cannot pass for audio).
void ReadChunk(std::vector<StreamSource>& sources, const DecodePlan& plan, int64_t position,
               uint32_t n, std::vector<std::vector<float>>& planes, const std::string& path) {
  int plane = 0;
  for (auto& s : sources) {
    std::vector<float*> buffers;
    for (int k = 0; k < s.info.channels; ++k) {
      auto& p = planes[plane + k];
      std::fill(p.begin(), p.end(), std::numeric_limits<float>::quiet_NaN());
      buffers.push_back(p.data());
    }
    int64_t delivered = position;
    const int32_t r = plan.ranged
                          ? s.file->ReadAudio(position, n, buffers.data())
                          : s.file->ReadNextAudio(position, n, buffers.data(), &delivered);
    if (r != 0) {
      throw Refusal{
          "read of " + std::to_string(n) + " frames at frame " + std::to_string(position), r};
    }
    // A continuing read reports where its frames start; anywhere else than
    // where the previous read ended would shift the audio in the WAV.
    if (delivered != position) {
      throw ToolError(Printable(path) + ": the continuing read delivered frames from " +
                      std::to_string(delivered) + " where frame " + std::to_string(position) +
                      " was due");
    }
    plane += s.info.channels;
  }
}

// Reads the planned frames chunk by chunk into wav.
void DecodeInto(WavOutput& wav, std::vector<StreamSource>& sources, const DecodePlan& plan,
                const std::string& path) {
  std::vector<std::vector<float>> planes(plan.channels, std::vector<float>(plan.chunk));
  std::vector<float> interleaved(static_cast<size_t>(plan.chunk) * plan.channels);
  ProgressBar progress("decoding", plan.total);
  try {
    for (int64_t done = 0; done < plan.total;) {
      const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(plan.chunk, plan.total - done));
      ReadChunk(sources, plan, plan.start + done, n, planes, path);
      for (uint32_t f = 0; f < n; ++f) {
        for (int c = 0; c < plan.channels; ++c)
          interleaved[static_cast<size_t>(f) * plan.channels + c] = planes[c][f];
      }
      wav.Write(interleaved.data(), n);
      done += n;
      progress.Update(done);
    }
  } catch (...) {
    progress.Finish();
    throw;
  }
  progress.Finish();
}

}  // namespace

int RunDecode(Session& session, const DecodeOptions& options) {
  const std::string& path = options.file;
  // A path that is not there, or not a file, is the environment's fault,
  // not the plug-in's answer; a FIFO is not even opened for long.
  if (const std::string problem = RegularFileProblem(path); !problem.empty()) {
    throw ToolError(Printable(path) + ": " + problem);
  }
  std::vector<StreamSource> sources = OpenStreams(session.plugin(), path);
  const DecodePlan plan = PlanDecode(sources, options, path);
  if (!plan.ranged) {
    for (auto& s : sources) {
      const int32_t r = s.file->ResetPosition();
      if (r != 0) throw Refusal{"reset position", r};
    }
  }
  WavOutput wav(options.output, plan.channels, plan.wavRate, static_cast<uint64_t>(plan.total));
  DecodeInto(wav, sources, plan, path);
  wav.Commit();
  for (auto& s : sources) s.file->Dispose();
  return kExitOk;
}

}  // namespace sonolith_host
