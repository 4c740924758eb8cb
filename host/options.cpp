#include "options.h"

#include <filesystem>
#include <functional>
#include <limits>

#include <CLI/CLI.hpp>

#include "cli.h"
#include "reader_configurations.h"

namespace sonolith_host {

namespace {

constexpr uint32_t kMaxChunk = 1u << 20;
constexpr int64_t kMaxFrame = std::numeric_limits<int64_t>::max();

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
A file's status: agree (every peer that reads it decodes it alike, and its
reads at random positions deliver what its sequential read did); differ (some
configuration decodes it otherwise than every peer, beyond the codec's
tolerance, or a read at a position delivers otherwise); disputed (it decodes
as one peer does and not as the other); refused (the default configuration
turns away a file a peer reads); no peer (neither peer reads it as AIFF);
crashed; timed out; not checked (no descriptor, thread or memory was left). A
configuration that turns a file away as its scope says it must (file-model
and compressed AIFF-C) is reported as "not served by file-model" and fails
nothing. With --baseline, a file recorded there with the same bytes and
status fails nothing, and one that passes now is named as fixed.

Exit status: 0 every file agreed, or no peer reads it; 3 a path given is not
there, cannot be read or holds no AIFF file; 4 a file differs, is disputed or
is refused; 5 a file crashed or timed out, or a worker died for no one file; 6
out of file descriptors, threads or memory; 128+N ended by signal N (SIGINT,
SIGTERM) after a summary of what finished.)";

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
  --baseline FILE              check: the files known to fail (path, hash of
                               the bytes, status, reason): only a file not
                               in it, or whose bytes or status changed, fails
  --update-baseline            check: write the baseline FILE from this run
  --version                    the tool's and the plug-in's versions
  -h, --help                   show this text

decode reads the whole file with continuing reads after a reset of the
position; with --start or --frames it reads the range with reads at a
position. A range is cut at the end of the file (a note says
so). A file offered as single-channel streams is decoded into one
multi-channel WAV: stream k becomes channel k. A progress bar goes to
standard error when it is a terminal. On failure, and when SIGINT, SIGTERM or
SIGHUP ends it, the partial WAV is removed.

check runs the files in worker processes, each with one plug-in instance and
several threads; a file that kills its worker is reported as crashed and the
run goes on. A file agrees when the plug-in reports the frame count that
every peer reading it decodes and delivers the same floats (exactly for PCM;
within the codec's tolerance against the other peer for a lossy codec), and
its reads at a few random positions deliver what its sequential read did; it
is disputed when it decodes as one peer does and not as the other. Its status
follows the default configuration, but a difference in any configuration
makes it differ. A summary table ends the run. info shows the reader that
answered and what each reader tried before it answered (the reader trail).

Exit status: 0 success (check: every file agreed, or no peer reads it), 1 usage
error, 2 the plug-in refused a request (the result code and its name are on
standard error), 3 any other failure (the plug-in cannot be loaded, the WAV
cannot be written, a path is not there, or is a folder or a FIFO where a file
is wanted; check: a folder or file cannot be read, a path holds no AIFF
file), 4 check: a file differs from the peers or is disputed, or the default
configuration turns away a file a peer reads (unless the baseline accepts
it), 5 check: a file crashed or timed out, or a worker died for no one file,
6 out of file descriptors, threads or memory, 128+N ended by signal N.
)";


namespace {

// What CLI11 fills beside Options, checked once the words are parsed.
struct Parser {
  explicit Parser(Options& o) : options(o) {}
  Options& options;
  CLI::App app{"The reference host of the importer plug-in.", "sonolith"};
  std::vector<std::string> settings;
  std::vector<std::string> readers;
  std::string decodeFile;
  bool help = false;
  std::string helpTopic;
  CLI::App* helpCommand = nullptr;
};

// A whole number from min to max. The help shows the range in words.
template <typename T>
CLI::Validator Within(T min, T max) {
  return CLI::Range(min, max).description("");
}

std::string TryHelp(const std::string& command) {
  return "\nTry 'sonolith " + command + " --help'";
}

void AddGlobalOptions(Parser& p) {
  CLI::App& app = p.app;
  app.set_help_flag();  // help is ours: the long text for the tool, CLI11's for a command
  app.fallthrough();    // global options may follow the command too
  app.option_defaults()->disable_flag_override();
  app.add_flag("-h,--help", p.help, "show this text");
  app.add_flag("--version", p.options.version, "the tool's and the plug-in's versions");
  app.add_option("--plugin", p.options.pluginPath, "the plug-in to load");
  app.add_option("--set", p.settings, "set a debug database entry before any file is opened")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false);
  app.add_flag("--mono-streams", p.options.monoStreams,
               "ask for files of more than two channels as one single-channel stream per channel");
}

