// The host application's importer interface: result codes, selectors, sample
// types and the packed records that the host owns and passes by pointer.
//
// Every record is packed: fields follow one another with no alignment gap, so
// 64-bit pointers stand at offsets such as 12, 20, 36 and 198. The structs
// below pin every offset with a static_assert. Fields named `reserved*` belong
// to the host and are never read or written by an importer.
//
// Read and write scalar fields through the struct members (the compiler emits
// unaligned accesses for packed members). Never take the address of a member:
// copy arrays in and out with LoadField/StoreField or memcpy at offsetof().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The 32-bit signed code of every answer, the failure convention of every
// layer that answers the host: a request answers a code and raises only for
// what is no answer (allocation failures, failures inside closed libraries).
// Readers may also pass on values that have no name here (negative file
// errors, codes of the platform decoder).
//
// The Reserved codes belong to the host's result vocabulary with a meaning
// that is the host's own: no reader of an importer gives them, an importer
// treats each as final, and the dispatcher gives Reserved100 and Reserved101
// as fixed answers.
//
// SONOLITH_HOST_RESULTS(X) is the one list of the named codes, X(Name, value,
// finalAnswer) for each. finalAnswer is true for the host's final answers,
// the codes at which an importer that tries its readers in turn stops
// (success, the stream answers, FileNotFound and the Reserved codes). The
// enum and kHostResults are made from it.
#define SONOLITH_HOST_RESULTS(X)      \
  X(Ok, 0, true)                      \
  X(ReadFailed, 1, false)             \
  X(BadFile, 2, false)                \
  X(Unsupported, 3, true)             \
  X(InvalidRequest, 5, false)         \
  X(BadSampleRate, 7, false)          \
  X(BadCompression, 8, false)         \
  X(Reserved12, 12, true)             \
  X(Reserved14, 14, true)             \
  X(Reserved15, 15, true)             \
  X(Reserved16, 16, true)             \
  X(Reserved17, 17, true)             \
  X(MoreStreams, 18, true)            \
  X(LastStream, 19, true)             \
  X(Reserved20, 20, true)             \
  X(Reserved24, 24, true)             \
  X(Reserved25, 25, true)             \
  X(Reserved28, 28, true)             \
  X(BadChunk, 29, false)              \
  X(UnhandledCompression, 30, false)  \
  X(FileNotFound, 31, true)           \
  X(ReadError, 33, false)             \
  X(BadSampleFormat, 34, false)       \
  X(NoData, 38, false)                \
  X(Reserved40, 40, true)             \
  X(GeneralFailure, 99, false)        \
  X(Reserved100, 100, true)           \
  X(Reserved101, 101, true)           \
  X(Reserved102, 102, true)           \
  X(Reserved255, 255, true)           \
  X(Reserved300, 300, true)           \
  X(FormatIndexOutOfRange, 301, true) \
  X(StartupOk, 400, true)

enum class HostResult : int32_t {
#define SONOLITH_HOST_RESULT_ENUMERATOR(name, value, finalAnswer) name = value,
  SONOLITH_HOST_RESULTS(SONOLITH_HOST_RESULT_ENUMERATOR)
#undef SONOLITH_HOST_RESULT_ENUMERATOR
};

// One named code of the host's vocabulary.
struct HostResultInfo {
  HostResult code;
  const char* name;  // the enumerator's name, "BadFile"
  bool finalAnswer;  // an importer's reader chain ends at this answer
};

// Every named code, in ascending order of value.
inline constexpr HostResultInfo kHostResults[] = {
#define SONOLITH_HOST_RESULT_INFO(name, value, finalAnswer) {HostResult::name, #name, finalAnswer},
    SONOLITH_HOST_RESULTS(SONOLITH_HOST_RESULT_INFO)
#undef SONOLITH_HOST_RESULT_INFO
};

// Returns the entry of code in kHostResults, or null when code has no name.
constexpr const HostResultInfo* FindHostResult(int32_t code) {
  for (const HostResultInfo& info : kHostResults) {
    if (static_cast<int32_t>(info.code) == code) return &info;
  }
  return nullptr;
}

// The request numbers that an importer distinguishes.
//
// The Reserved selectors are the host's own requests that an importer serves
// without any action: the dispatcher answers each with a fixed code or by
// whether the record it names carries an object. Every other number is a
// request that the importer does not serve.
enum class HostSelector : int32_t {
  Startup = 0,
  Shutdown = 1,
  CloseFileHandle = 8,
  DisposeFile = 9,
  GetAnalysis = 12,
  GetFormatEntry = 14,
  ReadAudio = 25,
  Reserved27 = 27,
  Reserved28 = 28,
  ResetPosition = 29,
  ReadNextAudio = 30,
  Reserved36 = 36,
  GetInfo = 37,
  OpenFile = 39,
  Reserved46 = 46,
  Reserved47 = 47,
  Reserved56 = 56,
  Reserved58 = 58,
  Reserved59 = 59,
  Reserved60 = 60,
  Reserved61 = 61,
  Reserved62 = 62,
  Reserved63 = 63,
  GetChannelLayout = 64,
  Reserved67 = 67,
  Reserved68 = 68,
  Reserved69 = 69,
  Reserved70 = 70,
  Reserved73 = 73,
  Reserved74 = 74,
};

// The sample-type code at offset 182 of imFileInfoRec8.
enum class HostSampleType : int32_t {
  Int8 = 1,
  UInt8 = 2,
  Int16LE = 3,
  Int24LE = 4,
  Int32LE = 5,
  Float32LE = 6,
  Float64LE = 7,
  Int16BE = 8,
  Int24BE = 9,
  Int32BE = 10,
  Float32BE = 11,
  Other = 14,
};

