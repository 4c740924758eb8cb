// The plug-in boundary through the real libsonolith.so, loaded as a host loads
// it: the loader hook, every selector with marker-filled records, the format
// entries, start-up and shut-down, and the failure guard on a real request.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "entry/startup.h"
#include "host/plugin_client.h"
#include "hostsdk/import_sdk.h"
#include "hostsdk/zu_import_module.h"
#include "osloader/osloader.h"
#include "qelcore/qelcore.h"
#include "qelcore/settings.h"
#include "support/aiff_writer.h"

namespace {

// Packed record fields are compared through a copy: gtest binds references,
// which must not point at unaligned members.
template <typename T>
T Value(T value) {
  return value;
}

constexpr uint8_t kMarker = 0xA5;
constexpr size_t kRecordBytes = 8192;

std::string PluginPath() {
  const char* path = std::getenv("SONOLITH_PLUGIN");
  return path ? path : SONOLITH_TEST_PLUGIN_PATH;
}

sonolith_host::Plugin& Shared() {
  static sonolith_host::Plugin plugin(PluginPath());
  return plugin;
}

// A host record filled with the marker byte, and the bytes it should hold
// after the request.
struct MarkedRecord {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kRecordBytes, kMarker);
  std::vector<uint8_t> expected = std::vector<uint8_t>(kRecordBytes, kMarker);

  // Sets the bytes before the request; they are expected to stay.
  template <typename T>
  void Put(size_t offset, const T& value) {
    StoreField(bytes.data(), offset, value);
    StoreField(expected.data(), offset, value);
  }
  void* data() { return bytes.data(); }
  // Marks [offset, offset + size) as written by the request.
  void Written(size_t offset, size_t size) {
    std::memcpy(expected.data() + offset, bytes.data() + offset, size);
  }
  // The offset of the first byte that differs from the expectation, or -1.
  long FirstChange() const {
    for (size_t i = 0; i < kRecordBytes; ++i) {
      if (bytes[i] != expected[i]) return static_cast<long>(i);
    }
    return -1;
  }
};

class PluginTest : public ::testing::Test {
 protected:
  sonolith_host::Plugin& plugin_ = Shared();
  aiff_test::TempDir dir_;
};

