// sonolith: the reference host. It loads the importer plug-in with dlopen and
// drives it through xImportEntry with host-owned records, exactly as the host
// application does: start-up, format entries, then per file open, info, reads,
// layout, analysis and dispose, and shut-down at the end.
#include <sndfile.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugin_client.h"
#include "qelcore/settings.h"

namespace {

using sonolith_host::ImportedFile;
using sonolith_host::Plugin;

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitRefused = 2;
constexpr int kExitFailure = 3;

constexpr uint32_t kDefaultChunk = 4096;
constexpr uint32_t kMaxChunk = 1u << 20;
// A file never offers more streams than AIFF has channels; this bounds a
// reader that keeps answering "more streams".
constexpr int32_t kMaxStreams = 32768;
constexpr int32_t kAnalysisBufferSize = 4096;
constexpr int kLayoutLabels = 32;

constexpr const char* kHelp = R"(Usage: sonolith [OPTIONS] COMMAND [ARGS]

The reference host: loads the importer plug-in and imports files through it
exactly as the host application does.

Commands:
  formats [--json]             list the file types the plug-in registers
  info [--json] FILE...        describe each file: channels, rate, sample type,
                               frames and duration, channel layout, description
  decode FILE -o OUT.wav       decode every frame into a 32-bit float WAV file

Options:
  --plugin PATH                the plug-in to load (default: libsonolith.so
                               beside this program)
  --set KEY=VALUE              set a debug database entry before any file is
                               opened, e.g. --set Sonolith.DisableLegacyAIFFParser=true
  --mono-streams               ask for files of more than two channels as one
                               single-channel stream per channel (as
                               KAV_MULTIPLE_SEQUENCES=true does)
  --json                       machine-readable output (formats, info)
  -o, --output OUT.wav         decode: the WAV file to write
  --chunk N                    decode: frames per read request (default 4096)
  --start F                    decode: first frame of a range
  --frames N                   decode: number of frames of a range
  -h, --help                   show this text

decode reads the whole file with continuing reads (selector 30) after a reset
of the position; with --start or --frames it reads the range with reads at a
position (selector 25). A range is cut at the end of the file (a note says so). A file offered as single-channel streams is decoded
into one multi-channel WAV: stream k becomes channel k. A progress bar goes to
standard error when it is a terminal. On failure the partial WAV is removed.

Exit status: 0 success, 1 usage error, 2 the plug-in refused a request (the
result code and its name are on standard error), 3 any other failure (the
plug-in cannot be loaded, the WAV cannot be written).
)";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Any failure that is not the plug-in's answer (exit status 3).
struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The plug-in answered a request with a code that ends the work (exit status 2).
struct Refusal {
  std::string what;  // the request, e.g. "open" or "read at frame 4096"
  int32_t code = 0;
};

std::string CodeText(int32_t code) {
  std::string text = std::to_string(code);
  const char* name = sonolith_host::ResultName(code);
  text += ' ';
  text += *name ? name : "(no name)";
  return text;
}

std::string RefusalText(const Refusal& refusal) {
  return refusal.what + ": " + CodeText(refusal.code);
}

std::string FourCharCode(int32_t code) {
  uint32_t value = static_cast<uint32_t>(code);
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char c = static_cast<char>((value >> shift) & 0xFF);
    if (c < 0x20 || c > 0x7E) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", value);
      return hex;
    }
    text += c;
  }
  return text;
}

// The host's name of a channel position (its labels are numerically the
// platform's speaker-position codes).
std::string PositionName(int32_t label) {
  static constexpr std::pair<int32_t, const char*> kNames[] = {
      {0, "None"},   {100, "L"},    {101, "R"},   {102, "C"},   {103, "LFE"}, {104, "Ls"},
      {105, "Rs"},   {106, "Cs"},   {107, "Lc"},  {108, "Rc"},  {109, "Lsd"}, {110, "Rsd"},
      {111, "Ts"},   {112, "Vhl"},  {113, "Vhr"}, {114, "Vhc"}, {115, "Tbl"}, {116, "Tbr"},
      {117, "Tbc"},  {118, "Lw"},   {119, "Rw"},  {129, "Rls"}, {130, "Rrs"}, {131, "LFE2"},
      {132, "Lt"},   {133, "Rt"},   {134, "W"},   {135, "X"},   {136, "Y"},   {137, "Z"},
  };
  for (const auto& [code, name] : kNames) {
    if (code == label) return name;
  }
  return "#" + std::to_string(label);
}

