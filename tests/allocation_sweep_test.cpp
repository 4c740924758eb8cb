// Allocation failure swept over a host's requests, through the real plug-in
// in every reader configuration and over every codec: open, info, reads at
// the start, near the end and continuing, layout and analysis. A run lets
// the first N allocations of its thread succeed and fails every one after
// (tests/support/failing_allocator.h), each run on a thread of its own, as a
// host's worker threads make their first call; a second sweep lowers the
// platform allocator's limit (QEL_ALLOC_LIMIT) instead. Every request must
// answer as it does with memory to spare, or raise std::bad_alloc through
// the plug-in's guard: never a file code, another exception, a leak or a
// crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/plugin_client.h"
#include "host/reader_configurations.h"
#include "qelcore/settings.h"
#include "support/aiff_writer.h"
#include "support/codec_files.h"
#include "support/failing_allocator.h"
#include "support/plugin_fixture.h"

namespace {

using sonolith_host::Configuration;

constexpr int kSteps = 7;
const char* const kStepNames[kSteps] = {"open",    "info",   "read at 0", "read near end",
                                        "read on", "layout", "analysis"};

// Everything a run hands to the plug-in, made before the run's allocator is
// armed, so that the host side allocates nothing while it runs.
struct HostSide {
  HostSide(const std::string& path, int channels)
      : path16(sonolith_host::ToUtf16(path)),
        samples(static_cast<size_t>(std::max(channels, 1)), std::vector<float>(2048)),
        text(4096) {
    for (auto& c : samples) buffers.push_back(c.data());
    info = std::make_unique<imFileInfoRec8>();
  }
  std::u16string path16;
  std::vector<std::vector<float>> samples;
  std::vector<float*> buffers;
  std::vector<char> text;
  std::unique_ptr<imFileInfoRec8> info;
  int64_t fileReference = -1;
  void* importer = nullptr;
};

struct RunResult {
  int32_t answers[kSteps] = {};
  int steps = 0;               // requests answered before an exception, or all
  bool badAlloc = false;       // the request after the answered ones raised std::bad_alloc
  std::string otherException;  // or raised something else
  int64_t allocations = 0;
  int64_t live = 0;  // allocations minus frees of the run's thread, dispose included
};

// Runs the requests in order on the calling thread; frames is the file's
// length as the info request reported it with memory to spare.
void Requests(sonolith_host::Plugin& plugin, HostSide& host, int64_t frames, RunResult& result) {
  imFileOpenRec8 open{};
  open.path = host.path16.c_str();
  FileLocationRecord location{};
  location.path = host.path16.c_str();
  auto read = [&](int32_t selector, int64_t position, uint32_t size) {
    imImportAudioRec7 record{};
    record.position = position;
    record.size = std::min<uint32_t>(size, 2048);
    record.buffers = host.buffers.data();
    record.importer = host.importer;
    return plugin.Call(selector, nullptr, &record);
  };
  auto step = [&](int32_t answer) { result.answers[result.steps++] = answer; };
  step(plugin.Call(HostSelector::OpenFile, &host.fileReference, &open));
  host.importer = open.importer;
  std::memset(host.info.get(), 0, sizeof *host.info);
  host.info->importer = host.importer;
  step(plugin.Call(HostSelector::GetInfo, &location, host.info.get()));
  host.importer = host.info->importer;
  step(read(25, 0, 1024));
  step(read(25, std::max<int64_t>(frames - 100, 0), 256));
  step(read(30, 0, 512));
  imGetAudioChannelLayoutRec layout{};
  layout.importer = host.importer;
  step(plugin.Call(HostSelector::GetChannelLayout, nullptr, &layout));
  imAnalysisRec analysis{};
  analysis.importer = host.importer;
  analysis.bufferSize = static_cast<int32_t>(host.text.size());
  analysis.buffer = host.text.data();
  step(plugin.Call(HostSelector::GetAnalysis, nullptr, &analysis));
}

// One run on a new thread: `allowed` allocations succeed, then all fail
// (-1: none fails), until the requests end; then the file is disposed of.
RunResult RunOnce(sonolith_host::Plugin& plugin, const std::string& path, int channels,
                  int64_t frames, int64_t allowed) {
  RunResult result;
  HostSide host(path, channels);
  std::thread worker([&] {
    failing_allocator::Arm(allowed);
    try {
      Requests(plugin, host, frames, result);
    } catch (const std::bad_alloc&) {
      result.badAlloc = true;
    } catch (const std::exception& e) {
      result.otherException = e.what();
    } catch (...) {
      result.otherException = "an exception of no standard type";
    }
    failing_allocator::Disarm();
    if (host.importer) plugin.Call(HostSelector::DisposeFile, &host.fileReference, host.importer);
    result.allocations = failing_allocator::Allocations();
    result.live = failing_allocator::Live();
    failing_allocator::Stop();
  });
  worker.join();
  return result;
}

// The counts of one sweep, for the log.
struct Tally {
  int runs = 0;
  int succeeded = 0;
  int raised = 0;
  int failed = 0;
};

// Checks a run against the run with memory to spare; false on a fault.
bool Judge(const RunResult& got, const RunResult& want, const std::string& what, Tally& tally) {
  ++tally.runs;
  std::string fault;
  for (int i = 0; i < got.steps && fault.empty(); ++i) {
    if (got.answers[i] != want.answers[i]) {
      fault = std::string(kStepNames[i]) + " answered " + std::to_string(got.answers[i]) +
              " instead of " + std::to_string(want.answers[i]);
    }
  }
  if (fault.empty() && !got.otherException.empty()) {
    fault = "raised " + got.otherException + " at " + kStepNames[got.steps];
  }
  if (fault.empty() && !got.badAlloc && got.steps != kSteps) fault = "stopped early";
  if (fault.empty() && got.live != want.live) {
    fault = "left " + std::to_string(got.live - want.live) + " blocks allocated";
  }
  if (!fault.empty()) {
    ++tally.failed;
    ADD_FAILURE() << what << ": " << fault;
    return false;
  }
  ++(got.badAlloc ? tally.raised : tally.succeeded);
  return true;
}

// One file in one configuration, with its answers when memory is to spare.
struct Subject {
  std::string what;  // the configuration and the codec
  const codec_files::CodecFile& codec;
  int channels = 0;
  int64_t frames = 0;
  RunResult spare = {};
};

class AllocationSweep : public codec_files::Suite {
 protected:
  static void SetUpTestSuite() {
    Suite::SetUpTestSuite();
    // Reports of the guard go to a file, once.
    qelcore::settings::SetAssertLogPath(dir_->path() + "/asserts.log");
    qelcore::settings::SetAssertOnce(true);
  }
  static void TearDownTestSuite() {
    qelcore::settings::SetAssertOnce(false);
    qelcore::settings::SetAssertLogPath("");
    sonolith_host::ChooseConfiguration(Configuration::Default);
    Suite::TearDownTestSuite();
  }
  void SetUp() override {
    ASSERT_PLUGIN_LOADED();
    Suite::SetUp();
  }

