// docs/host-interface.md says, in one table per request, what each reader
// configuration answers in the cases a host meets (a missing file, positions
// outside the file, layout and description, out of memory). This test reads
// those tables and runs every cell against the plug-in, so the document and
// the plug-in cannot drift apart: change the plug-in's answer and the table
// must follow, and the failure prints the whole measured table to copy.
//
// The tables are the data. A table is a "### " heading under "## What each
// reader answers", followed by a Markdown table whose header row names the
// configurations (`default`, `file-model`, `decoder`) after the first
// column; each row's first cell names a case that Cases() below knows how to
// run, and each cell starts with the answer: a result code; "exception" when
// the request raises the out-of-memory exception; or "open N" ("info N") when
// the open (the info request) that the case needs first answered N. Whatever
// follows the answer in a cell is for the reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "host/plugin_client.h"
#include "host/reader_configurations.h"
#include "qelcore/settings.h"
#include "support/aiff_writer.h"
#include "support/plugin_fixture.h"

namespace {

using sonolith_host::Configuration;
using sonolith_host::ImportedFile;

std::string SourceDir() {
  const char* dir = std::getenv("SONOLITH_SOURCE_DIR");
  return dir ? dir : ".";
}

// The files the cases open, written once.
struct Files {
  aiff_test::TempDir dir;
  std::string stereo, six, eight, ulaw, text, missing;
  Files() {
    stereo = dir.Write("stereo.aiff", aiff_test::SimpleFile(2, 16, 44100, aiff_test::RandomBytes(4000, 1)));
    six = dir.Write("six.aiff", aiff_test::SimpleFile(6, 16, 48000, aiff_test::RandomBytes(12000, 2)));
    eight = dir.Write("eight.aiff", aiff_test::SimpleFile(8, 16, 48000, aiff_test::RandomBytes(16000, 3)));
    ulaw = dir.Write("ulaw.aifc", aiff_test::SimpleFile(1, 16, 8000, aiff_test::RandomBytes(4000, 4), "ulaw"));
    const std::string words = "not an audio file\n";
    text = dir.Write("notes.aiff", aiff_test::Bytes(words.begin(), words.end()));
    missing = dir.path() + "/missing.aiff";
  }
};

const Files& TheFiles() {
  static const Files files;
  return files;
}

// A case's answer as the table writes it: the code, or "exception".
using Answer = std::string;

Answer Code(int32_t code) { return std::to_string(code); }

// Runs request with the allocation limit at one byte, so that any request
// that takes memory from the platform's allocator raises.
Answer UnderAllocationLimit(const std::function<int32_t()>& request) {
  qelcore::settings::SetAllocLimit(1);
  try {
    const int32_t code = request();
    qelcore::settings::SetAllocLimit(0);
    return Code(code);
  } catch (const std::bad_alloc&) {
    qelcore::settings::SetAllocLimit(0);
    return "exception";
  }
}

// Opens and describes path; "" when both answer 0 (18 and 19 do not occur:
// these files are not offered as mono streams), otherwise the first failing
// request and its answer ("open 8"), which is then the case's answer.
std::string OpenAndDescribe(ImportedFile& file) {
  if (int32_t r = file.Open(); r != 0) return "open " + Code(r);
  ImportedFile::Info info;
  if (int32_t r = file.GetInfo(info); r != 0) return "info " + Code(r);
  return "";
}

// The answer of one read of 16 frames at position.
Answer ReadAt(const std::string& path, int64_t position) {
  ImportedFile file(*plugin_fixture::LoadedPlugin(), path);
  if (std::string failed = OpenAndDescribe(file); !failed.empty()) return failed;
  std::vector<float> left(16), right(16);
  float* buffers[2] = {left.data(), right.data()};
  return Code(file.ReadAudio(position, 16, buffers));
}

Answer Layout(const std::string& path, bool limited = false) {
  ImportedFile file(*plugin_fixture::LoadedPlugin(), path);
  if (std::string failed = OpenAndDescribe(file); !failed.empty()) return failed;
  std::vector<int32_t> labels;
  if (limited) return UnderAllocationLimit([&] { return file.GetChannelLayout(labels); });
  return Code(file.GetChannelLayout(labels));
}

Answer Analysis(const std::string& path, bool limited = false) {
  ImportedFile file(*plugin_fixture::LoadedPlugin(), path);
  if (std::string failed = OpenAndDescribe(file); !failed.empty()) return failed;
  std::string text;
  if (limited) return UnderAllocationLimit([&] { return file.GetAnalysis(text); });
  return Code(file.GetAnalysis(text));
}

// Every case a table may name, by the text of its first cell. Each runs in
// the configuration chosen before it.
const std::map<std::string, std::function<Answer()>>& Cases() {
  static const std::map<std::string, std::function<Answer()>> cases = {
      // OpenFile
      {"missing file",
       [] {
         ImportedFile file(*plugin_fixture::LoadedPlugin(), TheFiles().missing);
         return Code(file.Open());
       }},
      {"a folder",
       [] {
         ImportedFile file(*plugin_fixture::LoadedPlugin(), TheFiles().dir.path());
         return Code(file.Open());
       }},
      {"a file that is not AIFF",
       [] {
         ImportedFile file(*plugin_fixture::LoadedPlugin(), TheFiles().text);
         return Code(file.Open());
       }},
      {"file reference after a failed open (-1 before)",
       [] {
         ImportedFile file(*plugin_fixture::LoadedPlugin(), TheFiles().missing);
         file.Open();
         return Code(static_cast<int32_t>(file.fileReference()));
       }},
      // GetInfo
      {"file removed after the open",
       [] {
         const std::string path = TheFiles().dir.path() + "/removed.aiff";
         std::filesystem::copy_file(TheFiles().stereo, path,
                                    std::filesystem::copy_options::overwrite_existing);
         ImportedFile file(*plugin_fixture::LoadedPlugin(), path);
         if (int32_t r = file.Open(); r != 0) return "open " + Code(r);
         std::filesystem::remove(path);
         ImportedFile::Info info;
         return Code(file.GetInfo(info));
       }},
      {"a file that is not AIFF, after an open that answered 0",
       [] {
         ImportedFile file(*plugin_fixture::LoadedPlugin(), TheFiles().text);
         if (int32_t r = file.Open(); r != 0) return "open " + Code(r);
         ImportedFile::Info info;
         return Code(file.GetInfo(info));
       }},
      // ReadAudio
      {"position -5", [] { return ReadAt(TheFiles().stereo, -5); }},
      {"position 2^40 (past the end)", [] { return ReadAt(TheFiles().stereo, int64_t{1} << 40); }},
      {"position at the last frame (the rest past the end)",
       [] { return ReadAt(TheFiles().stereo, 999); }},
      {"file rewritten in place, longer, after the info request",
       [] {
         const std::string path = TheFiles().dir.path() + "/rewritten.aiff";
         std::filesystem::copy_file(TheFiles().stereo, path,
                                    std::filesystem::copy_options::overwrite_existing);
         ImportedFile file(*plugin_fixture::LoadedPlugin(), path);
         if (std::string failed = OpenAndDescribe(file); !failed.empty()) return failed;
         std::ofstream(path, std::ios::binary | std::ios::app) << std::string(64, 'x');
         std::vector<float> left(16), right(16);
         float* buffers[2] = {left.data(), right.data()};
         return Code(file.ReadAudio(0, 16, buffers));
       }},
      {"read under an allocation limit",
       [] {
         ImportedFile file(*plugin_fixture::LoadedPlugin(), TheFiles().stereo);
         if (std::string failed = OpenAndDescribe(file); !failed.empty()) return failed;
         std::vector<float> left(16), right(16);
         float* buffers[2] = {left.data(), right.data()};
         return UnderAllocationLimit([&] { return file.ReadAudio(0, 16, buffers); });
       }},
      // GetChannelLayout
      {"layout: 16-bit stereo PCM", [] { return Layout(TheFiles().stereo); }},
      {"layout: 6-channel PCM", [] { return Layout(TheFiles().six); }},
      {"layout: 8-channel PCM", [] { return Layout(TheFiles().eight); }},
      {"layout: μ-law", [] { return Layout(TheFiles().ulaw); }},
      {"layout under an allocation limit", [] { return Layout(TheFiles().stereo, true); }},
      // GetAnalysis
      {"description: 16-bit stereo PCM", [] { return Analysis(TheFiles().stereo); }},
      {"description: 6-channel PCM", [] { return Analysis(TheFiles().six); }},
      {"description: 8-channel PCM", [] { return Analysis(TheFiles().eight); }},
      {"description: μ-law", [] { return Analysis(TheFiles().ulaw); }},
      {"description under an allocation limit", [] { return Analysis(TheFiles().stereo, true); }},
  };
  return cases;
}

std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  for (size_t k = 1; k < line.size(); ++k) {
    if (line[k] == '|') {
      const size_t first = cell.find_first_not_of(' ');
      const size_t last = cell.find_last_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
      cell.clear();
    } else {
      cell += line[k];
    }
  }
  return cells;
}

