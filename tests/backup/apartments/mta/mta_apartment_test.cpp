// SPDX-License-Identifier: GPL-3.0-or-later
// The multi-threaded apartment over storages on disk: its commands on the invoke thread, the
// direct restore check, what it keeps in its cache and the operations it runs under the MTA lock.
#include "backup/apartments/mta/mta_apartment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/pod/args_container.h"
#include "StgLib/stglib/pod/stubs_collection.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "backup/apartment_maker.h"
#include "backup/apartments/mta/mta_brecorder_proxy.h"
#include "backup/apartments/mta/mta_busy_flag.h"
#include "backup/apartments/mta/mta_commands.h"
#include "backup/apartments/mta/mta_restore_point_proxy.h"
#include "backup/recorders/backup_spec.h"
#include "core/io/in_out.h"
#include "core/synch/mta_invoke_thread.h"
#include "core/util/hex_str.h"
#include "io/throttling.h"
#include "restore/rp_spec.h"
#include "tests/StgLib/stg_registry_test_support.h"
#include "tests/backup/apartments/mta/mta_apartment_lock_holder.h"
#include "tests/backup/apartments/mta/mta_apartment_test_support.h"
#include "tests/backup/apartments/mta/mta_test_support.h"
#include "tests/backup/backup_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace backup::mta_apartment_test {
namespace {

using mtaapttest::kFile;
using mtaapttest::kFolder;
using testsupport::first_msg_of;

// Block size of the storages that the tests create and the value that GetStdBlockSize must report
// back through a proxy.
constexpr std::uint64_t kBlock = 65536;

// A specification of no kind the recorder factory knows.
class foreign_spec_t : public IBackupSpec {
 public:
  // The overrides carry no usable data: they return fixed or empty values or do nothing. The test
  // that uses this type expects it to be refused before a recorder exists, so these values need
  // not agree with each other.
  std::string GetItemName() const override { return kFile; }
  std::string GetDescription() const override { return "foreign"; }
  SFibRecordingItem MakeRecordingItem(std::uint64_t) const override { return {}; }
  std::shared_ptr<restore::CRPSpec> GetPrevRestorePointSpec() const override { return nullptr; }
  std::shared_ptr<restore::CRPSpec> GetNewRestorePointSpec() const override { return nullptr; }
  void Dump() const override {}
  std::uint32_t GetMaxFreeBlocksCount() const override { return 0; }
  std::uint32_t GetBackupType() const override { return 7; }
  bool IsPrevRestorePointEmpty() const override { return true; }
  void SetUpdateExistingItem(bool) override {}
  bool IsUpdateExistingItem() const override { return false; }
  void SetInitialSize(std::uint64_t) override {}
  void Serialize(io::binary_stream_tt&) const override {}
  io::block::crypto_policy_t GetCryptoPolicy() const override { return {}; }
};

// Counts the occurrences of a text in the log.
std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  // The search resumes behind the whole match, so overlapping hits count once: "aa" is found twice
  // in "aaaa", not three times. The text looked for must not be empty, because the position would
  // then not advance and the loop would not end.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// The id in the first log line that matches `before` + "'0x…'".
std::string id_after(const std::string& text, const std::string& before) {
  std::smatch match;
  // `before` is plain text, so dots, parentheses and square brackets in it are escaped first:
  // "a.b" becomes "a\.b". Other special characters such as * or + are not escaped and would act as
  // regex operators. The id must be 0x and exactly 16 lowercase hex digits between single quotes.
  const std::regex pattern(std::regex_replace(before, std::regex(R"([.()\[\]])"), R"(\$&)") + "'(0x[0-9a-f]{16})'");
  // Group 1 is the id without its quotes, in the form that to_hex_str gives for a pointer, so
  // callers can compare the two directly. No match gives an empty string. Callers must check for
  // that before they expect an id to differ from another, since an empty string would pass such a
  // check.
  return std::regex_search(text, match, pattern) ? match[1].str() : std::string();
}

// Fixture with a temporary directory, a console over string streams and a throttling context
// shared by the tests' calls. Each test makes its own apartment as a local, so the apartment is
// gone before these members are destroyed.
class MtaApartmentTest : public backuptest::host_context_test_t {
 protected:
  // A full backup of the image in a storage of its own; its path.
  std::string WriteFull(const std::string& job, const std::string& image) {
    // The writer works outside the apartment, so the file exists on disk while the apartment's
    // cache knows nothing of it. One Append makes one file, which is why index 0 is the path to
    // return.
    testsupport::chain_writer_t writer(m_dir.path(), job, testsupport::chain_writer_t::kind_t::forward, kBlock);
    writer.Append(image);
    return writer.FileOf(0);
  }

