// `sonolith decode FILE -o OUT.wav`: every frame, or a range, into a WAV file.
#include <filesystem>
#include <limits>

#include "command.h"
#include "decode.h"

namespace sonolith_host {

namespace {

// Bounds the buffers of DecodeInto, which hold a chunk twice, as planes and interleaved: 1048576
// frames of 2 channels take 8 MiB each way, 16 MiB in all.
constexpr uint32_t kMaxChunk = 1u << 20;
constexpr int64_t kMaxFrame = std::numeric_limits<int64_t>::max();

void AddDecode(CLI::App& command, DecodeOptions& o) {
  command.add_option("FILE", o.file, "the file to decode")->type_name("");
  command.add_option("-o,--output", o.output, "the WAV file to write; - for standard output")
      ->type_name("OUT.wav");
  command.add_option("--chunk", o.chunk, "frames per read request (default 4096)")
      ->type_name("N")
      ->check(Within(uint32_t{1}, kMaxChunk));
  // Whether the option was given matters, not only its value: "--start 0" already makes PlanDecode
  // choose reads at a position.
  command.add_option("--start", o.start, "first frame of a range")
      ->type_name("F")
      ->check(Within(int64_t{0}, kMaxFrame));
  command.add_option("--frames", o.frames, "number of frames of a range")
      ->type_name("N")
      ->check(Within(int64_t{0}, kMaxFrame));
  command.footer(
      "Without --start or --frames the whole file is read with continuing reads after a reset "
      "of the position; with them the range is read with reads at a position, and cut at the "
      "end of the file (a note says so). A file offered as single-channel streams is decoded "
      "into one multi-channel WAV: stream k becomes channel k. A progress bar goes to standard "
      "error when it is a terminal.");
}

int RunDecodeCommand(const ToolOptions& tool, const DecodeOptions& o) {
  const std::string tryHelp = TryHelp("decode");
  if (o.file.empty()) throw UsageError("decode takes exactly one file" + tryHelp);
  if (o.output.empty()) throw UsageError("decode needs -o OUT.wav" + tryHelp);
  std::error_code ec;
  // Compares the files themselves, not their spelling, so a link to the input is caught too. With
  // ec, an output that does not exist yet gives false instead of an exception.
  if (std::filesystem::equivalent(o.file, o.output, ec))
    throw UsageError("the output would overwrite the input file" + tryHelp);
  // Started outside the try block, so a refusal to start is not blamed on the file.
  std::unique_ptr<Session> session = StartSession(tool);
  try {
    return RunDecode(*session, o);
  } catch (Refusal& refusal) {
    // The refusals thrown in decode.cpp name the step and the result code but no file. Caught by
    // reference, the same object goes on with the path added.
    refusal.subject = o.file;
    throw;
  }
}

}  // namespace

extern const Command kDecodeCommand{
    "decode",
    "Decode every frame (or a range) into a 32-bit float WAV file; past 4 GiB of data the file "
    "is written as RF64. On failure, and when SIGINT, SIGTERM or SIGHUP ends it, the partial "
    "WAV is removed.",
    Declare<DecodeOptions, AddDecode, RunDecodeCommand>};

}  // namespace sonolith_host
