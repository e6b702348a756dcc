// Start-up, reset and release; application registration; identifier tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/identifiers.h"
#include "core/lifecycle.h"
#include "core/state.h"
#include "network/association_records.h"
#include "qv3msg.h"
#include "support/compiled_config.h"

namespace {

using qv::core::IntSetting;
using qv::core::LongSetting;
using qv::test::compiledConfigurationCallback;

// Fixture for the library tests: each test begins with the library stopped. TearDown releases only
// when the library is still started, so tests that released it themselves or whose start failed
// are not released a second time.
class Lifecycle : public ::testing::Test {
 protected:
  void TearDown() override {
    if (qv::core::libraryStarted()) QV_Library_Release();
  }
  // Starts the library from the compiled-in configuration callback alone, with no dictionary
  // callback, and returns the start-up status unchanged.
  static int start() {
    return QV_Library_Initialization(compiledConfigurationCallback, nullptr, nullptr);
  }
};

TEST_F(Lifecycle, StartAndStopStatuses) {
  // Before any start, reset and release both report the library as not initialized. After one
  // start, a second start and a late QV_Set_TarnINI are both refused. A release after a release is
  // refused again.
  EXPECT_EQ(QV_Library_Reset(), QV_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(QV_Library_Release(), QV_LIBRARY_NOT_INITIALIZED);
  ASSERT_EQ(start(), QV_NORMAL_COMPLETION);
  EXPECT_EQ(start(), QV_LIBRARY_ALREADY_INITIALIZED);
  EXPECT_EQ(QV_Set_TarnINI("x"), QV_LIBRARY_ALREADY_INITIALIZED);
  EXPECT_EQ(QV_Library_Reset(), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Library_Release(), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Library_Release(), QV_LIBRARY_NOT_INITIALIZED);
}

TEST_F(Lifecycle, CompiledInRecordOfAnotherVersionIsRefused) {
  auto& config = qv::test::compiledConfiguration();
  // A version banner that differs from QVI_VersionBanner, put into the compiled-in record so that
  // start-up refuses it.
  char other[] = "Quorra Suite, Version 5.10.0, Jan 01, 2019";
  config.record.Version = other;
  EXPECT_EQ(start(), QV_INVALID_VERSION);
  // The refused start must leave the library stopped, so TearDown does nothing and the next start
  // below begins from scratch.
  EXPECT_FALSE(qv::core::libraryStarted());
  // The matching banner is kept in a local string so that the record points at writable characters
  // for as long as the start needs them.
  std::string same = QVI_VersionBanner();
  config.record.Version = same.data();
  EXPECT_EQ(start(), QV_NORMAL_COMPLETION);  // a failed start leaves nothing behind
  // The record must not keep a pointer into this test's stack, which later tests that use the same
  // record would otherwise read.
  config.record.Version = nullptr;
}

TEST_F(Lifecycle, CompiledInRecordIsNeverWrittenInto) {
  auto& config = qv::test::compiledConfiguration();
  // memcmp compares every byte, pointers included. Replacing a string pointer in the record, or
  // changing a size, during start, reset or release therefore fails the test.
  const ConfigStructure before = config.record;
  ASSERT_EQ(start(), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Library_Reset(), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Library_Release(), QV_NORMAL_COMPLETION);
  EXPECT_EQ(std::memcmp(&before, &config.record, sizeof(before)), 0);
}

TEST_F(Lifecycle, IdentifiersStartAgainAfterReset) {
  // Round 0 runs after a fresh start and round 1 after a reset. Both rounds expect the same
  // numbers: the application ID 1001, the association ID 10000 and the object ID 100. This shows
  // that reset rewinds every counter.
  for (int round = 0; round < 2; ++round) {
    if (round == 0) {
      ASSERT_EQ(start(), QV_NORMAL_COMPLETION);
    } else {
      ASSERT_EQ(QV_Library_Reset(), QV_NORMAL_COMPLETION);
    }
    int app = -1;
    ASSERT_EQ(QV_Register_Application(&app, "USER_AE"), QV_NORMAL_COMPLETION);
    EXPECT_EQ(app, 1001);  // 1000 is the built-in verification application
    EXPECT_EQ(qv::core::S.echoApplicationID, 1000);
    SesObj* session = nullptr;
    EXPECT_EQ(QVI_newSesObj(&session), 10000);
    int record = 0;
    EXPECT_EQ(qv::core::insertObject(&record), 100);
  }
}

// One registration case: the title passed in, the status expected, and the title expected in the
// stored record, or nullptr when registration must fail.
struct TitleCase {
  const char* title;
  int status;
  const char* stored;
};

TEST_F(Lifecycle, RegistrationTitles) {
  ASSERT_EQ(start(), QV_NORMAL_COMPLETION);
  // The cases run in order and depend on each other. "  AB  " is stored trimmed as "AB", so the
  // following "AB" is a duplicate, while "ab" differs in case and is accepted. Sixteen characters
  // pass and seventeen fail. A title of blanks is refused like an empty one. "TARN_ECHO" is
  // already registered by start-up itself.
  const TitleCase cases[] = {
      {"SIXTEEN_CHARS_AE", QV_NORMAL_COMPLETION, "SIXTEEN_CHARS_AE"},
      {"SEVENTEEN_CHARS_A", QV_INVALID_LENGTH_FOR_TITLE, nullptr},
      {"  AB  ", QV_NORMAL_COMPLETION, "AB"},
      {"AB", QV_ALREADY_REGISTERED, nullptr},
      {"ab", QV_NORMAL_COMPLETION, "ab"},  // case counts
      {"    ", QV_INVALID_LENGTH_FOR_TITLE, nullptr},
      {"", QV_INVALID_LENGTH_FOR_TITLE, nullptr},
      {"TARN_ECHO", QV_ALREADY_REGISTERED, nullptr},
  };
  for (const TitleCase& c : cases) {
    // The ID is seeded with a value other than -1, so the failure branch proves that the call
    // writes -1 instead of leaving the caller's value untouched.
    int app = 12345;
    EXPECT_EQ(QV_Register_Application(&app, c.title), c.status) << "'" << c.title << "'";
    if (c.stored != nullptr) {
      const qv::core::HeldApplication record = QVI_FindAppObj(app);
      ASSERT_TRUE(record);
      EXPECT_STREQ(record->title, c.stored);
    } else {
      EXPECT_EQ(app, -1) << c.title;
    }
  }
  int app = 0;
  EXPECT_EQ(QV_Register_Application(nullptr, "X"), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Register_Application(&app, nullptr), QV_NULL_POINTER_PARAMETER);
  // Lookup by title trims as registration does, so "  AB " finds "AB". A padded title longer than
  // the limit is not found, even though trimmed it would be "ab".
  EXPECT_TRUE(QVI_FindAppObjByTitle("  AB "));
  EXPECT_FALSE(QVI_FindAppObjByTitle("ab                 "));  // over 17 characters
}

TEST_F(Lifecycle, ReleaseApplication) {
  ASSERT_EQ(start(), QV_NORMAL_COMPLETION);
  int app = -1;
  ASSERT_EQ(QV_Register_Application(&app, "ONE"), QV_NORMAL_COMPLETION);
  const int id = app;
  // A successful release sets the caller's ID to -1. The old number is then refused as invalid,
  // and the title can be registered again.
  EXPECT_EQ(QV_Release_Application(&app), QV_NORMAL_COMPLETION);
  EXPECT_EQ(app, -1);
  int again = id;
  EXPECT_EQ(QV_Release_Application(&again), QV_INVALID_APPLICATION_ID);
  EXPECT_EQ(QV_Release_Application(nullptr), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(QV_Register_Application(&app, "ONE"), QV_NORMAL_COMPLETION);  // the title is free again
}

TEST_F(Lifecycle, ApplicationIdentifiersWrap) {
  ASSERT_EQ(start(), QV_NORMAL_COMPLETION);
  int first = -1;
  ASSERT_EQ(QV_Register_Application(&first, "FIRST"), QV_NORMAL_COMPLETION);  // 1001
  // The three counters are set in the order application, association, message. With the
  // application counter at 30999 the next ID is 31000, the highest. The one after that wraps to
  // 1000, which is the built-in verification application, then tries 1001, held by "FIRST", and so
  // gives 1002.
  qv::core::setIdentifierCountersForTests(30999, 9999, 99);
  int a = -1, b = -1, c = -1;
  ASSERT_EQ(QV_Register_Application(&a, "A"), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Register_Application(&b, "B"), QV_NORMAL_COMPLETION);
  EXPECT_EQ(a, 31000);
  EXPECT_EQ(b, 1002);  // 1000 and 1001 are taken
  (void)c;
}

// Twenty-five rounds of eight threads register one title at once. Each round starts and releases
// the library itself, so every round sees a fresh table and TearDown finds the library stopped.
TEST_F(Lifecycle, ConcurrentRegistrationsOfOneTitle) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 25; ++round) {
    ASSERT_EQ(start(), QV_NORMAL_COMPLETION);
    std::vector<int> statuses(kThreads, 0);
    std::vector<int> ids(kThreads, 0);
    // Start barrier: each thread counts itself down and spins until every thread has arrived, so
    // that the registrations overlap as much as possible.
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value. Each thread writes only its own slot of statuses and ids, and the
      // join below makes those writes visible before they are read.
      threads.emplace_back([&, t] {
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();  // all start together
        statuses[t] = QV_Register_Application(&ids[t], "SAME_TITLE");
      });
    }
    for (std::thread& thread : threads) thread.join();
    int winner = -1;
    for (int t = 0; t < kThreads; ++t) {
      if (statuses[t] == QV_NORMAL_COMPLETION) {
        EXPECT_EQ(winner, -1) << "two registrations of one title in round " << round;
        winner = ids[t];
      } else {
        EXPECT_EQ(statuses[t], QV_ALREADY_REGISTERED) << round;
        EXPECT_EQ(ids[t], -1) << round;
      }
    }
    // The verification application still came first, whoever won the race.
    EXPECT_EQ(qv::core::S.echoApplicationID, 1000) << round;
    // The winner always receives 1001. Losers that find the title already taken consume no
    // identifier.
    EXPECT_EQ(winner, 1001) << round;
    {
      // The held record lives only inside this block, which ends before the application is
      // released.
      const qv::core::HeldApplication record = QVI_FindAppObjByTitle("SAME_TITLE");
      ASSERT_TRUE(record);
      EXPECT_EQ(record->appId, winner);
    }
    ASSERT_EQ(QV_Release_Application(&winner), QV_NORMAL_COMPLETION);
    EXPECT_FALSE(QVI_FindAppObjByTitle("SAME_TITLE"));
    ASSERT_EQ(QV_Library_Release(), QV_NORMAL_COMPLETION);
  }
}