// Markdown's backticks and emphasis around a name, removed.
std::string Plain(std::string text) {
  std::string out;
  for (char c : text) {
    if (c != '`' && c != '*') out += c;
  }
  return out;
}

// The answer a cell starts with: its first word, or its first two when the
// first names the earlier request that failed ("open 8").
std::string AnswerOf(const std::string& cell) {
  const std::string text = Plain(cell);
  size_t end = text.find(' ');
  const std::string first = text.substr(0, end);
  if ((first == "open" || first == "info") && end != std::string::npos) end = text.find(' ', end + 1);
  std::string answer = text.substr(0, end);
  while (!answer.empty() && (answer.back() == ',' || answer.back() == ':')) answer.pop_back();
  return answer;
}

struct Table {
  std::string request;                        // the heading
  std::vector<Configuration> configurations;  // one per column after the first
  std::vector<std::vector<std::string>> rows;
};

std::vector<Table> TablesOfTheDocument(std::string& problem) {
  std::ifstream in(SourceDir() + "/docs/host-interface.md");
  if (!in) {
    problem = "cannot read docs/host-interface.md under " + SourceDir();
    return {};
  }
  std::vector<Table> tables;
  bool inSection = false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) inSection = line == "## What each reader answers";
    if (!inSection) continue;
    if (line.rfind("### ", 0) == 0) {
      tables.push_back({line.substr(4), {}, {}});
    } else if (!tables.empty() && line.rfind("|", 0) == 0) {
      Table& table = tables.back();
      std::vector<std::string> cells = Cells(line);
      if (line.rfind("|---", 0) == 0) continue;
      if (table.configurations.empty()) {
        for (size_t k = 1; k < cells.size(); ++k) {
          Configuration id;
          const std::string name = AnswerOf(cells[k]);
          if (!sonolith_host::FindConfiguration(name, id)) {
            problem = table.request + ": column \"" + cells[k] + "\" names no configuration";
            return {};
          }
          table.configurations.push_back(id);
        }
      } else {
        table.rows.push_back(cells);
      }
    }
  }
  if (tables.empty()) problem = "no \"### \" table under \"## What each reader answers\"";
  return tables;
}

