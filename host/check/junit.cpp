#include "junit.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cli.h"
#include "output.h"

namespace sonolith_host {

namespace {

// Text for an attribute or element: printable (no control bytes, which XML
// 1.0 cannot hold), with the five markup characters escaped.
std::string Xml(const std::string& text) {
  std::string out;
  for (const char c : Printable(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string CaseXml(const JunitCase& c) {
  const std::filesystem::path path(c.path);
  const std::string folder = path.parent_path().string();
  std::string xml = "    <testcase name=\"" + Xml(path.filename().string()) + "\" classname=\"" +
                    Xml(folder.empty() ? "." : folder) + "\" file=\"" + Xml(c.path) + "\"";
  const std::string word = StatusWord(c.status);
  std::string inner;
  if (c.fails) {
    inner = "      <failure type=\"" + Xml(word) + "\" message=\"" + Xml(word + ": " + c.reason) +
            "\">" + Xml(c.reason) + "</failure>\n";
  } else if (c.status == FileStatus::NotServed) {
    inner = "      <skipped message=\"" + Xml(c.reason) + "\"/>\n";
  }
  if (!c.baseline.empty()) inner += "      <system-out>baseline: " + Xml(c.baseline) + "</system-out>\n";
  if (inner.empty()) return xml + "/>\n";
  return xml + ">\n" + inner + "    </testcase>\n";
}

}  // namespace

void WriteJunit(const std::string& path, const std::vector<JunitCase>& cases, double seconds) {
  size_t failures = 0, skipped = 0;
  std::string body;
  for (const JunitCase& c : cases) {
    failures += c.fails ? 1 : 0;
    skipped += !c.fails && c.status == FileStatus::NotServed ? 1 : 0;
    body += CaseXml(c);
  }
  char time[32];
  std::snprintf(time, sizeof time, "%.3f", seconds);
  const std::string counts = "tests=\"" + std::to_string(cases.size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"0\" skipped=\"" +
                             std::to_string(skipped) + "\" time=\"" + time + "\"";
  const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"sonolith check\" " +
                           counts + ">\n  <testsuite name=\"sonolith check\" " + counts + ">\n" +
                           body + "  </testsuite>\n</testsuites>\n";
  const int error = ReplaceFileWith(path, text);
  if (error) throw ToolError("JUnit report " + Printable(path) + ": " + std::strerror(error));
}

}  // namespace sonolith_host
