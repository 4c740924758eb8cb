// The importer object: the reader choice from the debug keys, the open and
// dispose rules, the routing without a reader, the info fallback through stub
// readers and through the real ones, and the reader trail it logs.
#include "importer/sonolith.h"

#include <ostream>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/aiff_writer.h"
#include "support/records.h"
#include "support/trail_recorder.h"
#include "bellwort/bellwort.h"
#include "hostsdk/reader_trail.h"
#include "qelcore/debug_log.h"
#include "qelcore/settings.h"

// Result codes by number in failure messages.
inline void PrintTo(HostResult result, std::ostream* out) { *out << static_cast<int32_t>(result); }

namespace Sonolith {
namespace {

// Packed record fields are compared through a copy: gtest binds references,
// which must not point at unaligned members.
template <typename T>
T Value(T value) {
  return value;
}

// The release step of the dispose request on an object that no other call uses.
HostResult Released(Sonolith& object) {
  bool busy = false;
  const HostResult answer = object.ReleaseReaders(busy);
  // Checked apart from the answer, because a refused call and an object without a chosen reader
  // both answer InvalidRequest.
  EXPECT_FALSE(busy);
  return answer;
}

constexpr const char* kFileModelKey = kDisableFileModelKey;
constexpr const char* kLegacyKey = kDisableLegacyKey;

// No value removes the entry, which brings ReadBoolKey's default into play; any stored text
// overrides that default.
void SetKey(const char* key, const std::optional<std::string>& value) {
  if (value) {
    qelcore::settings::SetDebugEntry(key, *value);
  } else {
    qelcore::settings::RemoveDebugEntry(key);
  }
}

class SonolithTest : public ::testing::Test {
 protected:
  // The debug database is shared by the whole process, and a key left by one test would change
  // which reader the next test's objects choose. It is therefore emptied on both sides of each
  // test.
  void SetUp() override { qelcore::settings::ClearDebugDatabase(); }
  void TearDown() override { qelcore::settings::ClearDebugDatabase(); }

  // An open record for path; the record keeps the UTF-16 text alive.
  struct OpenRecord {
    // Each byte becomes one UTF-16 unit, which is right for ASCII paths only. The record points
    // into this object's own text, so a copy of the object would still point at the first one's.
    explicit OpenRecord(const std::string& path) : text(path.begin(), path.end()) {
      record.path = text.c_str();
    }
    std::u16string text;
    imFileOpenRec8 record{};
  };

  struct LocationRecord {
    // The same arrangement as OpenRecord, for the record of the info request: ASCII paths, and a
    // pointer into the object's own text.
    explicit LocationRecord(const std::string& path) : text(path.begin(), path.end()) {
      record.path = text.c_str();
    }
    std::u16string text;
    FileLocationRecord record{};
  };

  // The records of the open and info requests on one path, and those
  // requests issued to an object.
  struct Requests {
    // Both records are built in place from the same path, so their pointers into their own texts
    // stay valid while this object lives.
    explicit Requests(const std::string& path) : open(path), location(path) {}
    HostResult Open(Sonolith& object) { return object.OpenFile(&fileReference, &open.record); }
    HostResult Info(Sonolith& object) { return object.GetInfo(&location.record, &info); }
    OpenRecord open;
    LocationRecord location;
    // Starts at -1, so the first open through these records rewrites it to 1 and later opens pass
    // 1.
    int64_t fileReference = -1;
    imFileInfoRec8 info{};
  };