TEST_F(Lifecycle, MessageIdentifiersWrapBackTo100) {
  // Trace: the first message takes 100. With the counter at 2147483546 the next ID is 2147483547,
  // which is INT_MAX minus 100. The one after wraps to 100, which is still open, and so becomes
  // 101. Once 100 has been freed and the counter set back to the highest value, the wrap lands on
  // 100 itself.
  ASSERT_EQ(start(), QV_NORMAL_COMPLETION);
  int first = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&first), QV_NORMAL_COMPLETION);
  EXPECT_EQ(first, 100);
  qv::core::setIdentifierCountersForTests(1000, 9999, 2147483546);
  int last = -1, wrapped = -1, again = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&last), QV_NORMAL_COMPLETION);
  EXPECT_EQ(last, 2147483547);  // the highest message identifier
  ASSERT_EQ(QV_Open_Empty_Message(&wrapped), QV_NORMAL_COMPLETION);
  EXPECT_EQ(wrapped, 101);  // back to 100, which is still in use
  ASSERT_EQ(QV_Free_Message(&first), QV_NORMAL_COMPLETION);
  qv::core::setIdentifierCountersForTests(1000, 9999, 2147483547);
  ASSERT_EQ(QV_Open_Empty_Message(&again), QV_NORMAL_COMPLETION);
  EXPECT_EQ(again, 100);  // free again after the wrap
  // The three messages still open are freed; first was already freed above.
  for (int* id : {&last, &wrapped, &again}) {
    EXPECT_EQ(QV_Free_Message(id), QV_NORMAL_COMPLETION);
  }
}

