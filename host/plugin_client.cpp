#include "plugin_client.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace sonolith_host {

namespace {

// The code point of the well-formed UTF-8 sequence at the start of text and
// its length in bytes; length 0 when the first byte starts none.
std::pair<char32_t, size_t> DecodeUtf8(std::string_view text) {
  const auto byte = [&text](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(0);
  if (c < 0x80) return {c, 1};
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the valid range of the second byte
  char32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3, cp = c & 0x0F;
    if (c == 0xE0) low = 0xA0;   // overlong
    if (c == 0xED) high = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4, cp = c & 0x07;
    if (c == 0xF0) low = 0x90;   // overlong
    if (c == 0xF4) high = 0x8F;  // beyond U+10FFFF
  }
  if (length == 0 || length > text.size()) return {0, 0};
  for (size_t k = 1; k < length; ++k) {
    const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (byte(k) < lo || byte(k) > hi) return {0, 0};
    cp = (cp << 6) | (byte(k) & 0x3F);
  }
  return {cp, length};
}

}  // namespace

std::u16string ToUtf16(const std::string& s) {
  // The kit's conversion, which every host shares; a name holds no zero byte.
  std::u16string out(s.size() + 1, u'\0');
  const size_t units =
      sonolith_path_from_bytes(s.c_str(), reinterpret_cast<uint16_t*>(out.data()), out.size());
  out.resize(units);
  return out;
}

bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = DecodeUtf8(text.substr(i)).second;
    if (length == 0) return false;
    i += length;
  }
  return true;
}

const char* ResultName(int32_t code) {
  const HostResultInfo* info = FindHostResult(code);
  return info ? info->name : "";
}

const char* SampleTypeName(int32_t code) {
  switch (static_cast<HostSampleType>(code)) {
    case HostSampleType::Int8: return "Int8";
    case HostSampleType::UInt8: return "UInt8";
    case HostSampleType::Int16LE: return "Int16LE";
    case HostSampleType::Int24LE: return "Int24LE";
    case HostSampleType::Int32LE: return "Int32LE";
    case HostSampleType::Float32LE: return "Float32LE";
    case HostSampleType::Float64LE: return "Float64LE";
    case HostSampleType::Int16BE: return "Int16BE";
    case HostSampleType::Int24BE: return "Int24BE";
    case HostSampleType::Int32BE: return "Int32BE";
    case HostSampleType::Float32BE: return "Float32BE";
    case HostSampleType::Other: return "Other";
  }
  return "";
}

Plugin::Plugin(const std::string& path) : path_(path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw std::runtime_error(std::string("cannot load plug-in: ") + dlerror());
  entry_ = reinterpret_cast<xImportEntryFunction>(dlsym(handle_, "xImportEntry"));
  if (!entry_) {
    dlclose(handle_);
    handle_ = nullptr;
    throw std::runtime_error("plug-in exports no xImportEntry: " + path);
  }
}

Plugin::~Plugin() {
  if (handle_) dlclose(handle_);
}

