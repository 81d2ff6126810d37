// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/v41/nfs41_binding.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/util/text_conv.h"
#include "logging/options/options.h"
#include "tests/logging/log_capture.h"
#include "tests/nfs/nfs41_standin.h"
#include "tests/nfs/nfs_test_support.h"
#include "tests/support/exception_text.h"

namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testsupport::kNoException;
using testsupport::what_of;

// The pauses between session attempts, recorded instead of slept.
class recorded_sleeps_t {
 public:
  // The hook captures this object, so it may run only while the object lives. m_sleeps is declared
  // before m_previous and therefore exists by the time the hook is installed.
  recorded_sleeps_t()
      : m_previous(nfs::SetNfs4SessionSleep([this](std::uint32_t ms) { m_sleeps.push_back(ms); })) {}
  // Puts the earlier sleep function back before m_sleeps is destroyed; a later pause would
  // otherwise write to a dead vector.
  ~recorded_sleeps_t() { nfs::SetNfs4SessionSleep(m_previous); }
  const std::vector<std::uint32_t>& sleeps() const { return m_sleeps; }

 private:
  std::vector<std::uint32_t> m_sleeps;
  std::function<void(std::uint32_t)> m_previous;
};

// Loads a binding of the caller's own instead of the process-wide one, so what one test does to
// its binding does not reach the next.
std::shared_ptr<nfs::CNfsCitiInstance> Load() { return nfs::LoadNfs41Library("nfs41", "nfs41_wrapper.dll"); }

struct load_row_t {
  const char* name;
  const char* library;
  const char* wrapperVersion;
  const char* libtirpcVersion;
  const char* failure;  // the end of the load's text; empty for a load that succeeds
};

TEST(Nfs41Binding, LoadsOnlyACompleteLibraryOfTheRequiredVersionsAndRestoresTheCurrentFolder) {
  const std::vector<load_row_t> rows = {
      {"minimum", "nfs41", "10.0.0.4319", "", ""},
      {"newer build", "nfs41", "10.0.1.0", "", ""},
      {"newer major", "nfs41", "11.0.0.0", "", ""},
      {"one build older", "nfs41", "10.0.0.4318", "",
       "Failed to load Nfs41 Dll library. Version 10.0.0.4319 or later is required to use Nfs41 lib. Current "
       "version: 10.0.0.4318"},
      {"libtirpc of another version", "nfs41", "10.0.0.4319", "10.0.0.4320",
       "Failed to load Nfs41 libtirpc Dll library. Version of nfs41_wrapper.dll and nfs41_libtirpc.dll is not "
       "equal(10.0.0.4320)"},
      {"an export missing", "nfs41_partial", "10.0.0.4319", "", "Procedure name: [GetDirSize]. Path to library: ["},
  };
  // Taken once before the first load and compared after each row, so a load that fails must
  // restore the folder just as one that succeeds.
  const auto before = std::filesystem::current_path();
  for (const load_row_t& row : rows) {
    SCOPED_TRACE(row.name);
    nfstest::options_scope_t options({});
    nfstest::nfs41_standin_t standin(row.library, row.wrapperVersion, row.libtirpcVersion);
    log_capture_t log;
    std::shared_ptr<nfs::CNfsCitiInstance> binding;
    // When the load throws, the assignment never happens and the pointer stays null, which the
    // failure branch checks.
    const std::string text = what_of([&] { binding = Load(); });
    EXPECT_EQ(std::filesystem::current_path(), before);
    if (*row.failure == '\0') {
      // An assertion rather than an expectation, because the next line dereferences the binding.
      ASSERT_EQ(text, kNoException);
      EXPECT_EQ(binding->GetLabel(), "nfs41");
      EXPECT_THAT(standin.Control("calls"), HasSubstr("InitLogCallback 2\n"));
      EXPECT_THAT(log.text(), HasSubstr("NFS log level is 2"));
      EXPECT_THAT(log.text(), HasSubstr("nfs41 Dll library loaded"));
    } else {
      EXPECT_THAT(text, HasSubstr(row.failure));
      EXPECT_EQ(binding, nullptr);
    }
  }
}

TEST(Nfs41Binding, ALoadWithoutTheServicePathFails) {
  nfstest::options_scope_t options({});
  EXPECT_THAT(what_of(Load), Not(kNoException));
  {
    nfstest::nfs41_standin_t standin;
    // The key is put back without its values, so the load gets past the missing key and fails on
    // the missing value, which the message names.
    nfstest::nfs41_standin_t::registry().Clear();
    nfstest::nfs41_standin_t::registry().AddKey(nfstest::nfs41_standin_t::kTransportKey, win::reg_view_t::k32);
    EXPECT_THAT(what_of(Load), HasSubstr("Registry value [TransportSvcPath] is missing."));
  }
}

