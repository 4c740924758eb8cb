// Core services of the host platform: allocation, strings, localization, files
// and streams, the debug database, the start-up time log, assertion reports and
// the code profiler. This is the stand-in's public interface: only what an
// importer calls, plus the settings of qelcore/settings.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/intrusive_ptr.hpp>

namespace qelcore {
namespace utility {

// Process-wide allocator for small, short-lived blocks. Thread-safe.
class SmallBlockAllocator {
 public:
  // Returns a block of at least size bytes. Raises std::bad_alloc when memory
  // is exhausted or the request exceeds the configured allocation limit.
  static void* Allocate(size_t size);
  // Releases a block returned by Allocate; size is the size that was asked for.
  static void Dispose(void* pointer, size_t size) noexcept;

  template <typename T>
  class STLAllocator {
   public:
    using value_type = T;
    STLAllocator() noexcept = default;
    template <typename U>
    STLAllocator(const STLAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
      if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
      return static_cast<T*>(Allocate(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { Dispose(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const STLAllocator<U>&) const noexcept {
      return true;
    }
  };
};

// A 3-byte sample element.
struct int24_t {
  uint8_t bytes[3];
};
static_assert(sizeof(int24_t) == 3);

}  // namespace utility

// UTF-16 text: paths, localized texts, layout descriptions.
using WString = std::basic_string<char16_t, std::char_traits<char16_t>,
                                  utility::SmallBlockAllocator::STLAllocator<char16_t>>;
// UTF-8 text in unsigned 8-bit units: the debug database's keys and values.
using ByteString = std::basic_string<char8_t, std::char_traits<char8_t>,
                                     utility::SmallBlockAllocator::STLAllocator<char8_t>>;

namespace utility {
// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD.
std::string UTF16toStdString(const WString& text);
// A UTF-16 path to the bytes the file system knows the file by: UTF-8, except
// that a lone low surrogate U+DC80..U+DCFF is the byte 0x80..0xFF it stands
// for. A host hands over a name that is not UTF-8 that way, byte by byte.
std::string UTF16toNativePath(const WString& path);
// UTF-8 to UTF-16. Invalid sequences become U+FFFD.
WString UTF8to16(const char* text, size_t length);
WString UTF8to16(std::string_view text);
// ASCII to UTF-16, one unit per byte.
WString AsciiToUTF16(const char* text, size_t length);
// Byte string from narrow text, byte for byte.
ByteString ToByteString(std::string_view text);
}  // namespace utility

namespace config {
// The process-wide localizer. Translations come from the file named by
// QEL_LOCALIZATION or from SetTranslation. The file is UTF-8 with one
// `key=text` line each, split at the first '='; a leading byte order mark,
// lines starting with '#' and lines without '=' are skipped, a carriage return
// before the line feed is dropped, and a later line for a key replaces an
// earlier one. Safe to use from any thread.
class Localizer {
 public:
  static Localizer& Get();
  // literal is `key=default text`. Writes the translation of key (the part
  // before the first '=') into out, or the default text (everything after the
  // first '=') when there is none; a literal without '=' is both its key and
  // its default text, and a null literal gives empty text. Returns true when a
  // translation was found.
  bool GetLocalizedString(WString& out, const char* literal) const;
  WString GetLocalizedString(const char* literal) const;

  void SetTranslation(std::string_view key, std::string_view utf8Text);
  void ClearTranslations();
  // Replaces the translations with the lines of a file; false when it can't be read.
  bool LoadTranslationFile(const std::string& path);

 private:
  Localizer();
  struct State;
  std::unique_ptr<State> state_;
};
}  // namespace config

// The localized text of literal with @0 .. @9 replaced by a0 .. a9 and the
// mark ^n rendered as a line feed. The text is scanned once: arguments are
// inserted as they are, so placeholders inside an argument stay literal text;
// an '@' or '^' that starts no placeholder or mark is kept.
WString ZString(const char* literal, const WString& a0 = {}, const WString& a1 = {},
                const WString& a2 = {}, const WString& a3 = {}, const WString& a4 = {},
                const WString& a5 = {}, const WString& a6 = {}, const WString& a7 = {},
                const WString& a8 = {}, const WString& a9 = {});

namespace filesupport {

enum class StorageType : int32_t { Default = 0 };

// A value naming a path. Cheap to copy; touches the file system only in
// Exists and Size.
class File {
 public:
  File();
  explicit File(const WString& path, StorageType type = StorageType::Default);
  File(const File&);
  File& operator=(const File&);
  ~File();

  // False for a missing path, one that is not a regular file, and a path with
  // an embedded zero unit.
  bool Exists() const;
  // The length in bytes; 0 when Exists would answer false.
  uint64_t Size() const;
  const WString& Path() const;
  // The path in the operating system's encoding (UTF-8).
  std::string NativePath() const;

 private:
  WString path_;
};

// What tells one state of an open file from another: its length and the time
// of its last modification, in nanoseconds. A file rewritten in place shows
// another stamp; the same file renamed, or another file put at its path, does
// not change the stamp of the one that is open.
struct FileStamp {
  int64_t size = -1;
  int64_t modifiedNs = 0;
  bool operator==(const FileStamp&) const = default;
};

// Raised by IPlatformByteStream on every failure, a short read included.
class StreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An input stream over a file, positioned at offset 0 when created.
class IPlatformByteStream {
 public:
  virtual ~IPlatformByteStream();
  // Moves to an absolute position. Raises StreamError on failure (a position
  // above INT64_MAX included). A position past the end is accepted; the next
  // read from there raises.
  virtual void Seek(uint64_t position) = 0;
  // Reads exactly count bytes. Raises StreamError when fewer arrive.
  virtual void Read(void* buffer, uint32_t count) = 0;
  // The open file's stamp now (one status call). Raises StreamError when the
  // file can't be examined.
  virtual FileStamp Stamp() const = 0;

  // Opens the file read-only (callers pass flags 1; the stand-in never opens a
  // file for writing, whatever the flags). Raises StreamError when the path
  // can't be opened or is not a regular file; a FIFO does not block the open.
  static std::unique_ptr<IPlatformByteStream> Create(const File& file, uint32_t flags);
};

}  // namespace filesupport

namespace debug {

// The process-wide debug configuration database, read from QEL_DEBUG_DATABASE
// on first use. The file is UTF-8 with one `key=value` line each, split at the
// first '='; the value is the rest of the line exactly as written (a carriage
// return included), since only a line feed ends a line. A leading byte order
// mark, lines starting with '#' and lines without '=' are skipped; a later line
// for a key replaces an earlier one. Safe to use from any thread.
class DebugDatabase {
 public:
  static DebugDatabase& Instance();
  // The key's text, or defaultValue when the key is absent.
  ByteString GetEntry(const ByteString& key, const ByteString& defaultValue) const;
  void SetEntry(const ByteString& key, const ByteString& value);
  void RemoveEntry(const ByteString& key);
  void Clear();
  // Replaces the entries with the lines of a file in one step. Returns false,
  // leaving the entries unchanged, when the file can't be read.
  bool LoadFile(const std::string& path);

 private:
  DebugDatabase();
  struct State;
  std::unique_ptr<State> state_;
};

class GlobalTimeMeasurement {
 public:
  // Appends one start-up time log entry and returns the seconds since the
  // first measurement of the process.
  static double IntermediateMeasurementWithLogging(const char* category, const char* message);
};

// Does nothing and returns false when suppress is already true. Otherwise
// appends message and a line feed to the assertion log (QEL_ASSERT_LOG, or
// standard error when it is unset or can't be written) and keeps message in
// memory (settings::AssertReports). With QEL_ASSERT_ONCE the report first
// claims suppress by setting it in one atomic exchange, so among any number of
// threads reporting on one flag at once exactly one writes its report.
// Returns true when allowBreak is true, the report was written and a debugger
// is attached.
bool BreakAfterAssertDialog(std::atomic<bool>& suppress, const char* condition, const char* message,
                            const char* file, int line, const char* function, bool allowBreak);
// True when a tracer is attached to this process (TracerPid in /proc/self/status).
bool IsDebuggerAttached();

class ProfileDataLog {
 public:
  explicit ProfileDataLog(std::string name, int32_t volume);
  const std::string& Name() const { return name_; }
  int32_t Volume() const { return volume_; }
  uint64_t Calls() const { return calls_.load(std::memory_order_relaxed); }
  uint64_t TotalNanoseconds() const { return nanoseconds_.load(std::memory_order_relaxed); }
  void Record(uint64_t nanoseconds);

 private:
  friend void intrusive_ptr_add_ref(ProfileDataLog* log);
  friend void intrusive_ptr_release(ProfileDataLog* log);
  std::string name_;
  int32_t volume_;
  std::atomic<uint64_t> calls_{0};
  std::atomic<uint64_t> nanoseconds_{0};
  std::atomic<int64_t> references_{0};
};
void intrusive_ptr_add_ref(ProfileDataLog* log);
void intrusive_ptr_release(ProfileDataLog* log);
using ProfileDataLogRef = boost::intrusive_ptr<ProfileDataLog>;

class CodeProfilerManager {
 public:
  static constexpr int32_t kDefaultVolume = 50;
  static CodeProfilerManager& Get();
  // True when conditional profiling is on (QEL_PROFILING=true or SetProfiling).
  bool IsConditionalProfiling() const;
  // kDefaultVolume while conditional profiling is on, 0 otherwise.
  int32_t GetProfilingVolume() const;
  // A new log, kept by the manager until the process ends. At exit, while
  // profiling is on, each log is summarised on standard error as one line
  // "profile NAME: CALLS calls, SECONDS s total".
  ProfileDataLogRef CreateNewProfileDataLog(const char* name, int32_t volume);
  // Every log created so far, in order of creation.
  std::vector<ProfileDataLogRef> Logs() const;
  // Switches conditional profiling on or off (settings::SetProfiling).
  void SetConditionalProfiling(bool on);

 private:
  CodeProfilerManager();
  struct State;
  std::unique_ptr<State> state_;
};

// Records its own lifetime (steady clock) as one call into log; does nothing
// with an empty reference.
class CodeProfiler {
 public:
  explicit CodeProfiler(ProfileDataLogRef log);
  ~CodeProfiler();
  CodeProfiler(const CodeProfiler&) = delete;
  CodeProfiler& operator=(const CodeProfiler&) = delete;

 private:
  ProfileDataLogRef log_;
  uint64_t start_;
};

}  // namespace debug
}  // namespace qelcore
