// SPDX-License-Identifier: GPL-3.0-or-later
// The port mapper and MOUNT clients against a real NFS server on 127.0.0.1
// (tests/fixtures/nfs/ganesha_fixture.py). The server takes port 111 and
// needs root; elsewhere these tests skip.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/synch/event.h"
#include "io/disk/async_io_task.h"
#include "nfs/rpc/mount_client.h"
#include "nfs/v3/nfs3_entry_loader.h"
#include "nfs/v3/nfs3_operations.h"
#include "nfs/v3/nfs_commands.h"
#include "nfs/v3/nfs_file.h"
#include "nfs/fs/nfs_fs_operations.h"
#include "nfs/fs/nfs_streams.h"
#include "nfs/fs/nfs_backup_media.h"
#include "nfs/fs/nfs_operations.h"
#include "nfs/fs/nfs_dir.h"
#include "nfs/nfs_lib_ctx.h"
#include "nfs/rpc/nfs_sessions.h"
#include "nfs/v3/nfs_status.h"
#include "nfs/rpc/rpc_session.h"
#include "tests/logging/log_capture.h"
#include "nfs/rpc/port_mapper.h"
#include "nfs/rpc/rpc_session.h"
#include "tests/nfs/counting_session.h"
#include "tests/nfs/nfs41_standin.h"
#include "tests/nfs/nfs_test_support.h"
#include "tests/support/exception_text.h"
#include "tests/support/ganesha_server.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_bounds.h"

namespace {

using testing::EndsWith;
using testing::HasSubstr;

// The server with one export, a folder of the test's own.
class NfsGanesha : public testing::Test {
 protected:
  // GTEST_SKIP returns from this function alone. A derived SetUp that calls it carries on
  // afterwards and has to ask IsSkipped() before it uses m_server or m_export, which are still
  // empty then.
  void SetUp() override {
    if (!testsupport::ganesha_server_t::CanRun()) GTEST_SKIP() << testsupport::ganesha_server_t::kNeedsRoot;
    m_server = std::make_unique<testsupport::ganesha_server_t>(m_dir.path(), std::vector<std::string>{"export"});
    m_export = m_server->Export();
    m_mountPort = m_server->MountPort();
    ASSERT_NE(m_mountPort, 0) << m_server->Output();
  }

  // The TCP port rpcinfo lists for a program at version 3.
  static int RpcinfoPort(const std::string& program) {
    // rpcinfo is an independent witness for what the port mapper client reports. The pattern wants
    // program, version 3 and tcp in that order and captures the port after them; with no such line
    // the result is -1, which turns into a failed comparison instead of an exception.
    const std::string listing = testsupport::run("rpcinfo -p 127.0.0.1");
    std::smatch match;
    return std::regex_search(listing, match, std::regex(program + R"(\s+3\s+tcp\s+(\d+))")) ? std::stoi(match[1])
                                                                                            : -1;
  }

