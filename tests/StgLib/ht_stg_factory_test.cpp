// SPDX-License-Identifier: GPL-3.0-or-later
// The host storage factory over files whose version words are written by printf and read by od,
// and over legacy storages written by the independent builder.
#include "StgLib/stglib/ht_stg_factory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "StgLib/stglib/backup_apartment_holder.h"
#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/ht_stg_factory_internal.h"
#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_host_file.h"
#include "StgLib/stglib/shared/stgfile/stg_keep_alive_file.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/shared/stgfile/stg_size_tracked_file.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "io/disk/async_io_task.h"
#include "logging/options/options.h"
#include "tests/StgLib/stg_registry_test_support.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/map_options.h"
#include "tests/support/temp_dir.h"

namespace stglib {
namespace {

using stgregtest::od_version_word;

// The option sits in the CAgentOptions singleton, so the value outlives the call and the tests
// that switch it on switch it off again right after the open. The ASSERT confirms that the loaded
// value reached the singleton; being fatal, it leaves this helper, not the calling test.
void set_async_read(bool async) {
  testsupport::load_bool_option("StgAsyncRead", async);
  ASSERT_EQ(CAgentOptions::Instance().IsStgAsyncRead(), async);
}

using stgregtest::printf_to;
using testsupport::first_msg_of;

// Gives each test its own temporary folder and host factory on top of a fresh library context.
// Tests usually place raw bytes in the folder, call the factory, then compare the exception texts,
// the captured log and the bytes left on disk.
class HtStgFactoryTest : public stgtest::fresh_context_test_t {
 protected:
  std::string Path(const std::string& name) const { return m_dir / name; }

  // Starts from an empty layer, so the factory has to work out the version from the file on every
  // call. The layer it hands back is dropped here; tests that examine the layer call Open4Read
  // themselves.
  std::shared_ptr<shared::IRestoreStg> OpenRead(const std::string& path) {
    std::shared_ptr<shared::IStgPartitionLayer> layer;
    return m_factory->Open4Read(CStgPath(path), layer, nullptr, nullptr);
  }
  // 1048576 is the standard block size and 0 the cluster alignment, which a newly created storage
  // reports back through GetStdBlockSize and GetClusterAlign.
  std::shared_ptr<tstg::IStg> OpenWrite(const std::string& path) {
    return m_factory->Open4Write(CStgPath(path), 1048576, 0, nullptr, nullptr);
  }

