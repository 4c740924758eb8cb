#include "options.h"

#include <charconv>
#include <filesystem>
#include <limits>
#include <string_view>

#include <CLI/CLI.hpp>

#include "cli.h"
#include "reader_configurations.h"

namespace sonolith_host {

namespace {

constexpr uint32_t kMaxChunk = 1u << 20;

int64_t ParseCount(std::string_view option, std::string_view text, int64_t min, int64_t max) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    throw UsageError(std::string(option) + " wants a whole number from " + std::to_string(min) +
                     " to " + std::to_string(max) + ", not '" + std::string(text) + "'");
  }
  return value;
}

// The debug database keys the plug-in reads, all of them true or false.
constexpr const char* kKnownKeys[] = {kDisableLegacyKey, kDisableFileModelKey};

void AddSetting(Options& options, const std::string& entry) {
  const size_t eq = entry.find('=');
  if (eq == std::string::npos || eq == 0)
    throw UsageError("--set wants KEY=VALUE, not '" + entry + "'");
  std::string key = entry.substr(0, eq), value = entry.substr(eq + 1);
  bool known = false;
  for (const char* k : kKnownKeys) known = known || key == k;
  if (!known) {
    options.warnings.push_back("--set " + key + ": the plug-in reads no such key (it reads " +
                               std::string(kDisableLegacyKey) + " and " + kDisableFileModelKey +
                               "); set all the same");
  } else if (value != "true" && value != "false") {
    throw UsageError("--set " + key + " wants true or false, not '" + value + "'");
  }
  options.settings.emplace_back(std::move(key), std::move(value));
}

const char kFormatsHelp[] = "List the file types the plug-in registers.";
const char kInfoHelp[] =
    "Describe each file: channels, rate, sample type, frames and duration, channel\n"
    "layout, description, and the reader that answered.";
const char kDecodeHelp[] =
    "Decode every frame (or a range) into a 32-bit float WAV file; past 4 GiB of\n"
    "data the file is written as RF64. On failure, and when SIGINT, SIGTERM or\n"
    "SIGHUP ends it, the partial WAV is removed.";
const char kCheckHelp[] =
    "Compare every AIFF/AIFF-C file under the paths (folders are searched\n"
    "recursively) as the plug-in decodes it in each reader configuration with\n"
    "libsndfile and FFmpeg. The verdict follows the default configuration.";

const char kCheckFooter[] = R"(
A file's status: agree; differ (some configuration decodes it otherwise than a
peer, beyond the codec's tolerance); refused (the default configuration turns
away a file a peer reads); no peer (neither peer reads it as AIFF); crashed;
timed out; not checked (no descriptor or no memory was left). A configuration
that turns a file away as its scope says it must (file-model and compressed
AIFF-C) is reported as "not served by file-model" and fails nothing.

Exit status: 0 every file agreed, or no peer reads it; 3 a path given is not
there; 4 a file differs or is refused; 5 a file crashed or timed out, or a
worker died for no one file; 6 out of file descriptors or memory; 128+N ended
by signal N (SIGINT, SIGTERM) after a summary of what finished.)";

}  // namespace

const char* const kHelpText = R"(Usage: sonolith [OPTIONS] COMMAND [ARGS]

The reference host: loads the importer plug-in and imports files through it
exactly as the host application does.

Commands:
  formats [--json]             list the file types the plug-in registers
  info [--json] FILE...        describe each file: channels, rate, sample type,
                               frames and duration, channel layout, description
  decode FILE -o OUT.wav       decode every frame into a 32-bit float WAV file
                               (RF64 past 4 GiB of data)
  check [--json] PATH...       compare every AIFF/AIFF-C file (folders are
                               searched recursively) as the plug-in decodes it
                               in each of its reader configurations with
                               libsndfile and FFmpeg
  help [COMMAND]               this text, or the options of one command
                               (as COMMAND --help)

