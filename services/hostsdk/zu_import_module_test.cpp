// The importer template with test modules whose requests and construction can
// be made to fail: find-or-create rules, dispose, the failure guard and the
// creation guard with their report texts and suppression flags.
#include "hostsdk/zu_import_module.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qelcore/settings.h"

namespace {

// Packed record fields are compared through a copy: gtest binds references,
// which must not point at unaligned members.
template <typename T>
T Value(T value) {
  return value;
}

// Not derived from std::exception: reaches the guard's second handler.
struct Oddity {
  int id;
};

// BadAlloc takes the guard's std::exception handler and Oddity its catch-all handler, so the two
// values cover both report formats and both suppression flags of ImportEntry.
enum class Failure { None, BadAlloc, Oddity };

// None passes both tests and returns, which lets Answer go on to the configured result.
void Raise(Failure failure) {
  if (failure == Failure::BadAlloc) throw std::bad_alloc();
  if (failure == Failure::Oddity) throw Oddity{42};
}

// The test double for T. Its switches are static because the dispatcher itself constructs the
// objects inside a request, so a test has no instance to configure before that object's first
// call. Each request runs through Answer, which records a name, raises if told to and otherwise
// returns the configured result.
class FakeModule : public ZuImportModule<FakeModule> {
 public:
  static constexpr std::string_view kClassNameText = "class FakeModule";

  // Behaviour of every object, set by each test.
  static inline int live = 0;
  static inline bool constructionThrows = false;
  static inline Failure requestFailure = Failure::None;
  static inline HostResult openAnswer = HostResult::Ok;
  static inline HostResult infoAnswer = HostResult::Ok;
  static inline HostResult releaseAnswer = HostResult::Ok;
  static inline bool releaseBusy = false;  // the object is still serving another call
  // Request names in call order, across all objects. A request that raises is listed too, because
  // Answer records before it raises.
  static inline std::vector<std::string> calls;
  // Guards calls when several threads are inside Answer at once, as in the many-threads test. The
  // other switches are not locked, so tests change them only while no worker thread runs.
  static inline std::mutex callsMutex;

  FakeModule() {
    // Thrown before live is incremented. No destructor runs for an object whose constructor threw,
    // so counting it first would leave live one too high.
    if (constructionThrows) throw std::runtime_error("no room for the module");
    ++live;
  }
  ~FakeModule() override { --live; }

  HostResult OpenFile(int64_t*, const imFileOpenRec8*) { return Answer("open", openAnswer); }
  HostResult GetInfo(FileLocationRecord*, imFileInfoRec8*) { return Answer("info", infoAnswer); }
  HostResult ReadAudio(imImportAudioRec7*) { return Answer("read", HostResult::Ok); }
  HostResult ReadNextAudio(imImportAudioRec7*) { return Answer("readNext", HostResult::Ok); }
  HostResult GetChannelLayout(imGetAudioChannelLayoutRec*) {
    return Answer("layout", HostResult::Ok);
  }
  HostResult GetAnalysis(imAnalysisRec*) { return Answer("analysis", HostResult::Ok); }
  HostResult CloseFileHandle() { return Answer("closeHandle", HostResult::Ok); }
  HostResult ResetPosition() { return Answer("reset", HostResult::Ok); }
  HostResult ReleaseReaders(bool& busy) {
    // Set before Answer, which may raise. Dispose looks at busy only after a normal return, and if
    // it is true hands back releaseAnswer without deleting the object.
    busy = releaseBusy;
    return Answer("release", releaseAnswer);
  }

 private:
  static HostResult Answer(const char* name, HostResult answer) {
    {
      // The inner block releases the lock before Raise, so threads that fail together are not
      // serialized while they throw.
      std::lock_guard lock(callsMutex);
      calls.push_back(name);
    }
    Raise(requestFailure);
    return answer;
  }
};

using Module = ZuImportModule<FakeModule>;

}  // namespace

