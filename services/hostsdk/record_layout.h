/* Every field of the host records, for a test that the C and the C++
 * compilers lay the records out alike: record_layout.c fills the table as C,
 * record_layout_test.cpp fills it again as C++ and compares the two. */
#ifndef SONOLITH_RECORD_LAYOUT_H
#define SONOLITH_RECORD_LAYOUT_H

#include <stddef.h>

#include "sonolith/sonolith_import.h"

#define SONOLITH_RECORD_FIELDS(X)                  \
  X(StartupRecord, reserved0)                      \
  X(StartupRecord, startupValueA)                  \
  X(StartupRecord, reserved1)                      \
  X(StartupRecord, startupValueB)                  \
  X(FormatIndexRecord, fileType)                   \
  X(FormatIndexRecord, formatFlags)                \
  X(FormatIndexRecord, reserved0)                  \
  X(FormatIndexRecord, formatName)                 \
  X(FormatIndexRecord, shortName)                  \
  X(FormatIndexRecord, extensions)                 \
  X(FileLocationRecord, reserved0)                 \
  X(FileLocationRecord, path)                      \
  X(FileLocationRecord, fileReference)             \
  X(imFileOpenRec8, reserved0)                     \
  X(imFileOpenRec8, path)                          \
  X(imFileOpenRec8, reserved1)                     \
  X(imFileOpenRec8, importer)                      \
  X(imFileInfoRec8, flagBeforeAudio)               \
  X(imFileInfoRec8, hasAudio)                      \
  X(imFileInfoRec8, reserved0)                     \
  X(imFileInfoRec8, channels)                      \
  X(imFileInfoRec8, sampleRate)                    \
  X(imFileInfoRec8, sampleType)                    \
  X(imFileInfoRec8, duration)                      \
  X(imFileInfoRec8, field194)                      \
  X(imFileInfoRec8, importer)                      \
  X(imFileInfoRec8, reserved1)                     \
  X(imFileInfoRec8, streamIndex)                   \
  X(imFileInfoRec8, reserved2)                     \
  X(imFileInfoRec8, field736)                      \
  X(imFileInfoRec8, reserved3)                     \
  X(imFileInfoRec8, path)                          \
  X(imImportAudioRec7, position)                   \
  X(imImportAudioRec7, size)                       \
  X(imImportAudioRec7, buffers)                    \
  X(imImportAudioRec7, importer)                   \
  X(imAnalysisRec, importer)                       \
  X(imAnalysisRec, reserved0)                      \
  X(imAnalysisRec, bufferSize)                     \
  X(imAnalysisRec, buffer)                         \
  X(imGetAudioChannelLayoutRec, importer)          \
  X(imGetAudioChannelLayoutRec, channelLabels)

/* One field as a compiler laid it out: the record's size, and the field's
 * offset and size. */
typedef struct SonolithRecordField {
  const char* record;
  const char* field;
  size_t recordSize;
  size_t offset;
  size_t size;
} SonolithRecordField;

#define SONOLITH_RECORD_FIELD_ROW(record, field) \
  {#record, #field, sizeof(record), offsetof(record, field), sizeof(((record*)0)->field)},

#ifdef __cplusplus
extern "C" {
#endif
/* The table as the C compiler made it, one row per SONOLITH_RECORD_FIELDS entry. */
extern const SonolithRecordField kSonolithRecordFieldsC[];
extern const size_t kSonolithRecordFieldCountC;
#ifdef __cplusplus
}
#endif

#endif