  nfstest::options_scope_t m_options{{}};
  // Declared before m_server, so the folder outlives the server that works in it.
  testsupport::temp_dir_t m_dir;
  std::string m_export;
  std::unique_ptr<testsupport::ganesha_server_t> m_server;
  // Zero stands for "no port known", which SetUp rejects before a test body can use it.
  std::uint16_t m_mountPort = 0;
};

// Compares each port with two sources, rpcinfo's listing and the server fixture's own knowledge,
// for MOUNT (program 100005) and NFS (program 100003), both at version 3.
TEST_F(NfsGanesha, PortMapperFindsMountAndNfs3AsRpcinfoListsThem) {
  const auto mapper = nfs::CPortMapper::Create("127.0.0.1");
  EXPECT_EQ(mapper->GetPort(100005, 3), RpcinfoPort("100005"));
  EXPECT_EQ(mapper->GetPort(100005, 3), m_mountPort);
  EXPECT_EQ(mapper->GetPort(100003, 3), RpcinfoPort("100003"));
  EXPECT_EQ(mapper->GetPort(100003, 3), m_server->NfsPort());
  const auto ports = mapper->Dump()->GetPorts();
  // Keys of the dump read program:version:protocol, with 6 for TCP. The assertion comes first
  // because at() would throw on a missing key.
  ASSERT_EQ(ports.count("100003:3:6"), 1u);
  EXPECT_EQ(ports.at("100003:3:6"), m_server->NfsPort());

  const auto withDefaults = nfs::CreateNfsPortMapperWithRetries("127.0.0.1");
  EXPECT_EQ(withDefaults->GetMount3TcpPort(), m_mountPort);
  EXPECT_EQ(withDefaults->GetNfs3Port(), m_server->NfsPort());
}

// A root handle is what later calls are addressed with, so it has to be the same for repeated
// mounts and also after the server restarts. The refusal half checks the complete error text,
// status line and trace line with host, port and path.
TEST_F(NfsGanesha, MountGivesTheSameRootHandleEachTimeAndRefusesAnUnexportedPath) {
  const auto handle = nfs::MountNfsDatastoreWithRetries("127.0.0.1", m_mountPort, m_export);
  // A version 3 file handle is opaque and at most 64 bytes long, so the size is checked here and
  // the contents are compared only with another mount's answer.
  EXPECT_GE(handle.size(), 1u);
  EXPECT_LE(handle.size(), 64u);
  EXPECT_EQ(nfs::MountNfsDatastore("127.0.0.1", m_mountPort, m_export), handle);

  // This server refuses every path it does not export with MNT3ERR_ACCES,
  // an existing folder or not.
  for (const std::string& other : {m_export + "/missing", m_dir.path()})
    EXPECT_EQ(testsupport::what_of([&] { nfs::MountNfsDatastore("127.0.0.1", m_mountPort, other); }),
              "Permission denied\n--tr:Failed to mount NFS datastore. Host: 127.0.0.1:" + std::to_string(m_mountPort) +
                  ", Mount path: " + other)
        << other;

  // Calls leave from the privileged range of the defaults.
  const auto connection = nfs::MakeNfsConnectionParams("127.0.0.1", m_mountPort).Connect();
  EXPECT_GE(connection.local_port, 300);
  EXPECT_LE(connection.local_port, 999);

  // A restarted server serves the same export under the same handle.
  m_server->Restart();
  ASSERT_TRUE(m_server->Restarted()) << m_server->Output();
  EXPECT_EQ(nfs::MountNfsDatastoreWithRetries("127.0.0.1", m_mountPort, m_export), handle);
}

// The mode bits and modification time of a path on disk.
struct disk_stat_t {
  // Permission, set-id and sticky bits, without the file type.
  unsigned mode = 0;
  long mtime = 0;
  bool exists = false;
};

// A stat failure of whatever kind returns the defaults, so `exists` false covers a missing path.
// The mask 07777 drops the type bits: a directory's 040700 becomes 0700.
disk_stat_t OnDisk(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {static_cast<unsigned>(info.st_mode & 07777), static_cast<long>(info.st_mtime), true};
}

// Runs the version 3 calls one after another on a single session and confirms their effect on disk
// through OnDisk. The steps depend on each other: handles a, b and f returned by earlier calls are
// the parents or targets of later ones, and /g exists only after the rename.
TEST_F(NfsGanesha, SessionOperationsChangeTheExportAsTheDiskShows) {
  nfstest::lib_ctx_scope_t context;
  std::vector<std::uint8_t> root;
  // `root` is an output: the call fills it with the export's root handle, compared with a separate
  // mount below.
  const auto session = nfs::CreateAsyncNfsSession("127.0.0.1", m_export, root);
  EXPECT_EQ(root, nfs::MountNfsDatastore("127.0.0.1", m_mountPort, m_export));
  const nfs::FSINFO3res fsInfo = nfs::Nfs3GetFsInfo(session, root);
  // The test stored nothing in this cache itself, yet the share's entry is there. It is found
  // through a path below the root, a/b, which does not exist at this point, so the lookup goes by
  // share and not by folder.
  const auto stored = nfs::CNfsLibCtx::Instance()->GetRootFsInfoCache()->GetRootInfo(
      nfs::CNfsViPath("127.0.0.1", m_export, "a/b", nfs::kNfsPrefixNfs3));
  EXPECT_EQ(stored.wtpref, fsInfo.wtpref);
  EXPECT_EQ(stored.rtpref, fsInfo.rtpref);
  EXPECT_GT(fsInfo.rtpref, 0u);

  nfs::sattr3 mode0700;
  mode0700.set_mode = true;
  mode0700.mode = 0700;
  const nfs::MKDIR3res made = nfs::Nfs3MkDir(session, root, "a", mode0700);
  // The protocol lets a server leave the new handle out of its reply, so its presence is asserted
  // before the handle is used as a parent.
  ASSERT_TRUE(made.obj.handle_follows);
  const nfs::nfs_fh3 a = made.obj.handle;
  EXPECT_EQ(OnDisk(m_export + "/a").mode, 0700u);
  const nfs::nfs_fh3 b = nfs::Nfs3MkDir(session, a, "b", mode0700).obj.handle;
  EXPECT_TRUE(OnDisk(m_export + "/a/b").exists);
  {
    log_capture_t log;
    // Making an existing directory does not throw: the reply carries status 17 (already exists)
    // and no handle, and a log line tells of it. A caller that needs the handle must therefore
    // test handle_follows. Creating an existing file, further down, throws CNfsExc with the same
    // status.
    const nfs::MKDIR3res again = nfs::Nfs3MkDir(session, root, "a", mode0700);
    EXPECT_EQ(again.status, 17u);
    EXPECT_FALSE(again.obj.handle_follows);
    EXPECT_THAT(log.text(), testing::HasSubstr("Directory a already exists"));
  }

  const nfs::nfs_fh3 f = nfs::Nfs3CreateFile(session, a, "f").GetHandle();
  // No mode was passed to the create call, so 0755 is what it applies by itself.
  EXPECT_EQ(OnDisk(m_export + "/a/f").mode, 0755u);
  try {
    nfs::Nfs3CreateFile(session, a, "f");
    ADD_FAILURE() << "an existing name must fail";
  } catch (const nfs::CNfsExc& e) {
    EXPECT_EQ(e.GetStatus(), 17u);
    EXPECT_THAT(e.what(), testing::HasSubstr("Failed to create file f, Parent dir handle: " + nfs::Nfs3HandleToText(a)));
  }

  nfs::sattr3 times;
  // The set_ fields choose which attributes are sent; a value whose flag is left at its default is
  // not part of the request. Both times get the client's value, so the result can be compared
  // exactly with the disk.
  times.set_atime = nfs::kSetToClientTime;
  times.atime = {1000000000, 0};
  times.set_mtime = nfs::kSetToClientTime;
  times.mtime = {1000000000, 0};
  nfs::Nfs3SetAttr(session, f, times);
  EXPECT_EQ(OnDisk(m_export + "/a/f").mtime, 1000000000);
  EXPECT_EQ(nfs::Nfs3GetAttr(session, f).mtime.seconds, 1000000000u);

  // The rename crosses directories, from a to the root, and changes the name as well, so both the
  // old and the new place are checked.
  nfs::Nfs3Rename(session, a, "f", root, "g");
  EXPECT_FALSE(OnDisk(m_export + "/a/f").exists);
  EXPECT_TRUE(OnDisk(m_export + "/g").exists);
  try {
    nfs::Nfs3RemoveFile(session, root, "missing");
    ADD_FAILURE() << "a missing name must fail";
  } catch (const nfs::CNfsExc& e) {
    // Status 2 means no such entry, which a removal reports as an exception.
    EXPECT_EQ(e.GetStatus(), 2u);
  }
  nfs::Nfs3RemoveFile(session, root, "g");
  EXPECT_FALSE(OnDisk(m_export + "/g").exists);

  const nfs::nfs_fh3 c = nfs::Nfs3MkDir(session, b, "c", mode0700).obj.handle;
  // The path is a//b\c once the escape is read. The empty component is dropped and the backslash
  // separates like a slash, so the walk visits a, b and c. An empty path makes no step and returns
  // the starting handle.
  EXPECT_EQ(nfs::Nfs3GetHandle(session, root, "a//b\\c"), c);
  EXPECT_EQ(nfs::Nfs3GetHandle(session, root, ""), root);
  // The walk stops at x, the first missing component. The message names that component as the
  // cause and the complete path as the context.
  const std::string missing = testsupport::what_of([&] { nfs::Nfs3GetHandle(session, root, "a/x/c"); });
  EXPECT_THAT(missing, testing::HasSubstr("File x doesn't exist"));
  EXPECT_THAT(missing, testing::HasSubstr("Failed to get handle. Path: a/x/c"));
  // nfs-ls is a separate client, so it shows that c is visible over NFS to others too. This must
  // precede the removal of c.
  const std::string listing = testsupport::run("nfs-ls 'nfs://127.0.0.1" + m_export + "/a/b?version=3'");
  EXPECT_THAT(listing, testing::HasSubstr("c"));
  nfs::Nfs3RemoveDir(session, b, "c");
  EXPECT_FALSE(OnDisk(m_export + "/a/b/c").exists);

  struct statvfs disk {};
  ASSERT_EQ(::statvfs(m_export.c_str(), &disk), 0);
  const nfs::FSSTAT3res stat = nfs::Nfs3GetFsStat(session, root);
  // Total size is the block count times the fragment size. Totals stay put and can be compared
  // exactly; the free figures move, so they are only compared with each other: what is available
  // to the caller cannot exceed what is free.
  EXPECT_EQ(stat.tbytes, static_cast<std::uint64_t>(disk.f_blocks) * disk.f_frsize);
  EXPECT_EQ(stat.tfiles, static_cast<std::uint64_t>(disk.f_files));
  EXPECT_LE(stat.abytes, stat.fbytes);
}

// A folder this large takes more than one directory reply, so the loader has to continue from
// where the previous reply ended. Repeating or losing entries at such a seam is what the test
// looks for.
TEST_F(NfsGanesha, AFolderOfThreeThousandFilesListsEachNameOnce) {
  nfstest::lib_ctx_scope_t context;
  // The files are made by the shell directly on disk, so no NFS call has seen the folder before
  // the loader does.
  testsupport::run("mkdir -p '" + m_export + "/many' && cd '" + m_export +
                   "/many' && for i in $(seq 1 3000); do : > file_$i; done");
  std::vector<std::uint8_t> root;
  const auto session = nfs::CreateAsyncNfsSession("127.0.0.1", m_export, root);
  nfs::CNfs3EntryLoader loader(nfs::Nfs3GetHandle(session, root, "many"), session);
  // A multiset keeps repeats: a name delivered twice would count 2 and lift the size above 3002,
  // where a plain set would hide it.
  std::multiset<std::string> names;
  while (const auto entry = loader.Next()) names.insert(entry->name);
  EXPECT_EQ(names.size(), 3002u);  // with "." and ".."
  for (int i = 1; i <= 3000; ++i) EXPECT_EQ(names.count("file_" + std::to_string(i)), 1u) << i;
  // The position advances by one for each entry delivered, the two dot entries included.
  EXPECT_EQ(loader.GetPosition(), 3002u);
}

// Four threads share one session and make 500 calls apiece while the server restarts. Each of the
// 2000 calls must end in an answer, since the session is expected to reconnect and repeat a call
// and not pass the failure on.
TEST_F(NfsGanesha, ARestartLosesNoCallOfAReconnectableSession) {
  // Short pauses: while the server is down the port mapper names no MOUNT
  // port, and each attempt tries the default one NfsConnectRetryCount times.
  nfstest::options_scope_t options({{L"NfsConnectRetryCount", 4}, {L"NfsConnectRetryMaxTimeoutSec", 1}});
  nfstest::lib_ctx_scope_t context;
  std::vector<std::uint8_t> root;
  const auto session = nfs::CreateReconnectableNfsSession("127.0.0.1", m_export, root);
  std::atomic<int> answered{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) try {
          // Type 2 is a directory. An answer of another type raises neither counter, and the final
          // total of 2000 then exposes it.
          if (nfs::Nfs3GetAttr(session, root).type == 2) ++answered;
        } catch (const std::exception&) {
          ++failed;
        }
    });
  // Holds the restart back until 200 answers are in, so that calls are under way when the server
  // goes down. An early failure or the deadline ends the wait as well, so the test cannot hang
  // here.
  const auto deadline = std::chrono::steady_clock::now() + testsupport::seconds_bound(30);
  while (answered.load() < 200 && failed.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  m_server->Restart();
  // The joins come before the assertion: a failed ASSERT returns from the test, and destroying a
  // thread that is still joinable terminates the process.
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(m_server->Restarted()) << m_server->Output();
  EXPECT_EQ(answered.load(), 2000);
  EXPECT_EQ(failed.load(), 0);
}