// ---------------------------------------------------------------- options

struct Options {
  std::string command;
  std::vector<std::string> files;
  std::string pluginPath;
  std::vector<std::pair<std::string, std::string>> settings;
  bool monoStreams = false;
  bool json = false;
  std::string output;
  std::optional<uint32_t> chunk;
  std::optional<int64_t> start;
  std::optional<int64_t> frames;
  bool help = false;
};

int64_t ParseCount(std::string_view option, std::string_view text, int64_t min, int64_t max) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    throw UsageError(std::string(option) + " wants a whole number from " + std::to_string(min) +
                     " to " + std::to_string(max) + ", not '" + std::string(text) + "'");
  }
  return value;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      if (options.command.empty()) {
        options.command = arg;
      } else {
        options.files.push_back(arg);
      }
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> inlineValue;
    if (arg.rfind("--", 0) == 0) {
      size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
      }
    }
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= argc) throw UsageError(name + " needs a value");
      return argv[++i];
    };
    auto flag = [&](bool& target) {
      if (inlineValue) throw UsageError(name + " takes no value");
      target = true;
    };
    if (name == "-h" || name == "--help") {
      flag(options.help);
    } else if (name == "--json") {
      flag(options.json);
    } else if (name == "--mono-streams") {
      flag(options.monoStreams);
    } else if (name == "--plugin") {
      options.pluginPath = value();
    } else if (name == "--set") {
      std::string entry = value();
      size_t eq = entry.find('=');
      if (eq == std::string::npos || eq == 0) throw UsageError("--set wants KEY=VALUE, not '" + entry + "'");
      options.settings.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    } else if (name == "-o" || name == "--output") {
      options.output = value();
    } else if (name == "--chunk") {
      options.chunk = static_cast<uint32_t>(ParseCount(name, value(), 1, kMaxChunk));
    } else if (name == "--start") {
      options.start = ParseCount(name, value(), 0, std::numeric_limits<int64_t>::max());
    } else if (name == "--frames") {
      options.frames = ParseCount(name, value(), 0, std::numeric_limits<int64_t>::max());
    } else {
      throw UsageError("unknown option " + name);
    }
  }
  if (options.help) return options;

  const std::string& c = options.command;
  if (c.empty()) throw UsageError("no command given");
  if (c != "formats" && c != "info" && c != "decode") throw UsageError("unknown command '" + c + "'");
  bool decode = c == "decode";
  if (!decode && (!options.output.empty() || options.chunk || options.start || options.frames)) {
    throw UsageError("-o, --chunk, --start and --frames belong to decode");
  }
  if (decode && options.json) throw UsageError("--json belongs to formats and info");
  if (c == "formats" && !options.files.empty()) throw UsageError("formats takes no files");
  if (c == "info" && options.files.empty()) throw UsageError("info needs at least one file");
  if (decode) {
    if (options.files.size() != 1) throw UsageError("decode takes exactly one file");
    if (options.output.empty()) throw UsageError("decode needs -o OUT.wav");
    std::error_code ec;
    if (std::filesystem::equivalent(options.files[0], options.output, ec)) {
      throw UsageError("the output would overwrite the input file");
    }
  }
  return options;
}

// ---------------------------------------------------------------- session

