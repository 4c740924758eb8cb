#include "cli.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <utility>

#include "safe_open.h"

namespace sonolith_host {

std::string CodeText(int32_t code) {
  std::string text = std::to_string(code);
  const char* name = ResultName(code);
  text += ' ';
  text += *name ? name : "(no name)";
  return text;
}

Refusal::Refusal(std::string request_, int32_t code_)
    : request(std::move(request_)), code(code_), text_(request + ": " + CodeText(code)) {}

namespace {

// The length of the well-formed UTF-8 sequence at the start of text, or 0.
size_t Utf8SequenceLength(std::string_view text) {
  const unsigned char c = static_cast<unsigned char>(text[0]);
  const size_t length = c < 0x80                 ? 1
                        : c >= 0xC2 && c <= 0xDF ? 2
                        : c >= 0xE0 && c <= 0xEF ? 3
                        : c >= 0xF0 && c <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) return 0;
  }
  const unsigned char c1 = static_cast<unsigned char>(length > 1 ? text[1] : 0);
  if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
      (c == 0xF4 && c1 >= 0x90)) {
    return 0;  // overlong, surrogate or beyond U+10FFFF
  }
  // C1 control characters (U+0080..U+009F) move a terminal as well.
  if (c == 0xC2 && c1 < 0xA0) return 0;
  return length;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceLength(text.substr(i));
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (length > 1) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    ++i;
    if (length == 1 && c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string DurationText(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return "?";
  const long long ms = std::llround(seconds * 1000.0);
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60,
                ms / 1000 % 60, ms % 1000);
  return text;
}

std::string RegularFileProblem(const std::string& path) {
  OpenedFile file = OpenRegularFile(path);
  if (file.fd < 0) return file.why;
  close(file.fd);
  return "";
}

Session::Session(const std::string& path) : plugin_(path) {
  int32_t r = plugin_.Startup();
  if (r != static_cast<int32_t>(HostResult::StartupOk)) throw Refusal{"start-up", r};
  started_ = true;
}

Session::~Session() {
  if (started_) plugin_.Shutdown();
}

ProgressBar::ProgressBar(const char* label, int64_t total)
    : label_(label), total_(total), shown_(total > 0 && isatty(STDERR_FILENO)) {}

void ProgressBar::Update(int64_t done, const std::string& note) {
  if (!shown_) return;
  int percent = static_cast<int>(done * 100 / total_);
  if (percent == last_ && note == lastNote_) return;
  last_ = percent;
  lastNote_ = note;
  constexpr int kWidth = 40;
  int filled = percent * kWidth / 100;
  std::fprintf(stderr, "\r%s [%s%s] %3d%%%s%s", label_, std::string(filled, '#').c_str(),
               std::string(kWidth - filled, '.').c_str(), percent, note.empty() ? "" : "  ",
               note.c_str());
  std::fflush(stderr);
}

void ProgressBar::Clear() {
  if (!shown_ || last_ < 0) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  last_ = -1;
}

void ProgressBar::Finish() {
  if (shown_ && last_ >= 0) std::fprintf(stderr, "\n");
  last_ = -1;
  shown_ = false;
}

}  // namespace sonolith_host