// Fills in steps of 8 bytes, so a size of 12 would leave its last 4 bytes zero; the sizes passed
// in these tests are multiples of 8. The seed fixes the contents: the same seed repeats the same
// bytes, and tests use different seeds where two buffers must differ.
std::vector<std::uint8_t> RandomBytes(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> bytes(size);
  std::mt19937_64 random(seed);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t value = random();
    std::memcpy(bytes.data() + i, &value, 8);
  }
  return bytes;
}

// A path that cannot be opened gives an empty vector, just like an empty file; OnDisk tells the
// two apart.
std::vector<std::uint8_t> ReadDisk(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces earlier contents. The stream is closed on return, so an NFS call made afterwards finds
// the bytes in the file.
void WriteDisk(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Gives the task a default constructor for make_shared. Tests wait on Outcome(), which gives an
// empty string on success and an error text otherwise.
struct file_task_t : nfstest::outcome_task_t {
  file_task_t() : outcome_task_t(60) {}
};

class NfsGaneshaFile : public NfsGanesha {
 protected:
  std::shared_ptr<nfs::CNfsViPath> PathOf(const std::string& name) const {
    return std::make_shared<nfs::CNfsViPath>("127.0.0.1", m_export, name, nfs::kNfsPrefixNfs3);
  }
  // Built after the base class's options and before SetUp runs, so the context exists when the
  // first path or file is made.
  nfstest::lib_ctx_scope_t m_context;
};

// Moves 96 blocks of 1 MiB three ways: reads one by one, reads with up to 60 under way, and writes
// with up to 60 under way. Since completions may come in a different order from the requests,
// comparing whole buffers shows that each block landed at its own offset.
TEST_F(NfsGaneshaFile, ReadsAndWritesNinetySixMiBWithManyCommandsInFlight) {
  constexpr std::size_t kSize = 96u << 20;
  constexpr std::size_t kBlock = 1u << 20;
  const auto original = RandomBytes(kSize, 1);
  WriteDisk(m_export + "/big", original);
  const auto file = nfs::CNfsFileEx::Create(PathOf("big"), true, true);
  EXPECT_EQ(file->GetCachedSize(), kSize);

  std::vector<std::uint8_t> read(kSize, 0);
  for (std::size_t at = 0; at < kSize; at += kBlock) ASSERT_EQ(file->Read(at, read.data() + at, kBlock), kBlock);
  EXPECT_TRUE(read == original);

  // 60 in flight at a time.
  std::fill(read.begin(), read.end(), 0);
  std::vector<std::shared_ptr<file_task_t>> tasks(kSize / kBlock);
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    // Before request i starts, request i - 60 must have ended: at i = 60 the loop waits for task
    // 0, at i = 95 for task 35. That caps the number under way at 60.
    if (i >= 60) {
      ASSERT_EQ(tasks[i - 60]->Outcome(), "");
    }
    tasks[i] = std::make_shared<file_task_t>();
    file->ReadAsync(i * kBlock, read.data() + i * kBlock, kBlock, tasks[i]);
  }
  // Waits for the last 60 tasks and asks tasks 0 to 35 a second time, so Outcome() has to be
  // repeatable. The buffer may be compared only after this loop.
  for (const auto& task : tasks) ASSERT_EQ(task->Outcome(), "");
  EXPECT_TRUE(read == original);

  // Another seed than the source file's, so data left over from the reads cannot pass for written
  // data.
  const auto written = RandomBytes(kSize, 2);
  WriteDisk(m_export + "/out", {});
  const auto out = nfs::CNfsFileEx::Create(PathOf("out"), false, true);
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (i >= 60) {
      ASSERT_EQ(tasks[i - 60]->Outcome(), "");
    }
    // The vector from the read pass is reused. Slot i is replaced before the loop looks back at
    // it, so tasks[i - 60] is a write by then.
    tasks[i] = std::make_shared<file_task_t>();
    // Size comes before the data pointer here, whereas ReadAsync takes the buffer first and then
    // the size.
    out->WriteAsync(i * kBlock, kBlock, written.data() + i * kBlock, tasks[i]);
  }
  for (const auto& task : tasks) ASSERT_EQ(task->Outcome(), "");
  // Flushed once, after the last write has completed; a flush sent earlier would not cover writes
  // still under way.
  out->Flush(0, 0);
  EXPECT_TRUE(ReadDisk(m_export + "/out") == written);
  EXPECT_EQ(out->GetSize(), kSize);
}

TEST_F(NfsGaneshaFile, SetSizeGrowsAndShrinksTheFileAndReadsStopAtItsEnd) {
  WriteDisk(m_export + "/f", RandomBytes(1000, 3));
  const auto file = nfs::CNfsFileEx::Create(PathOf("f"), false, false);
  // The new size is expected on disk at once, with no flush between the call and the check.
  file->SetSize(5000);
  EXPECT_EQ(ReadDisk(m_export + "/f").size(), 5000u);
  EXPECT_EQ(file->GetSize(), 5000u);
  file->SetSize(10);
  EXPECT_EQ(ReadDisk(m_export + "/f").size(), 10u);
  std::vector<std::uint8_t> buffer(100, 0xEE);
  // The file is 10 bytes long now: a read at 4 gives the remaining 6 of the 100 asked for, and a
  // read at 10 gives 0 and not an error.
  EXPECT_EQ(file->Read(4, buffer.data(), 100), 6u);
  EXPECT_EQ(file->Read(10, buffer.data(), 100), 0u);

  const auto readOnly = nfs::CNfsFileEx::Create(PathOf("f"), true, false);
  EXPECT_EQ(testsupport::what_of([&] { readOnly->SetSize(0); }), "Can't change read only file size");
  // The refusal is thrown by WriteAsync itself, before the write is started, and is not reported
  // through the task.
  EXPECT_THAT(testsupport::what_of([&] { readOnly->WriteAsync(0, 1, "x", std::make_shared<file_task_t>()); }),
              testing::StartsWith("File opened in ReadOnly mode"));
}

// A read-only file reads against the size taken at open; when the file
// shrank since, the read fails instead of leaving stale bytes.
TEST_F(NfsGaneshaFile, AReadOfAFileThatShrankSinceItsOpeningFails) {
  WriteDisk(m_export + "/f", RandomBytes(1000, 4));
  const auto file = nfs::CNfsFileEx::Create(PathOf("f"), true, false);
  // Shortens the file on disk behind the client's back. The open file still believes in 1000
  // bytes, so the request for 1000 goes out and the 500 received do not match it.
  ASSERT_EQ(::truncate((m_export + "/f").c_str(), 500), 0);
  std::vector<std::uint8_t> buffer(1000, 0xEE);
  EXPECT_THAT(testsupport::what_of([&] { file->Read(0, buffer.data(), 1000); }),
              HasSubstr("Read chunk failed. Excepted 1000 bytes, Received 500 bytes"));
}