TEST_F(PluginTest, LoaderHookDeclinedThreadNotificationsForThePlugin) {
  void* handle = dlopen(PluginPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  void* entry = dlsym(handle, "xImportEntry");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(ThreadLibraryCallsDisabled(entry));
  dlclose(handle);
}

// Every selector from -1 to 75 with marker-filled records: the answer, and no
// byte changed outside the fields the request writes.
TEST_F(PluginTest, EverySelectorAnswersAndTouchesOnlyItsFields) {
  enum class Setup {
    Marker,           // both records all marker bytes
    NullParam2,       // param2 null
    ZeroAt0OfParam1,  // param1's first pointer null
    ZeroAt0OfParam2,  // param2's first pointer null
    ZeroAt20,         // param2's importer pointer at 20 null
    Startup,          // param1 a start-up record
    FormatIndex2,     // param1 the index 2
    Info,             // param2 an info record without an object
    Open,             // param2 an open record without an object, for a missing file
  };
  struct Case {
    int32_t selector;
    Setup setup;
    int32_t answer;
  };
  std::vector<Case> cases = {
      {0, Setup::Startup, 400},
      {1, Setup::Marker, 0},
      {8, Setup::NullParam2, 5},
      {9, Setup::NullParam2, 3},
      {12, Setup::ZeroAt0OfParam2, 5},
      {12, Setup::NullParam2, 5},
      {14, Setup::FormatIndex2, 301},
      {25, Setup::ZeroAt20, 5},
      {25, Setup::NullParam2, 5},
      {27, Setup::Marker, 99},
      {27, Setup::ZeroAt0OfParam2, 5},
      {28, Setup::Marker, 100},
      {29, Setup::ZeroAt20, 5},
      {30, Setup::ZeroAt20, 5},
      {36, Setup::Marker, 101},
      {37, Setup::Info, 5},
      {39, Setup::Open, 31},
      {64, Setup::ZeroAt0OfParam2, 5},
      {64, Setup::NullParam2, 5},
  };
  for (int32_t s : {46, 56, 59, 60}) {
    cases.push_back({s, Setup::Marker, 3});
    cases.push_back({s, Setup::ZeroAt0OfParam1, 5});
  }
  for (int32_t s : {47, 58, 61, 62, 63, 67, 68, 69, 70, 73, 74}) {
    cases.push_back({s, Setup::Marker, 3});
    cases.push_back({s, Setup::ZeroAt0OfParam2, 5});
  }
  const std::vector<int32_t> handled = {0,  1,  8,  9,  12, 14, 25, 27, 28, 29, 30, 36, 37, 39, 46,
                                        47, 56, 58, 59, 60, 61, 62, 63, 64, 67, 68, 69, 70, 73, 74};
  for (int32_t s = -1; s <= 75; ++s) {
    if (std::find(handled.begin(), handled.end(), s) == handled.end()) {
      cases.push_back({s, Setup::Marker, 3});
    }
  }
  cases.push_back({INT32_MIN, Setup::Marker, 3});
  cases.push_back({INT32_MAX, Setup::Marker, 3});

  const std::u16string missing = u"/nonexistent/sonolith/missing.aif";
  for (const Case& c : cases) {
    SCOPED_TRACE("selector " + std::to_string(c.selector) + " setup " +
                 std::to_string(static_cast<int>(c.setup)));
    MarkedRecord one, two;
    void* param1 = one.data();
    void* param2 = two.data();
    switch (c.setup) {
      case Setup::Marker: break;
      case Setup::NullParam2: param2 = nullptr; break;
      case Setup::ZeroAt0OfParam1: one.Put<void*>(0, nullptr); break;
      case Setup::ZeroAt0OfParam2: two.Put<void*>(0, nullptr); break;
      case Setup::ZeroAt20: two.Put<void*>(20, nullptr); break;
      case Setup::Startup: break;
      case Setup::FormatIndex2: param1 = reinterpret_cast<void*>(uintptr_t{2}); break;
      case Setup::Info: two.Put<void*>(offsetof(imFileInfoRec8, importer), nullptr); break;
      case Setup::Open:
        two.Put<const char16_t*>(offsetof(imFileOpenRec8, path), missing.c_str());
        two.Put<void*>(offsetof(imFileOpenRec8, importer), nullptr);
        break;
    }
    EXPECT_EQ(plugin_.Call(c.selector, param1, param2), c.answer);

    if (c.setup == Setup::Startup) {
      EXPECT_EQ(LoadField<int32_t>(one.data(), 52), 5);
      EXPECT_EQ(LoadField<int32_t>(one.data(), 72), 1);
      one.Written(52, 4);
      one.Written(72, 4);
    }
    if (c.setup == Setup::Info) {
      // A new object, stored although the request failed; disposed here.
      void* object = LoadField<void*>(two.data(), offsetof(imFileInfoRec8, importer));
      EXPECT_NE(object, nullptr);
      two.Written(offsetof(imFileInfoRec8, importer), sizeof(void*));
      int64_t fileReference = 1;
      EXPECT_EQ(plugin_.Call(9, &fileReference, object), 5);
      EXPECT_EQ(fileReference, -1);
    }
    EXPECT_EQ(one.FirstChange(), -1);
    EXPECT_EQ(two.FirstChange(), -1);
  }
}

struct FormatCase {
  int32_t index;
  int32_t fileType;
  std::string name;
  std::string shortName;
  std::vector<uint8_t> extensions;
};

// Checks the record bytes of one format entry written over marker bytes.
void ExpectFormatRecord(MarkedRecord& record, const FormatCase& c) {
  const uint8_t* bytes = record.bytes.data();
  EXPECT_EQ(LoadField<int32_t>(bytes, 0), c.fileType);
  EXPECT_EQ(LoadField<int32_t>(bytes, 4), 0xE004);
  record.Written(0, 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 12)), c.name);
  record.Written(12, c.name.size() + 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 268)), c.shortName);
  record.Written(268, c.shortName.size() + 1);
  EXPECT_EQ(std::vector<uint8_t>(bytes + 300, bytes + 300 + c.extensions.size()), c.extensions);
  record.Written(300, c.extensions.size());
  // Bytes 8 to 11, the rest of each name field and everything after the list
  // keep the marker.
  EXPECT_EQ(record.FirstChange(), -1);
}

std::vector<uint8_t> Bytes(const char* text, size_t size) {
  return std::vector<uint8_t>(text, text + size);
}

// A localization literal's key (before its first "=") and default text (after it).
std::string KeyOf(std::string_view literal) {
  return std::string(literal.substr(0, literal.find('=')));
}
std::string DefaultTextOf(std::string_view literal) {
  return std::string(literal.substr(literal.find('=') + 1));
}