// The requests about no file, recorded with their arguments.
template <>
struct ZuPluginRequests<FakeModule> {
  // Separate from FakeModule::calls and not cleared by SetUp; a test that compares this list has
  // to clear it first.
  static inline std::vector<std::string> calls;
  static HostResult Startup(StartupRecord* record) {
    calls.push_back(record ? "startup" : "startup without record");
    return record ? HostResult::StartupOk : HostResult::InvalidRequest;
  }
  static HostResult Shutdown() {
    calls.push_back("shutdown");
    return HostResult::Ok;
  }
  static HostResult GetFormatEntry(int32_t index, FormatIndexRecord* record) {
    calls.push_back("format " + std::to_string(index));
    // Two formats exist here, 0 and 1. Any other index, or a null record, gets the out-of-range
    // answer, which also ends an enumeration that counts upward.
    return record && (index == 0 || index == 1) ? HostResult::Ok
                                                : HostResult::FormatIndexOutOfRange;
  }
};

namespace {

// The failure reports as the guards write them.
std::string Hex32(const void* pointer) {
  // Eight hex digits and the terminator need 9 bytes, so 16 is enough.
  char text[16];
  // Keeps the low 32 bits in lower case without leading zeros, as the guard's std::hex output
  // does: 0x7FFF0000ABCD gives "abcd", and a null pointer gives "0".
  std::snprintf(text, sizeof text, "%x",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer) & 0xFFFFFFFFu));
  return text;
}
// Built from the template's own text pieces, so a comparison checks their order, the object and
// the number formats, not the wording of the pieces. The selector is decimal although the object
// before it is hexadecimal.
std::string ExceptionReport(const void* object, int32_t selector, std::string_view what) {
  using namespace zu_import_report;
  return std::string(kHead) + Hex32(object) + std::string(kThrew) + std::to_string(selector) +
         std::string(kWhat) + std::string(what) + std::string(kLineEnd);
}
std::string UnknownExceptionReport(const void* object, int32_t selector) {
  using namespace zu_import_report;
  return std::string(kHead) + Hex32(object) + std::string(kThrewUnknown) +
         std::to_string(selector) + std::string(kLineEnd);
}
std::string CreationReport(std::string_view what) {
  using namespace zu_import_report;
  return std::string(kCreationHead) + std::string(FakeModule::kClassNameText) +
         std::string(kCreationWhat) + std::string(what) + std::string(kLineEnd);
}

// Drives the dispatcher through Call with a known host block. The module switches, the suppression
// flags and the assertion settings are shared by the whole process, so SetUp puts them back to a
// known state before each test.
class ZuImportModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeModule::live = 0;
    FakeModule::constructionThrows = false;
    FakeModule::requestFailure = Failure::None;
    FakeModule::openAnswer = HostResult::Ok;
    FakeModule::infoAnswer = HostResult::Ok;
    FakeModule::releaseAnswer = HostResult::Ok;
    FakeModule::releaseBusy = false;
    FakeModule::calls.clear();
    // The flags are static members of the template instance and outlive a test; one left true
    // would silence the reports the next test waits for.
    Module::suppressExceptionReport = false;
    Module::suppressUnknownExceptionReport = false;
    Module::suppressCreationReport = false;
    qelcore::settings::SetAssertOnce(false);
    qelcore::settings::SetAssertLogPath(logPath_);
    qelcore::settings::ClearAssertReports();
  }
  void TearDown() override {
    qelcore::settings::SetAssertOnce(false);
    qelcore::settings::SetAssertLogPath("");
    std::remove(logPath_.c_str());
  }

  int32_t Call(int32_t selector, void* param1, void* param2) {
    // Passes the address of hostBlock_ as host parameters, so a test can recognize it in a created
    // object. Exceptions rethrown by the guard pass through to the test.
    return Module::ImportEntry(selector, &hostBlock_, param1, param2);
  }

  // An object opened through selector 39, and an audio record that names it.
  struct OpenedObject {
    // Starts at -1, the value Dispose writes; a test that wants to see that write must first store
    // something else.
    int64_t fileReference = -1;
    imFileOpenRec8 open{};
    imImportAudioRec7 audio{};
  };
  int32_t Open(OpenedObject& object) {
    const int32_t answer = Call(39, &object.fileReference, &object.open);
    // Copied even when the open failed, in which case a new object's pointer is null. Without this
    // copy selectors 25, 29 and 30 would find no object and answer InvalidRequest.
    object.audio.importer = object.open.importer;
    return answer;
  }
  // Dispose through selector 9.
  int32_t Dispose(OpenedObject& object) {
    // Neither record is cleared by the dispatcher, so after a dispose that was not busy both
    // importer fields dangle and must not be used again.
    return Call(9, &object.fileReference, object.open.importer);
  }

  // Only its address matters, since the template stores the pointer and does not read through it.
  int hostBlock_ = 0;
  // The process id keeps test processes that run side by side from sharing, and removing, one log
  // file.
  std::string logPath_ = "/tmp/sonolith-entry-asserts-" + std::to_string(getpid()) + ".log";
};