// Threads creating messages while the counter wraps: once it has gone
// back, every thread skips the identifiers still in use, however the
// wrap and their own creations interleave.
TEST_F(Lifecycle, ConcurrentMessagesAcrossTheWrapSkipIdentifiersInUse) {
  ASSERT_EQ(start(), QV_NORMAL_COMPLETION);
  // Sixty-four held messages occupy 100 to 163. With the counter 200 below the highest ID, the
  // first 200 of the 800 new messages fill the top of the range, and the remaining 600 wrap and
  // must start at 164.
  constexpr int kHeld = 64, kThreads = 8, kPerThread = 100;
  std::vector<int> held(kHeld, -1);
  for (int& id : held) ASSERT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
  EXPECT_EQ(held.front(), 100);
  qv::core::setIdentifierCountersForTests(1000, 9999, 2147483547 - 200);
  std::vector<std::vector<int>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread appends only to its own vector, so no lock is needed around push_back.
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kPerThread; ++i) {
        int id = -1;
        if (QV_Open_Empty_Message(&id) == QV_NORMAL_COMPLETION) made[t].push_back(id);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<int> all(held);
  for (const std::vector<int>& ids : made) {
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kPerThread));
    all.insert(all.end(), ids.begin(), ids.end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());  // no identifier twice
  EXPECT_EQ(all.back(), 2147483547);                                 // the wrap happened
  // After sorting, the first 64 entries are the held IDs 100 to 163. The entry at index kHeld is
  // therefore the lowest new ID, 164.
  EXPECT_EQ(all[kHeld], 100 + kHeld);  // the first after the wrap follows those in use
  // id is a copy, so every call gets the address of a fresh local. This frees the held messages
  // and the new ones alike.
  for (int id : all) EXPECT_EQ(QV_Free_Message(&id), QV_NORMAL_COMPLETION) << id;
}