  std::string Restored(const std::shared_ptr<stglib::shared::IFileRestorePoint>& point) {
    // The counter goes up before use, so the targets are restored1.img, restored2.img and so on. A
    // fresh target for each restore keeps the bytes of an earlier one from passing for the result
    // of a later one.
    return mtaapttest::restore_bytes(point, m_dir / ("restored" + std::to_string(++m_restores) + ".img"));
  }

  testsupport::temp_dir_t m_dir;
  apartment_throttling_t m_throttling = std::make_shared<io::CRepositoryThrottlingCtx>();
  std::istringstream m_in;
  std::ostringstream m_out;
  // The console gets the addresses of the two streams, so they must stay declared above it:
  // members are built in declaration order and destroyed in reverse.
  io::CStdInOut m_console{&m_in, &m_out};
  // 3 * 65536 + 1234 = 197842 bytes: three whole blocks and a short last one, so that restores and
  // sizes are also checked on an image that does not end on a block boundary.
  std::string m_image = testsupport::numbered_lines("mta", 1, 3 * kBlock + 1234);
  int m_restores = 0;
};

// Looks at both ends of an apartment's life through the log, so the capture starts before the
// apartment is made and outlives it.
TEST_F(MtaApartmentTest, TypeZeroIsTheMultiThreadedApartmentLoggedUnderItsAddressAndTheDefault) {
  log_capture_t log;
  // Kept outside the inner scope because the closing line is checked once the apartment, and with
  // it the address, is gone.
  std::string id;
  {
    const auto apartment = CreateBackupApartment(0);
    ASSERT_TRUE(std::dynamic_pointer_cast<CMtaBackupApartment>(apartment));
    EXPECT_EQ(apartment->GetType(), 0);
    id = util::to_hex_str(static_cast<const void*>(apartment.get()));
    EXPECT_NE(log.text().find("MTA backup apartment was created successfully, id '" + id + "'."), std::string::npos)
        << log.text();
  }
  EXPECT_NE(log.text().find("MTA backup apartment was closed, id '" + id + "'."), std::string::npos) << log.text();

  EXPECT_EQ(GetCurrentBackupApartment()->GetType(), 0);
  // Two calls must give the same object, not merely two apartments of the same type.
  EXPECT_EQ(GetCurrentBackupApartment(), GetCurrentBackupApartment());
}

// The flag and the lock are independent: the scope object raises the flag for as long as it lives,
// and the question must be answered without the MTA lock.
TEST_F(MtaApartmentTest, IsBusyFollowsTheBusyFlagAndAnswersWhileTheLockIsHeld) {
  CMtaBackupApartment apartment;
  EXPECT_FALSE(apartment.IsBusy());
  {
    CBackupApartmentBusyScope scope(apartment.GetBusyFlag());
    EXPECT_TRUE(apartment.IsBusy());
    // From another thread, with the MTA lock held by this one.
    const synch::CMtaLockGuard guard(apartment.GetLock());
    bool busy = false;
    // This thread holds the lock during the join. If IsBusy came to need the lock, the join would
    // not return and the test would hang instead of failing. The join also orders the write to
    // `busy` before the read below.
    std::thread([&] { busy = apartment.IsBusy(); }).join();
    EXPECT_TRUE(busy);
  }
  EXPECT_FALSE(apartment.IsBusy());
}

// The same specification is asked for twice and only the content of the cache changes between the
// two. Not cached, the storage is opened directly by the restore point; cached, the restore has to
// go through a proxy.
TEST_F(MtaApartmentTest, ARestorePointIsPlainUntilTheCacheHoldsOneOfItsStoragesThenAProxy) {
  const std::string path = WriteFull("direct", m_image);
  CMtaBackupApartment apartment;
  const auto spec = mtaapttest::spec_of({path});
  {
    // This capture ends with the block, so the lines of the direct case cannot satisfy the checks
    // on the proxied case further down.
    log_capture_t log;
    const auto point = apartment.CreateFileRestorePoint(kFile, spec, m_throttling);
    ASSERT_TRUE(point);
    EXPECT_FALSE(std::dynamic_pointer_cast<CMtaFileRestorePointProxy>(point));
    EXPECT_NE(log.text().find("MTA: Direct restore allowed."), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("MTA: No direct restore allowed."), std::string::npos);
    EXPECT_TRUE(testsupport::same_bytes(Restored(point), m_image));
    EXPECT_EQ(apartment.GetStgsCache()->GetSize(), 0u) << "a direct restore point opens outside the cache";
    // The item is named by folder and file joined with a slash, while CreateFileRestorePoint takes
    // the file name alone.
    EXPECT_TRUE(apartment.IsItemExistInRestorePoint(std::string(kFolder) + "/" + kFile, spec, m_throttling));
    EXPECT_EQ(apartment.GetStgsCache()->GetSize(), 0u);
  }
  // A specification without storages can have none of them in the cache, so the direct path stays
  // open.
  EXPECT_TRUE(apartment.IsDirectRestoreAllowed(restore::CRPSpec({})));

  // Puts the storage into the cache, which is what turns the next restore from direct to proxied.
  apartment.OpenStgForRead(path, m_throttling);
  ASSERT_EQ(apartment.GetStgsCache()->GetSize(), 1u);
  log_capture_t log;
  const auto point = apartment.CreateFileRestorePoint(kFile, spec, m_throttling);
  const auto proxy = std::dynamic_pointer_cast<CMtaFileRestorePointProxy>(point);
  ASSERT_TRUE(proxy);
  EXPECT_NE(log.text().find("MTA: No direct restore allowed."), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("Storage [" + stglib::CStgPath(path).ToString() + "] was retrieved from the cache."),
            std::string::npos)
      << log.text();
  EXPECT_TRUE(testsupport::same_bytes(Restored(point), m_image));
  EXPECT_TRUE(mtaapttest::restore_bytes(apartment.CreateFileRestoreStream(kFile, spec, m_throttling),
                                        m_dir / "stream.img") == m_image);
  EXPECT_TRUE(apartment.IsItemExistInRestorePoint(std::string(kFolder) + "/" + kFile, spec, m_throttling));

  // Calls that the proxy does not support must throw instead of returning quietly. The messages
  // are compared in full, and the second one does not name its method as the other two do.
  const struct {
    std::function<void()> call;
    const char* text;
  } refusals[] = {
      {[&] {
         char byte = 0;
         proxy->ReadDataInBlock(0, 0, 1, &byte);
       },
       "CMtaFileRestorePointProxy::ReadDataInBlock is not implemented."},
      {[&] {
         std::vector<stglib::shared::IFileRestorePoint::SBlockInitInfo> blocks{{0, false}};
         proxy->GetInitializedBlocksInfo(blocks);
       },
       "Not implemented."},
      {[&] { proxy->SetBlocksDescriptors(nullptr); },
       "CMtaFileRestorePointProxy::SetBlocksDescriptors is not implemented."},
  };
  for (const auto& refusal : refusals) EXPECT_EQ(first_msg_of(refusal.call), refusal.text);
}

// The commands are built but not executed. That is why null arguments and a path to a file that
// was not created are enough here.
TEST_F(MtaApartmentTest, CommandsAreNamedForTheInvokeThreadsMessages) {
  const auto lock = std::make_shared<synch::CMtaLock>();
  const auto cache = std::make_shared<stglib::cache::CStgsCache>();
  const auto busy = std::make_shared<CBackupApartmentBusyFlag>();
  const stglib::CStgPath path(m_dir / "a b.ksf");
  // Without this check an empty path would make the last case compare "CloseStg()" with itself and
  // prove nothing about the path in the name.
  ASSERT_FALSE(path.ToString().empty());
  const struct {
    std::shared_ptr<synch::IMtaCommand> command;
    std::string name;
  } cases[] = {
      {std::make_shared<CInitBRecorderCmd>(lock, nullptr, cache, mtaapttest::full_spec(path.GetPath()), m_console, busy,
                                           m_throttling),
       "InitBRecorder"},
      {std::make_shared<COpenSynthBRecorderCmd>(lock, nullptr, cache, stglib::CStgItemPath(path, kFolder), nullptr,
                                                m_console, m_throttling, busy),
       "OpenSynthBRecorder"},
      {std::make_shared<CCloseStgCmd>(cache, path), "CloseStg(" + path.ToString() + ")"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.command->GetName(), c.name);
}

// The failure crosses threads: the command throws on the invoke thread, which logs it, and the
// caller gets the same message as an exception.
TEST_F(MtaApartmentTest, AnUnsupportedSpecificationIsLoggedOnceByTheInvokeThreadAndRethrown) {
  CMtaBackupApartment apartment;
  log_capture_t log;
  EXPECT_EQ(first_msg_of([&] { apartment.InitBRecorder(std::make_shared<foreign_spec_t>(), m_console, m_throttling); }),
            "Unsupported type of the backup specification.");
  // Exactly one line means that the calling side does not log the failure a second time when it
  // passes the exception on.
  EXPECT_EQ(count_of(log.text(), "Command 'InitBRecorder' has failed."), 1u) << log.text();
  const std::string invokeThread = std::to_string(apartment.GetInvokeThread()->GetThread()->get_id());
  // The thread id is right-aligned in its field: short ids (wine's) come with blanks before them.
  EXPECT_TRUE(std::regex_search(log.text(),
                                std::regex("< *" + invokeThread + "> ERR \\|Command 'InitBRecorder' has failed\\.")))
      << "logged by the invoke thread " << invokeThread << "\n"
      << log.text();
  EXPECT_EQ(count_of(log.text(), "is created, proxy id"), 0u);
}

// Opens one recorder over an existing backup and one for a new backup. Both must come as proxies,
// and the ids in the log must be those of the recorders behind them.
TEST_F(MtaApartmentTest, RecordersComeAsProxiesAndTheCreatedLinesNameTheRecorders) {
  const std::string full = WriteFull("rec", m_image);
  CMtaBackupApartment apartment;
  log_capture_t log;
  const auto synth = apartment.OpenSynthBRecorder(stglib::CStgItemPath(stglib::CStgPath(full), kFolder), nullptr,
                                                  m_console, m_throttling);
  ASSERT_TRUE(std::dynamic_pointer_cast<CMtaBRecorderProxy>(synth));
  // Starts at zero so that the expected 197842 can only have been filled in through the proxy.
  std::uint64_t size = 0;
  EXPECT_TRUE(synth->TryGetFibSize(kFile, size));
  EXPECT_EQ(size, m_image.size());
  const std::string synthId = id_after(log.text(), "MTA synthetic recorder is created, proxy id ");
  ASSERT_FALSE(synthId.empty()) << log.text();
  EXPECT_NE(synthId, util::to_hex_str(static_cast<const void*>(synth.get()))) << "the recorder's, not the proxy's";

  const std::string target = m_dir / "trad.ksf";
  // The storage is prepared with its folder and then committed and closed, so the apartment has to
  // open it itself. The Contains check at the end relies on this.
  const auto storage = backuptest::create_storage(target, kBlock);
  storage->CreateFolder(kFolder);
  backuptest::commit_and_close(storage);
  const auto trad = apartment.InitBRecorder(mtaapttest::full_spec(target), m_console, m_throttling);
  ASSERT_TRUE(std::dynamic_pointer_cast<CMtaBRecorderProxy>(trad));
  EXPECT_EQ(id_after(log.text(), "Creating backup recorder in MTA backup apartment, storages cache "),
            util::to_hex_str(static_cast<const void*>(apartment.GetStgsCache().get())));
  // id_after returns the first match in the whole log. One capture still serves both recorders
  // because the synthetic one is announced with a different text.
  const std::string tradId = id_after(log.text(), "MTA backup recorder is created, proxy id ");
  ASSERT_FALSE(tradId.empty()) << log.text();
  EXPECT_NE(tradId, util::to_hex_str(static_cast<const void*>(trad.get())));
  EXPECT_TRUE(apartment.GetStgsCache()->Contains(stglib::CStgPath(target))) << "opened through the apartment's cache";
}

// Covers the three ways to empty the cache: closing one storage by path, closing all of them in
// place, and exchanging the cache for a new one.
TEST_F(MtaApartmentTest, CloseStgClosesACachedStorageOnTheInvokeThreadAndLeavesOthersAlone) {
  const std::string path = WriteFull("close", m_image);
  CMtaBackupApartment apartment;
  apartment.OpenStgForRead(path, m_throttling);
  ASSERT_EQ(apartment.GetStgsCache()->GetSize(), 1u);
  {
    log_capture_t log;
    // Closing a path that is not cached is no error: nothing is thrown, no closing line is logged
    // and the cached storage stays.
    apartment.CloseStg(stglib::CStgPath(m_dir / "other.ksf"));
    EXPECT_EQ(log.text().find("will be closed"), std::string::npos) << log.text();
    EXPECT_EQ(apartment.GetStgsCache()->GetSize(), 1u);
  }
  log_capture_t log;
  apartment.CloseStg(stglib::CStgPath(path));
  EXPECT_NE(log.text().find("Storage object '" + stglib::CStgPath(path).ToString() +
                            "' is found in storages cache and will be closed."),
            std::string::npos)
      << log.text();
  EXPECT_EQ(apartment.GetStgsCache()->GetSize(), 0u);

  // CloseAllStgs and ResetStgsCache end what the cache held, in place or by a new cache.
  const std::string second = WriteFull("close2", m_image);
  apartment.OpenStgForRead(path, m_throttling);
  // The second storage is opened for writing, so CloseAllStgs is checked on a mix of both modes.
  apartment.OpenStgForWrite(second, m_throttling);
  EXPECT_EQ(apartment.GetStgsCache()->GetSize(), 2u);
  apartment.CloseAllStgs();
  EXPECT_EQ(apartment.GetStgsCache()->GetSize(), 0u);
  apartment.OpenStgForRead(path, m_throttling);
  // This reference keeps the replaced cache alive past the reset, so that its content can still be
  // examined.
  const auto old = apartment.GetStgsCache();
  apartment.ResetStgsCache();
  const auto fresh = apartment.GetStgsCache();
  EXPECT_NE(fresh, old);
  EXPECT_EQ(fresh->GetSize(), 0u);
  EXPECT_EQ(old->GetSize(), 1u) << "the old cache goes with its last holder";
  // The reset swapped the cache without closing its storages, as the size of 1 shows. The
  // apartment now works on the new cache, so the old one is emptied here through the reference
  // kept above.
  old->CloseAll();
}

// Asks for the same statistics before and after caching, and takes the file away in between where
// the system permits it, to tell which source answered.
TEST_F(MtaApartmentTest, StatisticsComeFromTheCachedStorageOrAnOpenOutsideTheCache) {
  const std::string path = WriteFull("stat", m_image);
  CMtaBackupApartment apartment;
  const std::string uncached = apartment.GetStgStat(path, m_throttling);
  // The text has three line ends. It is kept as the reference for the answer from the cached
  // instance.
  EXPECT_EQ(std::count(uncached.begin(), uncached.end(), '\n'), 3);
  EXPECT_EQ(apartment.GetStgsCache()->GetSize(), 0u) << "an open outside the cache is not kept";

  apartment.OpenStgForRead(path, m_throttling);
#ifdef _WIN32
  // Windows deletes no file that the cached instance holds open: it goes once the cache lets go.
  EXPECT_NE(std::remove(path.c_str()), 0);
#else
  // Gone from the disk: only the cached instance can answer.
  ASSERT_EQ(std::remove(path.c_str()), 0);
#endif
  // The answer must equal the uncached one to the letter, and the size below must stay at 1: the
  // question neither adds an entry nor drops the existing one.
  EXPECT_EQ(apartment.GetStgStat(path, m_throttling), uncached);
  EXPECT_EQ(apartment.GetStgsCache()->GetSize(), 1u);
  apartment.CloseAllStgs();
#ifdef _WIN32
  ASSERT_EQ(std::remove(path.c_str()), 0);
#endif
  EXPECT_NE(first_msg_of([&] { apartment.GetStgStat(path, m_throttling); }), testsupport::kNoException)
      << "uncached again, the missing file fails";

  // A cached storage without a read-only instance is refused, not opened again beside it.
  const std::string written = m_dir / "written.ksf";
  const auto storage = backuptest::create_storage(written, kBlock);
  stglib::cache::SCachedStg entry;
  // Only the write side of the entry is set, which gives a cached storage with no read-only
  // instance. The entry is added by hand because the case needs exactly this state.
  entry.writeStg = storage;
  apartment.GetStgsCache()->AddStorage(stglib::CStgPath(written), entry);
  EXPECT_EQ(first_msg_of([&] { apartment.GetStgStat(written, m_throttling); }),
            "The backup cache does not contain reference to a storage instance opened in read-only mode. Storage: [" +
                stglib::CStgPath(written).ToString() + "].");
  apartment.CloseAllStgs();
}

// Uses one operation object twice, first succeeding and then failing, to check the cache it is
// given, the lock during the run and the release of the lock after an exception.
TEST_F(MtaApartmentTest, ASynchronizedOperationRunsOnTheCacheUnderTheLockAndAFailureGetsATraceLine) {
  CMtaBackupApartment apartment;
  struct op_t : ISynchronizedOperation {
    explicit op_t(std::shared_ptr<synch::CMtaLock> lock) : lock(std::move(lock)) {}
    void Run(const std::shared_ptr<stglib::cache::CStgsCache>& cache) override {
      seen = cache;
      // The probe has to be asked inside Run, since it tells whether the current thread holds the
      // lock. The result is stored before the possible throw, so it is recorded in both runs.
      heldAtRun = mtatest::lock_probe_t(lock).HeldByThisThread();
      if (fail) throw exc::runtime_exc_t("The operation broke.");
    }
    std::shared_ptr<synch::CMtaLock> lock;
    std::shared_ptr<stglib::cache::CStgsCache> seen;
    bool heldAtRun = false;
    bool fail = false;
  } op(apartment.GetLock());
  apartment.RunSynchronized(op);
  EXPECT_EQ(op.seen, apartment.GetStgsCache());
  EXPECT_TRUE(op.heldAtRun);

  op.fail = true;
  // The first message is the operation's own and the last is the one that RunSynchronized adds, so
  // the original cause survives. Exactly two messages means that nothing else is added on the way.
  const auto lines = stgregtest::messages_of([&] { apartment.RunSynchronized(op); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "The operation broke.");
  EXPECT_EQ(lines.back(), "Failed to run synchronized operation in MTA backup apartment.");
  mtatest::lock_probe_t probe(apartment.GetLock());
  EXPECT_FALSE(probe.Held()) << "released after the failure";
}

// A stub is found by its id, then checked against the class name, and only then invoked. The cases
// fail at the first step, fail at the second and pass both, in that order.
TEST_F(MtaApartmentTest, RemoteObjectCallsGoToTheContextsStubsUnchanged) {
  struct probe_stub_t : stglib::pod::IPodStub {
    void Invoke(const stglib::pod::protocol::args_ptr_t& args, const stglib::pod::protocol::args_ptr_t& result,
                std::uint64_t value) override {
      // Keeps the number and echoes one argument, so the test can tell that arguments, result
      // container and number all arrived as they were passed.
      seenValue = value;
      result->SetArg("Echo", args->GetArgString("Text"));
    }
    std::string GetClassName() const override { return "Probe"; }
    std::uint64_t seenValue = 0;
  };
  const auto stub = std::make_shared<probe_stub_t>();
  stglib::CStgLibContext::Get()->GetPodObjects()->RegisterObject(stub);
  // Stubs are addressed by the numeric value of their object pointer, so the id is valid only
  // while the stub lives.
  const auto id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(stub.get()));
  const auto routed = [](std::uint64_t objId, const char* className) {
    auto args = std::make_shared<stglib::pod::protocol::CArgsContainer>();
    args->SetArg("ObjId", objId);
    args->SetArg("ClassName", className);
    args->SetArg("Text", "ping");
    return args;
  };
  CMtaBackupApartment apartment;
  const struct {
    std::uint64_t id;
    const char* className;
    const char* error;
  } cases[] = {
      {id + 8, "Probe", "Cannot find stub object in collection."},
      {id, "Other", "Class names do not match: Other != Probe"},
      {id, "Probe", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.className);
    auto result = std::make_shared<stglib::pod::protocol::CArgsContainer>();
    const std::string message = first_msg_of([&] { apartment.InvokePodObject(routed(c.id, c.className), result, 77); });
    if (c.error) {
      EXPECT_EQ(message, c.error);
      // A refused call leaves no echo in the result, so the checks below apply only to the case
      // that succeeds.
      continue;
    }
    EXPECT_EQ(message, testsupport::kNoException);
    EXPECT_EQ(result->GetArgString("Echo"), "ping");
    EXPECT_EQ(stub->seenValue, 77u);
  }
}

// Storage work of the apartment waits for the MTA lock; its plain questions and the routing of
// remote-object calls do not.
TEST_F(MtaApartmentTest, StorageOperationsWaitForTheMtaLockAndPlainQuestionsDoNot) {
  const std::string path = WriteFull("locks", m_image);
  CMtaBackupApartment apartment;
  const auto spec = mtaapttest::spec_of({path});
  struct noop_t : ISynchronizedOperation {
    void Run(const std::shared_ptr<stglib::cache::CStgsCache>&) override {}
  } noop;
  const auto args = std::make_shared<stglib::pod::protocol::CArgsContainer>();
  // No stub is expected under id 1, so the routed call ends quickly with a failure. For this test
  // it only matters that it ends while the lock is held elsewhere.
  args->SetArg("ObjId", std::uint64_t{1});
  args->SetArg("ClassName", "None");
  const struct {
    const char* name;
    // Tells whether the call is expected to wait while another thread holds the MTA lock. A new
    // apartment method belongs in this table with its flag.
    bool locked;
    std::function<void()> call;
  } cases[] = {
      {"GetType", false, [&] { apartment.GetType(); }},
      {"IsBusy", false, [&] { apartment.IsBusy(); }},
      {"GetStgsCache", false, [&] { apartment.GetStgsCache(); }},
      {"InvokePodObject", false, [&] { apartment.InvokePodObject(args, args, 0); }},
      {"CloseAllStgs", true, [&] { apartment.CloseAllStgs(); }},
      {"GetStgStat", true, [&] { apartment.GetStgStat(path, m_throttling); }},
      {"OpenStgForRead", true, [&] { apartment.OpenStgForRead(path, m_throttling); }},
      {"OpenStgForWrite", true, [&] { apartment.OpenStgForWrite(m_dir / "none.ksf", m_throttling); }},
      {"RunSynchronized", true, [&] { apartment.RunSynchronized(noop); }},
      {"CreateFileRestorePoint", true, [&] { apartment.CreateFileRestorePoint(kFile, spec, m_throttling); }},
      {"IsItemExistInRestorePoint", true, [&] { apartment.IsItemExistInRestorePoint(kFile, spec, m_throttling); }},
      {"GetExtFibSignature", true,
       [&] { apartment.GetExtFibSignature(mtaapttest::link_of(m_dir / "none.ksf", "ext.vmdk"), m_throttling); }},
      {"EraseExtFibSignature", true,
       [&] { apartment.EraseExtFibSignature(mtaapttest::link_of(m_dir / "none.ksf", "ext.vmdk"), m_throttling); }},
  };
  // One flag per case, all false at first. The vector is created at its final size because atomics
  // cannot be moved, and it is declared before the futures so that it outlives the tasks that
  // write to it.
  std::vector<std::atomic<bool>> finished(std::size(cases));
  std::vector<std::future<void>> calls;
  {
    // The constructor returns only once the other thread has the lock, so none of the calls below
    // can get in first. The end of this block releases the lock, which must happen before the
    // futures are waited for.
    mtaapttest::lock_holder_t holder(apartment.GetLock());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      // Each call gets a thread of its own. The future must be stored: a discarded one from
      // std::async waits for its task in the destructor, and a call that needs the lock would then
      // block this loop for good.
      calls.push_back(std::async(std::launch::async, [&, i] {
        // Failures do not matter here (some storages do not exist): only when the call ends.
        first_msg_of(cases[i].call);
        finished[i] = true;
      }));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      if (cases[i].locked) continue;
      EXPECT_EQ(calls[i].wait_for(std::chrono::seconds(10)), std::future_status::ready)
          << cases[i].name << " waited for the lock";
    }
    // Gives a call that wrongly ignores the lock time to finish and show itself. On a slow machine
    // the pause can miss such a call, but it cannot fail one that waits properly.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      if (cases[i].locked) {
        EXPECT_FALSE(finished[i]) << cases[i].name << " ran without the lock";
      }
    }
  }
  // The holder is gone by now, so the waiting calls can take the lock in turn. After these waits
  // every flag must be set, which shows that the calls were held up and not lost.
  for (auto& call : calls) call.get();
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_TRUE(finished[i]) << cases[i].name;
  apartment.CloseAllStgs();
}

