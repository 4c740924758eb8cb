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

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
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

/* SONOLITH_NAME_FUNCTION(function, LIST, CASE) defines
 * const char* function(int32_t code): the name of the list's entry with that
 * value, or NULL. CASE turns one X(...) row of LIST into its case. */
#define SONOLITH_NAME_CASE(name, value) \
  case value:                           \
    return #name;
#define SONOLITH_NAME_FUNCTION(function, LIST, CASE) \
  SONOLITH_INLINE const char* function(int32_t code) { \
    switch (code) {                                    \
      LIST(CASE)                                       \
      default:                                         \
        return NULL;                                   \
    }                                                  \
  }

/* ---- Version ----------------------------------------------------------- */

/* The version of this kit. The plug-in built from the same sources carries
 * the same version (sonolith_plugin_version below reads it from the file), so
 * a host can refuse a plug-in older than the kit it was built with. */
#define SONOLITH_VERSION_MAJOR 0
#define SONOLITH_VERSION_MINOR 1
#define SONOLITH_VERSION_PATCH 0
#define SONOLITH_VERSION_STRING "0.1.0"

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

/* sonolith_result_name(code): the name of a result code ("BadFile"), or NULL
 * for a code without one. */
#define SONOLITH_RESULT_NAME_CASE(name, value, finalAnswer) SONOLITH_NAME_CASE(name, value)
SONOLITH_NAME_FUNCTION(sonolith_result_name, SONOLITH_HOST_RESULTS, SONOLITH_RESULT_NAME_CASE)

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

/* sonolith_selector_name(code): the name of a selector ("OpenFile"), or NULL
 * for a number without one. */
SONOLITH_NAME_FUNCTION(sonolith_selector_name, SONOLITH_HOST_SELECTORS, SONOLITH_NAME_CASE)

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

/* sonolith_sample_type_name(code): the name of a sample type ("Int16BE"), or
 * NULL for a code without one. */
SONOLITH_NAME_FUNCTION(sonolith_sample_type_name, SONOLITH_HOST_SAMPLE_TYPES, SONOLITH_NAME_CASE)

/* ---- Channel labels ---------------------------------------------------- */

/* The speaker positions that GetChannelLayout writes into channelLabels, one
 * per channel, X(Name, value). None (0) is a channel without a position: a
 * mono file, or a file of more channels than its layout names. A file's CHAN
 * chunk may carry a code that is not listed; it reaches the host unchanged. */
#define SONOLITH_HOST_CHANNEL_LABELS(X) \
  X(None, 0)                            \
  X(Left, 100)                          \
  X(Right, 101)                         \
  X(Center, 102)                        \
  X(LowFrequencyEffects, 103)           \
  X(LeftSurround, 104)                  \
  X(RightSurround, 105)                 \
  X(CenterSurround, 106)                \
  X(LeftOfCenter, 107)                  \
  X(RightOfCenter, 108)                 \
  X(LeftSurroundDirect, 109)            \
  X(RightSurroundDirect, 110)           \
  X(TopCenterSurround, 111)             \
  X(VerticalHeightLeft, 112)            \
  X(VerticalHeightRight, 113)           \
  X(VerticalHeightCenter, 114)          \
  X(TopBackLeft, 115)                   \
  X(TopBackRight, 116)                  \
  X(TopBackCenter, 117)                 \
  X(LeftWide, 118)                      \
  X(RightWide, 119)                     \
  X(RearSurroundLeft, 129)              \
  X(RearSurroundRight, 130)             \
  X(LowFrequencyEffects2, 131)          \
  X(LeftTotal, 132)                     \
  X(RightTotal, 133)                    \
  X(AmbisonicW, 134)                    \
  X(AmbisonicX, 135)                    \
  X(AmbisonicY, 136)                    \
  X(AmbisonicZ, 137)

/* SONOLITH_LABEL_None, SONOLITH_LABEL_Left, ... */
enum {
#define SONOLITH_LABEL_CONSTANT(name, value) SONOLITH_LABEL_##name = value,
  SONOLITH_HOST_CHANNEL_LABELS(SONOLITH_LABEL_CONSTANT)
#undef SONOLITH_LABEL_CONSTANT
};

/* sonolith_label_name(code): the name of a channel label ("Left"), or NULL
 * for a code without one. */
SONOLITH_NAME_FUNCTION(sonolith_label_name, SONOLITH_HOST_CHANNEL_LABELS, SONOLITH_NAME_CASE)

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