// The plug-in between start-up and shut-down.
class Session {
 public:
  explicit Session(const std::string& path) : plugin_(path) {
    int32_t r = plugin_.Startup();
    if (r != static_cast<int32_t>(HostResult::StartupOk)) throw Refusal{"start-up", r};
    started_ = true;
  }
  ~Session() {
    if (started_) plugin_.Shutdown();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Plugin& plugin() { return plugin_; }

 private:
  Plugin plugin_;
  bool started_ = false;
};

// ---------------------------------------------------------------- JSON

// The length of the well-formed UTF-8 sequence at the start of text, or 0.
size_t Utf8SequenceLength(std::string_view text) {
  unsigned char c = static_cast<unsigned char>(text[0]);
  size_t length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (length == 0 || length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) return 0;
  }
  unsigned char c1 = static_cast<unsigned char>(length > 1 ? text[1] : 0);
  if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
      (c == 0xF4 && c1 >= 0x90)) {
    return 0;  // overlong, surrogate or beyond U+10FFFF
  }
  return length;
}

// A JSON string literal; bytes that are not well-formed UTF-8 (a text the
// plug-in cut inside a character, say) become U+FFFD, so the output always parses.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    size_t length = Utf8SequenceLength(text.substr(i));
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (length > 1) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    char ch = text[i++];
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string JsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

std::string JsonCode(int32_t code) {
  const char* name = sonolith_host::ResultName(code);
  return "{\"code\": " + std::to_string(code) + ", \"name\": " +
         (*name ? JsonString(name) : std::string("null")) + "}";
}

// ---------------------------------------------------------------- formats

int RunFormats(Session& session, const Options& options) {
  std::vector<Plugin::FormatEntry> entries;
  for (int32_t index = 0;; ++index) {
    Plugin::FormatEntry entry;
    int32_t r = session.plugin().GetFormatEntry(index, entry);
    if (r == static_cast<int32_t>(HostResult::FormatIndexOutOfRange)) break;
    if (r != 0) throw Refusal{"format entry " + std::to_string(index), r};
    entries.push_back(std::move(entry));
    if (index >= 1000) throw ToolError("the plug-in never ends its list of formats");
  }
  if (options.json) {
    std::printf("[");
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      std::printf("%s\n  {\"fileType\": %s, \"code\": %d, \"flags\": %d, \"name\": %s, "
                  "\"shortName\": %s, \"extensions\": [",
                  i ? "," : "", JsonString(FourCharCode(e.fileType)).c_str(), e.fileType, e.flags,
                  JsonString(e.name).c_str(), JsonString(e.shortName).c_str());
      for (size_t k = 0; k < e.extensions.size(); ++k) {
        std::printf("%s%s", k ? ", " : "", JsonString(e.extensions[k]).c_str());
      }
      std::printf("]}");
    }
    std::printf("\n]\n");
    return kExitOk;
  }
  for (const auto& e : entries) {
    std::string extensions;
    for (const auto& x : e.extensions) extensions += (extensions.empty() ? "." : " .") + x;
    std::printf("%-4s  %s  (%s)  %s\n", FourCharCode(e.fileType).c_str(), e.name.c_str(),
                e.shortName.c_str(), extensions.c_str());
  }
  return kExitOk;
}

// ---------------------------------------------------------------- info

struct StreamReport {
  int32_t index = 0;
  int32_t infoResult = 0;
  ImportedFile::Info info;
  int32_t layoutResult = 0;
  std::vector<int32_t> labels;  // one per channel, at most 32
  int32_t analysisResult = 0;
  std::string description;
};

struct FileReport {
  std::string path;
  std::vector<StreamReport> streams;
  bool split = false;  // offered as single-channel streams
  std::optional<Refusal> refusal;
};

// Asks for the layout and the description of the stream just described.
void AskLayoutAndDescription(ImportedFile& file, StreamReport& stream) {
  std::vector<int32_t> labels;
  stream.layoutResult = file.GetChannelLayout(labels);
  if (stream.layoutResult == 0) {
    int count = std::clamp(stream.info.channels, 0, kLayoutLabels);
    stream.labels.assign(labels.begin(), labels.begin() + count);
  }
  stream.analysisResult = file.GetAnalysis(stream.description, kAnalysisBufferSize);
  if (stream.analysisResult != 0) stream.description.clear();
}