// Threads creating messages at once: every identifier once, each thread's
// in runs of its own (so that the threads do not share the table's bucket
// groups), and after a reset the next message, on a thread that still had
// identifiers in hand, is 100 again.
TEST_F(Lifecycle, ConcurrentMessagesTakeIdentifiersInRunsOfTheirOwn) {
  ASSERT_EQ(start(), QV_NORMAL_COMPLETION);
  // Eight threads take 1000 message IDs each. The library is then reset while the main thread has
  // just taken an ID.
  constexpr int kThreads = 8, kPerThread = 1000;
  std::vector<std::vector<int>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kPerThread; ++i) {
        int id = -1;
        if (QV_Open_Empty_Message(&id) == QV_NORMAL_COMPLETION) made[t].push_back(id);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<int> all;
  for (const std::vector<int>& ids : made) {
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(kPerThread));
    int breaks = 0;
    // A break is a place where a thread's next ID does not follow its previous one. With runs of
    // 64, 1000 IDs need 16 runs and so 15 breaks; the bound 1000/64 + 1 = 16 allows one more.
    for (std::size_t i = 1; i < ids.size(); ++i) breaks += ids[i] != ids[i - 1] + 1 ? 1 : 0;
    EXPECT_LE(breaks, kPerThread / 64 + 1);  // runs of 64 at least
    all.insert(all.end(), ids.begin(), ids.end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  // The lowest ID handed out is 100, so the runs begin at the first message ID with none skipped.
  EXPECT_EQ(all.front(), 100);
  int first = -1, second = -1;
  ASSERT_EQ(QV_Open_Empty_Message(&first), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Library_Reset(), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Open_Empty_Message(&second), QV_NORMAL_COMPLETION);
  // The reset drops whatever run the main thread still held, so its next message starts again at
  // 100.
  EXPECT_EQ(second, 100);
}

// A compiled-in record with sizes of 0 or below: start-up puts every one back
// in range before any code loops over a buffer of that size.
TEST_F(Lifecycle, CompiledInRecordWithBadSizesIsCorrected) {
  // One int setting: which setting it is, the value written into the compiled-in record, and the
  // value expected after start-up corrects it.
  struct IntRow {
    IntSetting id;
    int given;
    int expected;
  };
  const IntRow ints[] = {
      {IntSetting::WORK_BUFFER_SIZE, 0, 28672},
      {IntSetting::OBOW_BUFFER_SIZE, -2, 4096},
      {IntSetting::FLATE_GROW_OUTPUT_BUF_SIZE, 0, 1024},
      {IntSetting::TCPIP_RECEIVE_BUFFER_SIZE, -1, 131400},
      {IntSetting::TCPIP_SEND_BUFFER_SIZE, -1, 131400},
      {IntSetting::LARGE_DATA_SIZE, 0, 200},
      {IntSetting::LOG_FILE_LINE_LENGTH, 0, 78},
      {IntSetting::LOG_FILE_SIZE, -5, 100},
      {IntSetting::LOG_MEMORY_SIZE, 0, 1},
  };
  struct LongRow {
    LongSetting id;
    uint32_t given;
    uint32_t expected;
  };
  const LongRow longs[] = {
      {LongSetting::PIXEL_BUFFER_SIZE, 0, 131072},
      {LongSetting::PDU_MAXIMUM_LENGTH, 0, 4096},
      {LongSetting::CALLBACK_MIN_DATA_SIZE, 0, 1},
  };
  auto& config = qv::test::compiledConfiguration();
  const ConfigStructure saved = config.record;
  // A3 holds the int settings and A6 the long settings, each indexed by the setting's enum value.
  for (const IntRow& row : ints) config.record.A3[static_cast<int>(row.id)] = row.given;
  for (const LongRow& row : longs) config.record.A6[static_cast<int>(row.id)] = row.given;
  // The record is copied straight after start and restored before any assertion. A failing ASSERT
  // returns early, and without this it would leave the shared record broken for later tests.
  const int status = start();
  const ConfigStructure given = config.record;
  config.record = saved;
  ASSERT_EQ(status, QV_NORMAL_COMPLETION);
  for (const IntRow& row : ints) {
    // The corrected values are read from the library's own settings, while the copy shows that the
    // application's record still holds the bad values.
    EXPECT_EQ(qv::core::intSetting(row.id), row.expected) << static_cast<int>(row.id);
    EXPECT_EQ(given.A3[static_cast<int>(row.id)], row.given);  // the application's record as given
  }
  for (const LongRow& row : longs) {
    EXPECT_EQ(qv::core::longSetting(row.id), row.expected) << static_cast<int>(row.id);
  }
}

TEST_F(Lifecycle, AssociationCandidatesProbePastIdentifiersInUse) {
  // Sessions 10000 and 10001 exist. With the association counter at 9999, the candidate 10000 is
  // taken and probing moves on to 10002, while the counter itself only advances to 10000. With the
  // counter at 31000 the candidate wraps to 10000 and probing passes the three IDs in use.
  ASSERT_EQ(start(), QV_NORMAL_COMPLETION);
  SesObj* s = nullptr;
  ASSERT_EQ(QVI_newSesObj(&s), 10000);
  ASSERT_EQ(QVI_newSesObj(&s), 10001);
  qv::core::setIdentifierCountersForTests(1000, 9999, 99);
  EXPECT_EQ(QVI_newSesObj(&s), 10002);                 // 10000 and 10001 are in use
  EXPECT_EQ(qv::core::S.associationIdCounter, 10000);  // the probe does not move the counter
  qv::core::setIdentifierCountersForTests(1000, 31000, 99);
  EXPECT_EQ(QVI_newSesObj(&s), 10003);  // wrapped to 10000, then probed past the three in use
}

// Ownership of a session through QVI_FindSesObj: the owning thread gets the session back. Any
// other thread gets nullptr with busy set to 1. A nonzero third argument from a non-owner is
// recorded on the association and raises the transport's abortFlag.
TEST_F(Lifecycle, BusyAssociationBelongsToOneThread) {
  ASSERT_EQ(start(), QV_NORMAL_COMPLETION);
  SesObj* session = nullptr;
  const int id = QVI_newSesObj(&session);
  // The stack transport and association give the abort path somewhere to write, which the checks
  // after the join read back.
  TCPObj transport{};
  AssocObj association{};
  association.transport = &transport;
  session->association = &association;

  int wasBusy = -1;
  ASSERT_EQ(QVI_FindSesObj(id, 1, 0, &wasBusy), session);  // this thread owns it now
  EXPECT_EQ(wasBusy, 0);
  std::thread other([&] {
    int busy = -1;
    EXPECT_EQ(QVI_FindSesObj(id, 1, 0, &busy), nullptr);
    EXPECT_EQ(busy, 1);
    EXPECT_EQ(QVI_FindSesObj(id, 1, 7, &busy), nullptr);  // an abort handed to the owner
    EXPECT_EQ(busy, 1);
  });
  other.join();
  EXPECT_EQ(association.abortRequested, 7u);
  EXPECT_EQ(transport.abortFlag, 1);
  int busy = -1;
  // An ID with no session returns nullptr with busy 0, which tells a missing session apart from a
  // busy one.
  EXPECT_EQ(QVI_FindSesObj(id + 1, 1, 0, &busy), nullptr);
  EXPECT_EQ(busy, 0);  // no such association
}

TEST_F(Lifecycle, VersionString) {
  // Runs without starting the library. "5.11.0" needs seven bytes with its terminator, so a length
  // of 6 is too small and 7 is enough.
  char text[16];
  EXPECT_EQ(QV_Get_Version_String(6, text), QV_BUFFER_TOO_SMALL);
  EXPECT_EQ(QV_Get_Version_String(7, text), QV_NORMAL_COMPLETION);
  EXPECT_STREQ(text, "5.11.0");
  EXPECT_EQ(QV_Get_Version_String(7, nullptr), QV_NULL_POINTER_PARAMETER);
  EXPECT_STREQ(QVI_VersionBanner(), "Quorra Suite, Version 5.11.0, Apr 08, 2020");
}

// An application's dictionary table with nothing in it: start-up without
// reading the dictionary file.
void* emptyDictionary() {
  static DictEntry* buckets[QV_DICTIONARY_BUCKETS] = {};
  static DictionaryRecord record{nullptr, buckets};
  return &record;
}

TEST_F(Lifecycle, ManyStartAndReleaseCycles) {
  // A thousand start and release cycles with the dictionary callback. Registering "CYCLE" again
  // each time shows that release leaves no registration behind.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(QV_Library_Initialization(compiledConfigurationCallback, emptyDictionary, nullptr),
              QV_NORMAL_COMPLETION);
    int app = -1;
    ASSERT_EQ(QV_Register_Application(&app, "CYCLE"), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Library_Release(), QV_NORMAL_COMPLETION);
  }
}

