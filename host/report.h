// The formats and info commands: what the plug-in registers, and the host's
// view of each file, as text or JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "trail.h"

namespace sonolith_host {

struct StreamReport {
  int32_t index = 0;
  int32_t infoResult = 0;
  ReaderTrail trail;  // which reader answered the info request, and the answers before it
  ImportedFile::Info info;
  int32_t layoutResult = 0;
  std::vector<int32_t> labels;  // one per channel, at most 32
  int32_t analysisResult = 0;
  std::string description;
};

struct FileReport {
  std::string path;
  std::vector<StreamReport> streams;
  bool split = false;   // offered as single-channel streams
  std::string problem;  // why the path is no file to open, e.g. "No such file or directory"
  std::optional<Refusal> refusal;
  std::optional<ReaderTrail> trail;  // of the info request that was refused
  std::string compression;           // the AIFF-C compression type, "NONE", or "" (CompressionType)
  std::string looksLike;             // for a refused file that is not AIFF: what it looks like
};

// Opens the file and describes every stream it offers, with its layout and
// description, then disposes of it.
FileReport DescribeFile(Plugin& plugin, const std::string& path);

// The host's name of a channel position, e.g. "L"; "#N" for a label without one.
std::string PositionName(int32_t label);

// The format entries, as text or JSON; returns the exit status.
int RunFormats(Session& session, bool json);
// Describes each file, as text or JSON; returns the exit status.
int RunInfo(Session& session, const std::vector<std::string>& files, bool json);

}  // namespace sonolith_host