// The tool's options that a command takes too, given before or after it.
const char kPluginOptions[] = R"(The tool's options, before or after the command:
  --plugin PATH               the plug-in to load (default: libsonolith.so beside
                              this program, or ../lib/sonolith/libsonolith.so
                              from it in an installed tree)
  --set KEY=VALUE             set a debug database entry before any file is
                              opened, e.g. --set Sonolith.DisableLegacyAIFFParser=true)";
const char kMonoStreamsOption[] = R"(
  --mono-streams              ask for files of more than two channels as one
                              single-channel stream per channel)";

// A command and its check of what it was given, which runs once the whole
// command line is parsed, unless help or the version was asked for.
CLI::App* AddCommand(Parser& p, const char* name, const char* description,
                     std::function<void(Options&)> check) {
  CLI::App* sub = p.app.add_subcommand(name, description);
  sub->set_help_flag("-h,--help", "show the options of this command");
  sub->footer(std::string(kPluginOptions) +
              (std::string(name) == "check" ? "" : kMonoStreamsOption));
  sub->callback([&p, name, check = std::move(check)] {
    if (p.help || p.options.version || p.helpCommand->parsed()) return;
    if (!p.options.command.empty())
      throw UsageError("one command at a time, not " + p.options.command + " and " + name);
    p.options.command = name;
    check(p.options);
  });
  return sub;
}

void AddFormats(Parser& p) {
  CLI::App* formats = AddCommand(p, "formats", kFormatsHelp, [](Options& o) {
    if (!o.files.empty()) throw UsageError("formats takes no files" + TryHelp("formats"));
  });
  formats->add_flag("--json", p.options.json, "machine-readable output");
}

void AddInfo(Parser& p) {
  CLI::App* info = AddCommand(p, "info", kInfoHelp, [](Options& o) {
    if (o.files.empty()) throw UsageError("info needs at least one file" + TryHelp("info"));
  });
  info->add_flag("--json", p.options.json, "machine-readable output");
  info->add_option("FILE", p.options.files, "the files to describe")->type_name("");
}

void AddDecode(Parser& p) {
  Options& o = p.options;
  CLI::App* decode = AddCommand(p, "decode", kDecodeHelp, [&p](Options& o) {
    const std::string tryHelp = TryHelp("decode");
    if (p.decodeFile.empty()) throw UsageError("decode takes exactly one file" + tryHelp);
    o.files = {p.decodeFile};
    if (o.output.empty()) throw UsageError("decode needs -o OUT.wav" + tryHelp);
    std::error_code ec;
    if (std::filesystem::equivalent(o.files[0], o.output, ec))
      throw UsageError("the output would overwrite the input file" + tryHelp);
  });
  decode->add_option("FILE", p.decodeFile, "the file to decode")->type_name("");
  decode->add_option("-o,--output", o.output, "the WAV file to write")->type_name("OUT.wav");
  decode->add_option("--chunk", o.chunk, "frames per read request (default 4096)")
      ->type_name("N")
      ->check(Within(uint32_t{1}, kMaxChunk));
  decode->add_option("--start", o.start, "first frame of a range")
      ->type_name("F")
      ->check(Within(int64_t{0}, kMaxFrame));
  decode->add_option("--frames", o.frames, "number of frames of a range")
      ->type_name("N")
      ->check(Within(int64_t{0}, kMaxFrame));
}