TEST_F(ZuImportModuleTest, OpenCreatesStoresAndKeepsObjectsAsTheHostExpects) {
  int64_t fileReference = -1;
  imFileOpenRec8 open{};

  // A new object that fails to open is destroyed; the record stays null.
  FakeModule::openAnswer = HostResult::BadFile;
  // BadFile is 2. The dispatcher resets its unique_ptr on any answer but Ok and then stores the
  // released pointer, which is null by then.
  EXPECT_EQ(Call(39, &fileReference, &open), 2);
  EXPECT_EQ(Value(open.importer), nullptr);
  EXPECT_EQ(FakeModule::live, 0);

  // A successful open stores the new object, which carries the host block.
  FakeModule::openAnswer = HostResult::Ok;
  EXPECT_EQ(Call(39, &fileReference, &open), 0);
  auto* object = static_cast<FakeModule*>(open.importer);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->hostParameters, &hostBlock_);
  EXPECT_EQ(FakeModule::live, 1);

  // An existing object whose open fails survives, and the pointer is unchanged.
  FakeModule::openAnswer = HostResult::BadFile;
  // The record now names an object, so the dispatcher takes its early return: the failure is
  // passed on with no destruction and no store.
  EXPECT_EQ(Call(39, &fileReference, &open), 2);
  EXPECT_EQ(Value(open.importer), object);
  EXPECT_EQ(FakeModule::live, 1);

  // Dispose: the release answer, the file reference becomes -1, the object goes.
  FakeModule::releaseAnswer = HostResult::ReadFailed;
  // Differs from -1, so the check below proves that dispose wrote the reference.
  fileReference = 1;
  // A failing release answer (ReadFailed, 1) reaches the host, yet the object is destroyed all the
  // same; only busy keeps it alive.
  EXPECT_EQ(Call(9, &fileReference, object), 1);
  EXPECT_EQ(fileReference, -1);
  EXPECT_EQ(FakeModule::live, 0);
}

TEST_F(ZuImportModuleTest, DisposeOfAnObjectStillServingACallKeepsItAndTheFileReference) {
  OpenedObject object;
  ASSERT_EQ(Open(object), 0);
  object.fileReference = 1;
  FakeModule::releaseBusy = true;
  FakeModule::releaseAnswer = HostResult::InvalidRequest;
  // 5 is the release step's own InvalidRequest, handed on unchanged. Busy returns before both the
  // write of -1 and the delete, so the reference is still 1 and one object lives.
  EXPECT_EQ(Dispose(object), 5);
  EXPECT_EQ(object.fileReference, 1);
  EXPECT_EQ(FakeModule::live, 1);
  // Once the other call has returned, dispose goes through.
  FakeModule::releaseBusy = false;
  FakeModule::releaseAnswer = HostResult::Ok;
  EXPECT_EQ(Dispose(object), 0);
  EXPECT_EQ(object.fileReference, -1);
  EXPECT_EQ(FakeModule::live, 0);
}

