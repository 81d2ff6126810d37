// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/extfs/ht_ext_fs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/extfs/ext_file.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "io/disk/disk.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace stglib::shared {
namespace ht_ext_fs_test {

using testsupport::first_msg_of;
using testsupport::what_of;

// Drives the external file system through its two routes: files on the host, and identities that a
// registered handler claims. An operation first needs the StgLib context, whose handler is asked
// whether it serves the identity; otherwise a host path is resolved against the storage folder.
// The fixture starts from a fresh context, so a test calls InitContext before using files unless
// it checks the uninitialised case. The handler and disk below are fakes: one records calls, the
// other serves bytes from memory. Failures are checked for the operation, the identity and the
// path resolved so far.
CExtFibIdentity host_identity(const std::string& path, bool relative) {
  CExtFibIdentity identity;
  SHtExtFilePath(path, relative).StoreTo(identity);
  return identity;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A disk in memory, as a handler would serve one.
class handler_disk_t : public io::disk::disk_t {
 public:
  explicit handler_disk_t(std::string bytes) : m_bytes(std::move(bytes)) {}
  void Read(std::uint64_t offset, std::uint64_t size, void* buffer) override {
    std::memcpy(buffer, m_bytes.data() + offset, size);
  }
  void Write(std::uint64_t offset, std::uint64_t size, const void* buffer) override {
    if (offset + size > m_bytes.size()) m_bytes.resize(offset + size);
    std::memcpy(m_bytes.data() + offset, buffer, size);
  }
  std::uint64_t GetDiskSize() override { return m_bytes.size(); }
  std::string GetPath4Log() override { return "handler disk"; }
  void Resize(std::uint64_t newSize) override { m_bytes.resize(newSize); }
  bool IsManualExpandRequired() override { return false; }
  void OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>&) override {}

 private:
  std::string m_bytes;
};

// Serves identities that carry a "format" value of "remote"; records every call.
class recording_handler_t : public IExtFileHandler {
 public:
  bool CanHandle(const CExtFibIdentity& path) override {
    std::string format;
    // An identity without a format is declined as well, because GetFormat returns false for it.
    return path.GetFormat(format) && format == "remote";
  }
  bool IsFileExist(const std::string& rootFolder, const CExtFibIdentity&) override {
    calls.push_back("exist " + rootFolder);
    return true;
  }
  std::shared_ptr<io::disk::disk_t> OpenExisting(const std::string& rootFolder, const CExtFibIdentity&,
                                                 bool readOnly) override {
    calls.push_back("open " + rootFolder + (readOnly ? " ro" : " rw"));
    // This stays null until a test sets it, which lets the handler report that there is nothing to
    // open.
    return openResult;
  }
  std::shared_ptr<io::disk::disk_t> CreateNew(const std::string& rootFolder, const CExtFibIdentity&,
                                              std::uint64_t size) override {
    // Each entry holds the operation, the root folder and the mode or size, so one comparison
    // checks both the arguments and the order of calls.
    calls.push_back("create " + rootFolder + " " + std::to_string(size));
    // A new disk of the requested size is made here, independent of openResult, so creating works
    // even while opening yields null.
    return std::make_shared<handler_disk_t>(std::string(size, '\0'));
  }
  void Delete(const std::string& rootFolder, const CExtFibIdentity&) override {
    calls.push_back("delete " + rootFolder);
  }

  std::vector<std::string> calls;
  std::shared_ptr<io::disk::disk_t> openResult;
};

class HtExtFsTest : public stgtest::fresh_context_test_t {
 protected:
  // Without a handler every identity takes the host file route.
  void InitContext(std::shared_ptr<IExtFileHandler> handler = nullptr) {
    CStgLibContext::Get()->Init(std::move(handler), nullptr, nullptr);
  }

