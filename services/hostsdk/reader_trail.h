// The reader trail: what an importer logs at each info request so that a host
// can tell which reader served a file and what the readers before it answered.
//
// Each info request logs, at Info level under kCategory, one line per reader
// tried, "tried NAME CODE", in the order tried, and then one closing line:
// "served NAME CODE" when NAME's answer CODE ended the request and NAME stays
// in charge of the file, or "unserved CODE" when the request ended with no
// reader in charge (every reader tried called for the next one, or none could
// be asked). CODE is the answer as a signed decimal HostResult; the closing
// line's CODE is the request's answer.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reader_trail {

inline constexpr std::string_view kCategory = "importer.readers";

// The readers' names, one word each.
inline constexpr std::string_view kLegacyReader = "legacy";
inline constexpr std::string_view kFileModelReader = "file-model";
inline constexpr std::string_view kDecoderReader = "bellwort";

// The first word of each line.
inline constexpr std::string_view kTried = "tried";
inline constexpr std::string_view kServed = "served";
inline constexpr std::string_view kUnserved = "unserved";

enum class Step { Tried, Served, Unserved };

struct Line {
  Step step = Step::Unserved;
  std::string name;  // empty for Step::Unserved
  int32_t code = 0;
};

inline std::string Format(Step step, std::string_view name, int32_t code) {
  std::string text(step == Step::Tried ? kTried : step == Step::Served ? kServed : kUnserved);
  if (step != Step::Unserved) {
    text += ' ';
    text += name;
  }
  text += ' ';
  text += std::to_string(code);
  return text;
}

// Returns the line's parts, or nothing when text is not a trail line.
inline std::optional<Line> Parse(std::string_view text) {
  Line line;
  auto word = [&text]() {
    const size_t space = text.find(' ');
    std::string_view first = text.substr(0, space);
    text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
    return first;
  };
  const std::string_view step = word();
  if (step == kTried) {
    line.step = Step::Tried;
  } else if (step == kServed) {
    line.step = Step::Served;
  } else if (step == kUnserved) {
    line.step = Step::Unserved;
  } else {
    return std::nullopt;
  }
  if (line.step != Step::Unserved) {
    line.name = std::string(word());
    if (line.name.empty()) return std::nullopt;
  }
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, line.code);
  if (text.empty() || error != std::errc() || at != end) return std::nullopt;
  return line;
}

}  // namespace reader_trail
