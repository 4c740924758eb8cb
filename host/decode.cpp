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

}  // namespace

int RunDecode(Session& session, const Options& options) {
  const std::string& path = options.files[0];
  // A path that is not there, or not a file, is the environment's fault,
  // not the plug-in's answer; a FIFO is not even opened for long.
  if (const std::string problem = RegularFileProblem(path); !problem.empty()) {
    throw ToolError(Printable(path) + ": " + problem);
  }
  std::vector<StreamSource> sources = OpenStreams(session.plugin(), path);

  const ImportedFile::Info& first = sources.front().info;
  int channels = 0;
  for (const auto& s : sources) {
    if (s.info.sampleRate != first.sampleRate || s.info.duration != first.duration) {
      throw ToolError(path + ": the streams differ in rate or length");
    }
    if (s.info.channels < 0 || s.info.channels > 65535 - channels) {
      throw ToolError(path + ": the plug-in reports " + std::to_string(s.info.channels) +
                      " channels");
    }
    channels += s.info.channels;
  }
  if (channels == 0) throw ToolError(path + ": the file has no audio channels to decode");
  double rate = first.sampleRate;
  if (!std::isfinite(rate) || rate < 1.0 || rate > std::numeric_limits<int>::max()) {
    throw ToolError(path + ": a WAV file cannot hold the sample rate " + NumberText(rate));
  }
  int wavRate = static_cast<int>(std::lround(rate));
  if (wavRate != rate) {
    std::fprintf(stderr, "sonolith: %s: sample rate %s Hz written as %d Hz\n", path.c_str(),
                 NumberText(rate).c_str(), wavRate);
  }

  // A range covers only frames the file has: the readers refuse a read that
  // starts past the end, and a WAV padded with silence would misstate the file.
  const bool ranged = options.start || options.frames;
  const int64_t start = options.start.value_or(0);
  const int64_t available = std::max<int64_t>(first.duration - start, 0);
  int64_t total = available;
  if (options.frames) {
    total = std::min(*options.frames, available);
    if (*options.frames > available) {
      std::fprintf(stderr, "sonolith: %s: the file ends at frame %lld; writing %lld frames\n",
                   path.c_str(), static_cast<long long>(first.duration),
                   static_cast<long long>(total));
    }
  } else if (start > first.duration) {
    std::fprintf(stderr, "sonolith: %s: the file ends at frame %lld; writing 0 frames\n",
                 path.c_str(), static_cast<long long>(first.duration));
  }
  const uint32_t chunk = options.chunk.value_or(kDefaultChunk);

  if (!ranged) {
    for (auto& s : sources) {
      int32_t r = s.file->ResetPosition();
      if (r != 0) throw Refusal{"reset position", r};
    }
  }

  WavOutput wav(options.output, channels, wavRate, static_cast<uint64_t>(total));
  // Planar host buffers, filled with NaN so that a frame the plug-in did not
  // write cannot pass for audio.
  std::vector<std::vector<float>> planes(channels, std::vector<float>(chunk));
  std::vector<float> interleaved(static_cast<size_t>(chunk) * channels);
  ProgressBar progress("decoding", total);

  for (int64_t done = 0; done < total;) {
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(chunk, total - done));
    const int64_t position = start + done;
    int plane = 0;
    for (auto& s : sources) {
      std::vector<float*> buffers;
      for (int k = 0; k < s.info.channels; ++k) {
        auto& p = planes[plane + k];
        std::fill(p.begin(), p.end(), std::numeric_limits<float>::quiet_NaN());
        buffers.push_back(p.data());
      }
      int64_t delivered = position;
      int32_t r = ranged ? s.file->ReadAudio(position, n, buffers.data())
                         : s.file->ReadNextAudio(position, n, buffers.data(), &delivered);
      if (r != 0) {
        progress.Finish();
        throw Refusal{
            "read of " + std::to_string(n) + " frames at frame " + std::to_string(position), r};
      }
      // A continuing read reports where its frames start; anywhere else than
      // where the previous read ended would shift the audio in the WAV.
      if (delivered != position) {
        progress.Finish();
        throw ToolError(path + ": the continuing read delivered frames from " +
                        std::to_string(delivered) + " where frame " + std::to_string(position) +
                        " was due");
      }
      plane += s.info.channels;
    }
    for (uint32_t f = 0; f < n; ++f) {
      for (int c = 0; c < channels; ++c)
        interleaved[static_cast<size_t>(f) * channels + c] = planes[c][f];
    }
    wav.Write(interleaved.data(), n);
    done += n;
    progress.Update(done);
  }
  progress.Finish();
  wav.Commit();
  for (auto& s : sources) s.file->Dispose();
  return kExitOk;
}

}  // namespace sonolith_host