bool IsStreamAnswer(int32_t r) {
  return r == static_cast<int32_t>(HostResult::MoreStreams) ||
         r == static_cast<int32_t>(HostResult::LastStream);
}

// Describes one stream with a GetInfo request for stream index `index`.
// Returns the request's answer; a refusal is recorded in `report`.
int32_t DescribeStream(ImportedFile& file, int32_t index, FileReport& report, bool askDetails) {
  StreamReport stream;
  stream.index = index;
  stream.infoResult = file.GetInfo(stream.info, index);
  int32_t r = stream.infoResult;
  if (r != 0 && !IsStreamAnswer(r)) {
    report.refusal = Refusal{index == 0 && !report.split ? "info" : "info (stream " + std::to_string(index) + ")", r};
    return r;
  }
  if (askDetails) AskLayoutAndDescription(file, stream);
  report.streams.push_back(std::move(stream));
  return r;
}

// The host's view of a file: open, then info for stream 0, 1, ... as long as
// the reader offers more streams.
FileReport DescribeFile(Plugin& plugin, const std::string& path) {
  FileReport report;
  report.path = path;
  ImportedFile file(plugin, path);
  int32_t r = file.Open();
  if (r != 0) {
    report.refusal = Refusal{"open", r};
    return report;
  }
  for (int32_t index = 0; index < kMaxStreams; ++index) {
    r = DescribeStream(file, index, report, true);
    if (IsStreamAnswer(r)) report.split = true;
    if (r != static_cast<int32_t>(HostResult::MoreStreams)) break;
  }
  if (!report.refusal && r == static_cast<int32_t>(HostResult::MoreStreams)) {
    report.refusal = Refusal{"info: the reader keeps offering streams", r};
  }
  file.Dispose();
  return report;
}

std::string LayoutText(const StreamReport& s) {
  std::string text;
  for (int32_t label : s.labels) text += (text.empty() ? "" : ", ") + PositionName(label);
  return text;
}

std::string NotGivenText(int32_t code) {
  if (code == static_cast<int32_t>(HostResult::Unsupported)) return "not given (" + CodeText(code) + ")";
  return "refused: " + CodeText(code);
}

void PrintStreamText(const StreamReport& s, const char* indent) {
  const auto& i = s.info;
  std::printf("%schannels     %d\n", indent, i.channels);
  std::printf("%ssample rate  %s Hz\n", indent, JsonNumber(i.sampleRate).c_str());
  const char* typeName = sonolith_host::SampleTypeName(i.sampleType);
  std::printf("%ssample type  %s (%d)\n", indent, *typeName ? typeName : "unknown", i.sampleType);
  if (i.sampleRate > 0 && std::isfinite(i.sampleRate)) {
    std::printf("%sframes       %lld (%.3f s)\n", indent, static_cast<long long>(i.duration),
                static_cast<double>(i.duration) / i.sampleRate);
  } else {
    std::printf("%sframes       %lld\n", indent, static_cast<long long>(i.duration));
  }
  std::printf("%slayout       %s\n", indent,
              s.layoutResult == 0 ? LayoutText(s).c_str() : NotGivenText(s.layoutResult).c_str());
  std::string description = s.analysisResult == 0 ? s.description : NotGivenText(s.analysisResult);
  // Continuation lines of a multi-line description line up under its first.
  std::string continuation = std::string("\n") + indent + std::string(13, ' ');
  for (size_t at = description.find('\n'); at != std::string::npos;
       at = description.find('\n', at + continuation.size())) {
    description.replace(at, 1, continuation);
  }
  std::printf("%sdescription  %s\n", indent, description.c_str());
}

void PrintReportText(const FileReport& report) {
  if (report.refusal && report.streams.empty()) return;  // only the error on stderr
  std::printf("%s\n", report.path.c_str());
  if (!report.split) {
    PrintStreamText(report.streams.front(), "  ");
    return;
  }
  std::printf("  offered as %zu single-channel streams\n", report.streams.size());
  for (const auto& s : report.streams) {
    std::printf("  stream %d (%s)\n", s.index, CodeText(s.infoResult).c_str());
    PrintStreamText(s, "    ");
  }
}

