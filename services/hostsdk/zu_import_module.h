// The host's importer template: the selector dispatcher of an importer plug-in,
// the creation of its per-file objects and the failure guard around both.
//
// T is the plug-in's per-file class. It derives from ZuImportModule<T>, is
// default-constructible and provides:
//   static constexpr std::string_view kClassNameText;   e.g. "class Sonolith::Sonolith"
//   HostResult OpenFile(int64_t* fileReference, const imFileOpenRec8* record);
//   HostResult GetInfo(FileLocationRecord* location, imFileInfoRec8* info);
//   HostResult ReadAudio(imImportAudioRec7* record);
//   HostResult ReadNextAudio(imImportAudioRec7* record);
//   HostResult GetChannelLayout(imGetAudioChannelLayoutRec* record);
//   HostResult GetAnalysis(imAnalysisRec* record);
//   HostResult CloseFileHandle();
//   HostResult ResetPosition();
//   HostResult ReleaseReaders(bool& busy);   the release step of the dispose
//       request; busy set: the object is still serving another call, and is
//       neither released nor destroyed
// The requests about no file are answered through ZuPluginRequests<T>, which
// the plug-in specializes where it instantiates the dispatcher.
//
// Failures: every request answers a HostResult. An exception is never turned
// into a code: the guard reports it through the core library's assertion
// report and rethrows it to the host unchanged.
#pragma once

#include <array>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "hostsdk/import_sdk.h"
#include "qelcore/qelcore.h"

// The plug-in's answers to the requests that concern no file. A plug-in
// specializes this for its class T with:
//   static HostResult Startup(StartupRecord* record);   record may be null
//   static HostResult Shutdown();
//   static HostResult GetFormatEntry(int32_t index, FormatIndexRecord* record);
template <typename T>
struct ZuPluginRequests;

// The pieces of the failure reports, in the order they are written.
namespace zu_import_report {
// Exception report: kHead, the object (low 32 bits, lower-case hex), kThrew or
// kThrewUnknown, the selector (signed decimal), then for a std::exception
// kWhat and its what() text, and kLineEnd.
inline constexpr std::string_view kHead = "plugin.ZuImportModule  importmod:0x";
inline constexpr std::string_view kThrew = " Threw an EXCEPTION during  selector:";
inline constexpr std::string_view kThrewUnknown = " Threw an unknown EXCEPTION during  selector:";
inline constexpr std::string_view kWhat = ". what() returned ";
inline constexpr std::string_view kLineEnd = "\r\n";
// Creation report: kCreationHead, the class name text, kCreationWhat, the
// what() text and kLineEnd.
inline constexpr std::string_view kCreationHead =
    "<plugin.ZuImportModule> An exception occured creating ImportModule ";
inline constexpr std::string_view kCreationWhat = " what() returned ";
// The condition text handed to the assertion report.
inline constexpr char kCondition[] = "false";
}  // namespace zu_import_report

namespace zu_import_internal {

// A zero-terminated compile-time concatenation of string views.
template <const std::string_view&... Parts>
struct JoinedText {
  static constexpr auto Build() {
    std::array<char, (Parts.size() + ... + 0) + 1> text{};
    size_t at = 0;
    for (std::string_view part : {Parts...}) {
      for (char c : part) text[at++] = c;
    }
    text[at] = '\0';
    return text;
  }
  static constexpr auto value = Build();
};

inline constexpr std::string_view kTemplatePrefix = "ZuImportModule<";
inline constexpr std::string_view kImportEntrySuffix = ">::ImportEntry";
inline constexpr std::string_view kCreateSuffix = ">::CreateImportModuleInstance";

// Returns the 64-bit pointer stored at offset of record, or null when record is null.
inline void* PointerAt(const void* record, size_t offset) {
  return record ? LoadField<void*>(record, offset) : nullptr;
}

// Offsets of the importer pointer in the host's records.
inline constexpr size_t kAudioRecordImporter = offsetof(imImportAudioRec7, importer);
inline constexpr size_t kInfoRecordImporter = offsetof(imFileInfoRec8, importer);
inline constexpr size_t kOpenRecordImporter = offsetof(imFileOpenRec8, importer);

constexpr int32_t Code(HostResult result) { return static_cast<int32_t>(result); }

}  // namespace zu_import_internal