/* The same type, under the kit's name. */
typedef xImportEntryFunction SonolithEntry;

/* Calls entry(selector, block, a, b) and returns its answer, or
 * SONOLITH_RESULT_GeneralFailure (99) when the call raises an exception. The
 * plug-in passes an exception on to the host when it fails without a result
 * code (out of memory), after reporting it through the platform's assertion
 * report; a C host cannot catch it and would end with it, so a C host makes
 * every call through this one. What the request changed before the exception
 * stays changed. Defined in C++ in the kit's static library (libsonolith_kit.a:
 * pkg-config --libs sonolith, or the CMake target Sonolith::kit). */
SONOLITH_EXTERN_C int32_t sonolith_call(SonolithEntry entry, int32_t selector, void* block,
                                        void* a, void* b);

/* ---- Paths ------------------------------------------------------------- */

/* Converts a file name's bytes (zero-terminated) into the UTF-16 path that the
 * records carry: every well-formed UTF-8 sequence becomes its code point (a
 * surrogate pair above U+FFFF), and every byte that is not part of one (a
 * stray continuation byte, a truncated or overlong sequence, an encoded
 * surrogate, a value past U+10FFFF) becomes the lone surrogate U+DC00 + byte,
 * which the plug-in turns back into that byte, so every name opens.
 *
 * Returns the path's length in code units, without the terminator. When that
 * is less than capacity, out holds the path and a terminating zero; otherwise
 * out holds only an empty string (when capacity is not 0), so that a path cut
 * short never names another file. A path never needs more units than the name
 * has bytes: capacity strlen(bytes) + 1 always suffices, and capacity 0
 * (out may then be NULL) only measures. */
SONOLITH_INLINE size_t sonolith_path_from_bytes(const char* bytes, uint16_t* out,
                                                size_t capacity) {
  const unsigned char* b = (const unsigned char*)bytes;
  size_t units = 0, i = 0;
  while (b[i] != 0) {
    const unsigned char c = b[i];
    size_t length = 0;
    uint32_t cp = c;
    unsigned char low = 0x80, high = 0xBF; /* the valid range of the second byte */
    if (c < 0x80) {
      length = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2, cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3, cp = c & 0x0Fu;
      if (c == 0xE0) low = 0xA0;  /* overlong */
      if (c == 0xED) high = 0x9F; /* surrogates */
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4, cp = c & 0x07u;
      if (c == 0xF0) low = 0x90; /* overlong */
      if (c == 0xF4) high = 0x8F; /* beyond U+10FFFF */
    }
    for (size_t k = 1; k < length; ++k) {
      /* A zero byte ends the name and fails the range test too. */
      if (b[i + k] < (k == 1 ? low : 0x80) || b[i + k] > (k == 1 ? high : 0xBF)) {
        length = 0;
        break;
      }
      cp = (cp << 6) | (b[i + k] & 0x3Fu);
    }
    uint16_t unit[2];
    size_t count = 1;
    if (length == 0) {
      unit[0] = (uint16_t)(0xDC00u + c); /* a byte of no well-formed sequence */
      length = 1;
    } else if (cp >= 0x10000) {
      unit[0] = (uint16_t)(0xD800u + ((cp - 0x10000) >> 10));
      unit[1] = (uint16_t)(0xDC00u + ((cp - 0x10000) & 0x3FFu));
      count = 2;
    } else {
      unit[0] = (uint16_t)cp;
    }
    for (size_t k = 0; k < count; ++k, ++units) {
      if (units < capacity) out[units] = unit[k];
    }
    i += length;
  }
  if (capacity > 0) out[units < capacity ? units : 0] = 0;
  return units;
}

/* ---- The plug-in's version --------------------------------------------- */

/* The little-endian unsigned number of n bytes at bytes. */
SONOLITH_INLINE uint64_t sonolith_detail_le(const unsigned char* bytes, int n) {
  uint64_t value = 0;
  for (int k = n - 1; k >= 0; --k) value = (value << 8) | bytes[k];
  return value;
}

/* The answers of sonolith_plugin_version. */
enum {
  SONOLITH_PLUGIN_VERSION_Ok = 0,
  SONOLITH_PLUGIN_VERSION_Unreadable = 1, /* the file cannot be opened or read */
  SONOLITH_PLUGIN_VERSION_NotElf = 2,     /* not a 64-bit little-endian ELF file */
  SONOLITH_PLUGIN_VERSION_NoVersion = 3,  /* the file carries no version */
  SONOLITH_PLUGIN_VERSION_TooSmall = 4    /* the version and its zero do not fit in size bytes */
};