  // Declared before the factory on purpose or not, the order matters: members are destroyed in
  // reverse, so the factory goes before the folder holding its files.
  testsupport::temp_dir_t m_dir;
  std::shared_ptr<CHtStgFactory> m_factory = stgregtest::make_host_factory();
};

TEST_F(HtStgFactoryTest, FilesTooShortForAVersionWordAreNotInitialized) {
  // The lengths run from 0 to 3, one short of the four-byte version word. They are passed
  // explicitly because a std::string built from a bare literal would stop at the first zero byte.
  const std::string contents[] = {"", std::string("\x05", 1), std::string("\x05\x00", 2),
                                  std::string("\x05\x00\x00", 3)};
  for (const std::string& bytes : contents) {
    SCOPED_TRACE(bytes.size());
    const std::string path = Path("short.ksf");
    printf_to(path, bytes);
    // messages_of lists the chain of nested errors with the innermost cause first. The outer text
    // of a read open carries just the file name, whereas a read/write open reports the full path.
    EXPECT_EQ(stgregtest::messages_of([&] { OpenRead(path); }),
              (std::vector<std::string>{"Storage not initialized.",
                                        "Failed to open storage for read access. Storage: [short.ksf]."}));
    // Called twice because first_msg_of consumes the exception: once to compare the text, once to
    // check the type that callers can catch.
    EXPECT_EQ(first_msg_of([&] { m_factory->GetStgVersion(CStgPath(path)); }), "Storage not initialized.");
    EXPECT_THROW(m_factory->GetStgVersion(CStgPath(path)), tstg::CTStgNotInitExc);
  }
}

TEST_F(HtStgFactoryTest, UnreadableVersionWordsAreRefusedForReadAndWrite) {
  // The bytes are the version in little-endian order, so 0d 00 00 00 is 13. The number is kept
  // beside them because it reappears in the expected messages.
  const struct {
    std::string bytes;
    std::uint32_t version;
  } cases[] = {{std::string("\x08\x00\x00\x00", 4), 8},
               {std::string("\x02\x00\x00\x00", 4), 2},
               {std::string("\x06\x00\x00\x00", 4), 6},
               {std::string("\x03\x00\x00\x00", 4), 3},
               {std::string("\x0d\x00\x00\x00", 4), 13}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    const std::string path = Path("v.ksf");
    printf_to(path, c.bytes);
    // Checks the input through od before the factory sees it, so a badly written file cannot pass
    // for a refusal.
    ASSERT_EQ(od_version_word(path), std::to_string(c.version));
    const std::string number = std::to_string(c.version);
    EXPECT_EQ(stgregtest::messages_of([&] { OpenRead(path); }),
              (std::vector<std::string>{"Storage version [" + number + "] is not supported for read-only access.",
                                        "Failed to open storage for read access. Storage: [v.ksf]."}));
    // Every version here is refused for writing by the upgrade step, with the full path in both
    // texts, unlike the read refusal above.
    EXPECT_EQ(stgregtest::messages_of([&] { OpenWrite(path); }),
              (std::vector<std::string>{
                  "Update of the storage [" + path + "] is not supported. Storage version: [" + number + "].",
                  "Failed to open storage for read/write access. Storage: [" + path + "]."}));
    // The refused upgrade changed nothing.
    EXPECT_EQ(od_version_word(path), number);
    std::vector<tstg::SStgItemInfo> items;
    // Listing has a refusal text of its own, different from that of the read open for the same
    // version word.
    EXPECT_EQ(first_msg_of([&] { m_factory->GetStgDir(CStgPath(path), items); }),
              "Unsupported storage version: [" + number + "].");
  }
}

TEST_F(HtStgFactoryTest, VersionFourIsUpgradedToFiveBeforeAReadWriteOpen) {
  const std::string path = Path("old.ksf");
  // Two payload bytes follow the version word. They show later that the upgrade rewrites the word
  // and leaves the rest of the file alone.
  printf_to(path, std::string("\x04\x00\x00\x00\xaa\xbb", 6));
  EXPECT_EQ(m_factory->GetStgVersion(CStgPath(path)), 4u);

  // Readable: the current format reads it, and takes a file too short for its format page for one
  // whose creation never got that far.
  const std::vector<std::string> read = stgregtest::messages_of([&] { OpenRead(path); });
  ASSERT_FALSE(read.empty());
  // Checks the two ends of the error chain, the cause and the outermost context, and leaves open
  // what lies between them.
  EXPECT_EQ(read.front(), "Storage not initialized.");
  EXPECT_EQ(read.back(), "Failed to open storage for read access. Storage: [old.ksf].");
  EXPECT_EQ(od_version_word(path), "4");

  // Capturing starts after the failed read open, so the upgrade lines found below belong to the
  // read/write open.
  log_capture_t log;
  const std::vector<std::string> write = stgregtest::messages_of([&] { OpenWrite(path); });
  ASSERT_FALSE(write.empty());
  // The open still fails, because six bytes cannot hold a format page. The upgrade ran before that
  // failure and is not rolled back, which is why the word on disk is now 5.
  EXPECT_EQ(write.back(), "Failed to open storage for read/write access. Storage: [" + path + "].");
  EXPECT_EQ(od_version_word(path), "5");
  // Byte for byte, 04 00 00 00 aa bb became 05 00 00 00 aa bb.
  EXPECT_EQ(testsupport::read_file(path), std::string("\x05\x00\x00\x00\xaa\xbb", 6));
  const std::string text = log.text();
  const auto upgrading = text.find("Upgrading storage from version 4.0 to 5.0.");
  ASSERT_NE(upgrading, std::string::npos) << text;
  // Searching from the position of the first message also proves the order: the upgrade is
  // reported as done after it was announced.
  EXPECT_NE(text.find("Upgrade done", upgrading), std::string::npos) << text;
}

TEST_F(HtStgFactoryTest, AMissingFileIsCreatedAndFormatted) {
  // The extension decides the form of a new storage. The mixed-case spelling KsB is enough to
  // select the synthesized one.
  const struct {
    const char* name;
    bool synthesized;
  } cases[] = {{"new.ksf", false}, {"new.KsB", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    log_capture_t log;
    const auto storage = OpenWrite(path);
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(storage->GetStdBlockSize(), 1048576u);
    EXPECT_EQ(storage->GetClusterAlign(), 0u);
    // Closed before the file is examined again, so the checks below see what the finished storage
    // left on disk.
    storage->Close();
    EXPECT_EQ(m_factory->GetStgVersion(CStgPath(path)), 12u)
        << "a synthesized file reports the version of the storage inside it";
    // The raw word and the reported version differ for a synthesized file: od shows 65544, which
    // is 65536 + 8, while GetStgVersion answers 12 for the storage inside. Code that needs the
    // version must therefore ask the factory instead of reading the first four bytes.
    EXPECT_EQ(od_version_word(path), c.synthesized ? "65544" : "12");
    const std::string text = log.text();
    EXPECT_NE(text.find("File [" + path + "] does not exist."), std::string::npos) << text;
    // This text opens the message logged when formatting fails, so its absence shows that the
    // format went through at the first try.
    EXPECT_EQ(text.find("Attempt to format storage"), std::string::npos) << text;
    // Comparing the search result with the flag tests both directions: the line must appear for
    // the synthesized case and must be absent for the plain one.
    EXPECT_EQ(text.find("Storage [HostFS://" + path + "] will be formatted as synthesized.") != std::string::npos,
              c.synthesized)
        << text;
  }
}

TEST_F(HtStgFactoryTest, AFileWhoseFormatFailsIsRemoved) {
  const struct {
    const char* name;
    bool synthesized;
  } cases[] = {{"new.ksf", false}, {"new.KsB", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    log_capture_t log;
    // A block size of 0 is rejected while the new storage is being formatted, that is, after the
    // file has been created. This gives the factory a half-made file to clean up.
    EXPECT_EQ(stgregtest::messages_of([&] { m_factory->Open4Write(CStgPath(path), 0, 0, nullptr, nullptr); }),
              (std::vector<std::string>{"Invalid storage block size: [0]",
                                        "Failed to open storage for read/write access. Storage: [" + path + "]."}));
    // A leftover file would make the next open take the path of an existing storage, so the failed
    // creation has to leave nothing behind.
    EXPECT_FALSE(testsupport::exists(path));
    const std::string text = log.text();
    EXPECT_NE(text.find("File [" + path + "] does not exist."), std::string::npos) << text;
    EXPECT_NE(text.find("Attempt to format storage [" + path + "] has failed."), std::string::npos) << text;
    EXPECT_NE(text.find("Deleting file [" + path + "]."), std::string::npos) << text;
    EXPECT_EQ(text.find("Storage [HostFS://" + path + "] will be formatted as synthesized.") != std::string::npos,
              c.synthesized)
        << text;
  }
}

TEST_F(HtStgFactoryTest, AFileTooShortForAVersionWordIsFormattedAnew) {
  const std::string path = Path("short.ksf");
  // Two bytes are not a version word. A read open refuses such a file as not initialized, but a
  // read/write open may replace its contents.
  printf_to(path, std::string("\x01\x02", 2));
  log_capture_t log;
  // The returned storage is a temporary and is released at the end of this statement, before od
  // reads the file.
  EXPECT_NE(OpenWrite(path), nullptr);
  EXPECT_EQ(od_version_word(path), "12");
  // Without this line in the log, the factory is known to have treated the file as existing and
  // formatted it in place.
  EXPECT_EQ(log.text().find("does not exist"), std::string::npos);
}

TEST_F(HtStgFactoryTest, LegacyStoragesOpenReadOnlyThroughTheLegacyFormat) {
  for (std::uint32_t version : {0u, 1u}) {
    SCOPED_TRACE(version);
    const std::string path = Path("Job.ksf");
    testsupport::write_file(path, stgregtest::legacy_storage_image(version));
    ASSERT_EQ(od_version_word(path), std::to_string(version));

    std::shared_ptr<shared::IStgPartitionLayer> layer;
    log_capture_t log;
    // Called directly instead of through OpenRead because the layer it fills in is examined and
    // reused below.
    const auto storage = m_factory->Open4Read(CStgPath(path), layer, nullptr, nullptr);
    ASSERT_TRUE(storage);
    // The layer built for the version word is handed back for later opens.
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->GetStgVersion(), version);
    EXPECT_EQ(storage->GetStdBlockSize(), 1048576u);
    const auto fib = storage->TryGetFileLayer("vm1", "disk.vmdk");
    ASSERT_TRUE(fib);
    // The sum is 7096, the exact source size, not a figure rounded up to the block size.
    EXPECT_EQ(fib->GetSrcFileSize(), 4096u + 3000u);
    // A lookup that finds nothing yields an empty pointer and does not throw, so callers have to
    // test the result.
    EXPECT_FALSE(storage->TryGetFileLayer("vm1", "missing.vmdk"));
    EXPECT_NE(log.text().find("Opening storage [" + path + "] in read-only mode."), std::string::npos);
    EXPECT_NE(log.text().find("Storage opened."), std::string::npos);

    // A layer given is used as is: the path is not looked at again.
    std::shared_ptr<shared::IStgPartitionLayer> reused = layer;
    // The first storage is still open here, so this also shows two read-only storages sharing one
    // layer.
    EXPECT_TRUE(m_factory->Open4Read(CStgPath(path), reused, nullptr, nullptr));
    EXPECT_EQ(reused, layer);
  }
}

TEST_F(HtStgFactoryTest, GetStgDirListsTheItemsOfALegacyStorage) {
  const std::string path = Path("Job.ksf");
  testsupport::write_file(path, stgregtest::legacy_storage_image());
  std::vector<tstg::SStgItemInfo> items;
  m_factory->GetStgDir(CStgPath(path), items);
  // Fatal, because the lines below index both items. The order is checked as well: disk.vmdk comes
  // before mirror.vmdk.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].kind, 3);
  // A listed name joins the folder and file names with a backslash on every platform, whereas
  // TryGetFileLayer takes the two parts separately.
  EXPECT_EQ(items[0].name, "vm1\\disk.vmdk");
  // The same 7096 bytes that the opened storage reports as the source size of this file.
  EXPECT_EQ(items[0].size, 4096u + 3000u);
  EXPECT_EQ(items[1].kind, 2);
  EXPECT_EQ(items[1].name, "vm1\\mirror.vmdk");
  EXPECT_EQ(items[1].size, 1000u);
}

TEST_F(HtStgFactoryTest, ReadWriteOpenOfALegacyStorageNeedsItsUpgrade) {
  const std::string path = Path("Job.ksf");
  // Version 0 can be opened for reading but has no upgrade path, so a read/write open fails with
  // the same text as an unknown version.
  testsupport::write_file(path, stgregtest::legacy_storage_image(0));
  EXPECT_EQ(first_msg_of([&] { OpenWrite(path); }),
            "Update of the storage [" + path + "] is not supported. Storage version: [0].");

  // Version 1 is upgraded (the current-format tests follow it through).
}

TEST_F(HtStgFactoryTest, ReadOnlyOpenOfAMissingFileNamesTheFile) {
  std::shared_ptr<shared::IStgPartitionLayer> layer;
  EXPECT_EQ(stgregtest::messages_of([&] { m_factory->Open4Read(CStgPath(Path("gone.ksf")), layer, nullptr, nullptr); }),
            (std::vector<std::string>{"File does not exist. File: [gone.ksf].",
                                      "Failed to open storage for read access. Storage: [gone.ksf]."}));
  // No version word could be read, so no layer was built and the caller's pointer stays empty. The
  // next check also relies on the working folder holding no nothere.ksf.
  EXPECT_FALSE(layer);
  // The usual call names a file of the current folder, with no folder part at all.
  EXPECT_EQ(first_msg_of([&] { m_factory->Open4Read(CStgPath("nothere.ksf"), layer, nullptr, nullptr); }),
            "File does not exist. File: [nothere.ksf].");
}

TEST_F(HtStgFactoryTest, TheLayerIsHandedBackAlsoWhenTheOpenInItFails) {
  const std::string path = Path("v8.ksf");
  // The version word is complete but names an unsupported format. The factory can thus build a
  // layer for it and fails just in the step after that.
  printf_to(path, std::string("\x08\x00\x00\x00", 4));
  std::shared_ptr<shared::IStgPartitionLayer> layer;
  EXPECT_ANY_THROW(m_factory->Open4Read(CStgPath(path), layer, nullptr, nullptr));
  // A filled layer therefore does not mean that the open succeeded; callers must go by the
  // exception.
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->GetStgVersion(), 8u);
}

#ifdef _WIN32
// Remembers the thread that told it and lets the test wait for that.
class thread_noting_task_t : public io::disk::IAsyncIoTask {
 public:
  // Success is told as an empty failure text, which is what Wait returns for it.
  void OnCompleted() override { Tell(""); }
  void OnFailed(const std::exception& error) override { Tell(error.what()); }
  // The failure text, empty after success.
  std::string Wait() {
    // Blocks until one of the two callbacks has run. The flag in the predicate covers a callback
    // that came before the wait as well as spurious wakeups. After 60 seconds the EXPECT fails the
    // test instead of letting it hang; a fatal ASSERT cannot be used in a function that returns a
    // value.
    std::unique_lock<std::mutex> lock(m_mutex);
    EXPECT_TRUE(m_told.wait_for(lock, std::chrono::seconds(60), [&] { return m_done; }));
    return m_failure;
  }
  // Written under the mutex but read by the tests without it, so it may be read only after Wait
  // has returned.
  std::thread::id thread;