TEST(Nfs41Binding, AFailedStatusBecomesAnNfs4ExcWithItsCodeAndTextAndReleasesTheText) {
  nfstest::options_scope_t options({});
  nfstest::nfs41_standin_t standin;
  standin.Map("h", "/m", standin.Scratch("m"));
  const auto binding = Load();
  const std::uint32_t session = binding->CreateOrGetSession("h", 2049, "/m", 0);
  // The fields are the function, the number of the call that fails, the status code and the error
  // text. Calls are counted from this command on, so 1 means the next one.
  standin.Control("fail\tOpenNfsFile\t1\t70\tStale file handle");
  try {
    binding->OpenNfsFile(session, "/f");
    FAIL() << "no exception";
  } catch (const nfs::CNfs4Exc& e) {
    EXPECT_EQ(e.GetStatusCode(), 70);
    ASSERT_GE(e.get_lines().size(), 3u);
    // The order of the lines is fixed: the code, then the library's text, both for the user, then
    // the operation with its session as a trace line.
    EXPECT_EQ(e.get_lines()[0].text, "NFS4 status code: [70]");
    EXPECT_FALSE(e.get_lines()[0].trace);
    EXPECT_EQ(e.get_lines()[1].text, "Stale file handle");
    EXPECT_EQ(e.get_lines()[2].text, "Failed to open nfs41 file /f. Session: " + std::to_string(session));
    EXPECT_TRUE(e.get_lines()[2].trace);
    // A copy for another thread keeps the class and the code.
    try {
      e.clone()->rethrow();
    } catch (const nfs::CNfs4Exc& copy) {
      EXPECT_EQ(copy.GetStatusCode(), 70);
    }
  }
  // The one failed call handed out one text, and it must go back to the library exactly once.
  EXPECT_EQ(standin.Count("StrFree"), 1u);
}

TEST(Nfs41Binding, CreatingAnExistingDirectoryIsNoFailureButOtherCodesAre) {
  nfstest::options_scope_t options({});
  nfstest::nfs41_standin_t standin;
  const auto share = standin.Scratch("m");
  // The folder is there before the call, so the library itself reports that it exists and the
  // binding has to turn that status into success.
  std::filesystem::create_directory(share / "d");
  standin.Map("h", "/m", share);
  const auto binding = Load();
  const std::uint32_t session = binding->CreateOrGetSession("h", 2049, "/m", 0);
  EXPECT_EQ(what_of([&] { binding->CreateNfsDirectory(session, "/d"); }), kNoException);
  // The swallowed status came with a text too, which has to be released although no exception was
  // made from it.
  EXPECT_EQ(standin.Count("StrFree"), 1u);
  standin.Control("fail\tCreateNfsDirectory\t1\t13\tAccess denied");
  // In the full text a trace line carries the prefix "--tr:", so the library's own text stands
  // before the operation.
  EXPECT_THAT(what_of([&] { binding->CreateNfsDirectory(session, "/e"); }),
              EndsWith("Access denied\n--tr:Failed to create nfs41 dir /e on existing. Session: " + std::to_string(session)));
}

TEST(Nfs41Binding, LibraryMessagesBelowTheLevelAreDroppedAndTheRestLoggedByLevel) {
  nfstest::options_scope_t options({});
  nfstest::nfs41_standin_t standin;
  nfstest::agent_option_scope_t level("Nfs4LibLogLevel", 2, 2);
  const auto binding = Load();
  // Capturing starts after the load, so the load's own log lines do not mix with the messages
  // below.
  log_capture_t log;
  // The second field is the level. With the option at 2, level 1 is dropped, 2 is logged without a
  // WARN or ERR mark, 3 becomes WARN and 4 becomes ERR.
  standin.Control("log\t1\tRPC\tquiet one");
  standin.Control("log\t3\tRPC\tlost a reply");
  standin.Control("log\t4\tSESSION\tserver gone");
  standin.Control("log\t2\tOPEN\topened");
  const std::string text = log.text();
  EXPECT_THAT(text, Not(HasSubstr("quiet one")));
  EXPECT_THAT(text, HasSubstr("WARN|[RPC] lost a reply"));
  EXPECT_THAT(text, HasSubstr("ERR |[SESSION] server gone"));
  EXPECT_THAT(text, HasSubstr("[OPEN] opened"));
  EXPECT_THAT(text, Not(HasSubstr("|[OPEN] opened")));

  // The level is read at every message.
  nfstest::agent_option_scope_t higher("Nfs4LibLogLevel", 4, 2);
  standin.Control("log\t3\tRPC\tnow quiet");
  EXPECT_THAT(log.text(), Not(HasSubstr("now quiet")));
}

