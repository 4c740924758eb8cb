// The host author's kit as a C++ host meets it: every helper of
// sonolith/sonolith_import.h and the guarded call of libsonolith_kit.a, with
// the plug-in named by SONOLITH_PLUGIN and the samples under
// SONOLITH_SOURCE_DIR. Built from the installed kit alone (no other header of
// the project), so that the install test can build it as a host would.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sonolith/sonolith_import.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// An unset variable reads as an empty string, since building a std::string from a null pointer is
// undefined.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Turns a null name into text, so that an expected null and a returned null compare equal by
// content and a mismatch prints readably. No name expected in this test is "(null)", so a missing
// name cannot pass for a real one.
std::string Name(const char* name) { return name ? name : "(null)"; }

TEST(KitNames, EveryListedCodeHasItsNameAndOthersNone) {
  struct Case {
    // The three lookups share this signature, so one table can drive them all.
    const char* (*function)(int32_t);
    int32_t code;
    // Null where the code must have no name.
    const char* name;
  };
  // The label codes sit at the edges of the named ranges: 119 has a name and 120 has none, 128 has
  // none and 129 has one, 137 has one and 138 has none.
  const Case cases[] = {
      {sonolith_label_name, SONOLITH_LABEL_None, "None"},
      {sonolith_label_name, 100, "Left"},
      {sonolith_label_name, 101, "Right"},
      {sonolith_label_name, 102, "Center"},
      {sonolith_label_name, 106, "CenterSurround"},
      {sonolith_label_name, 107, "LeftOfCenter"},
      {sonolith_label_name, 108, "RightOfCenter"},
      {sonolith_label_name, 119, "RightWide"},
      {sonolith_label_name, 129, "RearSurroundLeft"},
      {sonolith_label_name, 137, "AmbisonicZ"},
      {sonolith_label_name, 120, nullptr},
      {sonolith_label_name, 128, nullptr},
      {sonolith_label_name, 138, nullptr},
      {sonolith_label_name, -1, nullptr},
      {sonolith_selector_name, 0, "Startup"},
      {sonolith_selector_name, 39, "OpenFile"},
      {sonolith_selector_name, 74, "Reserved74"},
      {sonolith_selector_name, 2, nullptr},
      {sonolith_selector_name, -1, nullptr},
      {sonolith_selector_name, 75, nullptr},
      {sonolith_sample_type_name, 1, "Int8"},
      {sonolith_sample_type_name, 11, "Float32BE"},
      {sonolith_sample_type_name, 14, "Other"},
      {sonolith_sample_type_name, 0, nullptr},
      {sonolith_sample_type_name, 12, nullptr},
      {sonolith_result_name, 31, "FileNotFound"},
      {sonolith_result_name, 4, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Name(c.function(c.code)), Name(c.name));
  }
  // Every constant of each list names itself.
#define KIT_CHECK_LABEL(name, value) EXPECT_EQ(Name(sonolith_label_name(SONOLITH_LABEL_##name)), #name);
  // Each list macro applies the given macro to its entries. The check uses only the entry's name,
  // once pasted into the constant and once as the expected text, so a constant added to a list is
  // covered without touching this test.
  SONOLITH_HOST_CHANNEL_LABELS(KIT_CHECK_LABEL)
#undef KIT_CHECK_LABEL
#define KIT_CHECK_SELECTOR(name, value) \
  EXPECT_EQ(Name(sonolith_selector_name(SONOLITH_SELECTOR_##name)), #name);
  SONOLITH_HOST_SELECTORS(KIT_CHECK_SELECTOR)
#undef KIT_CHECK_SELECTOR
#define KIT_CHECK_SAMPLE(name, value) \
  EXPECT_EQ(Name(sonolith_sample_type_name(SONOLITH_SAMPLE_##name)), #name);
  SONOLITH_HOST_SAMPLE_TYPES(KIT_CHECK_SAMPLE)
#undef KIT_CHECK_SAMPLE
}

// Back from the path's units to the bytes: each lone U+DC80..U+DCFF to its
// byte, everything else as UTF-8.
std::string BytesOfPath(const std::vector<uint16_t>& units) {
  std::string out;
  for (size_t k = 0; k < units.size(); ++k) {
    uint32_t cp = units[k];
    // The pair test must come before the escape test: the low half of a pair may itself lie in
    // DC80..DCFF and would otherwise be taken for an escaped byte. The bound on k + 1 leaves a
    // high surrogate at the very end to the error branch.
    if (cp >= 0xD800 && cp <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 &&
        units[k + 1] <= 0xDFFF) {
      // The increment consumes the low half, so the loop does not see it again. For example DBFF
      // DFFF gives 0x10000 + 0xFFC00 + 0x3FF = 0x10FFFF.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++k] - 0xDC00);
    } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
      // Unit DCC3 gives back the byte C3. It is appended raw, and the continue below keeps it from
      // being encoded as UTF-8.
      out += static_cast<char>(cp - 0xDC00);
      continue;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // What remains is a lone high surrogate or one in DC00..DC7F. Bytes below 0x80 are ASCII and
      // need no escape, so neither can come from a name; the returned text makes the comparison
      // fail visibly.
      return "<a surrogate that stands for no byte>";
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and 0xE9 & 0x3F is 0x29.
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// Converts a name and returns its units without the terminator. One unit per byte plus one is
// enough room: an escaped byte takes one unit, and a four-byte sequence takes two. The name goes
// in through c_str(), so it must hold no zero byte.
std::vector<uint16_t> PathOf(const std::string& bytes) {
  // The fill is not zero, so the terminator found below must have been written by the call.
  std::vector<uint16_t> out(bytes.size() + 1, 0xABCD);
  const size_t units = sonolith_path_from_bytes(bytes.c_str(), out.data(), out.size());
  // A result equal to the capacity means the path did not fit.
  EXPECT_LT(units, out.size());
  EXPECT_EQ(out[units], 0);
  out.resize(units);
  return out;
}

// Every name travels and comes back as its bytes: random names drawn from
// bytes that start, continue and break UTF-8 sequences, and every scalar
// value class as well-formed UTF-8.
TEST(KitPaths, EveryNameRoundTripsToItsBytes) {
  // Besides ASCII, the bytes are mostly limits of UTF-8: 8F/90 and 9F/A0 bound the second byte
  // after F4, F0, ED and E0, while C0, C1, F5 and FF occur in no well-formed text. Zero is left
  // out because it would end the C string.
  const unsigned char alphabet[] = {'a',  0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                    0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  // The fixed seed yields the same names on each run, so a reported round can be reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string name;
    const int length = 1 + static_cast<int>(random() % 6);
    for (int k = 0; k < length; ++k) name += static_cast<char>(alphabet[random() % sizeof alphabet]);
    ASSERT_EQ(BytesOfPath(PathOf(name)), name) << round;
  }
  for (const char* valid : {"plain", "caf\xC3\xA9", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80",
                            "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"}) {
    SCOPED_TRACE(valid);
    const std::vector<uint16_t> units = PathOf(valid);
    EXPECT_EQ(BytesOfPath(units), valid);
    // A pair's low half could fall in this range too, but the two pairs tested here end in DC00
    // and DFFF, so a hit does mean an escape.
    for (uint16_t unit : units) EXPECT_FALSE(unit >= 0xDC80 && unit <= 0xDCFF) << "escaped";
  }
  // A path that does not fit leaves an empty string, never a shorter name.
  uint16_t small[3] = {1, 1, 1};
  // "abc" needs four units with its terminator, so three are too few and the capacity itself comes
  // back.
  EXPECT_EQ(sonolith_path_from_bytes("abc", small, 3), 3u);
  EXPECT_EQ(small[0], 0);
}

// A minimal ELF64 file: the header, one program header of type PT_NOTE and
// the given notes.
std::string ElfWithNotes(const std::string& notes, int elfClass = 2, uint32_t segmentType = 4) {
  // The ELF header takes 64 bytes and the program header 56, so the notes start at offset 120.
  // Fields not set below stay zero.
  std::string file(64 + 56, '\0');
  // Writes the lowest byte first, matching the little-endian mark in file[5].
  auto put = [&file](size_t at, uint64_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) file[at + k] = static_cast<char>(value >> (8 * k));
  };
  std::memcpy(file.data(), "\177ELF", 4);
  file[4] = static_cast<char>(elfClass), file[5] = 1, file[6] = 1;
  put(32, 64, 8);  // e_phoff
  put(54, 56, 2);  // e_phentsize
  put(56, 1, 2);   // e_phnum
  put(64, segmentType, 4);
  put(64 + 8, 120, 8);            // p_offset
  // The size covers all the notes, so a file cut after building still promises bytes it no longer
  // has.
  put(64 + 32, notes.size(), 8);  // p_filesz
  return file + notes;
}

// Builds one note: three 32-bit words, then the name and the description, each padded to a
// multiple of four.
std::string Note(const std::string& name, uint32_t type, const std::string& desc) {
  std::string out(12, '\0');
  auto put = [&out](size_t at, uint32_t value) {
    for (int k = 0; k < 4; ++k) out[at + k] = static_cast<char>(value >> (8 * k));
  };
  // The sizes count the closing zero but not the padding: "Sonolith" is 9, "2.3.4" is 6.
  put(0, static_cast<uint32_t>(name.size() + 1));
  put(4, static_cast<uint32_t>(desc.size() + 1));
  put(8, type);
  out += name + '\0';
  // Rounds up to a multiple of four: 12 + 9 = 21 becomes 24, and with the description 30 becomes
  // 32.
  out.resize((out.size() + 3) & ~size_t{3}, '\0');
  out += desc + '\0';
  out.resize((out.size() + 3) & ~size_t{3}, '\0');
  return out;
}

TEST(KitVersion, ReadsTheNoteOfAFileAndRefusesOthers) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%d.%d", SONOLITH_VERSION_MAJOR, SONOLITH_VERSION_MINOR,
                SONOLITH_VERSION_PATCH);
  EXPECT_STREQ(text, SONOLITH_VERSION_STRING);
#ifdef SONOLITH_BUILD_VERSION
  EXPECT_STREQ(SONOLITH_VERSION_STRING, SONOLITH_BUILD_VERSION) << "the kit and the build disagree";
#endif

  // This note takes 40 bytes with padding, so a reader must step over it correctly to reach the
  // one behind it.
  const std::string build = Note("GNU", 3, "0123456789abcdef0123");
  struct Case {
    const char* what;
    std::string bytes;
    // The cases expect 0 for a version found, 3 for a whole 64-bit ELF file without the matching
    // note, and 2 for bytes that are no such file or end too early. The cut at 140 falls inside
    // the note's name, which starts at 132.
    int answer;
    const char* version;
  };
  const Case cases[] = {
      {"the note alone", ElfWithNotes(Note("Sonolith", 1, "2.3.4")), 0, "2.3.4"},
      {"after a build id", ElfWithNotes(build + Note("Sonolith", 1, "0.9.1")), 0, "0.9.1"},
      {"another type", ElfWithNotes(Note("Sonolith", 2, "2.3.4")), 3, ""},
      {"another name", ElfWithNotes(Note("Sonolitha", 1, "2.3.4")), 3, ""},
      {"not a note segment", ElfWithNotes(Note("Sonolith", 1, "2.3.4"), 2, 1), 3, ""},
      {"a note cut short", ElfWithNotes(Note("Sonolith", 1, "2.3.4")).substr(0, 140), 2, ""},
      {"32-bit ELF", ElfWithNotes(Note("Sonolith", 1, "2.3.4"), 1), 2, ""},
      {"not ELF", std::string("FORM\0\0\0\0AIFF", 12), 2, ""},
      {"empty", "", 2, ""},
  };
  // The process id keeps test processes running side by side from sharing the file.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("kit-version-" + std::to_string(getpid()))).string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The temporary stream closes at the end of the statement, so the bytes are on file before the
    // call reads them; opening it again truncates the previous case.
    std::ofstream(path, std::ios::binary) << c.bytes;
    // Starts as other text, so that the empty string expected of a refusal must come from the
    // call.
    char out[32] = "unset";
    EXPECT_EQ(sonolith_plugin_version(path.c_str(), out, sizeof out), c.answer);
    EXPECT_STREQ(out, c.version);
  }
  std::filesystem::remove(path);

  char out[32];
  ASSERT_EQ(sonolith_plugin_version(Env("SONOLITH_PLUGIN").c_str(), out, sizeof out), 0)
      << Env("SONOLITH_PLUGIN");
  EXPECT_STREQ(out, SONOLITH_VERSION_STRING);
}

// The plug-in, loaded once with an allocation limit of 64 KiB and the
// file-model reader in charge (whose reads allocate their stored bytes from
// the platform's allocator).
SonolithEntry Entry() {
  // The initializer runs once per process and its result is kept, even a null one. The variables
  // are set before dlopen, so they are in place for whatever the library reads while loading or at
  // startup. The library is not closed, which keeps the entry valid.
  static SonolithEntry entry = [] {
    const std::string dir = std::filesystem::temp_directory_path().string();
    const std::string database = dir + "/kit-keys-" + std::to_string(getpid());
    std::ofstream(database) << "Sonolith.DisableLegacyAIFFParser=true\n";
    setenv("QEL_DEBUG_DATABASE", database.c_str(), 1);
    setenv("QEL_ALLOC_LIMIT", "65536", 1);
    setenv("QEL_ASSERT_LOG", "/dev/null", 1);
    void* library = dlopen(Env("SONOLITH_PLUGIN").c_str(), RTLD_NOW | RTLD_LOCAL);
    SonolithEntry found = nullptr;
    // dlsym returns an object pointer; storing it through void** is the customary POSIX way to
    // obtain a function pointer.
    if (library) *reinterpret_cast<void**>(&found) = dlsym(library, "xImportEntry");
    StartupRecord startup{};
    if (found) sonolith_call(found, SONOLITH_SELECTOR_Startup, nullptr, &startup, nullptr);
    return found;
  }();
  return entry;
}

// Opens and describes path through the guarded call; the file object.
void* OpenAndDescribe(SonolithEntry entry, const std::string& path, std::vector<uint16_t>& wide,
                      imFileInfoRec8& info) {
  // Both records below point into this buffer, so it must not be resized between the two requests.
  wide.assign(path.size() + 1, 0);
  EXPECT_LT(sonolith_path_from_bytes(path.c_str(), wide.data(), wide.size()), wide.size());
  // Starts at a value other than the expected 1, so the check proves that the open request set it.
  int64_t reference = -1;
  imFileOpenRec8 open{};
  open.path = reinterpret_cast<const char16_t*>(wide.data());
  EXPECT_EQ(sonolith_call(entry, SONOLITH_SELECTOR_OpenFile, nullptr, &reference, &open), 0);
  EXPECT_EQ(reference, 1);
  FileLocationRecord location{};
  location.path = open.path;
  std::memset(&info, 0, sizeof info);
  // Must follow the memset, which would clear it again.
  info.importer = open.importer;
  EXPECT_EQ(sonolith_call(entry, SONOLITH_SELECTOR_GetInfo, nullptr, &location, &info), 0);
  return open.importer;
}

// Ends the use of a file from OpenAndDescribe: the reference goes in as 1 and must come back as
// -1.
void Dispose(SonolithEntry entry, void* file) {
  int64_t reference = 1;
  EXPECT_EQ(sonolith_call(entry, SONOLITH_SELECTOR_DisposeFile, nullptr, &reference, file), 0);
  EXPECT_EQ(reference, -1);
}

TEST(KitCall, NamesWhatThePluginReports) {
  const SonolithEntry entry = Entry();
  ASSERT_NE(entry, nullptr) << dlerror();
  std::vector<uint16_t> wide;
  auto info = std::make_unique<imFileInfoRec8>();
  void* file =
      OpenAndDescribe(entry, Env("SONOLITH_SOURCE_DIR") + "/samples/tones-6ch-16bit.aiff", wide, *info);
  ASSERT_NE(file, nullptr);
  // Packed fields are read by value: a reference to one would be misaligned.
  const int32_t channels = info->channels;
  EXPECT_EQ(channels, 6);
  EXPECT_EQ(Name(sonolith_sample_type_name(info->sampleType)), "Int16BE");
  imGetAudioChannelLayoutRec layout{};
  layout.importer = file;
  EXPECT_EQ(sonolith_call(entry, SONOLITH_SELECTOR_GetChannelLayout, nullptr, nullptr, &layout), 0);
  // The labels in the order of the file's channels, which is not the numeric order of their codes.
  const char* expected[] = {"Left", "LeftOfCenter", "Center", "Right", "RightOfCenter",
                            "CenterSurround"};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(Name(sonolith_label_name(layout.channelLabels[k])), expected[k]) << k;
  Dispose(entry, file);
}

TEST(KitCall, AnswersGeneralFailureWhereThePluginRaises) {
  const SonolithEntry entry = Entry();
  ASSERT_NE(entry, nullptr) << dlerror();
  std::vector<uint16_t> wide;
  auto info = std::make_unique<imFileInfoRec8>();
  void* file =
      OpenAndDescribe(entry, Env("SONOLITH_SOURCE_DIR") + "/samples/tone-stereo-16bit.aiff", wide, *info);
  ASSERT_NE(file, nullptr);
  const int64_t frames = info->duration;
  ASSERT_EQ(frames, 22050);
  // One read of every frame: 88200 stored bytes, more than the limit.
  std::vector<float> left(22050), right(22050);
  float* buffers[2] = {left.data(), right.data()};
  imImportAudioRec7 read{0, 22050, buffers, file};
  // The bare entry lets the exception out. This shows that the code answered by the guarded call
  // below comes from the guard and not from the plug-in.
  EXPECT_THROW(entry(SONOLITH_SELECTOR_ReadAudio, nullptr, nullptr, &read), std::bad_alloc);
  EXPECT_EQ(sonolith_call(entry, SONOLITH_SELECTOR_ReadAudio, nullptr, nullptr, &read),
            SONOLITH_RESULT_GeneralFailure);
  // The plug-in and the file stay usable.
  read.size = 4096;
  EXPECT_EQ(sonolith_call(entry, SONOLITH_SELECTOR_ReadAudio, nullptr, nullptr, &read), 0);
  Dispose(entry, file);
}

}  // namespace