template <typename T>
class ZuImportModule {
 public:
  ZuImportModule() = default;
  ZuImportModule(const ZuImportModule&) = delete;
  ZuImportModule& operator=(const ZuImportModule&) = delete;
  virtual ~ZuImportModule() = default;

  // Stores parameters in hostParameters; the block is never read through.
  virtual void SetHostParameters(void* parameters) { hostParameters = parameters; }

  // The dispatcher behind xImportEntry. Answers a HostResult code; an exception
  // raised while the request is served is reported and then rethrown unchanged.
  static int32_t ImportEntry(int32_t selector, void* hostParams, void* param1, void* param2);

  // Returns a new T whose hostParameters is hostParams. An exception from the
  // construction is reported and then rethrown unchanged.
  static T* CreateImportModuleInstance(void* hostParams);

  // The host parameter block this object was created with.
  void* hostParameters = nullptr;

  // Report suppression flags: while one is true its report is skipped. The
  // assertion service may set them after a report, claiming each flag with one
  // atomic exchange, so a report-once flag reports once however many threads
  // fail together.
  static inline std::atomic<bool> suppressExceptionReport{false};
  static inline std::atomic<bool> suppressUnknownExceptionReport{false};
  static inline std::atomic<bool> suppressCreationReport{false};

 private:
  // "ZuImportModule<class name>::ImportEntry" and "...::CreateImportModuleInstance".
  static const char* ImportEntryName() {
    return zu_import_internal::JoinedText<zu_import_internal::kTemplatePrefix, T::kClassNameText,
                                          zu_import_internal::kImportEntrySuffix>::value.data();
  }
  static const char* CreateName() {
    return zu_import_internal::JoinedText<zu_import_internal::kTemplatePrefix, T::kClassNameText,
                                          zu_import_internal::kCreateSuffix>::value.data();
  }

  static int32_t Dispatch(int32_t selector, void* hostParams, void* param1, void* param2);
  static int32_t FindOrCreateForInfo(void* hostParams, void* param1, void* param2);
  static int32_t FindOrCreateForOpen(void* hostParams, void* param1, void* param2);
  static int32_t Dispose(void* param1, void* param2);
  static void* ObjectShownInReport(int32_t selector, void* param2);
  static void Report(std::atomic<bool>& suppress, const std::string& text, int line,
                     const char* function);
  static void AppendReportHead(std::ostringstream& out, void* object);
};

template <typename T>
int32_t ZuImportModule<T>::ImportEntry(int32_t selector, void* hostParams, void* param1,
                                       void* param2) {
  try {
    return Dispatch(selector, hostParams, param1, param2);
  } catch (const std::exception& e) {
    if (!suppressExceptionReport) {
      std::ostringstream out;
      AppendReportHead(out, ObjectShownInReport(selector, param2));
      out << zu_import_report::kThrew << selector << zu_import_report::kWhat << e.what()
          << zu_import_report::kLineEnd;
      out.flush();
      Report(suppressExceptionReport, out.str(), __LINE__, ImportEntryName());
    }
    throw;
  } catch (...) {
    if (!suppressUnknownExceptionReport) {
      std::ostringstream out;
      AppendReportHead(out, ObjectShownInReport(selector, param2));
      out << zu_import_report::kThrewUnknown << selector << zu_import_report::kLineEnd;
      out.flush();
      Report(suppressUnknownExceptionReport, out.str(), __LINE__, ImportEntryName());
    }
    throw;
  }
}

template <typename T>
T* ZuImportModule<T>::CreateImportModuleInstance(void* hostParams) {
  try {
    std::unique_ptr<T> object(new T());
    object->SetHostParameters(hostParams);
    return object.release();
  } catch (const std::exception& e) {
    if (!suppressCreationReport) {
      std::ostringstream out;
      out << zu_import_report::kCreationHead << T::kClassNameText << zu_import_report::kCreationWhat
          << e.what() << zu_import_report::kLineEnd;
      out.flush();
      Report(suppressCreationReport, out.str(), __LINE__, CreateName());
    }
    throw;
  }
}