TEST_F(PluginTest, FormatEntriesWithDefaultTexts) {
  qelcore::config::Localizer::Get().ClearTranslations();
  const FormatCase cases[] = {
      {0, 0x41494646, DefaultTextOf(Sonolith::kAiffNameLiteral),
       DefaultTextOf(Sonolith::kAiffShortNameLiteral), Bytes("aif\0aiff", 9)},
      {1, 0x41494643, DefaultTextOf(Sonolith::kAifcNameLiteral),
       DefaultTextOf(Sonolith::kAifcShortNameLiteral), Bytes("aifc", 5)},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.index);
    MarkedRecord record;
    EXPECT_EQ(
        plugin_.Call(14, reinterpret_cast<void*>(static_cast<intptr_t>(c.index)), record.data()),
        0);
    ExpectFormatRecord(record, c);
  }
  for (int32_t index : {2, -1, 301, INT32_MIN}) {
    SCOPED_TRACE(index);
    MarkedRecord record;
    EXPECT_EQ(
        plugin_.Call(14, reinterpret_cast<void*>(static_cast<intptr_t>(index)), record.data()),
        301);
    EXPECT_EQ(record.FirstChange(), -1);
  }
  // Only the low 32 bits of param1 are the index.
  MarkedRecord record;
  EXPECT_EQ(plugin_.Call(14, reinterpret_cast<void*>(uintptr_t{0x100000001}), record.data()), 0);
  EXPECT_EQ(LoadField<int32_t>(record.data(), 0), 0x41494643);
  // Index in range without a record.
  EXPECT_EQ(plugin_.Call(14, nullptr, nullptr), 5);
}

TEST_F(PluginTest, FormatEntriesFollowTheTranslationsAndCutTextsThatDoNotFit) {
  auto& localizer = qelcore::config::Localizer::Get();
  const std::string nameKey = KeyOf(Sonolith::kAiffNameLiteral);
  const std::string shortKey = KeyOf(Sonolith::kAiffShortNameLiteral);
  const std::string aifcNameKey = KeyOf(Sonolith::kAifcNameLiteral);
  const std::string aifcShortKey = KeyOf(Sonolith::kAifcShortNameLiteral);
  const std::string e = "\xC3\xA9";         // é, 2 bytes
  const std::string euro = "\xE2\x82\xAC";  // €, 3 bytes
  struct Case {
    const char* what;
    std::string name, shortName;      // translations
    std::string wantName, wantShort;  // what the record holds
  } cases[] = {
      {"renamed", "Format d'" + e + "change audio", "AIFF " + e, "Format d'" + e + "change audio",
       "AIFF " + e},
      {"exactly full", std::string(255, 'n'), std::string(31, 's'), std::string(255, 'n'),
       std::string(31, 's')},
      {"one byte over", std::string(256, 'n'), std::string(32, 's'), std::string(255, 'n'),
       std::string(31, 's')},
      // A two-byte character across the last byte is dropped whole.
      {"cut inside a character", std::string(254, 'n') + e, std::string(30, 's') + e,
       std::string(254, 'n'), std::string(30, 's')},
      // A three-byte character cut after one or two of its bytes.
      {"cut inside a wide character", std::string(253, 'n') + euro + "x",
       std::string(29, 's') + euro, std::string(253, 'n'), std::string(29, 's')},
      {"character ends at the field end", std::string(252, 'n') + euro + "x",
       std::string(28, 's') + euro + "x", std::string(252, 'n') + euro,
       std::string(28, 's') + euro},
      {"far too long", std::string(2000, 'n'), std::string(300, 's'), std::string(255, 'n'),
       std::string(31, 's')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    localizer.ClearTranslations();
    localizer.SetTranslation(nameKey, c.name);
    localizer.SetTranslation(shortKey, c.shortName);
    localizer.SetTranslation(aifcNameKey, c.name + "-C");
    localizer.SetTranslation(aifcShortKey, c.shortName);
    MarkedRecord record;
    ASSERT_EQ(plugin_.Call(14, nullptr, record.data()), 0);
    ExpectFormatRecord(record, {0, 0x41494646, c.wantName, c.wantShort, Bytes("aif\0aiff", 9)});
  }
  localizer.ClearTranslations();
}

TEST_F(PluginTest, StartupLogsTwoEntriesInOrderWithOrWithoutARecord) {
  using qelcore::settings::TimeLogEntries;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {Sonolith::kStartupTimeCategory, Sonolith::kStartupBeginMessage},
      {Sonolith::kStartupTimeCategory, Sonolith::kStartupEndMessage}};
  for (bool withRecord : {true, false}) {
    SCOPED_TRACE(withRecord);
    qelcore::settings::ClearTimeLogEntries();
    MarkedRecord record;
    EXPECT_EQ(plugin_.Call(0, withRecord ? record.data() : nullptr, nullptr), withRecord ? 400 : 5);
    std::vector<std::pair<std::string, std::string>> logged;
    for (const auto& entry : TimeLogEntries()) logged.emplace_back(entry.category, entry.message);
    EXPECT_EQ(logged, expected);
  }
  // Shut-down needs no start-up before it, and may come twice.
  EXPECT_EQ(plugin_.Call(1, nullptr, nullptr), 0);
  EXPECT_EQ(plugin_.Call(1, nullptr, nullptr), 0);
}