TEST_F(ZuImportModuleTest, InfoCreatesAnObjectAndKeepsItWhateverTheAnswer) {
  FileLocationRecord location{};
  imFileInfoRec8 info{};
  FakeModule::infoAnswer = HostResult::InvalidRequest;
  // Unlike a failed open, a failed info request keeps the new object, because the dispatcher
  // stores it in the record before calling GetInfo.
  EXPECT_EQ(Call(37, &location, &info), 5);
  void* object = info.importer;
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(FakeModule::live, 1);

  // The next info request goes to the same object; no second one is made.
  FakeModule::infoAnswer = HostResult::Ok;
  EXPECT_EQ(Call(37, &location, &info), 0);
  EXPECT_EQ(Value(info.importer), object);
  EXPECT_EQ(FakeModule::live, 1);

  // Dispose with a null file reference destroys the object all the same.
  EXPECT_EQ(Call(9, nullptr, object), 0);
  EXPECT_EQ(FakeModule::live, 0);
}

TEST_F(ZuImportModuleTest, RequestsWithoutRecordOrObjectAnswerInvalidRequest) {
  imImportAudioRec7 audio{};
  imAnalysisRec analysis{};
  imGetAudioChannelLayoutRec layout{};
  int64_t fileReference = 7;
  // Most object requests appear twice: with no record at all, and with a zeroed record whose
  // importer pointer is null. Both must end before an object is touched. Selector 9 stands out, as
  // a null object answers 3 (Unsupported) rather than 5.
  struct Case {
    int32_t selector;
    void* param1;
    void* param2;
    int32_t answer;
  } cases[] = {
      {8, nullptr, nullptr, 5},    {9, &fileReference, nullptr, 3},  {12, nullptr, nullptr, 5},
      {12, nullptr, &analysis, 5}, {25, nullptr, nullptr, 5},        {25, nullptr, &audio, 5},
      {29, nullptr, nullptr, 5},   {29, nullptr, &audio, 5},         {30, nullptr, nullptr, 5},
      {30, nullptr, &audio, 5},    {64, nullptr, nullptr, 5},        {64, nullptr, &layout, 5},
      {37, nullptr, nullptr, 5},   {39, &fileReference, nullptr, 5}, {27, nullptr, nullptr, 5},
      {46, nullptr, nullptr, 5},   {47, nullptr, nullptr, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("selector " + std::to_string(c.selector));
    EXPECT_EQ(Call(c.selector, c.param1, c.param2), c.answer);
  }
  // Selectors 9 and 39 receive this reference, but dispose returns on the null object and open on
  // the null record before either could write it.
  EXPECT_EQ(fileReference, 7);
  EXPECT_TRUE(FakeModule::calls.empty());
  EXPECT_EQ(FakeModule::live, 0);
}

TEST_F(ZuImportModuleTest, RequestsAboutNoFileGoToThePluginsAnswers) {
  auto& calls = ZuPluginRequests<FakeModule>::calls;
  calls.clear();
  StartupRecord startup{};
  FormatIndexRecord format{};
  // The format index is the low 32 bits of param1, signed.
  void* minusOne = reinterpret_cast<void*>(uintptr_t{0x12345678FFFFFFFFu});
  // The upper half, 0xABCD, is cut off and leaves index 1. The pointer above ends in 0xFFFFFFFF,
  // which reads as -1 once signed.
  void* one = reinterpret_cast<void*>(uintptr_t{0xABCD00000001u});
  EXPECT_EQ(Call(0, &startup, nullptr), 400);
  EXPECT_EQ(Call(0, nullptr, nullptr), 5);
  EXPECT_EQ(Call(14, one, &format), 0);
  EXPECT_EQ(Call(14, minusOne, &format), 301);
  EXPECT_EQ(Call(1, nullptr, nullptr), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"startup", "startup without record", "format 1",
                                             "format -1", "shutdown"}));
  EXPECT_TRUE(FakeModule::calls.empty());
  EXPECT_EQ(FakeModule::live, 0);
}