TEST_F(Lifecycle, ResetWithBothCallbacks) {
  ASSERT_EQ(QV_Library_Initialization(compiledConfigurationCallback, emptyDictionary, nullptr),
            QV_NORMAL_COMPLETION);
  int app = -1;
  ASSERT_EQ(QV_Register_Application(&app, "BEFORE"), QV_NORMAL_COMPLETION);
  // Each of three resets empties the application table and rewinds the counter, so "AFTER" from
  // the previous round is gone and the new registration gets 1001 again.
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(QV_Library_Reset(), QV_NORMAL_COMPLETION);
    EXPECT_FALSE(QVI_FindAppObjByTitle("BEFORE"));  // everything of before is gone
    ASSERT_EQ(QV_Register_Application(&app, "AFTER"), QV_NORMAL_COMPLETION);
    EXPECT_EQ(app, 1001);
  }
}

TEST_F(Lifecycle, LockDumpListsTheLocksInOrder) {
  char folder[] = "/tmp/qv-semaphores-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/semaphores";
  // Only the state is initialized, not the library, and the lock list is written to a private
  // temporary folder that is removed at the end.
  QVI_InitState();
  setenv("SAVE_SEMAPHORES", "1", 1);  // after start-up, which would dump where the test runs
  QVI_SaveSemaphores(file.c_str());
  QVI_ReleaseState();
  unsetenv("SAVE_SEMAPHORES");
  std::ifstream in(file);
  std::vector<std::string> names;
  // Each line of the file holds an address and a lock name separated by whitespace. The loop stops
  // at the first read that fails.
  for (std::string address, name; in >> address >> name;) names.push_back(name);
  // The dump lists 68 locks. The test checks the first lock, the last lock and fixed positions
  // within that order.
  ASSERT_EQ(names.size(), 68u);
  EXPECT_EQ(names.front(), "S.mallocSemaphore");
  EXPECT_EQ(names[1], "S.CObListBlock.Semaphore");
  EXPECT_EQ(names[18], "S.b4Block.Semaphore");
  EXPECT_EQ(names[37], "S.bPixelBlock.Semaphore");
  EXPECT_EQ(names[38], "S.msgObjSemaphore");
  EXPECT_EQ(names.back(), "S.msgidSemaphore");
  std::remove(file.c_str());
  rmdir(folder);
}

TEST(StatusTexts, EveryStatusAndTheGaps) {
  // No start is needed for status texts. Codes outside 4000 to 4144 and the gaps within that range
  // all map to "Unknown Error".
  EXPECT_STREQ(QV_Error_Message(1), "Normal Completion");
  EXPECT_STREQ(QV_Error_Message(4061), "TARN.INI file cannot be located");
  EXPECT_STREQ(QV_Error_Message(4096), "QV_Library_Initialization has already been called");
  for (int unknown : {0, -1, 2, 2000, 3999, 4036, 4060, 4120, 4127, 4128, 4139, 4141, 4142, 4145}) {
    EXPECT_STREQ(QV_Error_Message(unknown), "Unknown Error") << unknown;
  }
  int withText = 0;
  // 4000 to 4144 covers 145 codes. Eight of them are gaps, which leaves 137 with their own text.
  for (int status = 4000; status <= 4144; ++status) {
    if (std::string(QV_Error_Message(status)) != "Unknown Error") ++withText;
  }
  EXPECT_EQ(withText, 145 - 8);  // all but 4036, 4060, 4120, 4127, 4128, 4139, 4141, 4142
}

}  // namespace
