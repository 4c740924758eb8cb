// sonolith: the reference host. It loads the importer plug-in with dlopen and
// drives it through xImportEntry with host-owned records, exactly as the host
// application does: start-up, format entries, then per file open, info, reads,
// layout, analysis and dispose, and shut-down at the end. The commands are
// entries of a table (command.h); this file parses, runs one, and turns its
// failures into exit statuses.
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "cli.h"
#include "command_line.h"
#include "qelcore/settings.h"
#include "version.h"

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer guesses the size of each dynamic TLS block (the plug-in's,
// and those of the FFmpeg libraries it loads itself) from the word before
// it, taking it for glibc's malloc header; under AddressSanitizer's
// allocator that word is its own chunk header, and some allocation patterns
// make the guess a range of gigabytes that the leak check at exit then
// faults on ("Tracer caught signal 11"). The tool's sanitizer build does
// without that interception; the settings in ASAN_OPTIONS still apply.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

namespace {

using namespace sonolith_host;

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

int UsageFailure(const UsageError& e) {
  const std::string text = e.what();
  std::fprintf(stderr, "sonolith: %s\n", text.c_str());
  if (text.find("--help") == std::string::npos) std::fprintf(stderr, "Try 'sonolith --help'.\n");
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  try {
    line = ParseCommandLine(argc, argv);
  } catch (const UsageError& e) {
    return UsageFailure(e);
  }
  if (line.help) {
    std::fputs(line.help->c_str(), stdout);
    return kExitOk;
  }
  for (const std::string& warning : line.warnings)
    std::fprintf(stderr, "sonolith: warning: %s\n", warning.c_str());
  for (const auto& [key, value] : line.tool.settings) qelcore::settings::SetDebugEntry(key, value);
  if (line.tool.monoStreams) qelcore::settings::SetMultipleSequences(true);
  if (line.version) return PrintVersion(line.tool.PluginPath());
  try {
    return line.run(line.tool);
  } catch (const UsageError& e) {
    return UsageFailure(e);
  } catch (const Refusal& refusal) {
    const std::string subject =
        refusal.subject.empty() || refusal.request == "start-up" ? ""
                                                                 : Printable(refusal.subject) + ": ";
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