 private:
  // Thread, text and flag change under one lock, so a waiter that sees the flag set also sees the
  // other two.
  void Tell(std::string failure) {
    std::lock_guard<std::mutex> lock(m_mutex);
    thread = std::this_thread::get_id();
    m_failure = std::move(failure);
    m_done = true;
    m_told.notify_all();
  }
  std::mutex m_mutex;
  std::condition_variable m_told;
  // Kept apart from the text, since an empty text means success and could not tell a finished task
  // from a pending one.
  bool m_done = false;
  std::string m_failure;
};

TEST_F(HtStgFactoryTest, AsyncReadOptionOpensUnbufferedAndReadsThroughTheReader) {
  set_async_read(true);
  const std::string path = Path("Job.ksf");
  testsupport::write_file(path, stgregtest::legacy_storage_image());
  log_capture_t log;
  EXPECT_TRUE(OpenRead(path));
  // Switched off once the open is over; the storage returned above was a temporary and is already
  // gone.
  set_async_read(false);
  const std::string text = log.text();
  EXPECT_NE(text.find("Storage [" + path + "] will be opened in async (unbuffered) read mode"), std::string::npos)
      << text;
  // The absence of warnings separates a real unbuffered open from a fallback to synchronous
  // reading.
  EXPECT_EQ(text.find("WARNING:"), std::string::npos) << text;
}

// What a change of buffering asks of the backup apartment: nothing to close here.
class idle_apartment_t : public backup::IBackupApartmentBase {
 public:
  std::int32_t GetType() override { return 0; }
  void CloseAllStgs() override {}
  void ResetStgsCache() override {}
};

TEST_F(HtStgFactoryTest, TheUnbufferedAccessFlagOpensStoragesUnbuffered) {
  const std::string path = Path("Job.ksf");
  testsupport::write_file(path, stgregtest::legacy_storage_image());
  // The apartment must be in place before the mode changes, because the change calls on it.
  CStgLibContext::Get()->SetBackupApartment(std::make_shared<idle_apartment_t>());
  // A second route to the unbuffered open: here the library context asks for it and the
  // StgAsyncRead option is left alone.
  CStgLibContext::Get()->SetUnbufferedMode(true);
  log_capture_t log;
  // Reduced to a bool at once, so the storage is released and the mode restored before anything is
  // checked.
  const bool opened = static_cast<bool>(OpenRead(path));
  CStgLibContext::Get()->SetUnbufferedMode(false);
  EXPECT_TRUE(opened);
  const std::string text = log.text();
  EXPECT_NE(text.find("Storage [" + path + "] will be opened in async (unbuffered) read mode"), std::string::npos)
      << text;
}

TEST_F(HtStgFactoryTest, StoragesOnNetworkPathsGetTheKeepAliveWrapperOnTopOfTheirChain) {
  const std::string path = Path("k.ksf");
  testsupport::write_file(path, std::string("\x05\x00\x00\x00", 4));
  // The chain is built by hand with the host file at the bottom and the size quota over it.
  // TopOfChain is given both and decides whether another wrapper goes on top.
  const auto host = std::make_shared<shared::CHtStgFile>(CStgPath(path), shared::hostio::OpenRead(path));
  const auto chain = std::make_shared<shared::CStgSizeQuotedFile>(host, CStgLibContext::Get()->GetSizeQuotaCtx());
  testsupport::load_bool_option("SmbKeepAliveEnabled", true);
  // The share need not exist. The path passed here just decides about the wrapper, while the reads
  // still go to the local file underneath.
  const auto onShare = ht_factory::TopOfChain(chain, host, CStgPath("\\\\server\\share\\k.ksf"));
  const auto local = ht_factory::TopOfChain(chain, host, CStgPath(path));
  // Reset after both calls, so the local path below is judged with the option on: it is the path,
  // not the option, that keeps the wrapper away.
  testsupport::load_bool_option("SmbKeepAliveEnabled", false);
  EXPECT_TRUE(std::dynamic_pointer_cast<shared::CStgKeepAliveFile>(onShare));
  // The 5 comes from the local file, which shows that the wrapper passes the call down the chain.
  EXPECT_EQ(onShare->GetStgVersion(), 5u);
  // Pointer equality: without a wrapper to add, the very chain passed in comes back, not a copy.
  EXPECT_EQ(local, chain);
}

TEST_F(HtStgFactoryTest, AsynchronousRawReadsEndOnTheReadersThread) {
  const std::string path = Path("raw.ksf");
  const std::string content = testsupport::pattern_bytes(10000, 'w');
  testsupport::write_file(path, content);
  log_capture_t log;
  const auto extent = m_factory->OpenAsyncRawExtent(CStgPath(path));
  // Filled beforehand, so a read that reports success without delivering data fails the comparison
  // below.
  std::vector<char> buffer(4096, 'x');
  const auto task = std::make_shared<thread_noting_task_t>();
  // Reads bytes 4096 to 8191 of 10000. The buffer belongs to the pending read until the task is
  // told, so it must stay alive and untouched until Wait returns.
  extent->ReadAsync(4096, buffer.data(), buffer.size(), task);
  EXPECT_EQ(task->Wait(), "");
  EXPECT_NE(task->thread, std::this_thread::get_id());
  EXPECT_TRUE(testsupport::same_bytes(std::string(buffer.data(), 4096), content.substr(4096, 4096)));
  // From offset 8192 just 10000 - 8192 = 1808 bytes remain. A read that cannot fill the buffer is
  // an error, not a shorter result.
  EXPECT_EQ(testsupport::first_msg_of([&] { extent->Read(8192, buffer.data(), buffer.size()); }),
            "Retrieved less bytes from the storage [1808] than required [4096]. Offset: [8192]. File: [" + path + "].");
  // The extent stays usable after the failed read.
  extent->Read(0, buffer.data(), buffer.size());
  EXPECT_TRUE(testsupport::same_bytes(std::string(buffer.data(), 4096), content.substr(0, 4096)));
  EXPECT_EQ(log.text().find("WARNING:"), std::string::npos) << log.text();

  // Synchronous raw reads tell the task before ReadAsync returns.
  const auto sync = m_factory->OpenRawExtent(CStgPath(path));
  const auto syncTask = std::make_shared<thread_noting_task_t>();
  sync->ReadAsync(0, buffer.data(), buffer.size(), syncTask);
  EXPECT_EQ(syncTask->Wait(), "");
  // The callback ran inside ReadAsync on this thread. A caller must not hold a lock there that its
  // own callback needs.
  EXPECT_EQ(syncTask->thread, std::this_thread::get_id());
}
#else
TEST_F(HtStgFactoryTest, AsyncReadOptionLogsBothWarningsAndReadsSynchronously) {
  set_async_read(true);
  const std::string path = Path("Job.ksf");
  testsupport::write_file(path, stgregtest::legacy_storage_image());
  log_capture_t log;
  // The request for asynchronous reading is not fatal on this platform: the storage opens all the
  // same, with synchronous reads.
  EXPECT_TRUE(OpenRead(path));
  set_async_read(false);
  const std::string text = log.text();
  // One open passes two places that check the mode, and each logs its own warning. They are told
  // apart by the function name in the text.
  EXPECT_NE(text.find("WARNING: OpenStgFileForRead requested async mode, which is currently unsupported for Linux. "
                      "Opening storage [" +
                      path + "] in sync read mode."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("WARNING: GetStgFile requested async mode, which is currently unsupported for Linux. Opening "
                      "storage [" +
                      path + "] in sync read mode."),
            std::string::npos)
      << text;
}
#endif

TEST_F(HtStgFactoryTest, CreateEmptyFileRefusesAnExistingFile) {
  const std::string path = Path("empty.ksf");
  // Creates a file of zero bytes without formatting it, so it has no version word yet, unlike a
  // file made by Open4Write.
  m_factory->CreateEmptyFile(CStgPath(path));
  ASSERT_TRUE(testsupport::exists(path));
  EXPECT_EQ(testsupport::read_file(path), "");

  testsupport::write_file(path, "keep");
  EXPECT_EQ(stgregtest::messages_of([&] { m_factory->CreateEmptyFile(CStgPath(path)); }),
            (std::vector<std::string>{"Storage file [" + path + "] is already exist",
                                      "Failed to create empty storage file: [" + path + "]."}));
  // The refusal must come before the file is truncated, or the contents would be lost.
  EXPECT_EQ(testsupport::read_file(path), "keep");
}

TEST_F(HtStgFactoryTest, ExistenceRemovalAndRenaming) {
  const std::string path = Path("a.ksf");
  const std::string other = Path("b.ksf");
  EXPECT_FALSE(m_factory->IsStgExists(CStgPath(path)));
  // A path that cannot be examined is an answer, not an error.
  testsupport::write_file(path, "a");
  EXPECT_FALSE(m_factory->IsStgExists(CStgPath(path + "/inside.ksf")));
  EXPECT_TRUE(m_factory->IsStgExists(CStgPath(path)));

  testsupport::write_file(other, "b");
  // Renaming does not overwrite. The check of the target comes first and both files keep their
  // contents.
  EXPECT_EQ(stgregtest::messages_of([&] { m_factory->RenameFile(CStgPath(path), CStgPath(other)); }),
            (std::vector<std::string>{"Storage file [" + other + "] already exists",
                                      "Failed to rename storage file [" + path + "] to [" + other + "]."}));
  EXPECT_EQ(testsupport::read_file(path), "a");
  EXPECT_EQ(testsupport::read_file(other), "b");

  m_factory->RemoveFile(CStgPath(other));
  EXPECT_FALSE(testsupport::exists(other));
  // Removing a missing file is not an error, so cleanup code may repeat the call.
  m_factory->RemoveFile(CStgPath(other));

  // Succeeds now that the target has been removed. It also takes away the source, which sets up
  // the failure checked next.
  m_factory->RenameFile(CStgPath(path), CStgPath(other));
  EXPECT_EQ(testsupport::read_file(other), "a");
  EXPECT_EQ(first_msg_of([&] { m_factory->RenameFile(CStgPath(path), CStgPath(Path("c.ksf"))); }),
            "Storage file [" + path + "] doesn't exist");
}

TEST_F(HtStgFactoryTest, KeySetsNeedAVersionThatCarriesThem) {
  const struct {
    std::string bytes;
    const char* message;
  } cases[] = {
      {std::string("\x05\x00\x00\x00", 4), "Storage (version '5') doesn't support encryption."},
      {std::string("\x04\x00\x00\x00", 4), "Storage (version '4') doesn't support encryption."},
      {std::string("\x01\x00\x00\x00", 4), "Storage (version '1') doesn't support encryption."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string path = Path("k.ksf");
    printf_to(path, c.bytes);
    key_sets_t keySets;
    // lines_of is used instead of messages_of because the trace flag of the line matters here too:
    // the outer context line is marked as trace.
    const auto lines =
        stgregtest::lines_of([&] { m_factory->RetrieveKeySetsFromEncryptedStorage(CStgPath(path), keySets); });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, c.message);
    EXPECT_EQ(lines[1].text, "Failed to retrieve key sets from encrypted storage.");
    EXPECT_TRUE(lines[1].trace);
    // The output argument stays empty when the version is refused.
    EXPECT_TRUE(keySets.empty());
  }
  // A keyed version is read by the current format, which takes a file too short for its format page
  // for one never initialized.
  const std::string keyed = Path("k7.ksf");
  printf_to(keyed, std::string("\x07\x00\x00\x00", 4));
  key_sets_t keySets;
  EXPECT_EQ(first_msg_of([&] { m_factory->RetrieveKeySetsFromEncryptedStorage(CStgPath(keyed), keySets); }),
            "Storage not initialized.");
}

// Telling the version and reading the key sets through one open answers as the two calls do:
// a version without key sets reads none and fails nothing, and each failure keeps its texts.
TEST_F(HtStgFactoryTest, KeySetsIfKeyedAnswerAsTheVersionAndTheKeySetCallsDo) {
  const std::string legacy = Path("legacy.ksf");
  testsupport::write_file(legacy, stgregtest::legacy_storage_image());
  const std::string unkeyed = Path("v5.ksf");
  printf_to(unkeyed, std::string("\x05\x00\x00\x00", 4));
  const std::string shortKeyed = Path("k7.ksf");
  printf_to(shortKeyed, std::string("\x07\x00\x00\x00", 4));
  const std::string tooShort = Path("k2.ksf");
  // Cut off after two bytes, so even the version cannot be told, although the full word would have
  // been 7.
  printf_to(tooShort, std::string("\x07\x00", 2));
  const std::string missing = Path("gone.ksf");

  for (const std::string& path : {legacy, unkeyed}) {
    SCOPED_TRACE(path);
    key_sets_t keySets;
    // Version 5 makes RetrieveKeySetsFromEncryptedStorage throw; here the same file is an ordinary
    // answer of false.
    EXPECT_FALSE(m_factory->RetrieveKeySetsIfKeyed(CStgPath(path), keySets));
    EXPECT_TRUE(keySets.empty());
  }
  // Where the version cannot be told the version call's texts; where the key sets cannot be read,
  // those of the key-set call.
  const struct {
    std::string path;
    // Selects the call that supplies the expected texts: GetStgVersion when the version cannot be
    // read, otherwise the key-set call.
    bool versionFails;
  } failures[] = {{shortKeyed, false}, {tooShort, true}, {missing, true}};
  for (const auto& c : failures) {
    SCOPED_TRACE(c.path);
    key_sets_t keySets;
    key_sets_t unused;
    const auto expected = c.versionFails ? stgregtest::messages_of([&] { m_factory->GetStgVersion(CStgPath(c.path)); })
                                         : stgregtest::messages_of([&] {
                                             m_factory->RetrieveKeySetsFromEncryptedStorage(CStgPath(c.path), unused);
                                           });
    // Without this guard two empty lists would compare equal and hide the case where neither call
    // failed.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(stgregtest::messages_of([&] { m_factory->RetrieveKeySetsIfKeyed(CStgPath(c.path), keySets); }), expected);
    EXPECT_TRUE(keySets.empty());
  }
}

TEST_F(HtStgFactoryTest, VerifyMetaOpensALegacyStorageAndNamesAMissingPathWhole) {
  const std::string path = Path("Job.ksf");
  testsupport::write_file(path, stgregtest::legacy_storage_image());
  std::shared_ptr<shared::IStgPartitionLayer> layer;
  log_capture_t log;
  m_factory->VerifyMeta(CStgPath(path), layer);
  EXPECT_TRUE(layer);
  EXPECT_NE(log.text().find("Verifying storage [" + path + "] metadata. ok."), std::string::npos) << log.text();

  std::shared_ptr<shared::IStgPartitionLayer> none;
  // Both texts carry the full path here, while Open4Read names a missing file without its folder.
  EXPECT_EQ(stgregtest::messages_of([&] { m_factory->VerifyMeta(CStgPath(Path("gone.ksf")), none); }),
            (std::vector<std::string>{"File does not exist. File: [" + Path("gone.ksf") + "].",
                                      "Failed to verify storage [" + Path("gone.ksf") + "] metadata."}));

  const std::string v8 = Path("v8.ksf");
  printf_to(v8, std::string("\x08\x00\x00\x00", 4));
  std::shared_ptr<shared::IStgPartitionLayer> layer8;
  EXPECT_EQ(first_msg_of([&] { m_factory->VerifyMeta(CStgPath(v8), layer8); }),
            "Storage version [8] is not supported for read-only access.");
}

TEST_F(HtStgFactoryTest, RawExtentsReadTheFileUnderASharedLock) {
  const std::string path = Path("raw.ksf");
  // The literal is split because a hex escape takes in every hex digit that follows. Written as
  // one piece, the letters abcdef would become part of the last escape.
  printf_to(path, std::string("\x04\x00\x00\x00"
                              "abcdef",
                              10));
  const auto file = std::dynamic_pointer_cast<stglib::shared::IStgFile>(m_factory->OpenRawExtent(CStgPath(path)));
  ASSERT_NE(file, nullptr);
  char buffer[6] = {};
  // Offsets count from the start of the file, so 4 skips the version word.
  file->Read(4, buffer, sizeof(buffer));
  EXPECT_EQ(std::string(buffer, sizeof(buffer)), "abcdef");
  EXPECT_EQ(file->GetStgVersion(), 4u);
#ifdef _WIN32
  // No system lock there: the read-only open shares reading and keeps writers out.
  EXPECT_TRUE(stglib::shared::hostio::OpenRead(path));
  EXPECT_ANY_THROW(stglib::shared::hostio::OpenReadWrite(path));
#else
  // The raw extent is still open. Its shared lock admits another shared lock from a second process
  // but keeps out an exclusive one.
  EXPECT_TRUE(stgtest::other_process_can_lock(path, true));
  EXPECT_FALSE(stgtest::other_process_can_lock(path, false));
#endif

  log_capture_t log;
  EXPECT_TRUE(m_factory->OpenAsyncRawExtent(CStgPath(path)));
#ifdef _WIN32
  EXPECT_EQ(stgtest::count_of(log.text(), "will be opened in async (unbuffered) read mode"), 1u) << log.text();
  EXPECT_EQ(log.text().find("WARNING:"), std::string::npos) << log.text();
#else
  // Opening a raw extent gives two warnings as well, one of them under the name Open4RawRead.
  EXPECT_EQ(stgtest::count_of(log.text(), "currently unsupported for Linux"), 2u) << log.text();
  EXPECT_NE(log.text().find("WARNING: Open4RawRead requested async mode"), std::string::npos);
#endif
}

TEST_F(HtStgFactoryTest, OperationsOfLayersNotInThisBuildFailByName) {
  const std::string path = Path("x.ksf");
  printf_to(path, std::string("\x05\x00\x00\x00", 4));
  const CStgPath stgPath(path);
  // Not a synthesized storage: its header fails to load.
  const auto consolidated =
      stgregtest::messages_of([&] { m_factory->OpenConsolidatedSynthesizedStg(stgPath, 0, 1048576, false); });
  // Needed before the iterator arithmetic below, which steps back two from the end.
  ASSERT_GE(consolidated.size(), 2u);
  // Compares just the two outer texts; the inner ones depend on how loading the header fails.
  EXPECT_EQ(std::vector<std::string>(consolidated.end() - 2, consolidated.end()),
            (std::vector<std::string>{
                "Failed to create consolidated synthesized storage area read device. Block size: [1048576].",
                "Failed to open consolidated synthesized storage on host FS."}));
  EXPECT_THROW(m_factory->CreateLongTermArchive(), exc::CNotImplExc);
  EXPECT_EQ(first_msg_of([&] { m_factory->CreateLongTermArchive(); }),
            "Method CHtStgFactory::CreateLongTermArchive is not implemented.");
  // The failed operations left the file as it was written.
  EXPECT_EQ(testsupport::read_file(path), std::string("\x05\x00\x00\x00", 4));
}

TEST_F(HtStgFactoryTest, RegisteredStoragesGetASizeTrackedFileOverTheSizeQuotedOne) {
  const std::string tracked = Path("tracked.ksf");
  const std::string plain = Path("plain.ksf");
  testsupport::write_file(tracked, stgregtest::legacy_storage_image());
  testsupport::write_file(plain, stgregtest::legacy_storage_image());
  CStgLibContext::Get()->RegisterSizeTrackedStg("hostfs://" + tracked, 5);

  std::shared_ptr<shared::IStgPartitionLayer> layer;
  // The returned storage is dropped; the layer keeps the file chain that is examined below.
  m_factory->Open4Read(CStgPath(tracked), layer, nullptr, nullptr);
  ASSERT_TRUE(layer);
  EXPECT_TRUE(std::dynamic_pointer_cast<shared::CStgSizeTrackedFile>(layer->GetMetaPartition()));

  std::shared_ptr<shared::IStgPartitionLayer> plainLayer;
  m_factory->Open4Read(CStgPath(plain), plainLayer, nullptr, nullptr);
  ASSERT_TRUE(plainLayer);
  // Without a registration the size-quoted file is what the layer holds as its meta partition.
  EXPECT_TRUE(std::dynamic_pointer_cast<shared::CStgSizeQuotedFile>(plainLayer->GetMetaPartition()));
  // The wrapper reports the full path of the file it covers.
  EXPECT_EQ(plainLayer->GetMetaPartition()->GetPathText(), plain);
}

}  // namespace
}  // namespace stglib