void AddCheck(Parser& p) {
  Options& o = p.options;
  CLI::App* check = AddCommand(p, "check", kCheckHelp, [&p](Options& o) {
    const std::string tryHelp = TryHelp("check");
    if (o.files.empty()) throw UsageError("check needs at least one file or folder" + tryHelp);
    if (o.monoStreams)
      throw UsageError("check compares whole files; --mono-streams does not apply" + tryHelp);
    for (const std::string& name : p.readers) {
      Configuration id;
      if (FindConfiguration(name, id)) o.readers.push_back(id);
    }
  });
  std::vector<std::string> names;
  for (const ReaderConfiguration& c : kReaderConfigurations) names.emplace_back(c.name);
  check->add_flag("--json", o.json, "machine-readable output");
  check->add_option("PATH", o.files, "files and folders to check")->type_name("");
  check
      ->add_option(
          "--readers", p.readers,
          "the reader configurations to check, from default, file-model and decoder (default: all)")
      ->type_name("LIST")
      ->delimiter(',')
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(CLI::IsMember(names).description(""));
  check->add_option("--jobs", o.jobs, "files checked at once (default: the processors, at most 8)")
      ->type_name("N")
      ->check(Within(1, 256));
  check->add_option("--workers", o.workers, "worker processes sharing them (default 2)")
      ->type_name("N")
      ->check(Within(1, 64));
  check
      ->add_option(
          "--timeout", o.timeout,
          "seconds one file may take before it is named as timed out and its worker stopped "
          "(default 600; 0: no limit)")
      ->type_name("S")
      ->check(Within(0, 1000000));
  check->add_flag("-q,--quiet", o.quiet, "report only the files that did not agree");
  check->add_flag("-v,--verbose", o.verbose,
                  "list the entries under the folders that were skipped");
  CLI::Option* baseline =
      check
          ->add_option("--baseline", o.baseline,
                       "the files known to fail, and why: only a file whose bytes or status "
                       "changed since, or that is not in it, fails the run")
          ->type_name("FILE");
  check
      ->add_flag("--update-baseline", o.updateBaseline,
                 "write the baseline from this run: every file that fails it")
      ->needs(baseline);
  check->footer(check->get_footer() + "\n" + kCheckFooter);
}

// `help [COMMAND]`: the tool's text, or one command's options.
void AddHelp(Parser& p) {
  p.helpCommand = p.app.add_subcommand("help", "show the help of the tool or of one command");
  p.helpCommand->set_help_flag("-h,--help", "show the options of this command");
  p.helpCommand->add_option("COMMAND", p.helpTopic, "the command")->type_name("");
  p.helpCommand->callback([&p] {
    // "help decode": the parser takes the topic for the command itself.
    for (CLI::App* sub : p.app.get_subcommands()) {
      if (sub != p.helpCommand && p.helpTopic.empty()) p.helpTopic = sub->get_name();
    }
    if (p.helpTopic.empty()) {
      p.options.help = kHelpText;
      return;
    }
    CLI::App* topic = nullptr;
    try {
      topic = p.app.get_subcommand(p.helpTopic);
    } catch (const CLI::OptionNotFound&) {
    }
    if (!topic || topic == p.helpCommand) throw UsageError("no command '" + p.helpTopic + "'");
    p.options.help = topic->help("sonolith");
  });
}

}  // namespace

Options ParseOptions(int argc, char** argv) {
  Options options;
  Parser p(options);
  AddGlobalOptions(p);
  AddFormats(p);
  AddInfo(p);
  AddDecode(p);
  AddCheck(p);
  AddHelp(p);
  try {
    p.app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // A command's --help.
    for (CLI::App* sub : p.app.get_subcommands()) options.help = sub->help("sonolith");
    if (!options.help) options.help = kHelpText;
    return options;
  } catch (const CLI::ParseError& e) {
    std::string where;
    for (CLI::App* sub : p.app.get_subcommands()) where = sub->get_name() + " ";
    throw UsageError(std::string(e.what()) + "\nTry 'sonolith " + where + "--help'");
  }
  if (p.help) {
    options.help = kHelpText;
    return options;
  }
  for (const std::string& entry : p.settings) AddSetting(options, entry);
  if (options.help || options.version) return options;
  if (options.command.empty()) throw UsageError("no command given\nTry 'sonolith --help'");
  return options;
}

}  // namespace sonolith_host