template <typename T>
void ZuImportModule<T>::AppendReportHead(std::ostringstream& out, void* object) {
  const auto low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object));
  out << zu_import_report::kHead << std::hex << low << std::dec;
}

template <typename T>
void ZuImportModule<T>::Report(std::atomic<bool>& suppress, const std::string& text, int line,
                               const char* function) {
  if (qelcore::debug::BreakAfterAssertDialog(suppress, zu_import_report::kCondition, text.c_str(),
                                             __FILE__, line, function, true) &&
      qelcore::debug::IsDebuggerAttached()) {
    std::raise(SIGTRAP);
  }
}

template <typename T>
void* ZuImportModule<T>::ObjectShownInReport(int32_t selector, void* param2) {
  using zu_import_internal::PointerAt;
  switch (static_cast<HostSelector>(selector)) {
    case HostSelector::CloseFileHandle:
    case HostSelector::DisposeFile: return param2;
    case HostSelector::GetAnalysis:
    case HostSelector::GetChannelLayout: return PointerAt(param2, 0);
    case HostSelector::ReadAudio:
    case HostSelector::ResetPosition:
    case HostSelector::ReadNextAudio:
      return PointerAt(param2, zu_import_internal::kAudioRecordImporter);
    default: return nullptr;
  }
}

template <typename T>
int32_t ZuImportModule<T>::Dispatch(int32_t selector, void* hostParams, void* param1,
                                    void* param2) {
  using zu_import_internal::Code;
  using zu_import_internal::PointerAt;
  using Plugin = ZuPluginRequests<T>;
  constexpr int32_t kInvalid = Code(HostResult::InvalidRequest);
  constexpr int32_t kUnsupported = Code(HostResult::Unsupported);
  // Answers Unsupported when the record's first pointer is set, InvalidRequest
  // when it or the record is null.
  auto presence = [](void* record) { return PointerAt(record, 0) ? kUnsupported : kInvalid; };

  switch (static_cast<HostSelector>(selector)) {
    case HostSelector::Startup: return Code(Plugin::Startup(static_cast<StartupRecord*>(param1)));
    case HostSelector::Shutdown: return Code(Plugin::Shutdown());
    case HostSelector::CloseFileHandle: {
      T* object = static_cast<T*>(param2);
      return object ? Code(object->CloseFileHandle()) : kInvalid;
    }
    case HostSelector::DisposeFile: return Dispose(param1, param2);
    case HostSelector::GetAnalysis: {
      auto* record = static_cast<imAnalysisRec*>(param2);
      T* object = static_cast<T*>(PointerAt(record, 0));
      return object ? Code(object->GetAnalysis(record)) : kInvalid;
    }
    case HostSelector::GetFormatEntry: {
      // The index is the low 32 bits of param1, signed.
      const auto index =
          static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(param1)));
      return Code(Plugin::GetFormatEntry(index, static_cast<FormatIndexRecord*>(param2)));
    }
    case HostSelector::ReadAudio:
    case HostSelector::ResetPosition:
    case HostSelector::ReadNextAudio: {
      auto* record = static_cast<imImportAudioRec7*>(param2);
      T* object = static_cast<T*>(PointerAt(record, zu_import_internal::kAudioRecordImporter));
      if (!object) return kInvalid;
      switch (static_cast<HostSelector>(selector)) {
        case HostSelector::ReadAudio: return Code(object->ReadAudio(record));
        case HostSelector::ReadNextAudio: return Code(object->ReadNextAudio(record));
        default: return Code(object->ResetPosition());
      }
    }
    case HostSelector::Reserved27:
      return PointerAt(param2, 0) ? Code(HostResult::GeneralFailure) : kInvalid;
    case HostSelector::Reserved28: return Code(HostResult::Reserved100);
    case HostSelector::Reserved36: return Code(HostResult::Reserved101);
    case HostSelector::GetInfo: return FindOrCreateForInfo(hostParams, param1, param2);
    case HostSelector::OpenFile: return FindOrCreateForOpen(hostParams, param1, param2);
    case HostSelector::GetChannelLayout: {
      auto* record = static_cast<imGetAudioChannelLayoutRec*>(param2);
      T* object = static_cast<T*>(PointerAt(record, 0));
      return object ? Code(object->GetChannelLayout(record)) : kInvalid;
    }
    case HostSelector::Reserved46:
    case HostSelector::Reserved56:
    case HostSelector::Reserved59:
    case HostSelector::Reserved60: return presence(param1);
    case HostSelector::Reserved47:
    case HostSelector::Reserved58:
    case HostSelector::Reserved61:
    case HostSelector::Reserved62:
    case HostSelector::Reserved63:
    case HostSelector::Reserved67:
    case HostSelector::Reserved68:
    case HostSelector::Reserved69:
    case HostSelector::Reserved70:
    case HostSelector::Reserved73:
    case HostSelector::Reserved74: return presence(param2);
  }
  return kUnsupported;
}

