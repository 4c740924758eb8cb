// The decode command: every frame of a file, or a range, into a WAV file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli.h"

namespace sonolith_host {

struct DecodeOptions {
  std::string file;
  std::string output;  // the WAV file, or "-" for standard output
  std::optional<uint32_t> chunk;
  std::optional<int64_t> start;
  std::optional<int64_t> frames;
};

// Decodes options.file into options.output; returns the exit status.
int RunDecode(Session& session, const DecodeOptions& options);

}  // namespace sonolith_host
