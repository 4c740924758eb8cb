/*
 * Answers the host's start-up, shut-down and format registration requests. Start-up fills the
 * host's record and starts the Bellwort library, which shut-down stops. Format registration needs
 * neither: it copies a row of a constant table into the host's record, passing the names through
 * the localizer.
 */
#include "entry/startup.h"

#include <cstring>
#include <string>

#include "aiff/utf8_cut.h"
#include "bellwort/bellwort.h"
#include "qelcore/qelcore.h"

namespace Sonolith {
namespace {

struct FormatDescription {
  int32_t fileType;
  const char* nameLiteral;
  const char* shortNameLiteral;
  const char* extensions;  // each extension followed by one zero byte
  // Counts the literal's own terminator as the last zero: "aif\0aiff" is 3 + 1 + 4 + 1 = 9.
  size_t extensionBytes;
};

constexpr int32_t kFormatFlags = 0xE004;

// Row order is the host's format index; a new row also needs the index check in GetFormatEntry
// widened.
constexpr FormatDescription kFormats[] = {
    {0x41494646, kAiffNameLiteral, kAiffShortNameLiteral, "aif\0aiff", 9},  // 'AIFF'
    {0x41494643, kAifcNameLiteral, kAifcShortNameLiteral, "aifc", 5},       // 'AIFC'
};

// The offset is in bytes from the start of record, and capacity must be the size of the field
// found there.
void CopyLocalized(const char* literal, FormatIndexRecord* record, size_t offset, size_t capacity) {
  const qelcore::WString wide = qelcore::config::Localizer::Get().GetLocalizedString(literal);
  const std::string text = qelcore::utility::UTF16toStdString(wide);
  aiff::CopyUtf8Cut(text, reinterpret_cast<char*>(record) + offset, static_cast<int64_t>(capacity));
}

}  // namespace

HostResult Startup(StartupRecord* record) {
  using qelcore::debug::GlobalTimeMeasurement;
  GlobalTimeMeasurement::IntermediateMeasurementWithLogging(kStartupTimeCategory,
                                                            kStartupBeginMessage);
  // Stands for a null record, which still logs both messages.
  HostResult result = HostResult::InvalidRequest;
  if (record) {
    record->startupValueB = 1;
    record->startupValueA = 5;
    Bellwort::Initialize();
    result = HostResult::StartupOk;
  }
  GlobalTimeMeasurement::IntermediateMeasurementWithLogging(kStartupTimeCategory,
                                                            kStartupEndMessage);
  return result;
}

HostResult Shutdown() {
  Bellwort::Terminate();
  return HostResult::Ok;
}

HostResult GetFormatEntry(int32_t index, FormatIndexRecord* record) {
  // Tested before record, so a bad index with a null record answers FormatIndexOutOfRange.
  if (index != 0 && index != 1) return HostResult::FormatIndexOutOfRange;
  if (!record) return HostResult::InvalidRequest;
  const FormatDescription& format = kFormats[index];
  record->fileType = format.fileType;
  CopyLocalized(format.nameLiteral, record, offsetof(FormatIndexRecord, formatName),
                sizeof(FormatIndexRecord::formatName));
  CopyLocalized(format.shortNameLiteral, record, offsetof(FormatIndexRecord, shortName),
                sizeof(FormatIndexRecord::shortName));
  // Copies by count because a string copy would stop at the zero after "aif" and lose "aiff".
  std::memcpy(reinterpret_cast<unsigned char*>(record) + offsetof(FormatIndexRecord, extensions),
              format.extensions, format.extensionBytes);
  record->formatFlags = kFormatFlags;
  return HostResult::Ok;
}

}  // namespace Sonolith
