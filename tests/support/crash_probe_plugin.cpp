// A test plug-in that stands in front of the real one: it loads
// libsonolith.so from its own folder and passes every request on, with two
// faults put in on purpose, so that a host's handling of a faulty plug-in can
// be tested:
// - opening a file whose name holds "crash" kills the process, as a plug-in
//   fault would;
// - opening a file whose name holds "hang" never returns;
// - opening a file whose name holds "fifo" first puts a FIFO in its place
//   (as if the file were swapped while the host waited), then opens it as a
//   plug-in would, which blocks for want of a writer;
// - with SONOLITH_PROBE_CRASH_AT_SHUTDOWN set, shut-down kills the process;
// - with SONOLITH_PROBE_REFUSE_STARTUP set, start-up answers 2 (BadFile);
// - for a file whose name holds "skew", frame kSkewFrame of channel 1 is
//   delivered 0.5 higher than the real plug-in decodes it;
// - a file whose name holds "shrink" is cut to its first kShrunkBytes bytes
//   (the header of a plain AIFF file) before the first read request reaches
//   the real plug-in, as a file that loses its sound data after it was opened.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "hostsdk/import_sdk.h"

namespace {

xImportEntryFunction RealEntry() {
  static xImportEntryFunction entry = [] {
    Dl_info self{};
    dladdr(reinterpret_cast<void*>(&RealEntry), &self);
    std::string path = self.dli_fname ? self.dli_fname : "";
    path = path.substr(0, path.rfind('/') + 1) + "libsonolith.so";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle ? reinterpret_cast<xImportEntryFunction>(dlsym(handle, "xImportEntry")) : nullptr;
  }();
  return entry;
}

constexpr int64_t kSkewFrame = 5000;
// FORM header, COMM chunk of the AIFF form and SSND header.
constexpr off_t kShrunkBytes = 12 + 26 + 16;

bool Holds(const char16_t* path, const char16_t* word) {
  if (!path) return false;
  for (const char16_t* p = path; *p; ++p) {
    size_t k = 0;
    while (word[k] && p[k] == word[k]) ++k;
    if (!word[k]) return true;
  }
  return false;
}

std::mutex skewedMutex;
std::set<void*> skewed;  // importer objects of "skew" files

bool IsSkewed(void* importer) {
  std::lock_guard lock(skewedMutex);
  return skewed.count(importer) > 0;
}

// Importer objects of "shrink" files not yet cut, with their paths.
std::map<void*, std::string> toShrink;

std::string Narrow(const char16_t* path) {
  std::string out;
  for (const char16_t* p = path; *p; ++p) out.push_back(static_cast<char>(*p));
  return out;
}

// Cuts the file of importer when it is a "shrink" file not yet cut.
void ShrinkBeforeRead(void* importer) {
  std::lock_guard lock(skewedMutex);
  const auto it = toShrink.find(importer);
  if (it == toShrink.end()) return;
  if (truncate(it->second.c_str(), kShrunkBytes) != 0) std::abort();
  toShrink.erase(it);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t xImportEntry(int32_t selector,
                                                                       void* hostParameters,
                                                                       void* param1, void* param2) {
  if (selector == static_cast<int32_t>(HostSelector::OpenFile) && param2) {
    const auto* path = LoadField<const char16_t*>(param2, offsetof(imFileOpenRec8, path));
    if (Holds(path, u"crash")) {
      signal(SIGSEGV, SIG_DFL);
      raise(SIGSEGV);
    }
    while (Holds(path, u"hang")) pause();
    if (Holds(path, u"fifo")) {
      const std::string narrow(
          path, path + std::char_traits<char16_t>::length(path));  // test paths are ASCII
      unlink(narrow.c_str());
      mkfifo(narrow.c_str(), 0600);
      const int fd = open(narrow.c_str(), O_RDONLY);
      if (fd >= 0) close(fd);
    }
  }
  if (selector == static_cast<int32_t>(HostSelector::Startup) &&
      std::getenv("SONOLITH_PROBE_REFUSE_STARTUP")) {
    return static_cast<int32_t>(HostResult::BadFile);
  }
  if (selector == static_cast<int32_t>(HostSelector::Shutdown) &&
      std::getenv("SONOLITH_PROBE_CRASH_AT_SHUTDOWN")) {
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
  }
  const xImportEntryFunction entry = RealEntry();
  if (!entry) return static_cast<int32_t>(HostResult::GeneralFailure);
  const bool read = selector == static_cast<int32_t>(HostSelector::ReadAudio) ||
                    selector == static_cast<int32_t>(HostSelector::ReadNextAudio);
  if (read && param2)
    ShrinkBeforeRead(LoadField<void*>(param2, offsetof(imImportAudioRec7, importer)));
  const int32_t result = entry(selector, hostParameters, param1, param2);
  if (selector == static_cast<int32_t>(HostSelector::OpenFile) && param2 && result == 0) {
    const auto* record = static_cast<const unsigned char*>(param2);
    const auto* path = LoadField<const char16_t*>(record, offsetof(imFileOpenRec8, path));
    void* importer = LoadField<void*>(record, offsetof(imFileOpenRec8, importer));
    std::lock_guard lock(skewedMutex);
    if (Holds(path, u"skew")) skewed.insert(importer);
    if (Holds(path, u"shrink")) toShrink[importer] = Narrow(path);
  } else if (selector == static_cast<int32_t>(HostSelector::DisposeFile)) {
    std::lock_guard lock(skewedMutex);
    skewed.erase(param2);
    toShrink.erase(param2);
  } else if (read && param2 && result == 0) {
    const auto* record = static_cast<const unsigned char*>(param2);
    const auto position = LoadField<int64_t>(record, offsetof(imImportAudioRec7, position));
    const auto size = LoadField<uint32_t>(record, offsetof(imImportAudioRec7, size));
    if (IsSkewed(LoadField<void*>(record, offsetof(imImportAudioRec7, importer))) &&
        position <= kSkewFrame && kSkewFrame < position + int64_t{size}) {
      float** buffers = LoadField<float**>(record, offsetof(imImportAudioRec7, buffers));
      buffers[1][kSkewFrame - position] += 0.5f;
    }
  }
  return result;
}
