// Where the end-to-end tests of the reference host find what they run: the
// build's tool and plug-in and the source tree, from the environment CTest
// sets (SONOLITH_BUILD_DIR, SONOLITH_PLUGIN, SONOLITH_SOURCE_DIR), else the
// current folder.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tool_paths {

inline std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

inline std::string ToolPath() { return EnvOr("SONOLITH_BUILD_DIR", ".") + "/sonolith"; }
inline std::string PluginPath() { return EnvOr("SONOLITH_PLUGIN", "./libsonolith.so"); }
inline std::string SourceDir() { return EnvOr("SONOLITH_SOURCE_DIR", "."); }

// The whole file at path as text; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace tool_paths
