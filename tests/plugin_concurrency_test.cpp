// Sixteen threads through xImportEntry at once, as a host that imports many
// files in parallel drives the plug-in: each thread opens its own importer
// objects, on files that all threads share and on files of its own, PCM and
// compressed, and every answer and every float it receives must equal a
// single-threaded decode of the same file in the same process. The very
// first requests of the process come from all threads at once. A last phase
// makes all threads fail together, so that the failure guard's report-once
// flag is claimed under contention (it must report once).
//
// The reader keys are process-wide, so one run covers one reader
// configuration, named by SONOLITH_READER_KEYS: unset or "default" (no key
// set), "file-model" or "decoder" (host/reader_configurations.h). CTest runs
// each; CI runs them in a ThreadSanitizer build too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/plugin_client.h"
#include "host/reader_configurations.h"
#include "qelcore/settings.h"
#include "support/aiff_writer.h"
#include "support/peer_oracle.h"
#include "support/plugin_fixture.h"

namespace {

using peer_oracle::RunQuietly;
using peer_oracle::SameFloats;

constexpr int kThreads = 16;
constexpr int64_t kFirstUseFrames = 3000;
using sonolith_host::Configuration;

// The configuration this run covers; the default one for a name that is none.
Configuration ChosenConfiguration() {
  const char* keys = std::getenv("SONOLITH_READER_KEYS");
  Configuration id = Configuration::Default;
  if (keys && *keys && !sonolith_host::FindConfiguration(keys, id)) {
    ADD_FAILURE() << "SONOLITH_READER_KEYS names no reader configuration: " << keys;
  }
  return id;
}

// A file's answers from one single-threaded pass through the plug-in.
struct Reference {
  std::string name;
  std::string path;
  bool compressed = false;
  int32_t openResult = -1;
  int32_t infoResult = -1;
  sonolith_host::ImportedFile::Info info;
  peer_oracle::SndfileDecode floats;  // every frame, from one read
  int32_t layoutResult = -1;
  std::vector<int32_t> labels;
  int32_t analysisResult = -1;
  std::string analysis;
};

struct Planar {
  Planar(int channels, size_t frames)
      : data(static_cast<size_t>(channels), std::vector<float>(frames)) {
    for (auto& c : data) pointers.push_back(c.data());
  }
  void Fill(float value) {
    for (auto& c : data) std::fill(c.begin(), c.end(), value);
  }
  float** get() { return pointers.data(); }
  std::vector<std::vector<float>> data;
  std::vector<float*> pointers;
};

// Decodes the file's first `limit` frames (all by default) in one read.
Reference DecodeOnce(sonolith_host::Plugin& plugin, const std::string& name,
                     const std::string& path, int64_t limit = INT64_MAX) {
  Reference r;
  r.name = name;
  r.path = path;
  sonolith_host::ImportedFile file(plugin, path);
  r.openResult = file.Open();
  r.infoResult = file.GetInfo(r.info);
  if (r.infoResult != 0 || r.info.channels <= 0) return r;
  const int64_t frames = std::min(r.info.duration, limit);
  Planar out(r.info.channels, static_cast<size_t>(frames));
  if (file.ReadAudio(0, static_cast<uint32_t>(frames), out.get()) != 0) {
    r.infoResult = -1;
    return r;
  }
  r.floats.channels = r.info.channels;
  r.floats.frames = frames;
  for (int64_t i = 0; i < frames; ++i) {
    for (int k = 0; k < r.info.channels; ++k) r.floats.interleaved.push_back(out.data[k][i]);
  }
  r.layoutResult = file.GetChannelLayout(r.labels);
  r.analysisResult = file.GetAnalysis(r.analysis);
  return r;
}

class PluginConcurrency : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    sonolith_host::ChooseConfiguration(ChosenConfiguration());
    if (!plugin_fixture::LoadedPlugin()) return;
    dir_ = new aiff_test::TempDir();
    const std::string d = dir_->path() + "/";
    const std::string ffmpeg = "ffmpeg -nostdin -v error -y -f lavfi -i ";
    const std::string stereo =
        "\"aevalsrc=0.6*sin(2*PI*440*t)+0.05*random(0)|0.5*sin(2*PI*661*t)-0.05*random(1)"
        ":s=44100:d=0.8\" ";
    const std::string mono8k = "\"aevalsrc=0.6*sin(2*PI*440*t)+0.05*random(0):s=8000:d=1.5\" ";
    struct Source {
      const char* name;
      std::string command;  // writes @
      bool compressed = false;
    };
    const Source sources[] = {
        // PCM: the default reader's encodings, and "in32", which it passes on.
        {"s16.aiff", "sox -D -n -r 44100 -c 2 -b 16 @ synth 0.8 whitenoise vol 0.9"},
        {"s24-3ch.aifc", "sox -D -n -r 48000 -c 3 -b 24 -t aifc @ synth 0.5 whitenoise vol 0.9"},
        {"fl32.aifc", ffmpeg + stereo + "-c:a pcm_f32be -f aiff @"},
        {"sowt.aifc", ffmpeg + stereo + "-c:a pcm_s16le -f aiff @"},
        {"in32.aifc", ffmpeg + stereo + "-c:a pcm_s32be -tag:a in32 -f aiff @"},
        // Compressed: only the decoder reads these.
        {"ulaw.aifc", ffmpeg + stereo + "-c:a pcm_mulaw -f aiff @", true},
        {"ima4.aifc", ffmpeg + stereo + "-c:a adpcm_ima_qt -f aiff @", true},
        {"gsm.aifc", ffmpeg + mono8k + "-c:a pcm_s16le @.wav && sndfile-convert -gsm610 @.wav @",
         true},
        // G.722, which only FFmpeg decodes, so that its first requests race
        // for FFmpeg's load; written below (any bytes are G.722).
        {"g722.aifc", "", true},
    };
    dir_->Write("g722.aifc", aiff_test::SimpleFile(1, 16, 16000, aiff_test::RandomBytes(12000, 4),
                                                   "G722", 24000));
    std::vector<Source> written;
    for (const Source& s : sources) {
      std::string command = s.command;
      const std::string path = d + s.name;
      for (size_t at; (at = command.find('@')) != std::string::npos;)
        command.replace(at, 1, "'" + path + "'");
      if (command.empty() || RunQuietly(command)) written.push_back(s);
    }
    sonolith_host::Plugin& plugin = *plugin_fixture::LoadedPlugin();
    // The first requests of the process come from sixteen threads at once,
    // with profiling on, so that everything bound or created on first use
    // (kernel slots, processor features, profile logs, the decoding
    // library, FFmpeg's load) is raced for. Short reads keep each thread's trace short, so
    // that a race report under ThreadSanitizer can show both sides.
    qelcore::settings::SetProfiling(true);
    firstUse_.assign(kThreads, {});
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        firstUse_[t].resize(written.size());
        for (size_t i = 0; i < written.size(); ++i) {
          const size_t f = (i + static_cast<size_t>(t)) % written.size();
          firstUse_[t][f] =
              DecodeOnce(plugin, written[f].name, d + written[f].name, kFirstUseFrames);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    for (const Source& s : written) {
      shared_.push_back(DecodeOnce(plugin, s.name, d + s.name));
      shared_.back().compressed = s.compressed;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_PLUGIN_LOADED(); }

  static inline aiff_test::TempDir* dir_ = nullptr;
  static inline std::vector<Reference> shared_;
  static inline std::vector<std::vector<Reference>> firstUse_;  // per thread, per file
};

// Each thread's failures, reported on the test's thread after the join.
using Failures = std::vector<std::string>;

void Check(Failures& failures, const Reference& ref, bool ok, const std::string& what) {
  if (!ok) failures.push_back(ref.name + ": " + what);
}

// One thread's work on one file: open, info, continuing reads to the end and
// beyond, reads at random positions, a reset, layout, analysis, release of
// the file handle, dispose.
void Exercise(sonolith_host::Plugin& plugin, const Reference& ref, const std::string& path,
              uint32_t seed, Failures& failures) {
  sonolith_host::ImportedFile file(plugin, path);
  Check(failures, ref, file.Open() == ref.openResult, "open answer");
  sonolith_host::ImportedFile::Info info;
  if (file.GetInfo(info) != ref.infoResult) return Check(failures, ref, false, "info answer");
  Check(failures, ref,
        info.channels == ref.info.channels && info.sampleRate == ref.info.sampleRate &&
            info.sampleType == ref.info.sampleType && info.duration == ref.info.duration,
        "info fields");
  if (info.channels != ref.info.channels || info.channels <= 0) return;

  std::mt19937 random(seed);
  const uint32_t step = 512 + random() % 6000;
  Planar out(info.channels, 8000);
  for (int64_t position = 0; position < info.duration + step; position += step) {
    out.Fill(-3.0f);
    const int32_t r = file.ReadNextAudio(position, step, out.get());
    if (r != 0) return Check(failures, ref, false, "continuing read answered " + std::to_string(r));
    const auto same = SameFloats(ref.floats, position, step, out.get());
    if (!same) {
      return Check(failures, ref, false,
                   "continuing read at " + std::to_string(position) + ": " + same.message());
    }
  }
  for (int i = 0; i < 25; ++i) {
    const int64_t position = static_cast<int64_t>(random() % static_cast<uint64_t>(info.duration));
    const uint32_t size = 1 + random() % 8000;
    out.Fill(-3.0f);
    const int32_t r = file.ReadAudio(position, size, out.get());
    const std::string range = std::to_string(position) + "+" + std::to_string(size);
    if (r != 0)
      return Check(failures, ref, false, "read " + range + " answered " + std::to_string(r));
    const auto same = SameFloats(ref.floats, position, size, out.get());
    if (!same) return Check(failures, ref, false, "read " + range + ": " + same.message());
  }
  file.ResetPosition();
  std::vector<int32_t> labels;
  Check(failures, ref, file.GetChannelLayout(labels) == ref.layoutResult && labels == ref.labels,
        "layout");
  std::string analysis;
  Check(failures, ref, file.GetAnalysis(analysis) == ref.analysisResult && analysis == ref.analysis,
        "analysis");
  file.CloseFileHandle();
}

void ReportFailures(const std::vector<Failures>& perThread) {
  for (size_t t = 0; t < perThread.size(); ++t) {
    for (size_t i = 0; i < perThread[t].size() && i < 5; ++i) {
      ADD_FAILURE() << "thread " << t << ": " << perThread[t][i];
    }
  }
}

TEST_F(PluginConcurrency, SingleThreadedDecodesAreRealOnes) {
  // The single-threaded decodes are the oracle below; each must be a real
  // one, except that with only the legacy reader switched off the file-model
  // reader refuses the compressed files at open, before any fallback.
  ASSERT_EQ(shared_.size(), 9u) << "every fixture tool must have written its file";
  for (const Reference& ref : shared_) {
    SCOPED_TRACE(ref.name);
    if (ref.compressed && ChosenConfiguration() == Configuration::FileModel) {
      EXPECT_NE(ref.openResult, 0);
      continue;
    }
    EXPECT_EQ(ref.openResult, 0);
    EXPECT_EQ(ref.infoResult, 0);
    EXPECT_GT(ref.info.duration, 1000);
  }
}

TEST_F(PluginConcurrency, FirstRequestsFromSixteenThreadsAnswerAsOneThreadDoes) {
  for (size_t t = 0; t < firstUse_.size(); ++t) {
    ASSERT_EQ(firstUse_[t].size(), shared_.size());
    for (size_t f = 0; f < shared_.size(); ++f) {
      const Reference& got = firstUse_[t][f];
      const Reference& want = shared_[f];
      SCOPED_TRACE("thread " + std::to_string(t) + ", " + want.name);
      EXPECT_EQ(got.openResult, want.openResult);
      EXPECT_EQ(got.infoResult, want.infoResult);
      EXPECT_EQ(got.info.channels, want.info.channels);
      EXPECT_EQ(got.info.sampleType, want.info.sampleType);
      EXPECT_EQ(got.info.duration, want.info.duration);
      EXPECT_EQ(got.layoutResult, want.layoutResult);
      EXPECT_EQ(got.labels, want.labels);
      EXPECT_EQ(got.analysis, want.analysis);
      ASSERT_EQ(got.floats.frames, std::min(want.floats.frames, kFirstUseFrames));
      EXPECT_TRUE(SameFloats(want.floats, 0, got.floats.frames,
                             [&](int64_t i, int k) { return got.floats.At(i, k); }));
    }
  }
}

TEST_F(PluginConcurrency, SixteenThreadsOnSharedAndSeparateFilesReadAsOneThreadDoes) {
  // Threads of even index read the shared files, threads of odd index copies
  // of their own; every thread goes over all files, starting at a different
  // one, so that different readers and codecs run side by side.
  std::vector<std::vector<std::string>> paths(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (const Reference& ref : shared_) {
      std::string path = ref.path;
      if (t % 2 == 1) {
        path = dir_->path() + "/t" + std::to_string(t) + "-" + ref.name;
        std::filesystem::copy_file(ref.path, path,
                                   std::filesystem::copy_options::overwrite_existing);
      }
      paths[t].push_back(path);
    }
  }
  sonolith_host::Plugin& plugin = *plugin_fixture::LoadedPlugin();
  std::vector<Failures> failures(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < shared_.size(); ++i) {
          const size_t f = (i + static_cast<size_t>(t)) % shared_.size();
          try {
            Exercise(plugin, shared_[f], paths[t][f],
                     static_cast<uint32_t>(t * 100 + round * 10 + f), failures[t]);
          } catch (const std::exception& e) {
            failures[t].push_back(shared_[f].name + ": threw " + e.what());
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ReportFailures(failures);
}

TEST_F(PluginConcurrency, OneObjectFromTwoThreadsRefusesTheOverlappingCallAndTouchesNothing) {
  // A host that breaks the rule: two threads read through one file object at
  // once. Whichever call arrives while the other runs answers 5 and leaves
  // its buffers as they were; every call that is served delivers the file's
  // own floats. Each file keeps both threads going until an overlap was
  // refused (within a bound).
  constexpr float kMarker = -3.0f;
  constexpr int32_t kBusy = static_cast<int32_t>(HostResult::InvalidRequest);
  sonolith_host::Plugin& plugin = *plugin_fixture::LoadedPlugin();
  for (const Reference& ref : shared_) {
    if (ref.infoResult != 0) continue;
    SCOPED_TRACE(ref.name);
    sonolith_host::ImportedFile file(plugin, ref.path);
    ASSERT_EQ(file.Open(), ref.openResult);
    sonolith_host::ImportedFile::Info info;
    ASSERT_EQ(file.GetInfo(info), 0);
    const uint32_t whole = static_cast<uint32_t>(info.duration);
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::vector<Failures> failures(2);
    // Reads the first `size` frames again and again into its own buffers.
    auto reader = [&](int who, uint32_t size) {
      Planar out(info.channels, size);
      while (!stop.load()) {
        out.Fill(kMarker);
        const int32_t r = file.ReadAudio(0, size, out.get());
        if (r == kBusy) {
          refused.fetch_add(1);
          for (const auto& channel : out.data) {
            if (std::any_of(channel.begin(), channel.end(), [&](float v) { return v != kMarker; }))
              return failures[who].push_back("a refused read wrote into its buffers");
          }
        } else if (r != 0) {
          return failures[who].push_back("read answered " + std::to_string(r));
        } else if (auto same = SameFloats(ref.floats, 0, size, out.get()); !same) {
          return failures[who].push_back(same.message());
        }
      }
    };
    std::thread whole_reads(reader, 0, whole);
    std::thread short_reads(reader, 1, std::min<uint32_t>(whole, 64));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (refused.load() < 4 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    whole_reads.join();
    short_reads.join();
    ReportFailures(failures);
    EXPECT_GE(refused.load(), 4) << "the two threads' calls never overlapped";
  }
}

TEST_F(PluginConcurrency, ThreadsFailingTogetherReportOnce) {
  // With report-once on and a small-block allocation limit that fails every
  // request, sixteen threads that hit the guard at the same moment must
  // produce exactly one report between them.
  qelcore::settings::ClearAssertReports();
  qelcore::settings::SetAssertLogPath(dir_->path() + "/asserts.log");
  qelcore::settings::SetAssertOnce(true);
  qelcore::settings::SetAllocLimit(1);
  sonolith_host::Plugin& plugin = *plugin_fixture::LoadedPlugin();
  std::atomic<int> ready{0};
  std::atomic<int> thrown{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (const Reference& ref : shared_) {
        try {
          sonolith_host::ImportedFile file(plugin, ref.path);
          file.Open();
          sonolith_host::ImportedFile::Info info;
          file.GetInfo(info, t % 2);
          if (info.channels > 0) {
            Planar out(info.channels, 64);
            file.ReadAudio(0, 64, out.get());
          }
          std::vector<int32_t> labels;
          file.GetChannelLayout(labels);
        } catch (...) {
          thrown.fetch_add(1);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  qelcore::settings::SetAllocLimit(0);
  qelcore::settings::SetAssertOnce(false);
  if (thrown.load() == 0) GTEST_SKIP() << "no request allocated through the small-block allocator";
  EXPECT_EQ(qelcore::settings::AssertReports().size(), 1u) << thrown.load() << " requests threw";
}

}  // namespace