// One channel label of imGetAudioChannelLayoutRec. The host's labels are
// numerically the speaker-position codes of the media-types library.
using ZuAudioChannelLabel = int32_t;

// The exported entry point of an importer plug-in.
extern "C" {
typedef int32_t (*xImportEntryFunction)(int32_t selector, void* hostParameters, void* param1,
                                        void* param2);
}

#pragma pack(push, 1)

// param1 of HostSelector::Startup.
struct StartupRecord {
  uint8_t reserved0[52];
  int32_t startupValueA;  // 52: set to 5
  uint8_t reserved1[16];
  int32_t startupValueB;  // 72: set to 1
};
static_assert(offsetof(StartupRecord, startupValueA) == 52);
static_assert(offsetof(StartupRecord, startupValueB) == 72);

// param2 of HostSelector::GetFormatEntry.
struct FormatIndexRecord {
  int32_t fileType;      // 0: four-character code, first character most significant
  int32_t formatFlags;   // 4
  uint8_t reserved0[4];  // 8..11: never written
  char formatName[256];  // 12
  char shortName[32];    // 268
  char extensions[256];  // 300: each extension followed by one zero byte
};
static_assert(offsetof(FormatIndexRecord, formatFlags) == 4);
static_assert(offsetof(FormatIndexRecord, formatName) == 12);
static_assert(offsetof(FormatIndexRecord, shortName) == 268);
static_assert(offsetof(FormatIndexRecord, extensions) == 300);

// param1 of HostSelector::GetInfo.
struct FileLocationRecord {
  uint8_t reserved0[12];
  const char16_t* path;   // 12: zero-terminated UTF-16
  int64_t fileReference;  // 20
};
static_assert(offsetof(FileLocationRecord, path) == 12);
static_assert(offsetof(FileLocationRecord, fileReference) == 20);

// param2 of HostSelector::OpenFile.
struct imFileOpenRec8 {
  uint8_t reserved0[12];
  const char16_t* path;  // 12: zero-terminated UTF-16
  uint8_t reserved1[16];
  void* importer;  // 36
};
static_assert(offsetof(imFileOpenRec8, path) == 12);
static_assert(offsetof(imFileOpenRec8, importer) == 36);

// param2 of HostSelector::GetInfo.
struct imFileInfoRec8 {
  uint8_t flagBeforeAudio;  // 0
  uint8_t hasAudio;         // 1
  uint8_t reserved0[172];
  int32_t channels;    // 174
  float sampleRate;    // 178
  int32_t sampleType;  // 182: a HostSampleType code
  int64_t duration;    // 186: sample frames
  int32_t field194;    // 194
  void* importer;      // 198
  uint8_t reserved1[9];
  int32_t streamIndex;  // 215: signed
  uint8_t reserved2[517];
  uint8_t field736;  // 736
  uint8_t reserved3[1];
  char16_t path[2048];  // 738
};
static_assert(offsetof(imFileInfoRec8, hasAudio) == 1);
static_assert(offsetof(imFileInfoRec8, channels) == 174);
static_assert(offsetof(imFileInfoRec8, sampleRate) == 178);
static_assert(offsetof(imFileInfoRec8, sampleType) == 182);
static_assert(offsetof(imFileInfoRec8, duration) == 186);
static_assert(offsetof(imFileInfoRec8, field194) == 194);
static_assert(offsetof(imFileInfoRec8, importer) == 198);
static_assert(offsetof(imFileInfoRec8, streamIndex) == 215);
static_assert(offsetof(imFileInfoRec8, field736) == 736);
static_assert(offsetof(imFileInfoRec8, path) == 738);
static_assert(sizeof(imFileInfoRec8) == 738 + 4096);

// param2 of HostSelector::ReadAudio and HostSelector::ReadNextAudio; the record
// of HostSelector::ResetPosition has the importer pointer at the same offset.
struct imImportAudioRec7 {
  int64_t position;  // 0: first sample frame
  uint32_t size;     // 8: frames requested
  float** buffers;   // 12: one planar buffer per delivered channel
  void* importer;    // 20
};
static_assert(offsetof(imImportAudioRec7, size) == 8);
static_assert(offsetof(imImportAudioRec7, buffers) == 12);
static_assert(offsetof(imImportAudioRec7, importer) == 20);

// param2 of HostSelector::GetAnalysis.
struct imAnalysisRec {
  void* importer;  // 0
  uint8_t reserved0[8];
  int32_t bufferSize;  // 16: bytes, terminating zero included
  char* buffer;        // 20: narrow text
};
static_assert(offsetof(imAnalysisRec, bufferSize) == 16);
static_assert(offsetof(imAnalysisRec, buffer) == 20);

// param2 of HostSelector::GetChannelLayout.
struct imGetAudioChannelLayoutRec {
  void* importer;                         // 0
  ZuAudioChannelLabel channelLabels[32];  // 8
};
static_assert(offsetof(imGetAudioChannelLayoutRec, channelLabels) == 8);

#pragma pack(pop)

// Unaligned field access at a byte offset of a packed record.
template <typename T>
inline T LoadField(const void* record, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof(T));
  return value;
}

template <typename T>
inline void StoreField(void* record, size_t offset, const T& value) {
  std::memcpy(static_cast<unsigned char*>(record) + offset, &value, sizeof(T));
}
