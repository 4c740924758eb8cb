// The three reader configurations a host can run the plug-in in, each chosen
// by the two debug database keys that turn the in-process readers off. One
// list, one set of names, for the tool, the tests, the benchmarks and the
// fuzzer:
//
//   default     no key set: the legacy reader first, then the others
//   file-model  Sonolith.DisableLegacyAIFFParser=true: the in-process file
//               model (which turns away compressed AIFF-C by design), then
//               the platform decoder
//   decoder     both keys true: the platform decoder alone
//
// The keys are process-wide and read at open, so a configuration applies to
// the files opened after it is chosen.
#pragma once

#include <array>
#include <string_view>

#include "qelcore/settings.h"

namespace sonolith_host {

enum class Configuration { Default, FileModel, Decoder };

// The key texts are fixed by the plug-in's configuration keys.
inline constexpr char kDisableLegacyKey[] = "Sonolith.DisableLegacyAIFFParser";
inline constexpr char kDisableFileModelKey[] = "Sonolith.DisableQELAudioFile";

struct ReaderConfiguration {
  Configuration id;
  const char* name;       // as the command line and the reports name it
  bool disableLegacy;     // Sonolith.DisableLegacyAIFFParser=true
  bool disableFileModel;  // Sonolith.DisableQELAudioFile=true
};

inline constexpr std::array<ReaderConfiguration, 3> kReaderConfigurations = {{
    {Configuration::Default, "default", false, false},
    {Configuration::FileModel, "file-model", true, false},
    {Configuration::Decoder, "decoder", true, true},
}};
inline constexpr size_t kConfigurationCount = kReaderConfigurations.size();
static_assert(
    [] {
      for (size_t k = 0; k < kConfigurationCount; ++k) {
        if (static_cast<size_t>(kReaderConfigurations[k].id) != k) return false;
      }
      return true;
    }(),
    "kReaderConfigurations lists the configurations in the order of Configuration");

inline constexpr const ReaderConfiguration& ConfigurationOf(Configuration id) {
  return kReaderConfigurations[static_cast<size_t>(id)];
}

inline const char* ConfigurationName(Configuration id) { return ConfigurationOf(id).name; }

// The configuration of that name; false when no configuration has it.
inline bool FindConfiguration(std::string_view name, Configuration& id) {
  for (const ReaderConfiguration& c : kReaderConfigurations) {
    if (name == c.name) {
      id = c.id;
      return true;
    }
  }
  return false;
}

// Sets or removes the two keys so that files opened from now on are served
// in that configuration.
inline void ChooseConfiguration(Configuration id) {
  const ReaderConfiguration& c = ConfigurationOf(id);
  if (c.disableLegacy) {
    qelcore::settings::SetDebugEntry(kDisableLegacyKey, "true");
  } else {
    qelcore::settings::RemoveDebugEntry(kDisableLegacyKey);
  }
  if (c.disableFileModel) {
    qelcore::settings::SetDebugEntry(kDisableFileModelKey, "true");
  } else {
    qelcore::settings::RemoveDebugEntry(kDisableFileModelKey);
  }
}

}  // namespace sonolith_host
