#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "json.h"
#include "output.h"
#include "qelmediatypes/qelmediatypes.h"
#include "sniff.h"

namespace sonolith_host {

namespace {

constexpr int32_t kAnalysisBufferSize = 4096;
constexpr int kLayoutLabels = 32;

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

// Describes one stream with a GetInfo request for stream index `index`.
// Returns the request's answer; a refusal is recorded in `report`.
int32_t DescribeStream(ImportedFile& file, int32_t index, FileReport& report, bool askDetails) {
  StreamReport stream;
  stream.index = index;
  {
    TrailRecorder recorder;
    stream.infoResult = file.GetInfo(stream.info, index);
    stream.trail = recorder.Take();
  }
  int32_t r = stream.infoResult;
  if (r != 0 && !IsStreamAnswer(r)) {
    report.trail = stream.trail;
    report.refusal = Refusal{
        index == 0 && !report.split ? "info" : "info (stream " + std::to_string(index) + ")", r};
    return r;
  }
  if (askDetails) AskLayoutAndDescription(file, stream);
  report.streams.push_back(std::move(stream));
  return r;
}

std::string LayoutText(const StreamReport& s) {
  std::string text;
  for (int32_t label : s.labels) text += (text.empty() ? "" : ", ") + PositionName(label);
  return text;
}

std::string NotGivenText(int32_t code) {
  if (code == static_cast<int32_t>(HostResult::Unsupported))
    return "not given (" + CodeText(code) + ")";
  return "refused: " + CodeText(code);
}

void PrintStreamText(const StreamReport& s, const std::string& compression, const char* indent) {
  const auto& i = s.info;
  if (s.trail.reported)
    std::printf("%sreader       %s\n", indent, TrailText(s.trail, compression).c_str());
  std::printf("%schannels     %d\n", indent, i.channels);
  std::printf("%ssample rate  %s Hz\n", indent, NumberText(i.sampleRate).c_str());
  const char* typeName = SampleTypeName(i.sampleType);
  std::printf("%ssample type  %s (%d)\n", indent, *typeName ? typeName : "unknown", i.sampleType);
  if (i.sampleRate > 0 && std::isfinite(i.sampleRate)) {
    const double seconds = static_cast<double>(i.duration) / i.sampleRate;
    std::printf("%sframes       %lld (%.3f s, %s)\n", indent, static_cast<long long>(i.duration),
                seconds, DurationText(seconds).c_str());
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
  if (!report.problem.empty() || (report.refusal && report.streams.empty()))
    return;  // only the error on stderr
  std::printf("%s\n", Printable(report.path).c_str());
  if (!report.split) {
    PrintStreamText(report.streams.front(), report.compression, "  ");
    return;
  }
  std::printf("  offered as %zu single-channel streams\n", report.streams.size());
  for (const auto& s : report.streams) {
    std::printf("  stream %d (%s)\n", s.index, CodeText(s.infoResult).c_str());
    PrintStreamText(s, report.compression, "    ");
  }
}

Json StreamJson(const StreamReport& s, const std::string& compression) {
  const auto& i = s.info;
  Json out;
  out["index"] = s.index;
  out["result"] = JsonCode(s.infoResult);
  out["readers"] = TrailJson(s.trail, compression);
  out["channels"] = i.channels;
  out["sampleRate"] = JsonNumber(i.sampleRate);
  const char* typeName = SampleTypeName(i.sampleType);
  out["sampleType"] = {{"code", i.sampleType},
                       {"name", *typeName ? Json(typeName) : Json(nullptr)}};
  out["frames"] = i.duration;
  out["seconds"] =
      i.sampleRate > 0 ? JsonNumber(static_cast<double>(i.duration) / i.sampleRate) : Json(nullptr);
  Json layout = nullptr;
  if (s.layoutResult == 0) {
    layout = Json::array();
    for (int32_t label : s.labels)
      layout.push_back({{"label", label}, {"name", PositionName(label)}});
  }
  out["layout"] = std::move(layout);
  out["layoutResult"] = JsonCode(s.layoutResult);
  out["description"] = s.analysisResult == 0 ? Json(s.description) : Json(nullptr);
  out["descriptionResult"] = JsonCode(s.analysisResult);
  return out;
}

Json ReportJson(const FileReport& report) {
  Json out;
  SetPath(out, "file", report.path);
  if (!report.problem.empty()) {
    out["error"] = {{"request", nullptr}, {"result", nullptr}, {"reason", report.problem}};
    return out;
  }
  if (report.refusal) {
    out["error"] = {{"request", report.refusal->request},
                    {"result", JsonCode(report.refusal->code)}};
    if (!report.looksLike.empty()) out["error"]["looksLike"] = report.looksLike;
    if (report.trail) out["readers"] = TrailJson(*report.trail, report.compression);
  }
  out["streamSplit"] = report.split;
  // The one description of an unsplit file, at the top level.
  if (!report.split && !report.streams.empty()) out["info"] = StreamJson(report.streams.front(), report.compression);
  if (report.split) {
    out["streams"] = Json::array();
    for (const auto& stream : report.streams) out["streams"].push_back(StreamJson(stream, report.compression));
  }
  return out;
}

}  // namespace

// The host's name of a channel position (its labels are numerically the
// platform's speaker-position codes).
std::string PositionName(int32_t label) {
  using L = qelmediatypes::ChannelLabel;
  static constexpr std::pair<L, const char*> kNames[] = {
      {L::None, "None"},
      {L::Left, "L"},
      {L::Right, "R"},
      {L::Center, "C"},
      {L::LowFrequencyEffects, "LFE"},
      {L::LeftSurround, "Ls"},
      {L::RightSurround, "Rs"},
      {L::CenterSurround, "Cs"},
      {L::LeftOfCenter, "Lc"},
      {L::RightOfCenter, "Rc"},
      {L::LeftSurroundDirect, "Lsd"},
      {L::RightSurroundDirect, "Rsd"},
      {L::TopCenterSurround, "Ts"},
      {L::VerticalHeightLeft, "Vhl"},
      {L::VerticalHeightRight, "Vhr"},
      {L::VerticalHeightCenter, "Vhc"},
      {L::TopBackLeft, "Tbl"},
      {L::TopBackRight, "Tbr"},
      {L::TopBackCenter, "Tbc"},
      {L::LeftWide, "Lw"},
      {L::RightWide, "Rw"},
      {L::RearSurroundLeft, "Rls"},
      {L::RearSurroundRight, "Rrs"},
      {L::LowFrequencyEffects2, "LFE2"},
      {L::LeftTotal, "Lt"},
      {L::RightTotal, "Rt"},
      {L::AmbisonicW, "W"},
      {L::AmbisonicX, "X"},
      {L::AmbisonicY, "Y"},
      {L::AmbisonicZ, "Z"},
  };
  for (const auto& [code, name] : kNames) {
    if (static_cast<int32_t>(qelmediatypes::LabelCode(code)) == label) return name;
  }
  return "#" + std::to_string(label);
}

// The host's view of a file: open, then info for stream 0, 1, ... as long as
// the reader offers more streams.
FileReport DescribeFile(Plugin& plugin, const std::string& path) {
  FileReport report;
  report.path = path;
  report.compression = CompressionType(path);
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

int RunFormats(Session& session, bool json) {
  std::vector<Plugin::FormatEntry> entries;
  for (int32_t index = 0;; ++index) {
    Plugin::FormatEntry entry;
    int32_t r = session.plugin().GetFormatEntry(index, entry);
    if (r == static_cast<int32_t>(HostResult::FormatIndexOutOfRange)) break;
    if (r != 0) throw Refusal{"format entry " + std::to_string(index), r};
    entries.push_back(std::move(entry));
    if (index >= 1000) throw ToolError("the plug-in never ends its list of formats");
  }
  if (json) {
    Json list = Json::array();
    for (const auto& e : entries) {
      Json entry;
      entry["fileType"] = FourCharCode(e.fileType);
      entry["code"] = e.fileType;
      entry["flags"] = e.flags;
      entry["name"] = e.name;
      entry["shortName"] = e.shortName;
      entry["extensions"] = e.extensions;
      list.push_back(std::move(entry));
    }
    std::printf("%s\n", JsonDump(list, 2).c_str());
    return FinishStandardOutput(kExitOk);
  }
  for (const auto& e : entries) {
    std::string extensions;
    for (const auto& x : e.extensions) extensions += (extensions.empty() ? "." : " .") + x;
    std::printf("%-4s  %s  (%s)  %s\n", FourCharCode(e.fileType).c_str(), e.name.c_str(),
                e.shortName.c_str(), extensions.c_str());
    NoteStandardOutputError();
  }
  return FinishStandardOutput(kExitOk);
}

int RunInfo(Session& session, const std::vector<std::string>& files, bool json) {
  int status = kExitOk;
  std::vector<FileReport> reports;
  for (const std::string& path : files) {
    FileReport report;
    report.path = path;
    // A path that is not there, or not a file, is the environment's fault,
    // not the plug-in's answer; a FIFO is not even opened for long.
    report.problem = RegularFileProblem(path);
    if (!report.problem.empty()) {
      std::fprintf(stderr, "sonolith: %s: %s\n", Printable(path).c_str(), report.problem.c_str());
      status = kExitFailure;
    } else {
      report = DescribeFile(session.plugin(), path);
      if (report.refusal) report.looksLike = NotAiffLooksLike(path);
    }
    if (report.refusal) {
      std::string trail;
      if (report.trail && report.trail->reported)
        trail = " (readers: " + TrailText(*report.trail, report.compression) + ")";
      const std::string looksLike = report.looksLike.empty() ? "" : report.looksLike + "; ";
      std::fprintf(stderr, "sonolith: %s: %s%s%s\n", Printable(path).c_str(), looksLike.c_str(),
                   report.refusal->what(), trail.c_str());
      if (status == kExitOk) status = kExitRefused;
    }
    if (!json) PrintReportText(report);
    NoteStandardOutputError();
    reports.push_back(std::move(report));
  }
  if (json) {
    Json list = Json::array();
    for (const FileReport& report : reports) list.push_back(ReportJson(report));
    std::printf("%s\n", JsonDump(list, 2).c_str());
  }
  return FinishStandardOutput(status);
}

}  // namespace sonolith_host