std::string Plugin::DefaultPath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "libsonolith.so";
  std::string exe(buffer, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
  // Beside the program, as the build tree leaves them; else where an installed
  // tree keeps the plug-in relative to bin/.
  const std::string beside = folder + "/libsonolith.so";
#ifdef SONOLITH_PLUGINDIR_FROM_BINDIR
  // Named without the "bin/.." detour, as a user would name it: /usr/lib/sonolith/libsonolith.so.
  const std::string installed =
      std::filesystem::path(folder + "/" SONOLITH_PLUGINDIR_FROM_BINDIR "/libsonolith.so")
          .lexically_normal()
          .string();
  if (access(beside.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0) return installed;
#endif
  return beside;
}

int32_t Plugin::Call(int32_t selector, void* param1, void* param2) {
  return entry_(selector, hostParameters(), param1, param2);
}

int32_t Plugin::Startup() {
  StartupRecord record{};
  return Call(HostSelector::Startup, &record, nullptr);
}

int32_t Plugin::Shutdown() { return Call(HostSelector::Shutdown, nullptr, nullptr); }

int32_t Plugin::GetFormatEntry(int32_t index, FormatEntry& entry) {
  FormatIndexRecord record{};
  int32_t r = Call(HostSelector::GetFormatEntry,
                   reinterpret_cast<void*>(static_cast<intptr_t>(index)), &record);
  if (r != 0) return r;
  entry.fileType = record.fileType;
  entry.flags = record.formatFlags;
  entry.name.assign(record.formatName, strnlen(record.formatName, sizeof record.formatName));
  entry.shortName.assign(record.shortName, strnlen(record.shortName, sizeof record.shortName));
  entry.extensions.clear();
  size_t i = 0;
  while (i < sizeof record.extensions && record.extensions[i] != 0) {
    size_t len = strnlen(record.extensions + i, sizeof record.extensions - i);
    entry.extensions.emplace_back(record.extensions + i, len);
    i += len + 1;
  }
  return 0;
}

ImportedFile::ImportedFile(Plugin& plugin, const std::string& path)
    : plugin_(plugin), path_(ToUtf16(path)) {}

ImportedFile::~ImportedFile() {
  if (!disposed_ && importer_) Dispose();
}

int32_t ImportedFile::Open() {
  imFileOpenRec8 record{};
  record.path = path_.c_str();
  record.importer = importer_;
  int32_t r = plugin_.Call(HostSelector::OpenFile, &fileReference_, &record);
  importer_ = record.importer;
  return r;
}

int32_t ImportedFile::GetInfo(Info& info, int32_t streamIndex) {
  FileLocationRecord location{};
  location.path = path_.c_str();
  location.fileReference = fileReference_;
  auto record = std::make_unique<imFileInfoRec8>();
  std::memset(record.get(), 0, sizeof *record);
  record->importer = importer_;
  record->streamIndex = streamIndex;
  int32_t r = plugin_.Call(HostSelector::GetInfo, &location, record.get());
  importer_ = record->importer;
  info.channels = record->channels;
  info.sampleRate = record->sampleRate;
  info.sampleType = record->sampleType;
  info.duration = record->duration;
  info.hasAudio = record->hasAudio != 0;
  return r;
}

int32_t ImportedFile::ReadAudio(int64_t position, uint32_t size, float** buffers) {
  imImportAudioRec7 record{};
  record.position = position;
  record.size = size;
  record.buffers = buffers;
  record.importer = importer_;
  return plugin_.Call(HostSelector::ReadAudio, nullptr, &record);
}

int32_t ImportedFile::ReadNextAudio(uint32_t size, float** buffers, int64_t* positionOut) {
  return ReadNextAudio(0, size, buffers, positionOut);
}

int32_t ImportedFile::ReadNextAudio(int64_t position, uint32_t size, float** buffers,
                                    int64_t* positionOut) {
  imImportAudioRec7 record{};
  record.position = position;
  record.size = size;
  record.buffers = buffers;
  record.importer = importer_;
  int32_t r = plugin_.Call(HostSelector::ReadNextAudio, nullptr, &record);
  if (positionOut) *positionOut = record.position;
  return r;
}

int32_t ImportedFile::ResetPosition() {
  imImportAudioRec7 record{};
  record.importer = importer_;
  return plugin_.Call(HostSelector::ResetPosition, nullptr, &record);
}

int32_t ImportedFile::CloseFileHandle() {
  return plugin_.Call(HostSelector::CloseFileHandle, nullptr, importer_);
}

int32_t ImportedFile::GetChannelLayout(std::vector<int32_t>& labels) {
  imGetAudioChannelLayoutRec record{};
  record.importer = importer_;
  int32_t r = plugin_.Call(HostSelector::GetChannelLayout, nullptr, &record);
  labels.resize(32);
  std::memcpy(labels.data(),
              reinterpret_cast<const unsigned char*>(&record) +
                  offsetof(imGetAudioChannelLayoutRec, channelLabels),
              32 * sizeof(int32_t));
  return r;
}

int32_t ImportedFile::GetAnalysis(std::string& text, int32_t bufferSize) {
  std::vector<char> buffer(bufferSize > 0 ? static_cast<size_t>(bufferSize) : 1, 0);
  imAnalysisRec record{};
  record.importer = importer_;
  record.bufferSize = bufferSize;
  record.buffer = buffer.data();
  int32_t r = plugin_.Call(HostSelector::GetAnalysis, nullptr, &record);
  text.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
  return r;
}

int32_t ImportedFile::Dispose() {
  disposed_ = true;
  int32_t r = plugin_.Call(HostSelector::DisposeFile, &fileReference_, importer_);
  importer_ = nullptr;
  return r;
}

}  // namespace sonolith_host