  // Calls sweep for every file in every configuration, after two runs with
  // memory to spare (the first sets up what the plug-in sets up once).
  template <typename Sweep>
  static void ForEachSubject(sonolith_host::Plugin& plugin, Sweep sweep) {
    for (const sonolith_host::ReaderConfiguration& configuration :
         sonolith_host::kReaderConfigurations) {
      sonolith_host::ChooseConfiguration(configuration.id);
      for (const codec_files::CodecFile& codec : files_) {
        Subject subject{std::string(configuration.name) + " " + codec.name, codec};
        {
          sonolith_host::ImportedFile file(plugin, codec.path);
          file.Open();
          sonolith_host::ImportedFile::Info info;
          file.GetInfo(info);
          subject.channels = info.channels;
          subject.frames = info.duration;
        }
        RunOnce(plugin, codec.path, subject.channels, subject.frames, -1);
        subject.spare = RunOnce(plugin, codec.path, subject.channels, subject.frames, -1);
        ASSERT_EQ(subject.spare.steps, kSteps)
            << subject.what << ": " << subject.spare.otherException;
        sweep(subject);
      }
    }
  }
};

TEST_F(AllocationSweep, EveryRequestAnswersAsWithMemoryToSpareOrRaisesBadAlloc) {
  // At most this many runs per file: every N below kEveryBelow, then N spread
  // evenly over the rest of the run's allocations.
  constexpr int64_t kEveryBelow = 120;
  constexpr int64_t kSpread = 120;
  sonolith_host::Plugin& plugin = *plugin_fixture::LoadedPlugin();
  Tally total;
  ForEachSubject(plugin, [&](const Subject& subject) {
    const std::string& what = subject.what;
    const RunResult& spare = subject.spare;
    Tally tally;
    // Every N that fails one of the run's allocations: all of them, or all
    // below kEveryBelow and kSpread more spread evenly over the rest.
    std::set<int64_t> allowed;
    for (int64_t n = 0; n < std::min(spare.allocations, kEveryBelow); ++n) allowed.insert(n);
    for (int64_t i = 0; i < kSpread && spare.allocations > kEveryBelow; ++i) {
      allowed.insert(kEveryBelow + (spare.allocations - kEveryBelow) * i / kSpread);
    }
    int faults = 0;
    for (int64_t n : allowed) {
      const RunResult got =
          RunOnce(plugin, subject.codec.path, subject.channels, subject.frames, n);
      if (!Judge(got, spare, what + ", allocation " + std::to_string(n) + " fails", tally) &&
          ++faults >= 5) {
        break;
      }
    }
    std::cout << "[ sweep    ] " << what << " ("
              << (failing_allocator::FailsMalloc() ? "malloc" : "operator new")
              << "): " << spare.allocations << " allocations, " << tally.runs
              << " runs: " << tally.succeeded << " served, " << tally.raised
              << " raised bad_alloc, " << tally.failed << " faults\n";
    total.runs += tally.runs;
    total.succeeded += tally.succeeded;
    total.raised += tally.raised;
    total.failed += tally.failed;
  });
  std::cout << "[ sweep    ] all: " << total.runs << " runs: " << total.succeeded << " served, "
            << total.raised << " raised bad_alloc, " << total.failed << " faults\n";
}

TEST_F(AllocationSweep, PlatformAllocatorLimitAnswersAsWithMemoryToSpareOrRaisesBadAlloc) {
  sonolith_host::Plugin& plugin = *plugin_fixture::LoadedPlugin();
  Tally total;
  ForEachSubject(plugin, [&](const Subject& subject) {
    for (size_t limit = 1; limit <= (size_t{1} << 22); limit *= 2) {
      qelcore::settings::SetAllocLimit(limit);
      const RunResult got =
          RunOnce(plugin, subject.codec.path, subject.channels, subject.frames, -1);
      qelcore::settings::SetAllocLimit(0);
      Judge(got, subject.spare, subject.what + ", limit " + std::to_string(limit), total);
    }
  });
  std::cout << "[ sweep    ] limit: " << total.runs << " runs: " << total.succeeded << " served, "
            << total.raised << " raised bad_alloc, " << total.failed << " faults\n";
}

}  // namespace