template <typename T>
int32_t ZuImportModule<T>::FindOrCreateForInfo(void* hostParams, void* param1, void* param2) {
  using zu_import_internal::Code;
  using zu_import_internal::kInfoRecordImporter;
  auto* location = static_cast<FileLocationRecord*>(param1);
  auto* info = static_cast<imFileInfoRec8*>(param2);
  // Without an info record there is nowhere to find or keep an object.
  if (!info) return Code(HostResult::InvalidRequest);
  if (T* object = static_cast<T*>(LoadField<void*>(info, kInfoRecordImporter))) {
    return Code(object->GetInfo(location, info));
  }
  T* object = CreateImportModuleInstance(hostParams);
  if (!object) {
    StoreField<void*>(info, kInfoRecordImporter, nullptr);
    return Code(HostResult::GeneralFailure);
  }
  // The host owns the object from here on; storing it before the request runs
  // lets the host dispose of it even when the request raises.
  StoreField<void*>(info, kInfoRecordImporter, static_cast<void*>(object));
  const int32_t result = Code(object->GetInfo(location, info));
  StoreField<void*>(info, kInfoRecordImporter, static_cast<void*>(object));
  return result;
}

template <typename T>
int32_t ZuImportModule<T>::FindOrCreateForOpen(void* hostParams, void* param1, void* param2) {
  using zu_import_internal::Code;
  using zu_import_internal::kOpenRecordImporter;
  auto* fileReference = static_cast<int64_t*>(param1);
  auto* record = static_cast<imFileOpenRec8*>(param2);
  if (!record) return Code(HostResult::InvalidRequest);
  if (T* object = static_cast<T*>(LoadField<void*>(record, kOpenRecordImporter))) {
    return Code(object->OpenFile(fileReference, record));
  }
  std::unique_ptr<T> object(CreateImportModuleInstance(hostParams));
  if (!object) {
    StoreField<void*>(record, kOpenRecordImporter, nullptr);
    return Code(HostResult::GeneralFailure);
  }
  // A new object that fails to open, or raises while opening, is destroyed.
  const int32_t result = Code(object->OpenFile(fileReference, record));
  if (result != Code(HostResult::Ok)) object.reset();
  StoreField<void*>(record, kOpenRecordImporter, static_cast<void*>(object.release()));
  return result;
}

template <typename T>
int32_t ZuImportModule<T>::Dispose(void* param1, void* param2) {
  T* object = static_cast<T*>(param2);
  if (!object) return zu_import_internal::Code(HostResult::Unsupported);
  bool busy = false;
  const int32_t result = zu_import_internal::Code(object->ReleaseReaders(busy));
  // An object that another call still uses stays, and so does the host's
  // file reference: the host disposes of it again once that call returned.
  if (busy) return result;
  if (auto* fileReference = static_cast<int64_t*>(param1)) {
    StoreField<int64_t>(fileReference, 0, -1);
  }
  delete static_cast<ZuImportModule*>(object);
  return result;
}
