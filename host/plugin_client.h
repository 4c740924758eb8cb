// A small, honest host: loads an importer plug-in with dlopen and drives it
// through xImportEntry with host-owned records, as the host application does.
// Used by the `sonolith` tool and by the end-to-end tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hostsdk/import_sdk.h"

namespace sonolith_host {

// The path or text as the host hands it to the plug-in: UTF-8 as UTF-16, and
// each byte that starts no well-formed UTF-8 sequence (a file name from an
// old archive, say) as the lone surrogate U+DC00 + byte, which the plug-in's
// path conversion turns back into that byte.
std::u16string ToUtf16(const std::string& text);
// True when text is well-formed UTF-8 throughout.
bool IsUtf8(std::string_view text);

// The result code's name, e.g. "BadFile"; "" for a code without a name.
const char* ResultName(int32_t code);
const char* SampleTypeName(int32_t code);

class Plugin {
 public:
  // Loads the library at path. Throws std::runtime_error when it can't be
  // loaded or exports no xImportEntry.
  explicit Plugin(const std::string& path);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // The path of libsonolith.so beside the running executable.
  static std::string DefaultPath();

  int32_t Call(int32_t selector, void* param1, void* param2);
  int32_t Call(HostSelector selector, void* param1, void* param2) {
    return Call(static_cast<int32_t>(selector), param1, param2);
  }

  int32_t Startup();  // selector 0 with a start-up record
  int32_t Shutdown();

  struct FormatEntry {
    int32_t fileType = 0;
    int32_t flags = 0;
    std::string name;
    std::string shortName;
    std::vector<std::string> extensions;
  };
  // Selector 14; the result code, and entry filled when it is 0.
  int32_t GetFormatEntry(int32_t index, FormatEntry& entry);

  void* hostParameters() { return &hostParameterBlock_; }

  // The path it was loaded from, and the address of its entry point (which
  // names the loaded object to the dynamic loader).
  const std::string& path() const { return path_; }
  const void* entryAddress() const { return reinterpret_cast<const void*>(entry_); }

 private:
  std::string path_;
  void* handle_ = nullptr;
  xImportEntryFunction entry_ = nullptr;
  uint64_t hostParameterBlock_[16] = {};
};

// One opened file, as the host keeps it: the path, the file reference and the
// importer pointer that travels in the records.
class ImportedFile {
 public:
  ImportedFile(Plugin& plugin, const std::string& path);
  // Disposes of the file when it is still open.
  ~ImportedFile();
  ImportedFile(const ImportedFile&) = delete;
  ImportedFile& operator=(const ImportedFile&) = delete;

  struct Info {
    int32_t channels = 0;
    float sampleRate = 0;
    int32_t sampleType = 0;
    int64_t duration = 0;
    bool hasAudio = false;  // the audio-present flag at offset 1
  };

  int32_t Open();  // selector 39
  // Selector 37 with streamIndex at offset 215; fills info from the record.
  int32_t GetInfo(Info& info, int32_t streamIndex = 0);
  // Selector 25 (at position) or 30 (continuing); buffers holds one pointer
  // per delivered channel, each with room for size floats.
  int32_t ReadAudio(int64_t position, uint32_t size, float** buffers);
  // The continuing read with 0 in the record's position field.
  int32_t ReadNextAudio(uint32_t size, float** buffers, int64_t* positionOut = nullptr);
  // The continuing read with position in the record's position field, as a
  // host that tracks its own position sends it: readers that have no
  // continuing position of their own read from there.
  int32_t ReadNextAudio(int64_t position, uint32_t size, float** buffers,
                        int64_t* positionOut = nullptr);
  int32_t ResetPosition();    // selector 29
  int32_t CloseFileHandle();  // selector 8
  // Selector 64; labels receives the 32 host labels.
  int32_t GetChannelLayout(std::vector<int32_t>& labels);
  // Selector 12 with a buffer of bufferSize bytes; text is what it holds up to
  // the first zero byte.
  int32_t GetAnalysis(std::string& text, int32_t bufferSize = 4096);
  int32_t Dispose();  // selector 9

  void* importer() const { return importer_; }
  int64_t fileReference() const { return fileReference_; }

 private:
  Plugin& plugin_;
  std::u16string path_;
  int64_t fileReference_ = -1;
  void* importer_ = nullptr;
  bool disposed_ = false;
};

}  // namespace sonolith_host