struct session_row_t {
  const char* name;
  std::uint32_t attempts;
  std::uint32_t maxSeconds;
  // In milliseconds, while maxSeconds is in seconds. There is one entry for each attempt, the zero
  // pauses included.
  std::vector<std::uint32_t> sleeps;
};

TEST(Nfs41Binding, SessionCreationPausesBetweenAttemptsAndRethrowsTheLastFailure) {
  // The pause of attempt n is (n - 2) * 5000 ms, with 0 for the first, and is held at the maximum.
  // Attempt 5 gives 15000, attempt 8 gives exactly 30000, and attempt 9 would give 35000 but stays
  // at 30000.
  const std::vector<session_row_t> rows = {
      {"default", 2, 30, {0, 0}},
      {"three", 3, 30, {0, 0, 5000}},
      {"five", 5, 30, {0, 0, 5000, 10000, 15000}},
      {"capped", 10, 30, {0, 0, 5000, 10000, 15000, 20000, 25000, 30000, 30000, 30000}},
  };
  for (const session_row_t& row : rows) {
    SCOPED_TRACE(row.name);
    nfstest::options_scope_t options(
        {{L"NfsConnectRetryCount", row.attempts}, {L"NfsConnectRetryMaxTimeoutSec", row.maxSeconds}});
    nfstest::nfs41_standin_t standin;
    standin.Map("h", "/m", standin.Scratch("m"));
    const auto binding = Load();
    // Without the recorder the capped row alone would really sleep for 165 seconds.
    recorded_sleeps_t sleeps;
    // Each attempt fails with a text of its own, so the final message tells which failure was
    // rethrown.
    for (std::uint32_t i = 1; i <= row.attempts; ++i)
      standin.Control("fail\tCreateOrGetNfsSession\t" + std::to_string(i) + "\t5\tattempt " + std::to_string(i));
    try {
      binding->CreateOrGetSession("h", 2049, "/m", 0);
      FAIL() << "no exception";
    } catch (const nfs::CNfs4Exc& e) {
      EXPECT_THAT(e.what(), HasSubstr("attempt " + std::to_string(row.attempts) +
                                      "\n--tr:Failed to create nfs41 session. Hostname: h, MountPath: /m"));
    }
    EXPECT_EQ(sleeps.sleeps(), row.sleeps);
    // The count equals the configured number, so that number includes the first attempt and is not
    // a count of repeats after it.
    EXPECT_EQ(standin.Count("CreateOrGetNfsSession"), row.attempts);
  }
}

TEST(Nfs41Binding, ASessionComesAfterAFailedAttemptAndTheSameTripleGivesTheSameSession) {
  nfstest::options_scope_t options({{L"NfsConnectRetryCount", 3}});
  nfstest::nfs41_standin_t standin;
  standin.Map("h", "/m", standin.Scratch("m"));
  const auto binding = Load();
  recorded_sleeps_t sleeps;
  standin.Control("fail\tCreateOrGetNfsSession\t1\t5\tbusy");
  const std::uint32_t first = binding->CreateOrGetSession("h", 2049, "/m", 1);
  // The library is asked again even for a known triple; the equal number comes from there, not
  // from a store in the binding.
  EXPECT_EQ(binding->CreateOrGetSession("h", 2049, "/m", 1), first);
  EXPECT_NE(binding->CreateOrGetSession("h", 2049, "/m", 2), first);
  // Two attempts for the first session, one failed and one good, and one for each of the two later
  // calls make four pauses, all zero.
  EXPECT_THAT(sleeps.sleeps(), ElementsAre(0, 0, 0, 0));
  EXPECT_THAT(standin.Control("calls"), HasSubstr("CreateOrGetNfsSession h 2049 /m 1\n"));
}

TEST(Nfs41Binding, NoAttemptsFailWithTheSessionText) {
  nfstest::options_scope_t options({{L"NfsConnectRetryCount", 0}});
  nfstest::nfs41_standin_t standin;
  const auto binding = Load();
  // With no attempt there is no library failure to add to, so the session text is the whole
  // message and has no trace prefix.
  EXPECT_EQ(what_of([&] { binding->CreateOrGetSession("h", 2049, "/m", 0); }),
            "Failed to create nfs41 session. Hostname: h, MountPath: /m");
  EXPECT_EQ(standin.Count("CreateOrGetNfsSession"), 0u);
}