  testsupport::temp_dir_t m_dir;
};

TEST_F(HtExtFsTest, EveryOperationButCapsNeedsAnInitialisedContext) {
  CHtExtFs fs(m_dir.path(), false);
  const CExtFibIdentity identity = host_identity("disk.rpl", true);
  EXPECT_EQ(first_msg_of([&] { fs.IsFileExist(identity); }), "StgLib context is not initialized.");
  const std::string open = what_of([&] { fs.OpenExistingFile(identity, ERwAccessSameAsStg); });
  EXPECT_TRUE(contains(open, "StgLib context is not initialized.")) << open;
  // The resolved path is empty because the context check fails before any path is worked out.
  EXPECT_TRUE(contains(open, "Failed to open existing external file. Path specification: [" + identity.ToString() +
                                 "]. Resolved path: []."))
      << open;
  EXPECT_TRUE(contains(what_of([&] { fs.CreateNewFile(identity, 10); }), "Failed to create new external file."));
  EXPECT_TRUE(contains(what_of([&] { fs.DeleteFile(identity); }), "Failed to delete external file."));
  // Capabilities do not depend on the context, so this call succeeds where the others throw.
  EXPECT_TRUE(fs.GetCaps(identity)->supported);
}

TEST_F(HtExtFsTest, RelativePathsLieInTheStorageFolderAndAbsoluteOnesWin) {
  InitContext();
  CHtExtFs fs(m_dir.path(), false);
  EXPECT_EQ(fs.ResolveHostPath(host_identity("vm/disk1.rpl", true)), m_dir / "vm/disk1.rpl");
  EXPECT_EQ(fs.ResolveHostPath(host_identity("/mirror/disk1.rpl", false)), "/mirror/disk1.rpl");
  CExtFibIdentity both = host_identity("vm/disk1.rpl", true);
  // The identity now holds a relative host path and a separate absolute value. The absolute one
  // wins and the storage folder is not used.
  both.SetAbsPath("/elsewhere/disk1.rpl");
  EXPECT_EQ(fs.ResolveHostPath(both), "/elsewhere/disk1.rpl");
  // With no storage folder the relative path is returned as it is, without a leading separator.
  EXPECT_EQ(CHtExtFs("", true).ResolveHostPath(host_identity("vm/disk1.rpl", true)), "vm/disk1.rpl");
  // A trailing slash on the root must not produce a double separator.
  EXPECT_EQ(CHtExtFs(m_dir.path() + "/", true).ResolveHostPath(host_identity("vm/disk1.rpl", true)),
            m_dir / "vm/disk1.rpl");

  CExtFibIdentity none;
  // A format alone says nothing about where the file lies, so the identity is refused instead of
  // resolving to the storage folder itself.
  none.SetFormat("vmdk");
  EXPECT_EQ(first_msg_of([&] { fs.IsFileExist(none); }), "Path to external fib is not specified.");
  const std::string open = what_of([&] { fs.OpenExistingFile(none, EReadOnly); });
  EXPECT_TRUE(contains(open, "Path to external fib is not specified.")) << open;
  EXPECT_TRUE(contains(open, "Resolved path: [].")) << open;
}

TEST_F(HtExtFsTest, HostFilesAreCreatedOpenedInTheirModeAndDeleted) {
  InitContext();
  // The capture has to exist before the files are opened, since the log lines checked below are
  // written during the open.
  log_capture_t log;
  CHtExtFs fs(m_dir.path(), false);
  const CExtFibIdentity identity = host_identity("disk.rpl", true);
  const std::string path = m_dir / "disk.rpl";

  EXPECT_FALSE(fs.IsFileExist(identity));
  // A missing file is an ordinary result: the open returns null, without throwing and without
  // creating the file.
  EXPECT_EQ(fs.OpenExistingFile(identity, ERwAccessSameAsStg), nullptr);
  EXPECT_EQ(fs.OpenExistingFile(identity, EReadOnly), nullptr);
  EXPECT_FALSE(testsupport::exists(path));

  // Each handle goes before the next open: Windows opens share reading only.
  {
    // The new file has its full length at once, so the write at offset 100 falls inside it.
    const std::shared_ptr<IExtFile> created = fs.CreateNewFile(identity, 4096);
    EXPECT_EQ(created->GetSize(), 4096u);
    created->Write(100, "replica", 7, false);
    EXPECT_TRUE(fs.IsFileExist(identity));
  }
  {
    const std::shared_ptr<IExtFile> reader = fs.OpenExistingFile(identity, EReadOnly);
    std::string bytes(7, '\0');
    reader->Read(100, bytes.data(), 7);
    EXPECT_EQ(bytes, "replica");
    EXPECT_TRUE(contains(log.text(), "Replicated file [" + path + "] was opened for read-only access.")) << log.text();
    // The read-only mode is enforced by the handle: the open succeeds and only the write throws.
    EXPECT_ANY_THROW(reader->Write(0, "x", 1, false));
  }
  {
    const std::shared_ptr<IExtFile> writer = fs.OpenExistingFile(identity, EReadWriteAccess);
    writer->Write(0, "w", 1, false);
    EXPECT_TRUE(contains(log.text(), "Replicate file [" + path + "] was opened for r/w access.")) << log.text();
  }

  fs.DeleteFile(identity);
  EXPECT_FALSE(fs.IsFileExist(identity));
  // Deleting a file that is already gone is not an error, so a repeated delete does no harm.
  fs.DeleteFile(identity);

  // A folder that is not empty cannot be removed.
  std::filesystem::create_directories(m_dir / "folder.rpl/inner");
  const CExtFibIdentity folder = host_identity("folder.rpl", true);
  const std::string failed = what_of([&] { fs.DeleteFile(folder); });
  // This time the failure comes after the path was resolved, so the message carries it. In the
  // uninitialised case the same brackets are empty.
  EXPECT_TRUE(contains(failed, "Failed to delete external file. Path specification: [" + folder.ToString() +
                                   "]. Resolved path: [" + (m_dir / "folder.rpl") + "]."))
      << failed;
}

TEST_F(HtExtFsTest, CreatingAnExistingReplicaKeepsItsBytes) {
  InitContext();
  CHtExtFs fs(m_dir.path(), false);
  const CExtFibIdentity identity = host_identity("disk.rpl", true);
  // The handle is a temporary that is released at the end of this statement, so the file is free
  // for the next open. The text fills bytes 40 to 46 of 64.
  fs.CreateNewFile(identity, 64)->Write(40, "resumed", 7, false);

  // Asked for less, the file keeps its length and content; asked for more, it grows.
  std::string bytes(7, '\0');
  {
    // The requested 16 bytes would cut off the text at offset 40. Creation must therefore treat
    // the size as a minimum for a file that already exists, and never truncate it.
    const std::shared_ptr<IExtFile> again = fs.CreateNewFile(identity, 16);
    EXPECT_EQ(again->GetSize(), 64u);
    again->Read(40, bytes.data(), 7);
    EXPECT_EQ(bytes, "resumed");
  }
  // 128 is more than the 64 bytes present, so the file grows, and the old bytes keep their
  // offsets.
  const std::shared_ptr<IExtFile> grown = fs.CreateNewFile(identity, 128);
  EXPECT_EQ(grown->GetSize(), 128u);
  grown->Read(40, bytes.data(), 7);
  EXPECT_EQ(bytes, "resumed");
}

TEST_F(HtExtFsTest, ReadOnlyConstraintsFollowTheStorage) {
  InitContext();
  testsupport::write_file(m_dir / "disk.rpl", "data");
  const CExtFibIdentity identity = host_identity("disk.rpl", true);
  CHtExtFs readOnly(m_dir.path(), true);
  // Following a read-only storage yields a read-only handle, so the write is refused.
  EXPECT_ANY_THROW(readOnly.OpenExistingFile(identity, ERwAccessSameAsStg)->Write(0, "x", 1, false));
  // Refused even where no file exists.
  const std::string refused =
      what_of([&] { readOnly.OpenExistingFile(host_identity("none", true), EReadWriteAccess); });
  EXPECT_TRUE(contains(refused,
                       "Requested read-write access for the file cannot be granted because storage opened "
                       "in read-only mode."))
      << refused;
  EXPECT_TRUE(contains(refused, "Failed to open existing external file.")) << refused;
  // The cast makes a value that matches no enumerator. It must be rejected, not taken for one of
  // the known modes.
  EXPECT_EQ(first_msg_of([&] { readOnly.OpenExistingFile(identity, static_cast<EReadOnlyConstraint>(7)); }),
            "Unknown read-only constraint for the external FIB: [7].");

  CHtExtFs readWrite(m_dir.path(), false);
  // The same constraint on a writable storage gives a writable handle. Only the first byte
  // changes, which turns "data" into "Data" and shows that opening did not truncate the file.
  readWrite.OpenExistingFile(identity, ERwAccessSameAsStg)->Write(0, "D", 1, false);
  EXPECT_EQ(testsupport::read_file(m_dir / "disk.rpl"), "Data");
}

TEST_F(HtExtFsTest, ServedIdentitiesGoToTheHandlerAndItsDisksAreAdapted) {
  const auto handler = std::make_shared<recording_handler_t>();
  InitContext(handler);
  // The folder is only passed on as text and recorded, so it need not exist. The storage is
  // read-only, which decides the mode of the second open below.
  CHtExtFs fs("/backups/job1", true);
  CExtFibIdentity remote = host_identity("disk.rpl", true);
  // The identity still carries a usable host path. The format alone makes the handler claim it, so
  // the handler has to be asked before the host file system.
  remote.SetFormat("remote");

  EXPECT_TRUE(fs.IsFileExist(remote));
  // A null disk from the handler must come back as a null file, not as an adapter around nothing.
  EXPECT_EQ(fs.OpenExistingFile(remote, EReadOnly), nullptr);
  handler->openResult = std::make_shared<handler_disk_t>("served bytes");
  // The handler receives a plain flag: ERwAccessSameAsStg has been resolved to read-only by then,
  // and is recorded as "ro" like the explicit request before it.
  const std::shared_ptr<IExtFile> file = fs.OpenExistingFile(remote, ERwAccessSameAsStg);
  ASSERT_NE(file, nullptr);
  std::string bytes(6, '\0');
  file->Read(0, bytes.data(), 6);
  EXPECT_EQ(bytes, "served");
  // Creating and deleting still reach the handler although the storage is read-only, since the
  // storage mode is applied to opening an existing file.
  EXPECT_EQ(fs.CreateNewFile(remote, 64)->GetSize(), 64u);
  fs.DeleteFile(remote);
  // The handler gets the storage folder itself, not a resolved file path, and locates the file
  // from the identity. The first "ro" entry is the open that returned null.
  EXPECT_EQ(handler->calls,
            (std::vector<std::string>{"exist /backups/job1", "open /backups/job1 ro", "open /backups/job1 ro",
                                      "create /backups/job1 64", "delete /backups/job1"}));
  // The host file system is never asked for a served identity.
  EXPECT_FALSE(testsupport::exists("/backups/job1/disk.rpl"));
}

}  // namespace ht_ext_fs_test
}  // namespace stglib::shared