// The invoke thread ends itself after its idle limit; the apartment's next command starts a new one
// at once, while a proxy bound to the ended thread fails at once.
TEST_F(MtaApartmentTest, AfterTheIdleLimitTheNextRecorderIsMadeAtOnceOnANewInvokeThread) {
  const std::string full = WriteFull("idle", m_image);
  // One round of a second, then the limit of a second: two seconds idle.
  CMtaBackupApartment apartment(1000, 1000);
  // Holding the thread object keeps it alive after the apartment replaces it, so its queue can
  // still be asked and its address cannot be reused by the new thread.
  const auto first = apartment.GetInvokeThread();
  const auto before = apartment.OpenSynthBRecorder(stglib::CStgItemPath(stglib::CStgPath(full), kFolder), nullptr,
                                                   m_console, m_throttling);
  before->GetStdBlockSize();
  // About two seconds are expected. The limit of 20 only keeps a thread that does not end from
  // hanging the test, and the assertion after the loop tells the two outcomes apart.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!first->GetQueue()->IsTerminated() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(first->GetQueue()->IsTerminated()) << "the idle thread did not end";

  const auto started = std::chrono::steady_clock::now();
  const auto after = apartment.InitBRecorder(mtaapttest::synth_spec(full), m_console, m_throttling);
  // The bound on the time shows that the apartment notices the ended thread at once instead of
  // waiting on it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->GetStdBlockSize(), kBlock);
  EXPECT_NE(apartment.GetInvokeThread(), first);
  EXPECT_FALSE(apartment.GetInvokeThread()->GetQueue()->IsTerminated());

  // The recorder made before is bound to the ended thread: what it runs there fails at once.
  SFibRecordingItem item;
  item.name = "late.img";
  const auto refused = std::chrono::steady_clock::now();
  // `before` keeps its binding to the first thread even though the apartment has a new one. The
  // command must be refused, not left waiting in a queue that is no longer served.
  EXPECT_EQ(first_msg_of([&] { before->StartFibRecording(item, false); }), "Command is terminated.");
  EXPECT_LT(std::chrono::steady_clock::now() - refused, std::chrono::seconds(5));
}

