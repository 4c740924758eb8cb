/* sonolith_import.h: the importer interface of the Sonolith plug-in
 * (libsonolith.so), for hosts that load it. C11 and C++20.
 *
 * A host loads the plug-in, looks up its one export, xImportEntry, and calls
 * it with a selector (what is asked) and selector-specific records that the
 * host owns. docs/host-interface.md (installed as
 * share/doc/sonolith-dev/host-interface.md) gives the order of the calls,
 * the threads, who owns which buffer, the path encoding and what a host does
 * on each result code.
 *
 * Every record is packed: fields follow one another with no alignment gap, so
 * 64-bit pointers stand at offsets such as 12, 20, 36 and 198. Each record's
 * size and every field's offset are pinned below by static assertions, and
 * none of them changes between versions of the plug-in. Fields named
 * reserved* belong to the host: the plug-in neither reads nor writes them.
 * Assign and read packed fields by name (the compiler emits unaligned
 * accesses); never keep the address of a pointer or integer field.
 *
 * The plug-in itself is built from this header: there is no second copy of
 * these definitions.
 */
#ifndef SONOLITH_IMPORT_H
#define SONOLITH_IMPORT_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h> /* char16_t, the unit of every path */
#endif

#ifdef __cplusplus
#define SONOLITH_STATIC_ASSERT(condition, message) static_assert(condition, message)
#define SONOLITH_EXTERN_C extern "C"
#define SONOLITH_INLINE inline
#else
#define SONOLITH_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#define SONOLITH_EXTERN_C
#if defined(__GNUC__)
#define SONOLITH_INLINE static inline __attribute__((unused))
#else
#define SONOLITH_INLINE static inline
#endif
#endif