TEST_F(PluginTest, FileRequestsThroughTheBoundary) {
  aiff_test::Bytes samples;
  for (int16_t v : {0, 16384, -16384, 32767}) aiff_test::PutBE16(samples, static_cast<uint16_t>(v));
  const std::string path = dir_.Write("stereo.aif", aiff_test::SimpleFile(2, 16, 44100, samples));

  // An open that fails leaves no object and answers the reader's code.
  sonolith_host::ImportedFile missing(plugin_, dir_.path() + "/missing.aif");
  EXPECT_EQ(missing.Open(), 31);
  EXPECT_EQ(missing.importer(), nullptr);
  EXPECT_EQ(missing.fileReference(), 1);

  sonolith_host::ImportedFile file(plugin_, path);
  ASSERT_EQ(file.Open(), 0);
  ASSERT_NE(file.importer(), nullptr);
  sonolith_host::ImportedFile::Info info;
  ASSERT_EQ(file.GetInfo(info), 0);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.sampleType, 8);
  EXPECT_EQ(info.duration, 2);
  float left[2], right[2];
  float* buffers[] = {left, right};
  ASSERT_EQ(file.ReadAudio(0, 2, buffers), 0);
  EXPECT_EQ(left[0], 0.0f);
  EXPECT_EQ(right[0], 0.5f);
  EXPECT_EQ(left[1], -0.5f);
  std::vector<int32_t> labels;
  EXPECT_EQ(file.GetChannelLayout(labels), 3);
  std::string text;
  EXPECT_EQ(file.GetAnalysis(text), 3);
  EXPECT_EQ(file.ResetPosition(), 0);
  EXPECT_EQ(file.Dispose(), 0);
  EXPECT_EQ(file.fileReference(), -1);
}

// The guard on a real request: the allocation limit makes the object's first
// platform allocation fail. Kept in one test because the plug-in's suppression
// flag, once set, stays set for the life of the process.
TEST_F(PluginTest, AllocationFailureIsReportedPassedOnThenSuppressed) {
  qelcore::settings::SetAssertLogPath(dir_.path() + "/asserts.log");
  qelcore::settings::ClearAssertReports();
  qelcore::settings::SetAssertOnce(false);
  const std::u16string path = u"/nonexistent/sonolith/missing.aif";
  imFileOpenRec8 open{};
  open.path = path.c_str();
  int64_t fileReference = -1;
  using namespace zu_import_report;
  const std::string expected = std::string(kHead) + "0" + std::string(kThrew) + "39" +
                               std::string(kWhat) + std::bad_alloc().what() + std::string(kLineEnd);

  auto openUnderLimit = [&] {
    qelcore::settings::SetAllocLimit(4);
    bool caught = false;
    try {
      plugin_.Call(39, &fileReference, &open);
    } catch (const std::bad_alloc&) {
      caught = true;
    }
    qelcore::settings::SetAllocLimit(0);
    return caught;
  };

  EXPECT_TRUE(openUnderLimit());
  EXPECT_TRUE(openUnderLimit());
  EXPECT_EQ(qelcore::settings::AssertReports(), (std::vector<std::string>{expected, expected}));
  // The object made for the failed open is gone again.
  EXPECT_EQ(Value(open.importer), nullptr);

  qelcore::settings::SetAssertOnce(true);
  EXPECT_TRUE(openUnderLimit());
  EXPECT_TRUE(openUnderLimit());
  EXPECT_EQ(qelcore::settings::AssertReports().size(), 3u);
  qelcore::settings::SetAssertOnce(false);
  qelcore::settings::SetAssertLogPath("");
}

}  // namespace