// Data written UNSTABLE may be lost when the server restarts before the
// COMMIT: the changed write verifier fails the flush.
TEST_F(NfsGaneshaFile, AFlushAfterARestartOfTheServerFails) {
  // Both scopes are local to this test: the retry options come first, then a fresh library context
  // that lives under them. The file below has to be opened after both.
  nfstest::options_scope_t options({{L"NfsConnectRetryCount", 4}, {L"NfsConnectRetryMaxTimeoutSec", 1}});
  nfstest::lib_ctx_scope_t context;
  WriteDisk(m_export + "/f", {});
  const auto data = RandomBytes(4096, 5);
  const auto file = nfs::CNfsFileEx::Create(PathOf("f"), false, false);
  file->Write(0, data.size(), data.data());
  // This flush succeeds, which settles the first block. The failure further down can then only
  // concern the second block, written before the restart and not yet committed.
  file->Flush(0, 0);
  file->Write(4096, data.size(), data.data());
  // This server's verifier follows the second it started in.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  m_server->Restart();
  ASSERT_TRUE(m_server->Restarted()) << m_server->Output();
  // The failed flush carries two messages, the cause and the file it happened on, and both are
  // checked.
  const std::string failure = testsupport::what_of([&] { file->Flush(0, 0); });
  EXPECT_THAT(failure, HasSubstr("NFS server restarted before the data was committed"));
  EXPECT_THAT(failure, HasSubstr("Failed to flush NFS file. File: Path: [Host: 127.0.0.1"));
  // The next writes and flush are of one server life again.
  file->Write(4096, data.size(), data.data());
  file->Flush(0, 0);
}


// The path operations on a share root whose session counts the calls.
class NfsGaneshaPaths : public NfsGanesha {
 protected:
  // Opens the root once to obtain a session and a handle, then builds a second root directory from
  // the same handle with the counting session wrapped round the first one. Putting that directory
  // in the root cache makes the path functions use it, so their calls appear in m_session's log.
  // Without that step the counts would stay at zero.
  void SetUp() override {
    NfsGanesha::SetUp();
    // A skip in the base SetUp returns only from there. Going on would try to open a share on a
    // server that was not started.
    if (IsSkipped()) return;
    m_root = std::make_shared<nfs::CNfsViPath>("127.0.0.1", m_export, "", nfs::kNfsPrefixNfs3);
    const auto opened = nfs::OpenNfsRootDir(m_root);
    m_session = std::make_shared<nfstest::counting_session_t>(opened->GetSession());
    m_rootDir = std::make_shared<nfs::CNfsDir>(m_root, m_session, opened->GetHandle());
    nfs::CNfsLibCtx::Instance()->GetRootCache()->PutRoot(*m_root, m_rootDir);
  }
  nfs::ViPathPtr PathOf(const std::string& path) const {
    return std::make_shared<nfs::CNfsViPath>("127.0.0.1", m_export, path, nfs::kNfsPrefixNfs3);
  }
  // The calls since the last Reset whose line starts with one of the words.
  std::vector<std::string> CallsOf(const std::vector<std::string>& words) const {
    // A line matches when it equals the word or starts with the word and a space, so "READ" does
    // not pick up a longer call name beginning with the same letters. The log's order is kept,
    // which lets tests check sequences.
    std::vector<std::string> calls;
    for (const auto& line : m_session->Log())
      for (const auto& word : words)
        if (line == word || line.rfind(word + " ", 0) == 0) calls.push_back(line);
    return calls;
  }
  // Works on the export through the shell, so preparing a test leaves the session's log alone.
  void Make(const std::string& command) { testsupport::run("cd '" + m_export + "' && " + command); }

  nfstest::lib_ctx_scope_t m_context;
  nfs::ViPathPtr m_root;
  std::shared_ptr<nfstest::counting_session_t> m_session;
  nfs::NfsDirPtr m_rootDir;
};

// Follows the LOOKUP calls to see where each walk begins. After a/b is resolved, a/b/c costs one
// lookup, because the walk starts from the cached a/b; the cache then holds three directories, for
// a, a/b and a/b/c.
TEST_F(NfsGaneshaPaths, ResolvingStartsAtTheNearestLiveCachedDirectory) {
  Make("mkdir -p a/b/c");
  const auto cache = nfs::CNfsLibCtx::Instance()->GetDirCache();
  // The empty path and "/" both name the share root, which comes from the root cache as the very
  // same object: no lookup, and no entry in the directory cache.
  EXPECT_EQ(nfs::ResolveNfsDir(m_root), m_rootDir);
  EXPECT_EQ(nfs::ResolveNfsDir(PathOf("/")), m_rootDir);
  EXPECT_EQ(m_session->Count("LOOKUP"), 0);
  EXPECT_EQ(cache->Size(), 0u);

  nfs::ResolveNfsDir(PathOf("a/b"));
  EXPECT_EQ(CallsOf({"LOOKUP"}), (std::vector<std::string>{"LOOKUP a", "LOOKUP b"}));
  m_session->Reset();
  const auto c = nfs::ResolveNfsDir(PathOf("a/b/c"));
  EXPECT_EQ(CallsOf({"LOOKUP"}), (std::vector<std::string>{"LOOKUP c"}));
  // This handle is fetched by a full walk on the same session, which adds lookups to the log. It
  // therefore follows the count above, and the log is reset before the next one.
  EXPECT_EQ(c->GetHandle(), nfs::Nfs3GetHandle(m_session, m_rootDir->GetHandle(), "a/b/c"));
  EXPECT_EQ(cache->Size(), 3u);

  // Every cached directory is on the dead session: the cache is emptied and
  // the walk starts at the share root.
  m_session->Kill();
  m_session->Reset();
  nfs::ResolveNfsDir(PathOf("a/b/c"));
  EXPECT_EQ(CallsOf({"LOOKUP"}), (std::vector<std::string>{"LOOKUP a", "LOOKUP b", "LOOKUP c"}));
  EXPECT_EQ(cache->Size(), 3u);

  // A renamed directory's old path is not resolved from the cache.
  m_session->Reset();
  nfs::RenameNfsFileByPath(PathOf("a/b"), PathOf("a/renamed"));
  EXPECT_TRUE(OnDisk(m_export + "/a/renamed/c").exists);
  std::shared_ptr<nfs::CNfsDir> stale;
  {
    // Get is called with the cache's own lock held by the caller.
    std::lock_guard<std::mutex> guard(cache->GetLock());
    EXPECT_FALSE(cache->Get(PathOf("a/b")->ToString(), stale));
  }
}

