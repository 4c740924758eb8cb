// sonolith: the reference host. It loads the importer plug-in with dlopen and
// drives it through xImportEntry with host-owned records, exactly as the host
// application does: start-up, format entries, then per file open, info, reads,
// layout, analysis and dispose, and shut-down at the end.
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "check.h"
#include "cli.h"
#include "decode.h"
#include "options.h"
#include "qelcore/settings.h"
#include "report.h"
#include "version.h"

namespace {

using namespace sonolith_host;

std::unique_ptr<Plugin> LoadPlugin(const std::string& path) {
  try {
    return std::make_unique<Plugin>(path);
  } catch (const std::runtime_error& e) {
    throw ToolError(e.what());
  }
}

// The tool's version, then the plug-in's, as the loaded plug-in records it.
int PrintVersion(const std::string& pluginPath) {
  std::printf("sonolith %s\n", ToolVersion());
  std::unique_ptr<Plugin> plugin;
  try {
    plugin = std::make_unique<Plugin>(pluginPath);
  } catch (const std::runtime_error& e) {
    std::printf("plug-in %s: %s\n", Printable(pluginPath).c_str(), e.what());
    return kExitFailure;
  }
  const std::string version = PluginVersion(*plugin);
  std::printf("plug-in %s %s\n", Printable(pluginPath).c_str(),
              version.empty() ? "(no version recorded)" : version.c_str());
  return kExitOk;
}

int Run(const Options& options) {
  for (const auto& [key, value] : options.settings) qelcore::settings::SetDebugEntry(key, value);
  if (options.monoStreams) qelcore::settings::SetMultipleSequences(true);
  std::string pluginPath = options.pluginPath.empty() ? Plugin::DefaultPath() : options.pluginPath;
  if (options.version) return PrintVersion(pluginPath);
  if (options.command == "check") {
    // Each worker process starts its own instance of the loaded plug-in.
    std::unique_ptr<Plugin> plugin = LoadPlugin(pluginPath);
    return RunCheck(*plugin, options);
  }
  std::unique_ptr<Session> session;
  try {
    session = std::make_unique<Session>(pluginPath);
  } catch (const std::runtime_error& e) {
    throw ToolError(e.what());
  }
  if (options.command == "formats") return RunFormats(*session, options);
  if (options.command == "info") return RunInfo(*session, options);
  return RunDecode(*session, options);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = ParseOptions(argc, argv);
  } catch (const UsageError& e) {
    const std::string text = e.what();
    std::fprintf(stderr, "sonolith: %s\n", text.c_str());
    if (text.find("--help") == std::string::npos) std::fprintf(stderr, "Try 'sonolith --help'.\n");
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(options.help->c_str(), stdout);
    return kExitOk;
  }
  for (const std::string& warning : options.warnings)
    std::fprintf(stderr, "sonolith: warning: %s\n", warning.c_str());
  try {
    return Run(options);
  } catch (const Refusal& refusal) {
    std::string subject = options.files.empty() ? "" : Printable(options.files[0]) + ": ";
    if (refusal.request == "start-up") subject.clear();
    std::fprintf(stderr, "sonolith: %s%s\n", subject.c_str(), refusal.what());
    return kExitRefused;
  } catch (const ToolError& e) {
    std::fprintf(stderr, "sonolith: %s\n", e.what());
    return kExitFailure;
  } catch (const ResourceError& e) {
    std::fprintf(stderr, "sonolith: out of resources: %s\n", e.what());
    return kExitOutOfResources;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "sonolith: out of memory\n");
    return kExitOutOfResources;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sonolith: the plug-in raised an exception: %s\n", e.what());
    return kExitFailure;
  }
}