std::string StreamJson(const StreamReport& s, const char* indent) {
  const auto& i = s.info;
  std::string out = "{";
  auto field = [&](const std::string& name, const std::string& value) {
    out += (out.size() > 1 ? ",\n" : "\n") + std::string(indent) + "  " + JsonString(name) + ": " + value;
  };
  field("index", std::to_string(s.index));
  field("result", JsonCode(s.infoResult));
  field("channels", std::to_string(i.channels));
  field("sampleRate", JsonNumber(i.sampleRate));
  const char* typeName = sonolith_host::SampleTypeName(i.sampleType);
  field("sampleType", "{\"code\": " + std::to_string(i.sampleType) +
                          ", \"name\": " + (*typeName ? JsonString(typeName) : "null") + "}");
  field("frames", std::to_string(i.duration));
  field("seconds", i.sampleRate > 0 ? JsonNumber(static_cast<double>(i.duration) / i.sampleRate)
                                    : std::string("null"));
  std::string layout = "null";
  if (s.layoutResult == 0) {
    layout = "[";
    for (size_t k = 0; k < s.labels.size(); ++k) {
      layout += (k ? ", " : "") + std::string("{\"label\": ") + std::to_string(s.labels[k]) +
                ", \"name\": " + JsonString(PositionName(s.labels[k])) + "}";
    }
    layout += "]";
  }
  field("layout", layout);
  field("layoutResult", JsonCode(s.layoutResult));
  field("description", s.analysisResult == 0 ? JsonString(s.description) : std::string("null"));
  field("descriptionResult", JsonCode(s.analysisResult));
  return out + "\n" + indent + "}";
}

std::string ReportJson(const FileReport& report) {
  std::string out = "  {\n    \"file\": " + JsonString(report.path);
  if (report.refusal) {
    out += ",\n    \"error\": {\"request\": " + JsonString(report.refusal->what) +
           ", \"result\": " + JsonCode(report.refusal->code) + "}";
  }
  out += ",\n    \"streamSplit\": " + std::string(report.split ? "true" : "false");
  if (!report.split && !report.streams.empty()) {
    // The one description of an unsplit file, at the top level.
    std::string stream = StreamJson(report.streams.front(), "  ");
    out += ",\n    \"info\": " + stream;
  }
  if (report.split) {
    out += ",\n    \"streams\": [";
    for (size_t k = 0; k < report.streams.size(); ++k) {
      out += (k ? ", " : "") + StreamJson(report.streams[k], "    ");
    }
    out += "]";
  }
  return out + "\n  }";
}

int RunInfo(Session& session, const Options& options) {
  int status = kExitOk;
  std::vector<FileReport> reports;
  for (const std::string& path : options.files) {
    FileReport report = DescribeFile(session.plugin(), path);
    if (report.refusal) {
      std::fprintf(stderr, "sonolith: %s: %s\n", path.c_str(), RefusalText(*report.refusal).c_str());
      status = kExitRefused;
    }
    if (!options.json) PrintReportText(report);
    reports.push_back(std::move(report));
  }
  if (options.json) {
    std::printf("[\n");
    for (size_t k = 0; k < reports.size(); ++k) {
      std::printf("%s%s", k ? ",\n" : "", ReportJson(reports[k]).c_str());
    }
    std::printf("\n]\n");
  }
  return status;
}

// ---------------------------------------------------------------- decode

// One importer object per delivered stream; an unsplit file has one.
struct StreamSource {
  std::unique_ptr<ImportedFile> file;
  ImportedFile::Info info;
};