Options:
  --plugin PATH                the plug-in to load (default: libsonolith.so
                               beside this program, or in an installed tree
                               ../lib/sonolith/libsonolith.so from it)
  --set KEY=VALUE              set a debug database entry before any file is
                               opened, e.g. --set Sonolith.DisableLegacyAIFFParser=true
                               (the plug-in's keys take true or false)
  --mono-streams               ask for files of more than two channels as one
                               single-channel stream per channel (as
                               KAV_MULTIPLE_SEQUENCES=true does)
  --json                       machine-readable output (formats, info, check)
  -o, --output OUT.wav         decode: the WAV file to write
  --chunk N                    decode: frames per read request (default 4096)
  --start F                    decode: first frame of a range
  --frames N                   decode: number of frames of a range
  --jobs N                     check: files checked at once (default: the
                               processors, at most 8)
  --workers N                  check: worker processes sharing them (default 2)
  --readers LIST               check: the reader configurations to check, from
                               default (no key set: the legacy reader first),
                               file-model (Sonolith.DisableLegacyAIFFParser) and
                               decoder (both keys: the platform decoder);
                               default: all three
  -q, --quiet                  check: report only the files that did not agree
                               (the summary and the JSON keep every file)
  -v, --verbose                check: list the entries under the folders that
                               were skipped, and why
  --timeout S                  check: seconds one file may take before it is
                               named as timed out and its worker stopped
                               (default 600; 0: no limit)
  --version                    the tool's and the plug-in's versions
  -h, --help                   show this text

decode reads the whole file with continuing reads (selector 30) after a reset
of the position; with --start or --frames it reads the range with reads at a
position (selector 25). A range is cut at the end of the file (a note says
so). A file offered as single-channel streams is decoded into one
multi-channel WAV: stream k becomes channel k. A progress bar goes to
standard error when it is a terminal. On failure, and when SIGINT, SIGTERM or
SIGHUP ends it, the partial WAV is removed.

check runs the files in worker processes, each with one plug-in instance and
several threads; a file that kills its worker is reported as crashed and the
run goes on. A file agrees when the plug-in reports the frame count that a
peer decodes and delivers the same floats (exactly for PCM; within the
codec's tolerance against the other peer for a lossy codec). Its status
follows the default configuration, but a difference in any configuration
makes it differ. A summary table ends the run. info shows the reader that
answered and what each reader tried before it answered (the reader trail).

Exit status: 0 success (check: every file agreed, or no peer reads it), 1 usage
error, 2 the plug-in refused a request (the result code and its name are on
standard error), 3 any other failure (the plug-in cannot be loaded, the WAV
cannot be written, a path is not there, or is a folder or a FIFO where a file
is wanted), 4 check: a file differs from the peers or the default
configuration turns away a file a peer reads, 5 check: a file crashed or
timed out, or a worker died for no one file, 6 out of file descriptors or
memory, 128+N ended by signal N.
)";

Options ParseOptions(int argc, char** argv) {
  Options options;
  CLI::App app("The reference host of the importer plug-in.", "sonolith");
  app.set_help_flag();  // help is ours: the long text for the tool, CLI11's for a command
  app.fallthrough();    // global options may follow the command too
  app.option_defaults()->disable_flag_override();
  bool help = false;
  app.add_flag("-h,--help", help, "show this text");
  app.add_flag("--version", options.version, "the tool's and the plug-in's versions");
  app.add_option("--plugin", options.pluginPath, "the plug-in to load");
  std::vector<std::string> settings;
  app.add_option("--set", settings, "set a debug database entry before any file is opened")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false);
  app.add_flag("--mono-streams", options.monoStreams,
               "ask for files of more than two channels as one single-channel stream per channel");

  std::string chunk, start, frames, jobs, workers, timeout, readers;
  auto command = [&](const char* name, const char* description) {
    CLI::App* sub = app.add_subcommand(name, description);
    sub->set_help_flag("-h,--help", "show the options of this command");
    return sub;
  };
  CLI::App* formats = command("formats", kFormatsHelp);
  formats->add_flag("--json", options.json, "machine-readable output");

  CLI::App* info = command("info", kInfoHelp);
  info->add_flag("--json", options.json, "machine-readable output");
  info->add_option("FILE", options.files, "the files to describe")->type_name("");

  CLI::App* decode = command("decode", kDecodeHelp);
  decode->add_option("FILE", options.files, "the file to decode")->type_name("");
  decode->add_option("-o,--output", options.output, "the WAV file to write")->type_name("OUT.wav");
  decode->add_option("--chunk", chunk, "frames per read request (default 4096)")->type_name("N");
  decode->add_option("--start", start, "first frame of a range")->type_name("F");
  decode->add_option("--frames", frames, "number of frames of a range")->type_name("N");

  CLI::App* check = command("check", kCheckHelp);
  check->add_flag("--json", options.json, "machine-readable output");
  check->add_option("PATH", options.files, "files and folders to check")->type_name("");
  check
      ->add_option(
          "--readers", readers,
          "the reader configurations to check, from default, file-model and decoder (default: all)")
      ->type_name("LIST");
  check->add_option("--jobs", jobs, "files checked at once (default: the processors, at most 8)")
      ->type_name("N");
  check->add_option("--workers", workers, "worker processes sharing them (default 2)")
      ->type_name("N");
  check
      ->add_option(
          "--timeout", timeout,
          "seconds one file may take before it is named as timed out and its worker stopped "
          "(default 600; 0: no limit)")
      ->type_name("S");
  check->add_flag("-q,--quiet", options.quiet, "report only the files that did not agree");
  check->add_flag("-v,--verbose", options.verbose,
                  "list the entries under the folders that were skipped");
  check->footer(kCheckFooter);

  CLI::App* helpCommand = command("help", "show the help of the tool or of one command");
  std::string helpTopic;
  helpCommand->add_option("COMMAND", helpTopic, "the command")->type_name("");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // A command's --help.
    for (CLI::App* sub : app.get_subcommands()) options.help = sub->help("sonolith");
    if (!options.help) options.help = kHelpText;
    return options;
  } catch (const CLI::ParseError& e) {
    std::string where;
    for (CLI::App* sub : app.get_subcommands()) where = sub->get_name() + " ";
    throw UsageError(std::string(e.what()) + "\nTry 'sonolith " + where + "--help'");
  }
  if (help) {
    options.help = kHelpText;
    return options;
  }
  for (const std::string& entry : settings) AddSetting(options, entry);
  if (helpCommand->parsed()) {
    // "help decode": the parser takes the topic for the command itself.
    for (CLI::App* sub : app.get_subcommands()) {
      if (sub != helpCommand && helpTopic.empty()) helpTopic = sub->get_name();
    }
    if (helpTopic.empty()) {
      options.help = kHelpText;
    } else {
      CLI::App* topic = nullptr;
      try {
        topic = app.get_subcommand(helpTopic);
      } catch (const CLI::OptionNotFound&) {
      }
      if (!topic || topic == helpCommand) throw UsageError("no command '" + helpTopic + "'");
      options.help = topic->help("sonolith");
    }
    return options;
  }
  if (options.version) return options;
  for (CLI::App* sub : app.get_subcommands()) {
    if (!options.command.empty())
      throw UsageError("one command at a time, not " + options.command + " and " + sub->get_name());
    options.command = sub->get_name();
  }

  if (!chunk.empty())
    options.chunk = static_cast<uint32_t>(ParseCount("--chunk", chunk, 1, kMaxChunk));
  if (!start.empty())
    options.start = ParseCount("--start", start, 0, std::numeric_limits<int64_t>::max());
  if (!frames.empty())
    options.frames = ParseCount("--frames", frames, 0, std::numeric_limits<int64_t>::max());
  if (!timeout.empty())
    options.timeout = static_cast<int>(ParseCount("--timeout", timeout, 0, 1000000));
  if (!jobs.empty()) options.jobs = static_cast<int>(ParseCount("--jobs", jobs, 1, 256));
  if (!workers.empty()) options.workers = static_cast<int>(ParseCount("--workers", workers, 1, 64));
  if (check->count("--readers")) {
    for (size_t at = 0; at <= readers.size();) {
      size_t comma = readers.find(',', at);
      if (comma == std::string::npos) comma = readers.size();
      const std::string name = readers.substr(at, comma - at);
      Configuration id;
      if (!FindConfiguration(name, id)) {
        throw UsageError("--readers wants names from default, file-model and decoder, not '" +
                         name + "'");
      }
      options.readers.push_back(id);
      at = comma + 1;
    }
  }

  const std::string& c = options.command;
  if (c.empty()) throw UsageError("no command given\nTry 'sonolith --help'");
  const std::string tryHelp = "\nTry 'sonolith " + c + " --help'";
  if (c == "info" && options.files.empty())
    throw UsageError("info needs at least one file" + tryHelp);
  if (c == "check" && options.files.empty())
    throw UsageError("check needs at least one file or folder" + tryHelp);
  if (c == "formats" && !options.files.empty())
    throw UsageError("formats takes no files" + tryHelp);
  if (c == "check" && options.monoStreams) {
    throw UsageError("check compares whole files; --mono-streams does not apply" + tryHelp);
  }
  if (c == "decode") {
    if (options.files.size() != 1) throw UsageError("decode takes exactly one file" + tryHelp);
    if (options.output.empty()) throw UsageError("decode needs -o OUT.wav" + tryHelp);
    std::error_code ec;
    if (std::filesystem::equivalent(options.files[0], options.output, ec)) {
      throw UsageError("the output would overwrite the input file" + tryHelp);
    }
  }
  return options;
}

}  // namespace sonolith_host