TEST(Nfs41Binding, FilesAreReadAndWrittenAndListsAreCopiedAndReleased) {
  nfstest::options_scope_t options({});
  nfstest::nfs41_standin_t standin;
  const auto share = standin.Scratch("m");
  std::filesystem::create_directories(share / "d" / "s");
  std::ofstream(share / "d" / "f") << "hello";
  standin.Map("h", "/m", share);
  const auto binding = Load();
  const std::uint32_t session = binding->CreateOrGetSession("h", 2049, "/m", 0);

  const std::uint32_t file = binding->OpenNfsFile(session, "/d/f");
  // Offset 5 is the end of "hello", so the 6 bytes extend the file to 11.
  EXPECT_EQ(binding->WriteNfsFile(file, 5, 6, " world"), 6u);
  EXPECT_EQ(binding->GetNfsFileSize(file), 11u);
  // The zeros matter: the read fills 11 of the 16 bytes and adds no terminator that the test could
  // rely on.
  char buffer[16] = {};
  EXPECT_EQ(binding->ReadNfsFile(file, 0, buffer, sizeof(buffer)), 11u);
  EXPECT_EQ(std::string(buffer), "hello world");
  binding->SetNfsFileSize(file, 5);
  binding->FlushNfsFile(file);
  binding->CloseNfsItem(file);
  // Checked on the disk after the close, so the cut back to 5 bytes has really reached the file.
  EXPECT_EQ(std::filesystem::file_size(share / "d" / "f"), 5u);

  std::vector<std::string> dirs;
  std::vector<std::string> files;
  binding->GetFilesAndDirsInThisDir(session, "/d", dirs, files);
  EXPECT_THAT(dirs, ElementsAre("/d/s"));
  EXPECT_THAT(files, ElementsAre("/d/f"));
  // The listing has two names in two lists, which matches two strings and two blocks given back.
  EXPECT_EQ(standin.Count("StrFree"), 2u);
  EXPECT_EQ(standin.Count("MemFree"), 2u);

  // A search begun on one session goes on with another of the same export.
  const std::uint32_t other = binding->CreateOrGetSession("h", 2049, "/m", 1);
  const std::uint32_t search = binding->FindBegin(other, "/d");
  std::vector<std::string> names;
  std::vector<nfs::Nfs4ItemRecord> records;
  EXPECT_TRUE(binding->FindNext(session, search, names, records));
  // Names from a search begin with the mount path, unlike those of the listing above, which begin
  // below it.
  EXPECT_THAT(names, testing::UnorderedElementsAre("/m/d/s", "/m/d/f"));
  ASSERT_EQ(records.size(), 2u);
  // Type 2 is a directory and type 1 a file. The order of the entries is not fixed, so the type is
  // matched through the name.
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(records[i].type, names[i] == "/m/d/s" ? 2 : 1);
  EXPECT_EQ(standin.Count("MemFree"), 4u);

  // The earlier successful read does not count here: the next read is the one that fails.
  standin.Control("fail\tReadNfsFile\t1\t5\tI/O error");
  const std::uint32_t again = binding->OpenNfsFile(session, "/d/f");
  EXPECT_THAT(what_of([&] { binding->ReadNfsFile(again, 7, buffer, 3); }),
              EndsWith("I/O error\n--tr:Failed to read nfs41 file. File id: " + std::to_string(again) +
                       ", Offset: 7, Bytes: 3"));
}

TEST(Nfs41Binding, TheProcessWideBindingLoadsOnceRetriesAFailedLoadAndCleansUpWhenDropped) {
  nfstest::options_scope_t options({});
  // An instance left by an earlier test in the same process would make the next line succeed.
  nfs::ResetNfsCitiInstance();
  EXPECT_THAT(what_of(nfs::GetNfsCitiInstance), Not(kNoException));
  {
    nfstest::nfs41_standin_t standin;
    std::vector<std::shared_ptr<nfs::CNfsCitiInstance>> got(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot and the vector does not grow meanwhile, so no lock is
    // needed.
    for (auto& slot : got) threads.emplace_back([&slot] { slot = nfs::GetNfsCitiInstance(); });
    for (auto& thread : threads) thread.join();
    for (const auto& binding : got) EXPECT_EQ(binding, got.front());
    // Eight null pointers would also be equal to each other, so the check above is not enough.
    ASSERT_NE(got.front(), nullptr);
    EXPECT_EQ(standin.Count("InitLogCallback"), 1u);
    got.clear();

    log_capture_t log;
    nfs::ResetNfsCitiInstance();
    EXPECT_THAT(log.text(), HasSubstr("Destroying Nfs instance: nfs41"));
    EXPECT_EQ(standin.Count("NfsLibraryCleanup"), 1u);
    EXPECT_EQ(standin.Count("ResetLogCallback"), 1u);
  }
}

}  // namespace