// Opens the file and describes it; a file offered as single-channel streams
// gets one importer object per stream, each described with its own index.
std::vector<StreamSource> OpenStreams(Plugin& plugin, const std::string& path) {
  // Each stream's reader keeps the file open: allow as many open files as the
  // system lets this process have.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  std::vector<StreamSource> sources;
  for (int32_t index = 0; index < kMaxStreams; ++index) {
    StreamSource source;
    source.file = std::make_unique<ImportedFile>(plugin, path);
    int32_t r = source.file->Open();
    if (r != 0) throw Refusal{"open", r};
    r = source.file->GetInfo(source.info, index);
    if (r != 0 && !IsStreamAnswer(r)) {
      throw Refusal{index == 0 ? "info" : "info (stream " + std::to_string(index) + ")", r};
    }
    sources.push_back(std::move(source));
    if (r != static_cast<int32_t>(HostResult::MoreStreams)) return sources;
  }
  throw ToolError("the reader keeps offering streams");
}

class ProgressBar {
 public:
  explicit ProgressBar(int64_t total) : total_(total), shown_(total > 0 && isatty(STDERR_FILENO)) {}
  void Update(int64_t done) {
    if (!shown_) return;
    int percent = static_cast<int>(done * 100 / total_);
    if (percent == last_) return;
    last_ = percent;
    constexpr int kWidth = 40;
    int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\rdecoding [%s%s] %3d%%", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), percent);
    std::fflush(stderr);
  }
  void Finish() {
    if (shown_ && last_ >= 0) std::fprintf(stderr, "\n");
  }

 private:
  int64_t total_;
  bool shown_;
  int last_ = -1;
};

// A 32-bit float WAV file that removes itself unless Commit is called.
class WavOutput {
 public:
  WavOutput(const std::string& path, int channels, int rate) : path_(path) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    file_ = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file_) throw ToolError("cannot write " + path + ": " + sf_strerror(nullptr));
  }
  ~WavOutput() {
    if (file_) sf_close(file_);
    if (!committed_) std::remove(path_.c_str());
  }
  WavOutput(const WavOutput&) = delete;
  WavOutput& operator=(const WavOutput&) = delete;

  void Write(const float* interleaved, sf_count_t frames) {
    if (sf_writef_float(file_, interleaved, frames) != frames) {
      throw ToolError("cannot write " + path_ + ": " + sf_strerror(file_));
    }
  }
  void Commit() {
    int r = sf_close(file_);
    file_ = nullptr;
    if (r != 0) throw ToolError("cannot write " + path_ + ": " + sf_error_number(r));
    committed_ = true;
  }

 private:
  std::string path_;
  SNDFILE* file_ = nullptr;
  bool committed_ = false;
};