/* Reads the version of the plug-in file at plugin_path ("0.1.0") without
 * loading it, so that a host can refuse a plug-in older than its kit
 * (SONOLITH_VERSION_*) before it loads it. The plug-in carries its version
 * as an ELF note in a loaded note segment (the section .note.sonolith.version):
 * name "Sonolith", type 1, the version as zero-terminated text.
 *
 * Returns 0 and the version, zero-terminated, in out (size bytes); otherwise
 * one of the codes above, with out holding an empty string when size is not
 * 0. */
SONOLITH_INLINE int sonolith_plugin_version(const char* plugin_path, char* out, size_t size) {
  enum { kHeader = 64, kProgramHeader = 56 };
  unsigned char header[kHeader];
  unsigned char notes[4096];
  int answer = SONOLITH_PLUGIN_VERSION_NoVersion;
  if (size > 0) out[0] = 0;
  FILE* file = fopen(plugin_path, "rb");
  if (!file) return SONOLITH_PLUGIN_VERSION_Unreadable;
#define SONOLITH_LE(at, n) sonolith_detail_le((at), (n))
  if (fread(header, 1, kHeader, file) != kHeader) {
    answer = ferror(file) ? SONOLITH_PLUGIN_VERSION_Unreadable : SONOLITH_PLUGIN_VERSION_NotElf;
  } else if (memcmp(header, "\177ELF", 4) != 0 || header[4] != 2 /* 64-bit */ ||
             header[5] != 1 /* little-endian */ ||
             SONOLITH_LE(header + 54, 2) != kProgramHeader) {
    answer = SONOLITH_PLUGIN_VERSION_NotElf;
  } else {
    const uint64_t table = SONOLITH_LE(header + 32, 8);
    const uint64_t count = SONOLITH_LE(header + 56, 2);
    for (uint64_t k = 0; k < count && answer == SONOLITH_PLUGIN_VERSION_NoVersion; ++k) {
      unsigned char ph[kProgramHeader];
      if (table > (uint64_t)LONG_MAX - (k + 1) * kProgramHeader ||
          fseek(file, (long)(table + k * kProgramHeader), SEEK_SET) != 0 ||
          fread(ph, 1, kProgramHeader, file) != kProgramHeader) {
        answer = SONOLITH_PLUGIN_VERSION_NotElf;
        break;
      }
      if (SONOLITH_LE(ph, 4) != 4 /* PT_NOTE */) continue;
      const uint64_t offset = SONOLITH_LE(ph + 8, 8);
      uint64_t bytes = SONOLITH_LE(ph + 32, 8);
      /* Only a segment's first 4096 bytes are searched; the plug-in's notes
       * take a few dozen. */
      if (bytes > sizeof notes) bytes = sizeof notes;
      if (offset > (uint64_t)LONG_MAX || fseek(file, (long)offset, SEEK_SET) != 0 ||
          fread(notes, 1, (size_t)bytes, file) != bytes) {
        answer = SONOLITH_PLUGIN_VERSION_NotElf;
        break;
      }
      /* Each note: name size, description size, type (32 bits each), then the
       * name and the description, each padded to 4 bytes. */
      for (uint64_t at = 0; at + 12 <= bytes;) {
        const uint64_t nameSize = SONOLITH_LE(notes + at, 4);
        const uint64_t descSize = SONOLITH_LE(notes + at + 4, 4);
        const uint64_t type = SONOLITH_LE(notes + at + 8, 4);
        const uint64_t desc = at + 12 + ((nameSize + 3) & ~(uint64_t)3);
        const uint64_t end = desc + ((descSize + 3) & ~(uint64_t)3);
        if (end > bytes) break;
        if (type == 1 && nameSize == 9 && memcmp(notes + at + 12, "Sonolith", 9) == 0) {
          size_t length = 0;
          while (length < descSize && notes[desc + length] != 0) ++length;
          if (length + 1 > size) {
            answer = SONOLITH_PLUGIN_VERSION_TooSmall;
          } else {
            memcpy(out, notes + desc, length);
            out[length] = 0;
            answer = SONOLITH_PLUGIN_VERSION_Ok;
          }
          break;
        }
        at = end;
      }
    }
  }
#undef SONOLITH_LE
  fclose(file);
  return answer;
}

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
