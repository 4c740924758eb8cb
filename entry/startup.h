// Start-up, shut-down and format registration: the requests that the
// dispatcher answers without a per-file object. Each answers a HostResult.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hostsdk/import_sdk.h"
#include "hostsdk/zu_import_module.h"

namespace Sonolith {

// The start-up time log's category and the two entries that start-up logs.
inline constexpr char kStartupTimeCategory[] = "StartupTime";
inline constexpr char kStartupBeginMessage[] = "Start Initializing Sonolith";
inline constexpr char kStartupEndMessage[] = "Finish Initializing Sonolith";

// The localization literals of the registered file types' names: the key, "=",
// and the text used when the key has no translation.
inline constexpr char kAiffNameLiteral[] =
    "$$$/Loomwork/Importers/Sonolith/Name=Audio Interchange File Format";
inline constexpr char kAiffShortNameLiteral[] =
    "$$$/Loomwork/Importers/Sonolith/AIFF/ShortName=AIFF";
inline constexpr char kAifcNameLiteral[] =
    "$$$/Loomwork/Importers/Sonolith/AIFF-C/Name=Audio Interchange File Format AIFF-C";
inline constexpr char kAifcShortNameLiteral[] =
    "$$$/Loomwork/Importers/Sonolith/AIFF-C/ShortName=AIFF-C";

// Logs the start and the end of start-up in the start-up time log. With a
// record, writes its two start-up values, starts the platform decoder library
// and returns StartupOk; returns InvalidRequest for a null record, which is
// left alone and the library not started.
HostResult Startup(StartupRecord* record);

// Stops the platform decoder library, whether or not it was started. Returns Ok.
HostResult Shutdown();

// Fills record with registered file type index (0 'AIFF', 1 'AIFC'): type
// code, flags, localized name and short name, extension list. Returns
// FormatIndexOutOfRange for any other index and InvalidRequest for a null
// record, writing nothing in either case. Bytes 8 to 11, the bytes after each
// name's terminating zero and those after the extension list are not written.
HostResult GetFormatEntry(int32_t index, FormatIndexRecord* record);

class Sonolith;

}  // namespace Sonolith

// The dispatcher answers the requests about no file with the functions above.
template <>
struct ZuPluginRequests<Sonolith::Sonolith> {
  static HostResult Startup(StartupRecord* record) { return Sonolith::Startup(record); }
  static HostResult Shutdown() { return Sonolith::Shutdown(); }
  static HostResult GetFormatEntry(int32_t index, FormatIndexRecord* record) {
    return Sonolith::GetFormatEntry(index, record);
  }
};