int RunDecode(Session& session, const Options& options) {
  const std::string& path = options.files[0];
  std::vector<StreamSource> sources = OpenStreams(session.plugin(), path);

  const ImportedFile::Info& first = sources.front().info;
  int channels = 0;
  for (const auto& s : sources) {
    if (s.info.sampleRate != first.sampleRate || s.info.duration != first.duration) {
      throw ToolError(path + ": the streams differ in rate or length");
    }
    if (s.info.channels < 0 || s.info.channels > 65535 - channels) {
      throw ToolError(path + ": the plug-in reports " + std::to_string(s.info.channels) + " channels");
    }
    channels += s.info.channels;
  }
  if (channels == 0) throw ToolError(path + ": the file has no audio channels to decode");
  double rate = first.sampleRate;
  if (!std::isfinite(rate) || rate < 1.0 || rate > std::numeric_limits<int>::max()) {
    throw ToolError(path + ": a WAV file cannot hold the sample rate " + JsonNumber(rate));
  }
  int wavRate = static_cast<int>(std::lround(rate));
  if (wavRate != rate) {
    std::fprintf(stderr, "sonolith: %s: sample rate %s Hz written as %d Hz\n", path.c_str(),
                 JsonNumber(rate).c_str(), wavRate);
  }

  // A range covers only frames the file has: the readers refuse a read that
  // starts past the end, and a WAV padded with silence would misstate the file.
  const bool ranged = options.start || options.frames;
  const int64_t start = options.start.value_or(0);
  const int64_t available = std::max<int64_t>(first.duration - start, 0);
  int64_t total = available;
  if (options.frames) {
    total = std::min(*options.frames, available);
    if (*options.frames > available) {
      std::fprintf(stderr, "sonolith: %s: the file ends at frame %lld; writing %lld frames\n", path.c_str(),
                   static_cast<long long>(first.duration), static_cast<long long>(total));
    }
  } else if (start > first.duration) {
    std::fprintf(stderr, "sonolith: %s: the file ends at frame %lld; writing 0 frames\n", path.c_str(),
                 static_cast<long long>(first.duration));
  }
  const uint32_t chunk = options.chunk.value_or(kDefaultChunk);

  if (!ranged) {
    for (auto& s : sources) {
      int32_t r = s.file->ResetPosition();
      if (r != 0) throw Refusal{"reset position", r};
    }
  }

  WavOutput wav(options.output, channels, wavRate);
  // Planar host buffers, filled with NaN so that a frame the plug-in did not
  // write cannot pass for audio.
  std::vector<std::vector<float>> planes(channels, std::vector<float>(chunk));
  std::vector<float> interleaved(static_cast<size_t>(chunk) * channels);
  ProgressBar progress(total);

  for (int64_t done = 0; done < total;) {
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(chunk, total - done));
    const int64_t position = start + done;
    int plane = 0;
    for (auto& s : sources) {
      std::vector<float*> buffers;
      for (int k = 0; k < s.info.channels; ++k) {
        auto& p = planes[plane + k];
        std::fill(p.begin(), p.end(), std::numeric_limits<float>::quiet_NaN());
        buffers.push_back(p.data());
      }
      int64_t delivered = position;
      int32_t r = ranged ? s.file->ReadAudio(position, n, buffers.data())
                         : s.file->ReadNextAudio(position, n, buffers.data(), &delivered);
      if (r != 0) {
        progress.Finish();
        throw Refusal{"read of " + std::to_string(n) + " frames at frame " + std::to_string(position), r};
      }
      // A continuing read reports where its frames start; anywhere else than
      // where the previous read ended would shift the audio in the WAV.
      if (delivered != position) {
        progress.Finish();
        throw ToolError(path + ": the continuing read delivered frames from " + std::to_string(delivered) +
                        " where frame " + std::to_string(position) + " was due");
      }
      plane += s.info.channels;
    }
    for (uint32_t f = 0; f < n; ++f) {
      for (int c = 0; c < channels; ++c) interleaved[static_cast<size_t>(f) * channels + c] = planes[c][f];
    }
    wav.Write(interleaved.data(), n);
    done += n;
    progress.Update(done);
  }
  progress.Finish();
  wav.Commit();
  for (auto& s : sources) s.file->Dispose();
  return kExitOk;
}

int Run(const Options& options) {
  for (const auto& [key, value] : options.settings) qelcore::settings::SetDebugEntry(key, value);
  if (options.monoStreams) qelcore::settings::SetMultipleSequences(true);
  std::string pluginPath = options.pluginPath.empty() ? Plugin::DefaultPath() : options.pluginPath;
  std::unique_ptr<Session> session;
  try {
    session = std::make_unique<Session>(pluginPath);
  } catch (const std::runtime_error& e) {
    throw ToolError(e.what());
  }
  if (options.command == "formats") return RunFormats(*session, options);
  if (options.command == "info") return RunInfo(*session, options);
  return RunDecode(*session, options);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = ParseOptions(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "sonolith: %s\nTry 'sonolith --help'.\n", e.what());
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  try {
    return Run(options);
  } catch (const Refusal& refusal) {
    std::string subject = options.files.empty() ? "" : options.files[0] + ": ";
    if (refusal.what == "start-up") subject.clear();
    std::fprintf(stderr, "sonolith: %s%s\n", subject.c_str(), RefusalText(refusal).c_str());
    return kExitRefused;
  } catch (const ToolError& e) {
    std::fprintf(stderr, "sonolith: %s\n", e.what());
    return kExitFailure;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sonolith: the plug-in raised an exception: %s\n", e.what());
    return kExitFailure;
  }
}