TEST_F(ZuImportModuleTest, RequestsReachTheObjectFoundInTheirRecord) {
  OpenedObject object;
  ASSERT_EQ(Open(object), 0);
  // Drops the "open" entry that Open recorded, so the list below holds just the six requests.
  FakeModule::calls.clear();
  imAnalysisRec analysis{};
  analysis.importer = object.open.importer;
  imGetAudioChannelLayoutRec layout{};
  layout.importer = object.open.importer;
  EXPECT_EQ(Call(25, nullptr, &object.audio), 0);
  EXPECT_EQ(Call(30, nullptr, &object.audio), 0);
  EXPECT_EQ(Call(29, nullptr, &object.audio), 0);
  EXPECT_EQ(Call(12, nullptr, &analysis), 0);
  EXPECT_EQ(Call(64, nullptr, &layout), 0);
  // Selector 8 takes the object itself as param2, while the calls above pass a record that
  // contains its pointer.
  EXPECT_EQ(Call(8, nullptr, object.open.importer), 0);
  EXPECT_EQ(FakeModule::calls, (std::vector<std::string>{"read", "readNext", "reset", "analysis",
                                                         "layout", "closeHandle"}));
  EXPECT_EQ(Dispose(object), 0);
}

TEST_F(ZuImportModuleTest, StandardExceptionIsReportedOnceThenPassesThroughUnreported) {
  OpenedObject object;
  ASSERT_EQ(Open(object), 0);
  // The what() text of std::bad_alloc differs between standard libraries, so it is taken from a
  // fresh instance instead of being spelled out.
  const std::string expected = ExceptionReport(object.open.importer, 30, std::bad_alloc().what());

  // Switched on after Open, whose own request would otherwise raise and destroy the new object.
  FakeModule::requestFailure = Failure::BadAlloc;
  qelcore::settings::SetAssertOnce(true);
  EXPECT_THROW(Call(30, nullptr, &object.audio), std::bad_alloc);
  EXPECT_EQ(qelcore::settings::AssertReports(), std::vector<std::string>{expected});
  EXPECT_TRUE(Module::suppressExceptionReport);

  // With the flag set, the same failure reaches the caller without a report,
  // and the other handlers' flags are untouched.
  EXPECT_THROW(Call(30, nullptr, &object.audio), std::bad_alloc);
  EXPECT_EQ(qelcore::settings::AssertReports().size(), 1u);
  EXPECT_FALSE(Module::suppressUnknownExceptionReport);
  EXPECT_FALSE(Module::suppressCreationReport);

  // ReleaseReaders goes through Answer as well; if it still raised, Dispose would be left before
  // its delete and the object would leak.
  FakeModule::requestFailure = Failure::None;
  EXPECT_EQ(Dispose(object), 0);
}