TEST(HostInterfaceDocument, EveryAnswerInTheTablesIsThePluginsAnswer) {
  ASSERT_PLUGIN_LOADED();
  std::string problem;
  const std::vector<Table> tables = TablesOfTheDocument(problem);
  ASSERT_TRUE(problem.empty()) << problem;
  std::ostringstream measured;  // the tables as the plug-in answers them
  bool agrees = true;
  size_t cells = 0;
  for (const Table& table : tables) {
    SCOPED_TRACE(table.request);
    measured << "\n### " << table.request << "\n";
    for (const std::vector<std::string>& row : table.rows) {
      ASSERT_EQ(row.size(), table.configurations.size() + 1) << row[0];
      const std::string name = Plain(row[0]);
      const auto found = Cases().find(name);
      ASSERT_NE(found, Cases().end()) << "the test knows no case \"" << name << "\"";
      measured << "| " << row[0];
      for (size_t k = 0; k < table.configurations.size(); ++k) {
        sonolith_host::ChooseConfiguration(table.configurations[k]);
        const Answer answer = found->second();
        const std::string expected = AnswerOf(row[k + 1]);
        measured << " | " << answer;
        ++cells;
        if (answer != expected) {
          agrees = false;
          ADD_FAILURE() << name << ", " << sonolith_host::ConfigurationName(table.configurations[k])
                        << ": the document says " << expected << ", the plug-in answers " << answer;
        }
      }
      measured << " |\n";
    }
  }
  sonolith_host::ChooseConfiguration(Configuration::Default);
  EXPECT_GT(cells, 0u);
  if (!agrees) ADD_FAILURE() << "what the plug-in answers, table by table:\n" << measured.str();
}

}  // namespace