// Checks the answer together with the lookups it took. The last lookup in a row is either the item
// itself or the first component found missing, after which nothing more is asked.
TEST_F(NfsGaneshaPaths, ExistenceStopsAtTheFirstMissingComponent) {
  Make("mkdir -p a/b && : > a/b/f");
  struct row_t {
    const char* path;
    bool exists;
    std::vector<std::string> lookups;
  };
  // Later rows repeat LOOKUP a and LOOKUP b, so the query does not use directories seen by earlier
  // rows. Extra slashes in "/a//b/" add no lookups, and the empty path is asked for as ".", which
  // exists.
  const row_t rows[] = {
      {"a/b/f", true, {"LOOKUP a", "LOOKUP b", "LOOKUP f"}},
      {"a/x/f", false, {"LOOKUP a", "LOOKUP x"}},
      {"missing", false, {"LOOKUP missing"}},
      {"/a//b/", true, {"LOOKUP a", "LOOKUP b"}},
      {"", true, {"LOOKUP ."}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    m_session->Reset();
    EXPECT_EQ(nfs::IsNfsFileExist(PathOf(row.path)), row.exists);
    EXPECT_EQ(CallsOf({"LOOKUP"}), row.lookups);
  }
}

// With a already there, /a/b/c needs two MKDIR calls, parent before child. Repeating the request
// sends none, so an existing path is found by looking and not by provoking an error.
TEST_F(NfsGaneshaPaths, CreatingDirectoriesMakesTheMissingOnesOnly) {
  Make("mkdir a");
  nfs::CreateNfsDirByPath(PathOf("/a/b/c"));
  EXPECT_EQ(CallsOf({"MKDIR"}), (std::vector<std::string>{"MKDIR b", "MKDIR c"}));
  EXPECT_EQ(OnDisk(m_export + "/a/b").mode, 0755u);
  EXPECT_EQ(OnDisk(m_export + "/a/b/c").mode, 0755u);
  m_session->Reset();
  nfs::CreateNfsDirByPath(PathOf("/a/b/c"));
  EXPECT_TRUE(CallsOf({"MKDIR"}).empty());
}

TEST_F(NfsGaneshaPaths, RecursiveRemovalTakesTheFilesWhileListingThenTheFoldersDeepestFirst) {
  Make("mkdir -p d/e d/g && : > d/f1 && : > d/g/f2");
  // Two files and three folders make five removals. They must fall into three groups: the files,
  // then e and g, then d itself, because a folder can be removed only once it is empty.
  nfs::RemoveNfsDirRecursive(m_rootDir, "d");
  EXPECT_FALSE(OnDisk(m_export + "/d").exists);
  const auto removals = CallsOf({"REMOVE", "RMDIR"});
  ASSERT_EQ(removals.size(), 5u);
  // The server decides the order of a listing, so within a group the calls are compared as sets;
  // the order between groups is fixed by the iterator ranges. The size assertion above keeps those
  // ranges valid.
  EXPECT_EQ(std::set<std::string>(removals.begin(), removals.begin() + 2),
            (std::set<std::string>{"REMOVE f1", "REMOVE f2"}));
  EXPECT_EQ(std::set<std::string>(removals.begin() + 2, removals.begin() + 4),
            (std::set<std::string>{"RMDIR e", "RMDIR g"}));
  EXPECT_EQ(removals[4], "RMDIR d");

  // Without a name the folder is emptied and kept.
  Make("mkdir -p k/l && : > k/l/f && : > k/f");
  nfs::RemoveNfsDirRecursive(nfs::ResolveNfsDir(PathOf("k")), "");
  EXPECT_TRUE(OnDisk(m_export + "/k").exists);
  // ls -A leaves out the dot entries, so empty output means an empty folder; the line before rules
  // out that the folder itself is gone.
  EXPECT_EQ(testsupport::run("ls -A '" + m_export + "/k'"), "");
}

TEST_F(NfsGaneshaPaths, ListingGivesFilesAndFoldersAndResumesAtItsPosition) {
  Make("mkdir -p l/sub && : > l/file && ln -s file l/link");
  const auto dir = nfs::ResolveNfsDir(PathOf("l"));
  std::list<std::shared_ptr<nfs::CNfsItemInfo>> items;
  bool end = false;
  // The limit is 2^60 - 1, far above the number of entries here, so a single call reaches the end
  // of the folder.
  const std::uint64_t all = nfs::EnumerateNfsDir(dir, 1152921504606846975ull, items, end);
  EXPECT_TRUE(end);
  std::set<std::string> names;
  for (const auto& item : items) names.insert(item->GetPath()->GetName());
  EXPECT_EQ(names, (std::set<std::string>{"file", "sub"}));
  // The returned position counts entries read, not items given: file and sub are listed, while
  // ".", ".." and the link are passed over but still counted, which makes 5.
  EXPECT_EQ(all, 5u);  // with ".", ".." and the link

  items.clear();
  // A limit of 1 applies to the items handed out. The position may be higher than 1 when
  // passed-over entries came first, hence the range check. `end` is still true from the call above
  // and must be set back to false.
  const std::uint64_t position = nfs::EnumerateNfsDir(dir, 1, items, end);
  EXPECT_EQ(items.size(), 1u);
  EXPECT_FALSE(end);
  EXPECT_GE(position, 1u);
  EXPECT_LT(position, all);
}

// Takes one file through its life by path: created, written, sized, given attributes, renamed,
// opened and removed. Each step works on what the previous one left, so their order cannot be
// changed.
TEST_F(NfsGaneshaPaths, FilesAreCreatedSizedRenamedAndRemovedByPath) {
  Make("mkdir a");
  {
    // The block lets go of the writing file object before the size is asked for by path.
    const auto file = nfs::CreateNfsFileByPath(PathOf("a/new"));
    file->Write(0, 5, "hello");
    file->Flush(0, 0);
  }
  EXPECT_EQ(OnDisk(m_export + "/a/new").mode, 0755u);
  EXPECT_EQ(nfs::GetNfsFileSizeByPath(PathOf("a/new")), 5u);
  try {
    nfs::CreateNfsFileByPath(PathOf("a/new"));
    ADD_FAILURE() << "an existing file must not be created again";
  } catch (const nfs::CNfsExc& e) {
    // Creating by path does not open or empty an existing file; it fails with status 17, and the
    // five bytes written before are still found below.
    EXPECT_EQ(e.GetStatus(), 17u);
  }
  const auto info = nfs::GetNfsItemInfoByPath(PathOf("a/new"));
  EXPECT_EQ(info->GetType(), nfs::ENfsItemType::File);
  EXPECT_EQ(info->GetAttributes()->GetSize(), 5u);

  // Mode and times; ids left alone.
  nfs::SetNfsItemAttrs(nfs::ResolveNfsDir(PathOf("a")), "new",
                       std::make_shared<nfs::CNfsItemAttrs>(0, 1000000000, 1000000000, 0, 0600u,
                                                            ~std::uint64_t{0}, ~std::uint64_t{0}));
  EXPECT_EQ(OnDisk(m_export + "/a/new").mode, 0600u);
  EXPECT_EQ(OnDisk(m_export + "/a/new").mtime, 1000000000);
  // Setting mode and times must leave the length alone, even though the attributes go through one
  // combined call.
  EXPECT_EQ(nfs::GetNfsFileSizeByPath(PathOf("a/new")), 5u);

  nfs::RenameNfsFileByPath(PathOf("a/new"), PathOf("moved"));
  EXPECT_FALSE(OnDisk(m_export + "/a/new").exists);
  EXPECT_EQ(ReadDisk(m_export + "/moved"), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  const auto read = nfs::OpenNfsFileByPath(PathOf("moved"), true);
  EXPECT_EQ(read->GetCachedSize(), 5u);
  // `read` is still held here. Version 3 keeps no open state on the server, so an open reader does
  // not stand in the way of the removal.
  nfs::DeleteNfsFileByPath(PathOf("moved"));
  EXPECT_FALSE(OnDisk(m_export + "/moved").exists);
  try {
    nfs::DeleteNfsFileByPath(PathOf("moved"));
    ADD_FAILURE() << "a missing file must fail";
  } catch (const nfs::CNfsExc& e) {
    // The second removal reports status 2 to its caller; the path function does not treat a
    // missing file as success.
    EXPECT_EQ(e.GetStatus(), 2u);
  }
}

TEST_F(NfsGaneshaPaths, FreeSpaceIsWhatTheDiskReports) {
  struct statvfs disk {};
  const auto space = nfs::GetNfsFreeSpace("127.0.0.1", m_export);
  ASSERT_EQ(::statvfs(m_export.c_str(), &disk), 0);
  // The total does not change as files come and go, so it can be compared exactly, unlike the
  // available space.
  EXPECT_EQ(space->GetTotalBytes(), static_cast<std::uint64_t>(disk.f_blocks) * disk.f_frsize);
  // Others write to the same disk meanwhile.
  const double available = static_cast<double>(disk.f_bavail) * disk.f_frsize;
  // f_bavail counts the blocks open to ordinary users, without the reserve kept for root. The
  // tolerance of 512 MiB allows for what is written between the two measurements.
  EXPECT_NEAR(static_cast<double>(space->GetAvailableBytes()), available, 512.0 * 1024 * 1024);
  EXPECT_EQ(space->GetText(), "3");
}


// The back-end's streams and items over the share root that counts calls.
class NfsGaneshaStreams : public NfsGaneshaPaths {
 protected:
  // Builds the file description that the back-end's errors put in brackets, so tests can compare
  // complete messages.
  std::string Description(const std::string& name) const {
    return "Host: 127.0.0.1, Mount: " + m_export + ", Path: " + name;
  }
};

TEST_F(NfsGaneshaStreams, AReadStreamReadsUpToTheSizeTakenAtOpening) {
  WriteDisk(m_export + "/empty", {});
  // RandomBytes fills whole groups of 8, so 104 bytes are made and the first 100 used; asking for
  // 100 would leave the last four zero.
  const auto bytes = RandomBytes(104, 8);
  WriteDisk(m_export + "/f", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 100));
  std::vector<std::uint8_t> buffer(200, 0xEE);
  {
    fslib::nfs::nfs_disk_rstream_t empty(PathOf("empty"));
    EXPECT_EQ(empty.GetSize(), 0u);
    EXPECT_EQ(empty.Read(buffer.data(), 10), 0u);
    // The size itself is a valid position, for an empty file as well: 0 is accepted and 1 is
    // refused. The 100-byte file below behaves the same at 100 and 101.
    EXPECT_EQ(empty.SeekTo(0), 0u);
    EXPECT_THAT(testsupport::what_of([&] { empty.SeekTo(1); }),
                testing::StartsWith("Failed to seek to offset [1] for NFS read stream: [" + Description("empty") + "]."));
  }
  fslib::nfs::nfs_disk_rstream_t stream(PathOf("f"));
  EXPECT_EQ(stream.GetPath(), PathOf("f")->ToString());
  EXPECT_EQ(stream.SeekTo(100), 100u);
  EXPECT_THAT(testsupport::what_of([&] { stream.SeekTo(101); }), HasSubstr("Failed to seek to offset [101]"));
  stream.SeekTo(70);
  const int reads = m_session->Count("READ");
  // From position 70 there are 30 bytes left, so a request for 100 gives 30. The next read starts
  // at the end and gives 0 without asking the server, which is why the READ count rises by one for
  // two reads.
  EXPECT_EQ(stream.Read(buffer.data(), 100), 30u);
  EXPECT_TRUE(std::equal(bytes.begin() + 70, bytes.begin() + 100, buffer.begin()));
  EXPECT_EQ(stream.Read(buffer.data(), 100), 0u);
  EXPECT_EQ(m_session->Count("READ") - reads, 1);
  stream.Close();
  // The size remains available after Close, since it was taken at opening; reading the contents
  // then fails.
  EXPECT_EQ(stream.GetSize(), 100u);
  const std::string closed = testsupport::what_of([&] { stream.SeekTo(0), stream.Read(buffer.data(), 1); });
  EXPECT_THAT(closed, testing::StartsWith("File session is already closed. File: [" + Description("f") + "]."));
  EXPECT_THAT(closed, HasSubstr("Failed to read disk. File handle: [" + Description("f") + "]"));
}

TEST_F(NfsGaneshaStreams, AWriteStreamWritesDataAndZerosInPiecesAndFlushesOnClose) {
  const auto data = RandomBytes(104, 9);
  // The setters return the value they replace. Both are put back after the block, because they are
  // not tied to one stream and would change how later tests split their writes. Small pieces make
  // the splitting visible with little data.
  const std::uint64_t writePiece = fslib::nfs::SetNfsStreamWritePiece(40);
  const std::uint64_t zeroPiece = fslib::nfs::SetNfsZeroRunPiece(4096);
  {
    const auto stream = fslib::nfs::CreateNfsFileWStream(PathOf("w"), false);
    // Creating the file makes calls of its own; the counts below begin after them.
    m_session->Reset();
    // A write of no bytes is accepted and sends nothing.
    EXPECT_EQ(stream->Write(data.data(), 0), 0u);
    EXPECT_EQ(m_session->Count("WRITE"), 0);
    EXPECT_EQ(stream->Write(data.data(), 100), 100u);  // 40, 40 and 20
    EXPECT_EQ(m_session->Count("WRITE"), 3);
    EXPECT_EQ(stream->WriteZeroes(10000), 10000u);  // 4096, 4096 and 1808
    EXPECT_EQ(m_session->Count("WRITE"), 6);
    stream->Write(data.data(), 4);
    stream->Close(nullptr);
    EXPECT_EQ(m_session->Count("COMMIT"), 1);
    // Closing again is allowed and does not send a second COMMIT, while writing after the close is
    // refused.
    stream->Close(nullptr);
    EXPECT_EQ(m_session->Count("COMMIT"), 1);
    EXPECT_THAT(testsupport::what_of([&] { stream->Write(data.data(), 1); }),
                HasSubstr("File session is already closed. File: [" + Description("w") + "]."));
  }
  fslib::nfs::SetNfsStreamWritePiece(writePiece);
  fslib::nfs::SetNfsZeroRunPiece(zeroPiece);
  std::vector<std::uint8_t> expected(data.begin(), data.begin() + 100);
  // The file should hold 100 data bytes, 10000 zeros and 4 data bytes, 10104 in total. Comparing
  // the bytes shows that the zeros moved the position on, so the last write landed behind them.
  expected.resize(10100, 0);
  expected.insert(expected.end(), data.begin(), data.begin() + 4);
  EXPECT_TRUE(ReadDisk(m_export + "/w") == expected);

  // An existing file stays as it is unless it may be replaced.
  EXPECT_THROW(fslib::nfs::CreateNfsFileWStream(PathOf("w"), false), exc::CAlreadyExistsExc);
  EXPECT_EQ(ReadDisk(m_export + "/w").size(), 10104u);
  // With true the existing file is replaced: its 10104 bytes are gone although nothing is written.
  fslib::nfs::CreateNfsFileWStream(PathOf("w"), true)->Close(nullptr);
  EXPECT_TRUE(ReadDisk(m_export + "/w").empty());
  // The name exists already and is accepted here, and the file has its full size with no data
  // written to it.
  fslib::nfs::CreateNfsFileWStreamOfSize(PathOf("w"), 1000)->Close(nullptr);
  EXPECT_EQ(ReadDisk(m_export + "/w").size(), 1000u);
  {
    const auto update = fslib::nfs::OpenNfsFileWStream(PathOf("w"));
    // Opening for update keeps the contents. Three bytes from 998 end at 1001, so the file grows
    // by one byte over its 1000.
    update->Seek(998);
    update->Write("xyz", 3);
  }
  EXPECT_EQ(ReadDisk(m_export + "/w").size(), 1001u);
  EXPECT_THAT(testsupport::what_of([&] { fslib::nfs::OpenNfsFileWStream(PathOf("missing")); }),
              HasSubstr("Nfs file [" + Description("missing") + "] not found."));
}

TEST_F(NfsGaneshaStreams, ItemsWriteByModeAndAReadItemAnswersItsSizeWithoutACall) {
  // A new item starts at position 0 and is used for all the mode rows, so each expected position
  // builds on the row before.
  const auto item = fslib::nfs::CreateNewNfsFileItem(PathOf("i"));
  EXPECT_EQ(item->GetOpenMode(), fslib::kItemOpenedForWrite);
  struct row_t {
    std::uint32_t mode;
    std::uint64_t count;
    std::uint64_t returned;
    std::uint64_t position;
  };
  // Mode 0 writes the 5 data bytes. Mode 1 ignores the buffer and writes 3 zeros, moving to 8.
  // Mode 2 writes nothing, returns 0 and stays at 8. The file then holds "hello" and three zeros.
  for (const row_t row : {row_t{0, 5, 5, 5}, {1, 3, 3, 8}, {2, 7, 0, 8}}) {
    SCOPED_TRACE(row.mode);
    EXPECT_EQ(item->Write({row.count, "hello", 0, row.mode}), row.returned);
    EXPECT_EQ(item->GetPosition(), row.position);
  }
  EXPECT_EQ(testsupport::what_of([&] { item->Write({1, "x", 0, 5}); }), "Unsupported write mode '5'");
  item->Flush();
  EXPECT_EQ(ReadDisk(m_export + "/i"), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o', 0, 0, 0}));
  item->SetSize(4);
  EXPECT_EQ(item->GetSize(), 4u);

  const auto read = fslib::nfs::OpenNfsFileItem4Read(PathOf("i"));
  EXPECT_EQ(read->GetOpenMode(), fslib::kItemOpenedForRead);
  m_session->Reset();
  EXPECT_EQ(read->GetSize(), 4u);
  // A read item answers from the size it took at opening, so no GETATTR is sent.
  EXPECT_EQ(m_session->Count("GETATTR"), 0);
  EXPECT_EQ(testsupport::what_of([&] { read->SetSize(0); }), "Can't change read only file size");
  char buffer[8] = {};
  read->Seek(1);
  // The file was cut to "hell": from position 1 a request for 8 gives "ell", and the position ends
  // at 4, advanced by what was read and not by what was asked.
  EXPECT_EQ(read->Read(buffer, 8), 3u);
  EXPECT_EQ(std::string(buffer, 3), "ell");
  EXPECT_EQ(read->GetPosition(), 4u);
  EXPECT_THAT(testsupport::what_of([&] { fslib::nfs::OpenNfsFileItem4Write(PathOf("missing")); }),
              HasSubstr("Failed to open file [" + Description("missing") + "]."));
}


// Storage and extent files of the back-end, by their XML-form paths.
class NfsGaneshaMedia : public NfsGaneshaStreams {
 protected:
  // Puts the name in the disk attribute; an empty name gives the path of the share root.
  std::string XmlOf(const std::string& name) const {
    return "nfs://<nfs host=\"127.0.0.1\" mount=\"" + m_export + "\" disk=\"" + name + "\"/>";
  }
  fslib::nfs::nfs_backup_media_t m_media;
};

// Opening a storage file has two outcomes: an existing file is used at its own size, and a missing
// one is made at the size asked for, provided the share has the room. Opening for reading makes
// nothing.
TEST_F(NfsGaneshaMedia, StorageFilesOpenAsTheyAreOrAreMadeWhereTheShareHasRoom) {
  const auto stgs = m_media.GetStgOperations();
  WriteDisk(m_export + "/stg", RandomBytes(104, 10));
  {
    const auto device = stgs->OpenStg(1 << 20, XmlOf("stg"));
    EXPECT_EQ(device->GetSize(), 104u);  // not the size asked for a new file
    // An offset from the end counts backwards: 104 - 10 = 94.
    EXPECT_EQ(device->Seek(10, io::file::file_io_dev_t::kFromEnd), 94u);
    EXPECT_EQ(device->Seek(0, io::file::file_io_dev_t::kFromBegin), 0u);
    EXPECT_EQ(device->Write("0123456789", 10), 10u);
    EXPECT_EQ(device->Write("0123456789", 10), 10u);
    // Moving by 0 from the current place is how the position is read: two writes of 10 from the
    // beginning give 20.
    EXPECT_EQ(device->Seek(0, io::file::file_io_dev_t::kFromCurrent), 20u);
    EXPECT_THAT(testsupport::what_of([&] { device->Seek(0, 3); }),
                testing::StartsWith("Invalid move method: [3]. File path: [" + Description("stg") + "]."));
    // The refused move method must not have shifted the position.
    EXPECT_EQ(device->Seek(0, io::file::file_io_dev_t::kFromCurrent), 20u);
    m_session->Reset();
    // No FSSTAT goes out for these 50 bytes. Even counted from position 20 they would end at 70,
    // inside the 104 the file already has.
    device->ChkCanGrow(50);
    EXPECT_EQ(m_session->Count("FSSTAT"), 0);
    device->Flush();
  }
  EXPECT_EQ(ReadDisk(m_export + "/stg").size(), 104u);

  // More than the share has free: nothing is made.
  const std::uint64_t available = nfs::GetNfsFreeSpace("127.0.0.1", m_export)->GetAvailableBytes();
  try {
    // One GiB above the free space just measured, so space released by others in the meantime is
    // unlikely to make the request fit.
    stgs->OpenStg(available + (std::uint64_t{1} << 30), XmlOf("huge"));
    ADD_FAILURE() << "a file larger than the free space must not be made";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(e.get_code(), 112);
    EXPECT_THAT(e.what(), HasSubstr("Insufficient disk space. Folder: [" + Description("huge") + "]. Requested space: ["));
    EXPECT_THAT(e.what(), HasSubstr("Failed to create file. File path: [" + Description("huge") +
                                    "]. Read only mode: [false]. Disposition mode: [EOpenAlways]. Template parameters: "
                                    "[file size: "));
  }
  // The failed request must not leave a file behind, not even an empty one.
  EXPECT_FALSE(OnDisk(m_export + "/huge").exists);

  const auto made = stgs->OpenStg(4096, XmlOf("new"));
  // The size is already there on disk while the device is still open and nothing has been written.
  EXPECT_EQ(ReadDisk(m_export + "/new").size(), 4096u);

  m_session->Reset();
  const std::string refused = testsupport::what_of(
      [&] { fslib::nfs::CreateNfsFileDevice(PathOf("new"), true, io::file::EOpenAlways, nullptr); });
  EXPECT_THAT(refused, testing::StartsWith("Unsupported disposition mode for read-only file access."));
  // The empty log shows that the combination is refused before the server is asked anything,
  // although the file exists.
  EXPECT_TRUE(m_session->Log().empty());
  EXPECT_THAT(testsupport::what_of([&] { stgs->OpenStg4Read(XmlOf("missing")); }),
              HasSubstr("Failed to create file. File path: [" + Description("missing") +
                        "]. Read only mode: [true]. Disposition mode: [EOpenExisting]. Template parameters: []."));
  const auto read = stgs->OpenStg4Read(XmlOf("stg"));
  m_session->Reset();
  EXPECT_EQ(read->GetSize(), 104u);
  // A device opened for reading knows its size without a call, like the read items and read
  // streams above.
  EXPECT_TRUE(m_session->Log().empty());
}

TEST_F(NfsGaneshaMedia, ExtentsAreMadeSizedAndResizedOnlyWhenTheSizeChanges) {
  const auto extents = m_media.GetExtentOperations();
  extents->CreateExtent(XmlOf("ext"), 1000)->Close(nullptr);
  EXPECT_EQ(extents->GetExtentSize(XmlOf("ext")), 1000u);
  m_session->Reset();
  log_capture_t log;
  // The size asked for is the one the extent has, so neither a SETATTR nor a log line about
  // truncating may appear. The next call differs in size and does reach the disk.
  extents->ResizeExtent(XmlOf("ext"), 1000);
  EXPECT_EQ(m_session->Count("SETATTR"), 0);
  EXPECT_THAT(log.text(), testing::Not(HasSubstr("Truncating file")));
  extents->ResizeExtent(XmlOf("ext"), 10);
  EXPECT_EQ(ReadDisk(m_export + "/ext").size(), 10u);
  const auto device = extents->OpenExtent4Read(XmlOf("ext"));
  EXPECT_EQ(device->GetSize(), 10u);
}

// The export reached three ways: as "nfs://" XML paths, as "nfs3://" URLs
// under its registered root (the counting session's), and as "nfs41://"
// URLs through the version 4.1 stand-in over the same folder.
class NfsGaneshaOperations : public NfsGaneshaMedia {
 protected:
  void SetUp() override {
    // Before the root goes into the cache: the stand-in's scope renews the library context.
    m_nfs4 = std::make_unique<nfstest::nfs4_share_t>("127.0.0.1", m_dir.path() + "/export",
                                                     std::filesystem::path(m_dir.path() + "/export"));
    NfsGaneshaMedia::SetUp();
    if (IsSkipped()) return;
    m_v3 = std::make_shared<fslib::nfs::nfs_operations_t>(false, Url("nfs3", ""));
    m_xml = std::make_shared<fslib::nfs::nfs_operations_t>(true, XmlOf(""));
    m_v41 = std::make_shared<fslib::nfs::nfs4_operations_t>();
  }
  void TearDown() override { m_nfs4.reset(); }

  // The root gets no slash at its end, and other names are joined with exactly one.
  std::string Url(const std::string& prefix, const std::string& name) const {
    return prefix + "://127.0.0.1:" + m_export + (name.empty() ? "" : "/" + name);
  }

  std::unique_ptr<nfstest::nfs4_share_t> m_nfs4;
  std::shared_ptr<fslib::nfs::nfs_operations_t> m_v3;
  std::shared_ptr<fslib::nfs::nfs_operations_t> m_xml;
  std::shared_ptr<fslib::nfs::nfs4_operations_t> m_v41;
};

// Puts the same requests to the version 3 and version 4.1 operations where their answers differ.
// The differences are part of what callers rely on: code written for one prefix cannot assume the
// other tolerates a missing file or removes a full folder.
TEST_F(NfsGaneshaOperations, EachPrefixTreatsMissingItemsRootsClusterSizesAndPathsItsOwnWay) {
  // A missing file: tolerated on version 3, a failure on 4.1.
  {
    log_capture_t log;
    // On version 3 the missing file turns into a log line and the call returns normally, for the
    // URL form and the XML form alike; the 4.1 call throws.
    EXPECT_EQ(testsupport::what_of([&] { m_v3->DeleteFile(Url("nfs3", "gone")); }), testsupport::kNoException);
    EXPECT_THAT(log.text(), HasSubstr("Object doesn't exist. Path: [" + Url("nfs3", "gone") + "]"));
    EXPECT_EQ(testsupport::what_of([&] { m_xml->DeleteFile(XmlOf("gone")); }), testsupport::kNoException);
    EXPECT_NE(testsupport::what_of([&] { m_v41->DeleteFile(Url("nfs41", "gone")); }), testsupport::kNoException);
  }
  // The share root is made by nobody on version 3.
  m_session->Reset();
  m_v3->CreateDir(Url("nfs3", ""));
  EXPECT_TRUE(m_session->Log().empty());
  // Both missing levels are made by one call, as the 4.1 object does with c/d.
  m_v3->CreateDir(Url("nfs3", "a/b"));
  EXPECT_TRUE(OnDisk(m_export + "/a/b").exists);
  m_v41->CreateDir(Url("nfs41", ""));
  m_v41->CreateDir(Url("nfs41", "c/d"));
  EXPECT_TRUE(OnDisk(m_export + "/c/d").exists);

  // One level on version 3, which the server refuses for a full directory;
  // the whole tree on 4.1.
  Make("mkdir -p t/u && echo x > t/u/f && mkdir -p w/u && echo x > w/u/f");
  // The flag asks for the whole tree, but version 3 tries the one folder named and the server
  // refuses it, as t still holds u. RemoveDirRecursive, used on t below, is the call that empties
  // it first.
  EXPECT_THAT(testsupport::what_of([&] { m_v3->RemoveDir(Url("nfs3", "t"), true); }),
              HasSubstr("An attempt was made to remove a directory that was not empty."));
  m_v41->RemoveDir(Url("nfs41", "w"), true);
  EXPECT_FALSE(OnDisk(m_export + "/w").exists);
  m_v3->RemoveDirRecursive(Url("nfs3", "t"));
  EXPECT_FALSE(OnDisk(m_export + "/t").exists);

  const std::uint32_t rtpref = nfs::Nfs3GetFsInfo(m_rootDir->GetSession(), m_rootDir->GetHandle()).rtpref;
  // Makes sure the next two checks tell the versions apart: version 3 reports the server's
  // preferred read size, 4.1 a fixed-looking 512.
  EXPECT_GT(rtpref, 512u);
  EXPECT_EQ(m_v3->GetClusterSize(), rtpref);
  EXPECT_EQ(m_v41->GetClusterSize(), 512u);

  EXPECT_EQ(m_v3->MergePath(Url("nfs3", "a"), "x"), Url("nfs3", "a/x"));
  // A leading slash on the name is not doubled in the merged path.
  EXPECT_EQ(m_v41->MergePath(Url("nfs41", "a"), "/x"), Url("nfs41", "a/x"));
  const std::string merged = m_xml->MergePath(XmlOf("a"), "x");
  EXPECT_EQ(merged.rfind("nfs://", 0), 0u) << merged;
  // The merged XML is parsed back and its parts compared, so the check does not depend on how the
  // link's text is laid out.
  EXPECT_EQ(nfs::ParseNfsViPath(merged)->GetPath(), "a/x");
  EXPECT_EQ(nfs::ParseNfsViPath(merged)->GetMount(), m_export);
}

// Writes a file through version 3, then reads it back through the URL form, the XML form and 4.1.
// The three share one folder, so existence, size and bytes must agree whichever way the file is
// reached.
TEST_F(NfsGaneshaOperations, FilesWrittenOnePrefixReadTheSameThroughTheOthers) {
  const std::vector<std::uint8_t> data = RandomBytes(100000, 3);
  {
    const auto stream = m_v3->CreateNewFile(Url("nfs3", "f"), 0, false);
    stream->Write(data.data(), data.size());
    stream->Close(nullptr);
  }
  for (const auto& [fs, path] : std::vector<std::pair<fslib::fs_operations_ptr_t, std::string>>{
           {m_v3, Url("nfs3", "f")}, {m_xml, XmlOf("f")}, {m_v41, Url("nfs41", "f")}}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(fs->IsFileExist(path));
    EXPECT_EQ(fs->GetFileMetadata(path).size.value, data.size());
    std::vector<std::uint8_t> read(data.size());
    const auto stream = fs->OpenFile4Read(path);
    std::uint64_t done = 0;
    while (done < read.size()) {
      // A read may give less than asked, so the loop goes on from where the last one ended. It
      // leaves on 0, since a file that ends early would otherwise keep it running; the bytes not
      // filled then fail the comparison.
      const std::uint64_t n = stream->Read(read.data() + done, read.size() - done);
      if (n == 0) break;
      done += n;
    }
    EXPECT_EQ(read, data);
  }
  std::vector<std::string> names;
  for (const auto& info : m_v3->EnumerateDirectoryContent(Url("nfs3", ""))) names.push_back(info.name.value);
  EXPECT_THAT(names, testing::Contains("f"));

  // A metadata update the server cannot apply is a warning, not a failure.
  const util::file_info_t info = m_v3->GetFileMetadata(Url("nfs3", "f"));
  log_capture_t log;
  const fslib::metadata_status_t status = m_v3->SetFileMetadata(info, Url("nfs3", "gone"));
  EXPECT_FALSE(status.IsComplete());
  EXPECT_THAT(log.text(), HasSubstr("Failed to set metadata for file [" + Url("nfs3", "gone") + "]."));
  // The same attributes are accepted for the file that exists, so the warning above came from the
  // missing target and not from the attributes.
  EXPECT_TRUE(m_v3->SetFileMetadata(info, Url("nfs3", "f")).IsComplete());

  m_v3->RenameFile(Url("nfs3", "f"), Url("nfs3", "g"));
  EXPECT_TRUE(OnDisk(m_export + "/g").exists);
  // The file that version 3 has just renamed to g is renamed again through 4.1, which shows that
  // each side sees the other's change.
  m_v41->RenameFile(Url("nfs41", "g"), Url("nfs41", "h"));
  EXPECT_TRUE(OnDisk(m_export + "/h").exists);
}

}  // namespace