TEST_F(ZuImportModuleTest, ReportOnceReportsOnceWhenManyThreadsFailTogether) {
  constexpr int kThreads = 16;
  // Sized once and not grown afterwards, since the threads keep pointers to the audio records
  // inside the elements.
  std::vector<OpenedObject> objects(kThreads);
  for (OpenedObject& object : objects) ASSERT_EQ(Open(object), 0);
  FakeModule::requestFailure = Failure::BadAlloc;
  qelcore::settings::SetAssertOnce(true);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    // The previous round left the flag true. Clearing it while report-once stays on makes every
    // round a new race for the single report.
    Module::suppressExceptionReport = false;
    qelcore::settings::ClearAssertReports();
    std::atomic<int> ready{0};
    std::atomic<int> thrown{0};
    std::vector<std::thread> threads;
    for (OpenedObject& object : objects) {
      // The audio pointer is captured by value because the loop moves on to the next object while
      // the thread runs. The counters are captured by reference, which holds because the threads
      // are joined before the round ends.
      threads.emplace_back([&, audio = &object.audio] {
        // A start gate: each thread counts itself in and yields until all 16 have arrived, so the
        // failures overlap as closely as possible.
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        // An exception that leaves a thread's function calls std::terminate, so it has to be
        // caught inside the thread.
        try {
          Module::ImportEntry(30, nullptr, nullptr, audio);
        } catch (const std::bad_alloc&) {
          thrown.fetch_add(1);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(thrown.load(), kThreads);
    // Several threads may find the flag false in the guard and go on to report; the exchange on
    // the flag lets one of them through. The exceptions are not reduced with the reports, so
    // thrown still reaches 16.
    EXPECT_EQ(qelcore::settings::AssertReports().size(), 1u);
    EXPECT_TRUE(Module::suppressExceptionReport);
  }
  FakeModule::requestFailure = Failure::None;
  for (OpenedObject& object : objects) EXPECT_EQ(Dispose(object), 0);
}

TEST_F(ZuImportModuleTest, OtherExceptionIsReportedAndReachesTheCallerUnchanged) {
  OpenedObject object;
  ASSERT_EQ(Open(object), 0);

  FakeModule::requestFailure = Failure::Oddity;
  // Without QEL_ASSERT_ONCE every failure is reported.
  for (int round = 0; round < 2; ++round) {
    try {
      Call(25, nullptr, &object.audio);
      // Reached only if the call returns, which would mean the guard had swallowed the exception.
      ADD_FAILURE() << "no exception";
    } catch (const Oddity& oddity) {
      // The value given to the original throw survives the guard's bare rethrow.
      EXPECT_EQ(oddity.id, 42);
    }
  }
  const std::string expected = UnknownExceptionReport(object.open.importer, 25);
  EXPECT_EQ(qelcore::settings::AssertReports(), (std::vector<std::string>{expected, expected}));

  qelcore::settings::SetAssertOnce(true);
  EXPECT_THROW(Call(25, nullptr, &object.audio), Oddity);
  EXPECT_THROW(Call(25, nullptr, &object.audio), Oddity);
  // Two reports come from the rounds above and one from the first call under report-once; that
  // call sets the flag, so the last one adds none.
  EXPECT_EQ(qelcore::settings::AssertReports().size(), 3u);
  EXPECT_TRUE(Module::suppressUnknownExceptionReport);
  EXPECT_FALSE(Module::suppressExceptionReport);

  FakeModule::requestFailure = Failure::None;
  EXPECT_EQ(Dispose(object), 0);
}

TEST_F(ZuImportModuleTest, ReportShowsTheObjectAsFarAsTheDispatcherReadIt) {
  FakeModule::requestFailure = Failure::BadAlloc;
  // Lives on the stack, so it must not be disposed of through selector 9, which would delete it.
  // The pending request failure does not affect its construction.
  FakeModule object;
  void* target = &object;
  // One raw buffer stands in for the three record types. Selectors 12 and 64 read the pointer at
  // offset 0, the audio requests the one at 20; bytes 0 to 7 and 20 to 27 do not overlap.
  unsigned char record[64] = {};
  StoreField<void*>(record, 0, target);
  StoreField<void*>(record, 20, target);
  // 8 shows param2, 12/25/29/30/64 the record's pointer.
  for (int32_t selector : {8, 12, 25, 29, 30, 64}) {
    SCOPED_TRACE(selector);
    qelcore::settings::ClearAssertReports();
    EXPECT_THROW(Call(selector, nullptr, selector == 8 ? target : record), std::bad_alloc);
    ASSERT_EQ(qelcore::settings::AssertReports().size(), 1u);
    EXPECT_EQ(qelcore::settings::AssertReports()[0],
              ExceptionReport(target, selector, std::bad_alloc().what()));
  }

  // 37 and 39 show 0 although their records name the object.
  imFileInfoRec8 info{};
  // A set importer makes the dispatcher use this object and create none, so the exception comes
  // from GetInfo itself.
  info.importer = target;
  FileLocationRecord location{};
  qelcore::settings::ClearAssertReports();
  EXPECT_THROW(Call(37, &location, &info), std::bad_alloc);
  imFileOpenRec8 open{};
  open.importer = target;
  int64_t fileReference = 1;
  EXPECT_THROW(Call(39, &fileReference, &open), std::bad_alloc);
  ASSERT_EQ(qelcore::settings::AssertReports().size(), 2u);
  EXPECT_EQ(qelcore::settings::AssertReports(),
            (std::vector<std::string>{ExceptionReport(nullptr, 37, std::bad_alloc().what()),
                                      ExceptionReport(nullptr, 39, std::bad_alloc().what())}));
}

TEST_F(ZuImportModuleTest, CreationFailureIsReportedByBothGuardsAndReachesTheCaller) {
  FakeModule::constructionThrows = true;
  int64_t fileReference = -1;
  imFileOpenRec8 open{};
  EXPECT_THROW(Call(39, &fileReference, &open), std::runtime_error);
  EXPECT_EQ(Value(open.importer), nullptr);
  const std::string creation = CreationReport("no room for the module");
  // The inner creation guard reports first and rethrows, then ImportEntry reports the same
  // exception, hence the order of the pair. The object is shown as 0 because selector 39 falls to
  // the default case of ObjectShownInReport.
  const std::string dispatch = ExceptionReport(nullptr, 39, "no room for the module");
  EXPECT_EQ(qelcore::settings::AssertReports(), (std::vector<std::string>{creation, dispatch}));

  // Under QEL_ASSERT_ONCE the creation report sets its own flag ...
  qelcore::settings::SetAssertOnce(true);
  qelcore::settings::ClearAssertReports();
  imFileInfoRec8 info{};
  FileLocationRecord location{};
  EXPECT_THROW(Call(37, &location, &info), std::runtime_error);
  const std::string infoDispatch = ExceptionReport(nullptr, 37, "no room for the module");
  EXPECT_EQ(qelcore::settings::AssertReports(), (std::vector<std::string>{creation, infoDispatch}));
  EXPECT_TRUE(Module::suppressCreationReport);

  // ... after which only the dispatcher still reports.
  qelcore::settings::SetAssertOnce(false);
  // The call under report-once set both flags. Clearing this one alone leaves the creation report
  // suppressed, so the next failure yields a single report, the dispatcher's.
  Module::suppressExceptionReport = false;
  qelcore::settings::ClearAssertReports();
  EXPECT_THROW(Call(37, &location, &info), std::runtime_error);
  EXPECT_EQ(qelcore::settings::AssertReports(), std::vector<std::string>{infoDispatch});
  // Construction threw before either store into the record, so the host is left with no pointer to
  // dispose of.
  EXPECT_EQ(Value(info.importer), nullptr);
  EXPECT_EQ(FakeModule::live, 0);
}

TEST_F(ZuImportModuleTest, RequestThatRaisesLeavesNoUnreachableObject) {
  FakeModule::requestFailure = Failure::BadAlloc;
  // A new object whose open raises is destroyed: the host never learns of it.
  int64_t fileReference = -1;
  imFileOpenRec8 open{};
  EXPECT_THROW(Call(39, &fileReference, &open), std::bad_alloc);
  // The exception skips the store, and the unique_ptr destroys the new object during unwinding.
  EXPECT_EQ(Value(open.importer), nullptr);
  EXPECT_EQ(FakeModule::live, 0);

  // A new object whose info request raises is already in the record, so the
  // host can dispose of it.
  imFileInfoRec8 info{};
  FileLocationRecord location{};
  EXPECT_THROW(Call(37, &location, &info), std::bad_alloc);
  ASSERT_NE(Value(info.importer), nullptr);
  EXPECT_EQ(FakeModule::live, 1);
  // The object must be able to answer its release request, or the dispose below would raise before
  // deleting it.
  FakeModule::requestFailure = Failure::None;
  EXPECT_EQ(Call(9, nullptr, info.importer), 0);
  EXPECT_EQ(FakeModule::live, 0);
}

}  // namespace
