// Helpers shared by the stand-in platform's source files. Not part of the
// interface the plug-in sees.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "qelcore/qelcore.h"

namespace qelcore::internal {

// The stamp of a file from its status.
inline filesupport::FileStamp StampOf(const struct stat& status) {
  return {static_cast<int64_t>(status.st_size),
          static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

// The value of an environment variable, or an empty string when it is unset.
std::string Environment(const char* name);
// True when the environment variable is exactly "true".
bool EnvironmentIsTrue(const char* name);

// One `key=value` line of a settings file.
struct KeyValue {
  std::string key;
  std::string value;
};
// Splits text into `key=value` lines: a line feed ends a line, a leading UTF-8
// byte order mark is skipped, lines starting with '#' and lines without '=' are
// ignored, and each line is split at its first '='. When stripCarriageReturn is
// true a carriage return just before the line feed is dropped from the value;
// otherwise the value is the rest of the line exactly as written.
std::vector<KeyValue> ParseKeyValueLines(std::string_view text, bool stripCarriageReturn);
// Reads a whole file into out. Returns false when it can't be read.
bool ReadWholeFile(const std::string& path, std::string& out);
// Appends data to the file at path (created when missing). Returns false on failure.
bool AppendToFile(const std::string& path, std::string_view data);

}  // namespace qelcore::internal
