// The versions the tool reports: its own, and the one the plug-in's build
// recorded in the plug-in.
#pragma once

#include <string>

#include "plugin_client.h"

namespace sonolith_host {

// The tool's version, e.g. "0.1.0".
const char* ToolVersion();

// The version recorded in the loaded plug-in: an ELF note of name "Sonolith"
// and type 1 whose text is the version. "" when the plug-in records none.
std::string PluginVersion(const Plugin& plugin);

}  // namespace sonolith_host