  aiff_test::TempDir dir_;
  // Real readers find no file here. The stub readers ignore the records they are given, so their
  // tests can use this path too.
  std::string missing_ = "/nonexistent/sonolith/missing.aif";
};

aiff_test::Bytes Stereo16Samples() {
  aiff_test::Bytes samples;
  // Six values make three stereo frames: (0, 1000), (-1000, 32767) and (-32768, 5). Tests that
  // write them with two channels therefore expect a duration of 3.
  for (int16_t v : {0, 1000, -1000, 32767, -32768, 5})
    aiff_test::PutBE16(samples, static_cast<uint16_t>(v));
  return samples;
}

TEST_F(SonolithTest, ReadBoolKeyIsTrueOnlyForTheExactText) {
  // The near misses each rule out a looser comparison: "TRUE" one that ignores case, "true " one
  // that trims spaces, and "truee" one that looks at the first four characters only.
  struct Case {
    std::optional<std::string> value;
    bool expected;
  } cases[] = {
      {std::nullopt, false}, {"true", true},   {"TRUE", false},  {"True", false}, {"1", false},
      {"yes", false},        {"true ", false}, {" true", false}, {"", false},     {"truee", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<absent>"));
    SetKey(kLegacyKey, c.value);
    EXPECT_EQ(ReadBoolKey(kLegacyKey, false), c.expected);
  }
  // The loop passed false as the default throughout. With the entry gone and a default of true,
  // the result can only come from the default.
  qelcore::settings::RemoveDebugEntry(kLegacyKey);
  EXPECT_TRUE(ReadBoolKey(kLegacyKey, true));
}

TEST_F(SonolithTest, OpenRewritesOnlyAFileReferenceOfMinusOne) {
  struct Case {
    int64_t before;
    int64_t after;
  } cases[] = {{-1, 1}, {0, 0}, {1, 1}, {7, 7}, {-2, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    // A new object for each case, so that each open is a first open and makes its own reader
    // choice.
    Sonolith object;
    OpenRecord open(missing_);
    int64_t fileReference = c.before;
    // The open fails (no such file), and the reference is still rewritten.
    EXPECT_NE(object.OpenFile(&fileReference, &open.record), HostResult::Ok);
    EXPECT_EQ(fileReference, c.after);
  }

  Sonolith object;
  OpenRecord open(missing_);
  int64_t fileReference = -1;
  // OpenFile checks both pointers before it rewrites the reference or picks a reader. That is why
  // the reference is still -1 after the second call, which did pass a valid pointer to it.
  EXPECT_EQ(object.OpenFile(nullptr, &open.record), HostResult::InvalidRequest);
  EXPECT_EQ(object.OpenFile(&fileReference, nullptr), HostResult::InvalidRequest);
  EXPECT_EQ(fileReference, -1);
  // Still no reader chosen: the release step answers 5.
  EXPECT_EQ(Released(object), HostResult::InvalidRequest);
}

TEST_F(SonolithTest, WithoutAReaderRequestsAnswerInvalidRequestButReleaseAndResetSucceed) {
  // Never opened, so no kind is chosen and GetInfo refuses before it looks at the chain; the
  // reads, layout and analysis requests stop at the missing reader.
  Sonolith object;
  LocationRecord location(missing_);
  imFileInfoRec8 info{};
  imImportAudioRec7 audio{};
  imGetAudioChannelLayoutRec layout{};
  imAnalysisRec analysis{};
  EXPECT_EQ(object.GetInfo(&location.record, &info), HostResult::InvalidRequest);
  EXPECT_EQ(object.ReadAudio(&audio), HostResult::InvalidRequest);
  EXPECT_EQ(object.ReadNextAudio(&audio), HostResult::InvalidRequest);
  EXPECT_EQ(object.GetChannelLayout(&layout), HostResult::InvalidRequest);
  EXPECT_EQ(object.GetAnalysis(&analysis), HostResult::InvalidRequest);
  // Closing and resetting have nothing to do without a reader and count as done. The release step
  // below differs: it answers InvalidRequest as long as no reader was ever chosen.
  EXPECT_EQ(object.CloseFileHandle(), HostResult::Ok);
  EXPECT_EQ(object.ResetPosition(), HostResult::Ok);
  EXPECT_EQ(Released(object), HostResult::InvalidRequest);
}

TEST_F(SonolithTest, LegacyReaderDeclinesLayoutAndAnalysis) {
  const std::string path =
      dir_.Write("plain.aif", aiff_test::SimpleFile(2, 16, 44100, Stereo16Samples()));
  Sonolith object;
  Requests file(path);
  ASSERT_EQ(file.Open(object), HostResult::Ok);
  ASSERT_EQ(file.Info(object), HostResult::Ok);
  imGetAudioChannelLayoutRec layout{};
  imAnalysisRec analysis{};
  // The reader's own answer, passed through. Layout and analysis requests do not move on to
  // another reader, even though the file model might answer them.
  EXPECT_EQ(object.GetChannelLayout(&layout), HostResult::Unsupported);
  EXPECT_EQ(object.GetAnalysis(&analysis), HostResult::Unsupported);
  // The object refuses the null record itself; had the call reached the reader, the answer would
  // be Unsupported as above.
  EXPECT_EQ(object.GetChannelLayout(nullptr), HostResult::InvalidRequest);
}

// The info fallback through stub readers whose answers each test sets.

// One stub reader's answers and what was asked of it, shared by every reader
// its slot makes.
struct StubScript {
  // With the default answers a stub opens and describes any file, so a test sets just the answers
  // that should differ.
  HostResult openAnswer = HostResult::Ok;
  HostResult infoAnswer = HostResult::Ok;
  int made = 0;
  int opens = 0;
  int infos = 0;
  int releases = 0;
  int reads = 0;
  // Runs inside every read, after it was counted.
  std::function<void()> duringRead = {};
};

// Keeps its counts in the script and not in itself, because the object destroys a reader when it
// moves on and the tests look at the counts afterwards. The script must outlive the reader.
class StubReader : public ImportReader {
 public:
  explicit StubReader(StubScript& script) : script_(script) {}
  HostResult Open(const imFileOpenRec8*) override {
    ++script_.opens;
    return script_.openAnswer;
  }
  HostResult GetInfo(FileLocationRecord*, imFileInfoRec8*) override {
    ++script_.infos;
    return script_.infoAnswer;
  }
  HostResult ReadAudio(imImportAudioRec7*) override { return Read(); }
  HostResult ReadNextAudio(imImportAudioRec7*) override { return Read(); }
  HostResult ResetPosition() override { return HostResult::Ok; }
  HostResult OnGetAudioChannelLayout(imGetAudioChannelLayoutRec*) override {
    return HostResult::Ok;
  }
  HostResult OnAnalysis(imAnalysisRec*) override { return HostResult::Ok; }
  HostResult CloseFile() override { return HostResult::Ok; }
  HostResult Release() override {
    ++script_.releases;
    return HostResult::Ok;
  }

 private:
  HostResult Read() {
    // Counted before the callback runs, so that a test holding the read open inside the callback
    // already sees it in the count.
    ++script_.reads;
    if (script_.duringRead) script_.duringRead();
    return HostResult::Ok;
  }
  StubScript& script_;
};

class StubChainTest : public SonolithTest {
 protected:
  // Copies the shape of the standard chain, including its one special case: the first slot cannot
  // be created by an info request, the other two can.
  StubChainTest() {
    const BackendKind kinds[] = {BackendKind::Legacy, BackendKind::AudioFile,
                                 BackendKind::PlatformDecoder};
    const bool opensAtInfo[] = {false, true, true};
    for (int i = 0; i < 3; ++i) {
      // The lambda captures this pointer by value. It stays valid after the loop, because the
      // scripts are an array inside the fixture, which outlives the objects made in a test.
      StubScript* script = &scripts_[i];
      chain_.push_back({kinds[i], names_[i],
                        [script] {
                          // Counts creations, so a slot that makes a second reader after the first
                          // was dropped shows 2.
                          ++script->made;
                          return std::make_shared<StubReader>(*script);
                        },
                        opensAtInfo[i]});
    }
  }
  // The slot whose reader the object made, or -1 when none or several were made.
  int MadeSlot() const {
    int slot = -1;
    for (int i = 0; i < 3; ++i) {
      if (scripts_[i].made == 0) continue;
      // A second slot with readers makes the answer ambiguous: counts of 0, 1, 0 give 1, while 1,
      // 1, 0 give -1.
      if (slot != -1) return -1;
      slot = i;
    }
    return slot;
  }
  // Opens a new object over the stub chain with the default keys (first slot).
  std::unique_ptr<Sonolith> Opened() {
    // Held by pointer because the object contains an atomic flag and can be neither copied nor
    // moved out of this function.
    auto object = std::make_unique<Sonolith>(chain_);
    EXPECT_EQ(requests_.Open(*object), HostResult::Ok);
    return object;
  }
  StubScript scripts_[3];
  const char* names_[3] = {"first", "second", "third"};
  ReaderChain chain_;
  // Built from missing_, which belongs to the base class and is therefore already constructed.
  Requests requests_{missing_};
};

// A host that breaks the rule and calls one object from two threads: while a
// read is still running, every other call on that object is refused with the
// busy answer and reaches neither the reader nor a record; afterwards calls
// are served again.
TEST_F(StubChainTest, CallsOverlappingARunningCallAreRefusedAndTouchNothing) {
  auto object = Opened();
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool leave = false;
  // Holds the first reader's read open: it reports that the call is inside, then waits for leave.
  // During that time the object's busy flag stays set. The wait gives up the mutex, so the main
  // thread can go on.
  scripts_[0].duringRead = [&] {
    std::unique_lock lock(mutex);
    inside = true;
    changed.notify_all();
    changed.wait(lock, [&] { return leave; });
  };
  imImportAudioRec7 running{};
  // Starts as a failure, so the Ok expected after the join must have come from the read.
  HostResult runningAnswer = HostResult::GeneralFailure;
  std::thread reader([&] { runningAnswer = object->ReadAudio(&running); });
  {
    std::unique_lock lock(mutex);
    // Without this wait the calls below could arrive before the read has taken the object, and
    // would then be served.
    changed.wait(lock, [&] { return inside; });
  }

  records_test::Record<imImportAudioRec7> audio;
  records_test::Record<imFileInfoRec8> info;
  records_test::Record<imGetAudioChannelLayoutRec> layout;
  records_test::Record<imAnalysisRec> analysis;
  LocationRecord location(missing_);
  OpenRecord open(missing_);
  int64_t fileReference = -1;
  constexpr HostResult kBusy = Sonolith::kBusyAnswer;
  // These checks are EXPECT and not ASSERT on purpose of control flow: an early return would
  // destroy a thread that was not joined, which ends the process.
  EXPECT_EQ(object->OpenFile(&fileReference, &open.record), kBusy);
  EXPECT_EQ(fileReference, -1);
  EXPECT_EQ(object->GetInfo(&location.record, info.get()), kBusy);
  EXPECT_EQ(object->ReadAudio(audio.get()), kBusy);
  EXPECT_EQ(object->ReadNextAudio(audio.get()), kBusy);
  EXPECT_EQ(object->GetChannelLayout(layout.get()), kBusy);
  EXPECT_EQ(object->GetAnalysis(analysis.get()), kBusy);
  EXPECT_EQ(object->CloseFileHandle(), kBusy);
  EXPECT_EQ(object->ResetPosition(), kBusy);
  // Starts false, so the true expected below was set by ReleaseReaders.
  bool busy = false;
  EXPECT_EQ(object->ReleaseReaders(busy), kBusy);
  EXPECT_TRUE(busy);
  // An empty list of exceptions demands that no part of the record changed.
  EXPECT_TRUE(audio.UntouchedExcept({}));
  EXPECT_TRUE(info.UntouchedExcept({}));
  EXPECT_TRUE(layout.UntouchedExcept({}));
  EXPECT_TRUE(analysis.UntouchedExcept({}));
  // The one open is the one made by Opened, and the one read is the call still running; none of
  // the refused calls added to the counts.
  EXPECT_EQ(scripts_[0].opens, 1);
  EXPECT_EQ(scripts_[0].infos, 0);
  EXPECT_EQ(scripts_[0].reads, 1);
  EXPECT_EQ(scripts_[0].releases, 0);

  {
    std::lock_guard lock(mutex);
    // Set under the mutex, so that the change cannot fall between the reader thread's check of
    // leave and its going to sleep, where the notification would be lost.
    leave = true;
  }
  changed.notify_all();
  // The other thread writes runningAnswer, so it may be read only after the join.
  reader.join();
  EXPECT_EQ(runningAnswer, HostResult::Ok);
  scripts_[0].duringRead = nullptr;
  imImportAudioRec7 next{};
  // Shows that the flag was given back when the read returned; a flag left set would refuse this
  // call and the release after it.
  EXPECT_EQ(object->ReadAudio(&next), HostResult::Ok);
  EXPECT_EQ(scripts_[0].reads, 2);
  EXPECT_EQ(Released(*object), HostResult::Ok);
}

TEST_F(StubChainTest, FirstOpenChoosesTheReaderFromBothKeys) {
  // The legacy key decides first: unless it is exactly "true" the slot is 0, whatever the other
  // key says. With it set, the file model key picks between 1 and 2, and "TRUE" or "1" there
  // counts as not disabled, giving 1.
  struct Case {
    std::optional<std::string> disableFileModel;
    std::optional<std::string> disableLegacy;
    int slot;  // 0 legacy, 1 file model, 2 platform decoder
  } cases[] = {
      {std::nullopt, std::nullopt, 0},
      {"true", std::nullopt, 0},
      {std::nullopt, "true", 1},
      {"false", "true", 1},
      {"true", "true", 2},
      {"true", "TRUE", 0},
      {"true", "1", 0},
      {"true", "true ", 0},
      {"TRUE", "true", 1},
      {"1", "true", 1},
      {"true ", "true", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disableFileModel.value_or("<absent>") + " / " +
                 c.disableLegacy.value_or("<absent>"));
    SetKey(kFileModelKey, c.disableFileModel);
    SetKey(kLegacyKey, c.disableLegacy);
    // Assigning a new script clears the counts of the previous case. The chain's lambdas point at
    // these same script objects, so they see the new answers.
    for (StubScript& script : scripts_) script = StubScript{.openAnswer = HostResult::BadFile};
    Sonolith object(chain_);
    EXPECT_EQ(requests_.Open(object), HostResult::BadFile);
    EXPECT_EQ(MadeSlot(), c.slot);
    // The reader stays after a failed open: the next open reaches it again.
    EXPECT_EQ(requests_.Open(object), HostResult::BadFile);
    EXPECT_EQ(scripts_[c.slot].made, 1);
    // One reader made and two opens: the second open reached the reader that the first had
    // created.
    EXPECT_EQ(scripts_[c.slot].opens, 2);
  }
}

TEST_F(StubChainTest, ChoiceIsMadeOncePerObject) {
  Sonolith object(chain_);
  requests_.Open(object);
  ASSERT_EQ(MadeSlot(), 0);
  // Both keys set would choose the platform decoder, slot 2. The object above keeps slot 0,
  // because it reads the keys only while no kind is chosen.
  SetKey(kFileModelKey, "true");
  SetKey(kLegacyKey, "true");
  requests_.Open(object);
  EXPECT_EQ(MadeSlot(), 0);
  EXPECT_EQ(scripts_[0].opens, 2);
  // A new object follows the changed keys.
  Sonolith other(chain_);
  requests_.Open(other);
  EXPECT_EQ(scripts_[2].made, 1);
  EXPECT_EQ(scripts_[2].opens, 1);
}

TEST_F(StubChainTest, ReleaseDropsTheChosenReader) {
  auto object = Opened();
  imImportAudioRec7 audio{};
  EXPECT_EQ(object->ReadAudio(&audio), HostResult::Ok);
  EXPECT_EQ(Released(*object), HostResult::Ok);
  EXPECT_EQ(scripts_[0].releases, 1);
  // Requests that need the reader answer 5 once it is gone; a second release
  // finds nothing to release.
  EXPECT_EQ(object->ReadAudio(&audio), HostResult::InvalidRequest);
  EXPECT_EQ(object->ReadNextAudio(&audio), HostResult::InvalidRequest);
  EXPECT_EQ(scripts_[0].reads, 1);
  // Ok and not InvalidRequest, because the object still remembers the kind it chose; only the
  // reader is gone.
  EXPECT_EQ(Released(*object), HostResult::Ok);
  EXPECT_EQ(scripts_[0].releases, 1);
}

TEST_F(StubChainTest, AnswersThatEndTheChainAndAnswersThatMoveOn) {
  // The answers the readers give, and some of the host's other codes.
  struct Case {
    int32_t code;
    bool endsChain;
  } cases[] = {
      {0, true},   {18, true},  {19, true},  {31, true},   {3, true},    {12, true},  {20, true},
      {100, true}, {255, true}, {301, true}, {400, true},  {1, false},   {2, false},  {4, false},
      {5, false},  {7, false},  {8, false},  {29, false},  {30, false},  {33, false}, {34, false},
      {38, false}, {99, false}, {-1, false}, {-38, false}, {401, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The cases share the scripts, so counts and answers start afresh each time. The second and
    // third readers answer Ok, which makes a request that moves on end at the second.
    for (StubScript& script : scripts_) script = StubScript{};
    scripts_[0].infoAnswer = static_cast<HostResult>(c.code);
    auto object = Opened();
    const HostResult answer = requests_.Info(*object);
    imImportAudioRec7 audio{};
    // The read's answer does not matter; its count shows which reader is in charge after the info
    // request.
    object->ReadAudio(&audio);
    if (c.endsChain) {
      EXPECT_EQ(answer, static_cast<HostResult>(c.code));
      // For code 0 the answer alone proves nothing, since the second reader would also give 0;
      // this count shows that it was not asked.
      EXPECT_EQ(scripts_[1].infos, 0);
      EXPECT_EQ(scripts_[0].releases, 0);
      EXPECT_EQ(scripts_[0].reads, 1) << "the first reader stays in charge";
    } else {
      EXPECT_EQ(answer, HostResult::Ok);
      EXPECT_EQ(scripts_[0].releases, 1) << "the reader left behind is released";
      EXPECT_EQ(scripts_[1].infos, 1);
      EXPECT_EQ(scripts_[1].reads, 1) << "the next reader takes the file over";
    }
    // Asks the rule directly as well, so a failure here can be told from one in the loop that
    // applies it.
    EXPECT_EQ(NeedsFallback(static_cast<HostResult>(c.code)), !c.endsChain);
  }
}

TEST_F(StubChainTest, TheLastReadersAnswerIsFinalAndLeavesNoReader) {
  for (StubScript& script : scripts_) script.infoAnswer = HostResult::BadFile;
  auto object = Opened();
  EXPECT_EQ(requests_.Info(*object), HostResult::BadFile);
  for (const StubScript& script : scripts_) {
    // One info request walks the whole chain, asking and then releasing each reader in turn, the
    // last one included.
    EXPECT_EQ(script.infos, 1);
    EXPECT_EQ(script.releases, 1);
  }
  imImportAudioRec7 audio{};
  EXPECT_EQ(object->ReadAudio(&audio), HostResult::InvalidRequest);
  // Another info request tries a new last reader, and only that one.
  scripts_[2].infoAnswer = HostResult::Ok;
  EXPECT_EQ(requests_.Info(*object), HostResult::Ok);
  // One reader from the first info request and one from the second: the object stayed at the last
  // slot, which may create its reader without an open.
  EXPECT_EQ(scripts_[2].made, 2);
  // One each from the first request, so the second did not go back to the start of the chain.
  EXPECT_EQ(scripts_[0].infos + scripts_[1].infos, 2);
  EXPECT_EQ(object->ReadAudio(&audio), HostResult::Ok);
}

TEST_F(StubChainTest, EachInfoRequestLogsItsReaderTrail) {
  trail_test::TrailRecorder recorder;
  // The first two answers let the request move on and the third ends it. In the trail they appear
  // as the numbers 30, 29 and 0.
  scripts_[0].infoAnswer = HostResult::UnhandledCompression;
  scripts_[1].infoAnswer = HostResult::BadChunk;
  scripts_[2].infoAnswer = HostResult::Ok;
  auto object = Opened();
  requests_.Info(*object);
  using reader_trail::Format;
  using reader_trail::Step;
  EXPECT_EQ(recorder.Take(),
            (std::vector<std::string>{
                Format(Step::Tried, "first", 30), Format(Step::Tried, "second", 29),
                Format(Step::Tried, "third", 0), Format(Step::Served, "third", 0)}));

  // The first two readers still fail as before, so now the whole chain does: three tried entries
  // and a closing unserved one, four in all.
  scripts_[2].infoAnswer = HostResult::BadFile;
  auto failing = Opened();
  requests_.Info(*failing);
  const std::vector<std::string> trail = recorder.Take();
  ASSERT_EQ(trail.size(), 4u);
  EXPECT_EQ(trail.back(), Format(Step::Unserved, {}, 2));

  // Without an open no kind is chosen, and the request ends before any reader is asked. The trail
  // is therefore a single unserved entry with code 5 and no tried entry.
  Sonolith unopened(chain_);
  requests_.Info(unopened);
  EXPECT_EQ(recorder.Take(), std::vector<std::string>{Format(Step::Unserved, {}, 5)});
  EXPECT_TRUE(recorder.AllAtInfo());
}

// The info fallback with the real readers, seen through the reader trail.

std::string Tried(std::string_view reader, int32_t code) {
  // The expected entries go through the same Format as the logged ones, so these tests depend on
  // steps, names and codes and not on the layout of the text.
  return reader_trail::Format(reader_trail::Step::Tried, reader, code);
}
std::string Served(std::string_view reader, int32_t code) {
  return reader_trail::Format(reader_trail::Step::Served, reader, code);
}
std::string Unserved(int32_t code) {
  return reader_trail::Format(reader_trail::Step::Unserved, {}, code);
}
using Trail = std::vector<std::string>;
using reader_trail::kFileModelReader;
using reader_trail::kDecoderReader;
using reader_trail::kLegacyReader;

TEST_F(SonolithTest, LegacyReaderDescribesAPlainAiffAndStaysInCharge) {
  const std::string path =
      dir_.Write("plain.aif", aiff_test::SimpleFile(2, 16, 44100, Stereo16Samples()));
  Sonolith object;
  Requests file(path);
  ASSERT_EQ(file.Open(object), HostResult::Ok);
  trail_test::TrailRecorder recorder;
  EXPECT_EQ(file.Info(object), HostResult::Ok);
  EXPECT_EQ(recorder.Take(), (Trail{Tried(kLegacyReader, 0), Served(kLegacyReader, 0)}));
  EXPECT_EQ(Value(file.info.channels), 2);
  // The duration counts frames: six samples over two channels make 3.
  EXPECT_EQ(Value(file.info.duration), 3);
  // It stays in charge: the next info request asks it again, and only it.
  EXPECT_EQ(file.Info(object), HostResult::Ok);
  EXPECT_EQ(recorder.Take(), (Trail{Tried(kLegacyReader, 0), Served(kLegacyReader, 0)}));
}

TEST_F(SonolithTest, FileTheLegacyParserRejectsIsDescribedAndReadByTheFileModel) {
  // "in32" is outside the legacy parser's table (30); the file model reads it.
  aiff_test::Bytes samples;
  // Two stereo frames of full-range integers, where a float is the value divided by 2^31:
  // 0x40000000 becomes 0.5 and INT32_MIN becomes -1.0. INT32_MAX has no exact float value and is
  // not compared below.
  const int32_t values[] = {0, 0x40000000, INT32_MIN, INT32_MAX};
  for (int32_t v : values) aiff_test::PutBE32(samples, static_cast<uint32_t>(v));
  const std::string path =
      dir_.Write("in32.aifc", aiff_test::SimpleFile(2, 32, 48000, samples, "in32"));
  Sonolith object;
  Requests file(path);
  // The answer is not checked. Whatever the legacy reader says here, it stays in place and the
  // info request asks it first.
  file.Open(object);

  trail_test::TrailRecorder recorder;
  ASSERT_EQ(file.Info(object), HostResult::Ok);
  EXPECT_EQ(recorder.Take(), (Trail{Tried(kLegacyReader, 30), Tried(kFileModelReader, 0),
                                    Served(kFileModelReader, 0)}));
  EXPECT_EQ(Value(file.info.channels), 2);
  EXPECT_EQ(Value(file.info.duration), 2);
  // The fallback is for good: the next info request starts at the file model.
  ASSERT_EQ(file.Info(object), HostResult::Ok);
  EXPECT_EQ(recorder.Take(), (Trail{Tried(kFileModelReader, 0), Served(kFileModelReader, 0)}));

  // Later reads go to the file model: both read selectors give the same frames.
  for (bool continuing : {false, true}) {
    SCOPED_TRACE(continuing);
    // No sample of the file becomes 9, so a buffer that the read left alone would show.
    float left[2] = {9, 9}, right[2] = {9, 9};
    float* buffers[2] = {left, right};
    imImportAudioRec7 audio{};
    audio.position = 0;
    // Two frames, which is the whole file, with one buffer for each channel.
    audio.size = 2;
    audio.buffers = buffers;
    const HostResult result = continuing ? object.ReadNextAudio(&audio) : object.ReadAudio(&audio);
    ASSERT_EQ(result, HostResult::Ok);
    EXPECT_EQ(left[0], 0.0f);
    EXPECT_EQ(right[0], 0.5f);
    EXPECT_EQ(left[1], -1.0f);
  }
}

TEST_F(SonolithTest, MissingFileWithTheFileModelInChargeEndsWithFileNotFound) {
  // With the legacy reader disabled and the file model key absent, the object starts at the file
  // model.
  SetKey(kLegacyKey, "true");
  Sonolith object;
  Requests file(missing_);
  file.Open(object);
  trail_test::TrailRecorder recorder;
  EXPECT_EQ(file.Info(object), HostResult::FileNotFound);
  // No decoder was tried: the file model stays in charge.
  const Trail trail{Tried(kFileModelReader, 31), Served(kFileModelReader, 31)};
  EXPECT_EQ(recorder.Take(), trail);
  EXPECT_EQ(file.Info(object), HostResult::FileNotFound);
  EXPECT_EQ(recorder.Take(), trail);
}

TEST_F(SonolithTest, FileOnlyThePlatformDecoderReadsIsServedByIt) {
  // "fl64" is outside both in-process readers; the platform decoder reads it.
  aiff_test::Bytes samples;
  for (double v : {0.5, -0.25, 1.0}) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // The file is big-endian, so the high half goes first: 0.5 has the bits 0x3FE0000000000000 and
    // is written as 0x3FE00000 followed by 0.
    aiff_test::PutBE32(samples, static_cast<uint32_t>(bits >> 32));
    aiff_test::PutBE32(samples, static_cast<uint32_t>(bits));
  }
  const std::string path =
      dir_.Write("fl64.aifc", aiff_test::SimpleFile(1, 64, 8000, samples, "fl64"));
  Sonolith object;
  Requests file(path);
  ASSERT_EQ(file.Open(object), HostResult::Ok);
  trail_test::TrailRecorder recorder;
  ASSERT_EQ(file.Info(object), HostResult::Ok);
  const Trail trail = recorder.Take();
  ASSERT_FALSE(trail.empty());
  // Only the last entry is compared, so the test does not depend on the codes with which the
  // earlier readers declined.
  EXPECT_EQ(trail.back(), Served(kDecoderReader, 0));
  EXPECT_EQ(Value(file.info.duration), 3);

  float mono[3] = {9, 9, 9};
  float* buffers[1] = {mono};
  imImportAudioRec7 audio{};
  audio.size = 3;
  audio.buffers = buffers;
  ASSERT_EQ(object.ReadAudio(&audio), HostResult::Ok);
  // 0.5, -0.25 and 1.0 are exact in both double and float, so they can be compared without a
  // tolerance.
  EXPECT_EQ(mono[0], 0.5f);
  EXPECT_EQ(mono[1], -0.25f);
  EXPECT_EQ(mono[2], 1.0f);
  EXPECT_EQ(Released(object), HostResult::Ok);
  EXPECT_EQ(object.ReadAudio(&audio), HostResult::InvalidRequest);
}

TEST_F(SonolithTest, FileNoReaderAcceptsGetsTheDecoderAnswerAndThenNoReader) {
  const std::string path = dir_.Write("noise.aif", aiff_test::RandomBytes(300, 7));
  imFileInfoRec8 direct{};
  // The decoder is asked directly first, and its answer serves as the expected value for the
  // object below instead of a fixed number.
  const HostResult decoderAnswer =
      Bellwort::Decoder().Open(qelcore::utility::UTF8to16(path), &direct);
  // Were this a final code, the trail would end with served instead of unserved, and the checks
  // below would not apply.
  ASSERT_TRUE(NeedsFallback(decoderAnswer)) << static_cast<int32_t>(decoderAnswer);

  Sonolith object;
  Requests file(path);
  file.Open(object);
  trail_test::TrailRecorder recorder;
  EXPECT_EQ(file.Info(object), decoderAnswer);
  const int32_t code = static_cast<int32_t>(decoderAnswer);
  const Trail trail = recorder.Take();
  // Three tried entries and one unserved: the first two readers must have declined as well for the
  // third to be asked.
  ASSERT_EQ(trail.size(), 4u);
  EXPECT_EQ(trail[2], Tried(kDecoderReader, code));
  EXPECT_EQ(trail[3], Unserved(code));

  imImportAudioRec7 audio{};
  imGetAudioChannelLayoutRec layout{};
  imAnalysisRec analysis{};
  EXPECT_EQ(object.ReadAudio(&audio), HostResult::InvalidRequest);
  EXPECT_EQ(object.ReadNextAudio(&audio), HostResult::InvalidRequest);
  EXPECT_EQ(object.GetChannelLayout(&layout), HostResult::InvalidRequest);
  EXPECT_EQ(object.GetAnalysis(&analysis), HostResult::InvalidRequest);
  // A kind was chosen at the open, so the release step finds nothing left to do and answers Ok.
  EXPECT_EQ(Released(object), HostResult::Ok);

  // A second info request tries a new decoder, and only that, which fails the same way.
  EXPECT_EQ(file.Info(object), decoderAnswer);
  EXPECT_EQ(recorder.Take(), (Trail{Tried(kDecoderReader, code), Unserved(code)}));
}

TEST_F(SonolithTest, InfoWithoutRecordsOrPathAnswersInvalidRequest) {
  // Both keys together start the object at the platform decoder, the last slot, so its answer is
  // final and no other reader is asked.
  SetKey(kFileModelKey, "true");
  SetKey(kLegacyKey, "true");
  Sonolith object;
  OpenRecord open(missing_);
  int64_t fileReference = -1;
  object.OpenFile(&fileReference, &open.record);
  imFileInfoRec8 info{};
  // Value-initialised, so its path is null.
  FileLocationRecord noPath{};
  EXPECT_EQ(object.GetInfo(nullptr, &info), HostResult::InvalidRequest);
  EXPECT_EQ(object.GetInfo(&noPath, nullptr), HostResult::InvalidRequest);
  // Unlike the two calls above, which the object refuses itself, this one has both records and
  // reaches the decoder, whose answer about the missing path is passed through.
  EXPECT_EQ(object.GetInfo(&noPath, &info), HostResult::InvalidRequest);
}

}  // namespace
}  // namespace Sonolith