// Lets a test hand the apartment commands of its own.
class invoking_apartment_t : public CMtaBackupApartment {
 public:
  using CMtaBackupApartment::CMtaBackupApartment;
  using CMtaBackupApartment::Invoke;
};

// Execute runs on the invoke thread while the test reads the counter from its own, hence the
// atomic.
class counted_cmd_t : public synch::IMtaCommand {
 public:
  void Execute() override { ++runs; }
  std::string GetName() override { return "Counted"; }
  std::atomic<int> runs{0};
};

// A command made for a thread that ends on its idle limit before the command reaches it: the ended
// thread refuses it unrun, and the apartment makes it once more for a new thread, where it runs once.
TEST_F(MtaApartmentTest, ACommandRefusedByAThreadEndedOnItsIdleLimitRunsOnceOnANewThread) {
  log_capture_t log;
  // A round of 100 ms, then the limit of 200 ms.
  invoking_apartment_t apartment(200, 100);
  // Taken before Invoke so that both threads can be compared with it afterwards.
  const auto first = apartment.GetInvokeThread();
  const auto command = std::make_shared<counted_cmd_t>();
  std::vector<std::shared_ptr<synch::CMtaInvokeThread>> madeFor;
  // Invoke calls this function with the thread that is to run the command. The same command object
  // is returned each time, so its counter covers both attempts together.
  const auto ran = apartment.Invoke([&](const std::shared_ptr<synch::CMtaInvokeThread>& thread) {
    madeFor.push_back(thread);
    // Only the first call waits for its thread to end. This places the end exactly between the
    // choice of the thread and the handing over of the command; the second call returns at once,
    // while its thread is still alive.
    if (madeFor.size() == 1) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!thread->GetQueue()->IsTerminated() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return command;
  });
  EXPECT_EQ(ran, command);
  // Two commands were made but only one run is counted, so the ended thread refused the first
  // without executing it. A command with side effects may therefore be made again.
  EXPECT_EQ(command->runs.load(), 1);
  ASSERT_EQ(madeFor.size(), 2u);
  EXPECT_EQ(madeFor[0], first);
  EXPECT_TRUE(first->GetQueue()->IsTerminated()) << "the idle thread did not end";
  EXPECT_NE(madeFor[1], first);
  EXPECT_EQ(count_of(log.text(), "MTA invoke thread has ended; starting a new one for the apartment's commands."), 1u);
}

// A command its thread ran and failed is not made again: its failure is the caller's.
TEST_F(MtaApartmentTest, ACommandThatRanAndFailedIsNotRetried) {
  class failing_cmd_t : public synch::IMtaCommand {
   public:
    void Execute() override {
      // Counted before the throw, so a failed run is still recorded and a second attempt would
      // show as 2.
      ++runs;
      throw exc::runtime_exc_t("the command failed");
    }
    std::string GetName() override { return "Failing"; }
    std::atomic<int> runs{0};
  };
  invoking_apartment_t apartment(200, 100);
  const auto command = std::make_shared<failing_cmd_t>();
  int made = 0;
  EXPECT_EQ(first_msg_of([&] {
              apartment.Invoke([&](const std::shared_ptr<synch::CMtaInvokeThread>&) {
                ++made;
                return command;
              });
            }),
            "the command failed");
  // Made once and run once: only a refusal by an ended thread leads to another attempt. Repeating
  // a command that had already started could apply its effects twice.
  EXPECT_EQ(made, 1);
  EXPECT_EQ(command->runs.load(), 1);
}

}  // namespace
}  // namespace backup::mta_apartment_test