#define SONOLITH_PIN_OFFSET(record, field, offset) \
  SONOLITH_STATIC_ASSERT(offsetof(record, field) == (offset), #record "." #field " at " #offset)
#define SONOLITH_PIN_SIZE(record, size) \
  SONOLITH_STATIC_ASSERT(sizeof(record) == (size), "sizeof(" #record ") == " #size)

/* ---- Result codes ------------------------------------------------------ */

/* Every request answers a 32-bit signed code. SONOLITH_HOST_RESULTS(X) is the
 * one list of the named codes, X(Name, value, finalAnswer) for each.
 * finalAnswer is 1 for the codes at which an importer that tries its readers
 * in turn stops: success, the stream answers, FileNotFound and the Reserved
 * codes. The Reserved codes belong to the host's result vocabulary with a
 * meaning of the host's own; no reader gives them, and the plug-in answers
 * Reserved100 and Reserved101 as fixed answers of two selectors.
 *
 * Codes without a name reach a host too: a negative code is a failed file
 * positioning or read of the legacy reader (-1 and the read's negative
 * result), and the platform decoder's own codes pass through unchanged. */
#define SONOLITH_HOST_RESULTS(X)      \
  X(Ok, 0, 1)                         \
  X(ReadFailed, 1, 0)                 \
  X(BadFile, 2, 0)                    \
  X(Unsupported, 3, 1)                \
  X(InvalidRequest, 5, 0)             \
  X(BadSampleRate, 7, 0)              \
  X(BadCompression, 8, 0)             \
  X(Reserved12, 12, 1)                \
  X(Reserved14, 14, 1)                \
  X(Reserved15, 15, 1)                \
  X(Reserved16, 16, 1)                \
  X(Reserved17, 17, 1)                \
  X(MoreStreams, 18, 1)               \
  X(LastStream, 19, 1)                \
  X(Reserved20, 20, 1)                \
  X(Reserved24, 24, 1)                \
  X(Reserved25, 25, 1)                \
  X(Reserved28, 28, 1)                \
  X(BadChunk, 29, 0)                  \
  X(UnhandledCompression, 30, 0)      \
  X(FileNotFound, 31, 1)              \
  X(ReadError, 33, 0)                 \
  X(BadSampleFormat, 34, 0)           \
  X(NoData, 38, 0)                    \
  X(Reserved40, 40, 1)                \
  X(GeneralFailure, 99, 0)            \
  X(Reserved100, 100, 1)              \
  X(Reserved101, 101, 1)              \
  X(Reserved102, 102, 1)              \
  X(Reserved255, 255, 1)              \
  X(Reserved300, 300, 1)              \
  X(FormatIndexOutOfRange, 301, 1)    \
  X(StartupOk, 400, 1)

/* SONOLITH_RESULT_Ok, SONOLITH_RESULT_BadFile, ... */
enum {
#define SONOLITH_RESULT_CONSTANT(name, value, finalAnswer) SONOLITH_RESULT_##name = value,
  SONOLITH_HOST_RESULTS(SONOLITH_RESULT_CONSTANT)
#undef SONOLITH_RESULT_CONSTANT
};

/* Returns the name of a result code ("BadFile"), or NULL for a code without one. */
SONOLITH_INLINE const char* sonolith_result_name(int32_t code) {
  switch (code) {
#define SONOLITH_RESULT_NAME_CASE(name, value, finalAnswer) \
  case value:                                               \
    return #name;
    SONOLITH_HOST_RESULTS(SONOLITH_RESULT_NAME_CASE)
#undef SONOLITH_RESULT_NAME_CASE
    default:
      return NULL;
  }
}

/* ---- Selectors --------------------------------------------------------- */

/* The request numbers, X(Name, value) for each. The Reserved selectors are
 * the host's own requests that the plug-in serves without any action: it
 * answers each with a fixed code, or with 3 or 5 by whether the record that
 * it names carries a file object. Every number not listed answers 3
 * (Unsupported). */
#define SONOLITH_HOST_SELECTORS(X) \
  X(Startup, 0)                    \
  X(Shutdown, 1)                   \
  X(CloseFileHandle, 8)            \
  X(DisposeFile, 9)                \
  X(GetAnalysis, 12)               \
  X(GetFormatEntry, 14)            \
  X(ReadAudio, 25)                 \
  X(Reserved27, 27)                \
  X(Reserved28, 28)                \
  X(ResetPosition, 29)             \
  X(ReadNextAudio, 30)             \
  X(Reserved36, 36)                \
  X(GetInfo, 37)                   \
  X(OpenFile, 39)                  \
  X(Reserved46, 46)                \
  X(Reserved47, 47)                \
  X(Reserved56, 56)                \
  X(Reserved58, 58)                \
  X(Reserved59, 59)                \
  X(Reserved60, 60)                \
  X(Reserved61, 61)                \
  X(Reserved62, 62)                \
  X(Reserved63, 63)                \
  X(GetChannelLayout, 64)          \
  X(Reserved67, 67)                \
  X(Reserved68, 68)                \
  X(Reserved69, 69)                \
  X(Reserved70, 70)                \
  X(Reserved73, 73)                \
  X(Reserved74, 74)

/* SONOLITH_SELECTOR_Startup, SONOLITH_SELECTOR_OpenFile, ... */
enum {
#define SONOLITH_SELECTOR_CONSTANT(name, value) SONOLITH_SELECTOR_##name = value,
  SONOLITH_HOST_SELECTORS(SONOLITH_SELECTOR_CONSTANT)
#undef SONOLITH_SELECTOR_CONSTANT
};

/* ---- Sample types ------------------------------------------------------ */

/* The stored sample encoding that GetInfo reports at offset 182 of
 * imFileInfoRec8, X(Name, value). The samples a host receives are always
 * 32-bit floats; this code only says how the file stores them. The plug-in
 * writes Int8, Int16LE, Int24LE, Int32LE, Int16BE, Int24BE, Int32BE,
 * Float32BE and Other (an encoding without a code of its own, such as a
 * compressed one). */
#define SONOLITH_HOST_SAMPLE_TYPES(X) \
  X(Int8, 1)                          \
  X(UInt8, 2)                         \
  X(Int16LE, 3)                       \
  X(Int24LE, 4)                       \
  X(Int32LE, 5)                       \
  X(Float32LE, 6)                     \
  X(Float64LE, 7)                     \
  X(Int16BE, 8)                       \
  X(Int24BE, 9)                       \
  X(Int32BE, 10)                      \
  X(Float32BE, 11)                    \
  X(Other, 14)

/* SONOLITH_SAMPLE_Int16BE, ... */
enum {
#define SONOLITH_SAMPLE_CONSTANT(name, value) SONOLITH_SAMPLE_##name = value,
  SONOLITH_HOST_SAMPLE_TYPES(SONOLITH_SAMPLE_CONSTANT)
#undef SONOLITH_SAMPLE_CONSTANT
};

/* ---- The entry point --------------------------------------------------- */

/* One channel label of imGetAudioChannelLayoutRec: a speaker-position code. */
typedef int32_t ZuAudioChannelLabel;

/* The plug-in's one export. selector says what is asked; hostParameters is
 * the host's parameter block, kept by each file object and never read
 * through; param1 and param2 are selector-specific (records, a pointer to the
 * host's 64-bit file reference, an integer, or the file object itself). */
typedef int32_t (*xImportEntryFunction)(int32_t selector, void* hostParameters, void* param1,
                                        void* param2);

SONOLITH_EXTERN_C int32_t xImportEntry(int32_t selector, void* hostParameters, void* param1,
                                       void* param2);

/* ---- Records ----------------------------------------------------------- */

#pragma pack(push, 1)

/* param1 of Startup. The plug-in writes two values whose meaning is the
 * host's. */
typedef struct StartupRecord {
  uint8_t reserved0[52];
  int32_t startupValueA; /* 52: set to 5 */
  uint8_t reserved1[16];
  int32_t startupValueB; /* 72: set to 1 */
} StartupRecord;
SONOLITH_PIN_OFFSET(StartupRecord, startupValueA, 52);
SONOLITH_PIN_OFFSET(StartupRecord, startupValueB, 72);
SONOLITH_PIN_SIZE(StartupRecord, 76);

/* param2 of GetFormatEntry; param1 is the format index (0 or 1) as an
 * integer. Texts are zero-terminated UTF-8. */
typedef struct FormatIndexRecord {
  int32_t fileType;      /* 0: four-character code, first character most significant ('AIFF') */
  int32_t formatFlags;   /* 4: 0xE004 for both formats, a value of the host's */
  uint8_t reserved0[4];  /* 8..11: never written */
  char formatName[256];  /* 12: "Audio Interchange File Format" */
  char shortName[32];    /* 268: "AIFF" */
  char extensions[256];  /* 300: each extension followed by one zero byte */
} FormatIndexRecord;
SONOLITH_PIN_OFFSET(FormatIndexRecord, fileType, 0);
SONOLITH_PIN_OFFSET(FormatIndexRecord, formatFlags, 4);
SONOLITH_PIN_OFFSET(FormatIndexRecord, formatName, 12);
SONOLITH_PIN_OFFSET(FormatIndexRecord, shortName, 268);
SONOLITH_PIN_OFFSET(FormatIndexRecord, extensions, 300);
SONOLITH_PIN_SIZE(FormatIndexRecord, 556);

/* param1 of GetInfo: where the file is. The readers that open the file at
 * the info request read the path from here. */
typedef struct FileLocationRecord {
  uint8_t reserved0[12];
  const char16_t* path;  /* 12: zero-terminated UTF-16 */
  int64_t fileReference; /* 20: set to -1 by the file-model reader */
} FileLocationRecord;
SONOLITH_PIN_OFFSET(FileLocationRecord, path, 12);
SONOLITH_PIN_OFFSET(FileLocationRecord, fileReference, 20);
SONOLITH_PIN_SIZE(FileLocationRecord, 28);

/* param2 of OpenFile; param1 points at the host's 64-bit file reference
 * (-1: no file open; the open sets it to 1). */
typedef struct imFileOpenRec8 {
  uint8_t reserved0[12];
  const char16_t* path; /* 12: zero-terminated UTF-16 */
  uint8_t reserved1[16];
  void* importer; /* 36: the file object; null before the first open */
} imFileOpenRec8;
SONOLITH_PIN_OFFSET(imFileOpenRec8, path, 12);
SONOLITH_PIN_OFFSET(imFileOpenRec8, importer, 36);
SONOLITH_PIN_SIZE(imFileOpenRec8, 44);

/* param2 of GetInfo: the file's format, written by the reader that serves
 * the file. */
typedef struct imFileInfoRec8 {
  uint8_t flagBeforeAudio; /* 0: set to 0 by the legacy reader; a flag of the host's */
  uint8_t hasAudio;        /* 1: 1 when the file has audio */
  uint8_t reserved0[172];
  int32_t channels;   /* 174: channels delivered (1 per stream when split into mono streams) */
  float sampleRate;   /* 178: hertz */
  int32_t sampleType; /* 182: a SONOLITH_SAMPLE_* code, how the file stores its samples */
  int64_t duration;   /* 186: sample frames */
  int32_t field194;   /* 194: cleared (0) by the legacy reader before it reads the header */
  void* importer;     /* 198: the file object; null makes a new one */
  uint8_t reserved1[9];
  int32_t streamIndex; /* 215: signed; the stream asked for when a file is offered as mono streams */
  uint8_t reserved2[517];
  uint8_t field736; /* 736: set to 1 by the legacy reader at each info request */
  uint8_t reserved3[1];
  char16_t path[2048]; /* 738: the file's path, written back by the file-model and decoder readers */
} imFileInfoRec8;
SONOLITH_PIN_OFFSET(imFileInfoRec8, flagBeforeAudio, 0);
SONOLITH_PIN_OFFSET(imFileInfoRec8, hasAudio, 1);
SONOLITH_PIN_OFFSET(imFileInfoRec8, channels, 174);
SONOLITH_PIN_OFFSET(imFileInfoRec8, sampleRate, 178);
SONOLITH_PIN_OFFSET(imFileInfoRec8, sampleType, 182);
SONOLITH_PIN_OFFSET(imFileInfoRec8, duration, 186);
SONOLITH_PIN_OFFSET(imFileInfoRec8, field194, 194);
SONOLITH_PIN_OFFSET(imFileInfoRec8, importer, 198);
SONOLITH_PIN_OFFSET(imFileInfoRec8, streamIndex, 215);
SONOLITH_PIN_OFFSET(imFileInfoRec8, field736, 736);
SONOLITH_PIN_OFFSET(imFileInfoRec8, path, 738);
SONOLITH_PIN_SIZE(imFileInfoRec8, 738 + 4096);

/* param2 of ReadAudio and ReadNextAudio; the record of ResetPosition has the
 * importer pointer at the same offset 20. */
typedef struct imImportAudioRec7 {
  int64_t position; /* 0: first sample frame; the legacy reader's continuing read writes its own */
  uint32_t size;    /* 8: frames requested */
  float** buffers;  /* 12: one planar buffer per delivered channel, each of size floats */
  void* importer;   /* 20: the file object */
} imImportAudioRec7;
SONOLITH_PIN_OFFSET(imImportAudioRec7, position, 0);
SONOLITH_PIN_OFFSET(imImportAudioRec7, size, 8);
SONOLITH_PIN_OFFSET(imImportAudioRec7, buffers, 12);
SONOLITH_PIN_OFFSET(imImportAudioRec7, importer, 20);
SONOLITH_PIN_SIZE(imImportAudioRec7, 28);

/* param2 of GetAnalysis: a short description of the file. */
typedef struct imAnalysisRec {
  void* importer; /* 0: the file object */
  uint8_t reserved0[8];
  int32_t bufferSize; /* 16: bytes of buffer, terminating zero included */
  char* buffer;       /* 20: receives zero-terminated UTF-8 text */
} imAnalysisRec;
SONOLITH_PIN_OFFSET(imAnalysisRec, importer, 0);
SONOLITH_PIN_OFFSET(imAnalysisRec, bufferSize, 16);
SONOLITH_PIN_OFFSET(imAnalysisRec, buffer, 20);
SONOLITH_PIN_SIZE(imAnalysisRec, 28);

/* param2 of GetChannelLayout. */
typedef struct imGetAudioChannelLayoutRec {
  void* importer;                        /* 0: the file object */
  ZuAudioChannelLabel channelLabels[32]; /* 8: one label per channel */
} imGetAudioChannelLayoutRec;
SONOLITH_PIN_OFFSET(imGetAudioChannelLayoutRec, importer, 0);
SONOLITH_PIN_OFFSET(imGetAudioChannelLayoutRec, channelLabels, 8);
SONOLITH_PIN_SIZE(imGetAudioChannelLayoutRec, 8 + 32 * 4);

#pragma pack(pop)

SONOLITH_STATIC_ASSERT(sizeof(void*) == 8, "the records hold 64-bit pointers");
SONOLITH_STATIC_ASSERT(sizeof(char16_t) == 2, "paths are UTF-16");
SONOLITH_STATIC_ASSERT(sizeof(float) == 4, "samples are 32-bit floats");

#endif /* SONOLITH_IMPORT_H */
