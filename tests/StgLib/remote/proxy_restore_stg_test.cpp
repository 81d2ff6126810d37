// SPDX-License-Identifier: GPL-3.0-or-later
// The restore-storage proxy against tests/fixtures/pod_service.py: the calls it sends in order,
// the reply types it accepts, and the operations it refuses without sending anything.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/remote/proxy_file_layer.h"
#include "StgLib/stglib/remote/proxy_restore_stg.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"
#include "tests/support/exception_text.h"
#include "tests/support/pod_test_connector.h"

namespace proxy_restore_stg_test {

using stglib::pod::CProxyRestoreStg;
using testing::HasSubstr;
using testsupport::first_msg_of;

// Owns one service process and one connection to it. A test obtains proxies from restore_stg,
// makes its calls, and then asks calls_from for the commands the service received; that last step
// closes the connection, so it has to come after the calls under test.
struct session_t {
  session_t()
      : peer(testsupport::start_pod_service()),
        invoker(testsupport::pod_test_connector_t(peer->port(), {}).Connect()) {}

  // Makes a new proxy on each call, even for the same id. Creating it sends a CheckPodObject, and
  // its release a DeletePodObject, which is why calls_from can skip to a chosen start.
  std::shared_ptr<CProxyRestoreStg> restore_stg(std::uint64_t objId) {
    return stglib::pod::CreateExtentProxyObject<CProxyRestoreStg, CProxyRestoreStg>(invoker, objId);
  }

  // What reached the service from the first line naming `start` on, as "<command> <method>",
  // once the session has ended.
  std::vector<std::string> calls_from(const std::string& start) {
    // Ending the session first and waiting for the service to print DISCONNECT means its output
    // has every earlier command in it before parsing begins.
    invoker->Disconnect();
    EXPECT_TRUE(peer->wait_for("DISCONNECT", 10)) << peer->output();
    std::vector<std::string> calls;
    std::istringstream in(peer->output());
    for (std::string line; std::getline(in, line);) {
      // Keeps the received-command lines; "RECV 0 " is 7 characters, which the next line strips.
      if (line.rfind("RECV 0 ", 0) != 0) continue;
      std::istringstream words(line.substr(7));
      std::string command, word, method, className;
      words >> command;
      // The words after the command have the form name=value. "RECV 0 DeletePodObject
      // ClassName=RestoreStg ObjId=30" becomes "DeletePodObject RestoreStg"; a line that also has
      // MethodName=GetStdBlockSize gets ".GetStdBlockSize" appended.
      while (words >> word) {
        if (word.rfind("MethodName=", 0) == 0) method = word.substr(11);
        if (word.rfind("ClassName=", 0) == 0) className = word.substr(10);
      }
      calls.push_back(command + " " + className + (method.empty() ? "" : "." + method));
    }
    // If nothing matches, `first` is the end and the result is an empty list, so a comparison with
    // expected calls fails instead of crashing.
    const auto first = std::find_if(calls.begin(), calls.end(),
                                    [&](const std::string& call) { return call.find(start) != std::string::npos; });
    return std::vector<std::string>(first, calls.end());
  }

  // Declared before `invoker` because the connection is made to this process's port. Members are
  // destroyed in reverse, so the invoker's reference goes first and the process after it.
  std::unique_ptr<testsupport::peer_process_t> peer;
  std::shared_ptr<stglib::pod::CPodInvoker> invoker;
};

// The tests compare the identity of this reader and do not read through it. Both methods throw, so
// an unexpected read would show up as an exception.
class arch_block_reader_t : public stglib::shared::IArchBlockReader {
 public:
  io::block::data_block_ref_t ReadArchBlock(std::uint64_t, std::uint32_t, std::uint32_t, const pool::pooled_buffer_t&,
                                            const std::shared_ptr<crypto::CKeySetId>&, std::uint32_t,
                                            const std::string&) override {
    throw exc::CNotImplExc("arch_block_reader_t", "ReadArchBlock");
  }
  io::block::data_block_ref_t ReadArchBlockInBlock(std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                                   std::uint32_t, const pool::pooled_buffer_t&,
                                                   const std::shared_ptr<crypto::CKeySetId>&, std::uint32_t) override {
    throw exc::CNotImplExc("arch_block_reader_t", "ReadArchBlockInBlock");
  }
};

// Hands out `reader` (possibly empty) and keeps what it was asked.
class arch_backup_reader_t : public stglib::shared::IArchBackupReader {
 public:
  explicit arch_backup_reader_t(std::shared_ptr<stglib::shared::IArchBlockReader> reader) : reader(std::move(reader)) {}
  std::shared_ptr<stglib::shared::IArchBlockReader> CreateArchBlockReader(const std::string& itemText,
                                                                          const std::string& itemName,
                                                                          std::uint64_t blockSize) override {
    // Joins the arguments into one string, such as "vm/disks|disk0.vmdk|1048576", so a single
    // comparison covers their values and their order.
    asked.push_back(itemText + "|" + itemName + "|" + std::to_string(blockSize));
    return reader;
  }

  std::shared_ptr<stglib::shared::IArchBlockReader> reader;
  std::vector<std::string> asked;
};

// The block size is needed just to create the archive block reader, so its request must appear
// when a backup reader is set and be absent when none is.
TEST(ProxyRestoreStg, TryGetFileLayerAsksTheServiceThenConfirmsTheLayerThenGetsTheBlockSize) {
  struct case_t {
    const char* name;
    bool withBackupReader;
    bool withBlockReader;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> withSize = {"InvokePodObject RestoreStg.TryGetFileLayer", "CheckPodObject FileLayer",
                                             "InvokePodObject RestoreStg.GetStdBlockSize"};
  // In the last row the backup reader is set but returns null. The proxy cannot know that in
  // advance, so the block size is still requested and the layer ends up with a null archive
  // reader.
  const case_t cases[] = {
      {"no archive backup reader", false, false, {withSize[0], withSize[1]}},
      {"archive backup reader", true, true, withSize},
      // The layer is told of the empty reader too.
      {"archive backup reader without the file", true, false, withSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session_t s;
    // Null in the rows without a block reader, which is then also the value the layer is expected
    // to hold.
    const auto blockReader = c.withBlockReader ? std::make_shared<arch_block_reader_t>() : nullptr;
    const auto backupReader = std::make_shared<arch_backup_reader_t>(blockReader);
    const auto storage = s.restore_stg(30);
    // Has to precede TryGetFileLayer, which consults the backup reader while it builds the layer.
    if (c.withBackupReader) storage->SetArchBackupReader(backupReader);
    const auto layer = storage->TryGetFileLayer("vm/disks", "disk0.vmdk");
    ASSERT_NE(layer, nullptr);
    // A cast to a reference throws if the layer is of another type, so the test fails here and
    // does not go on with a bad pointer.
    const auto& proxy = dynamic_cast<const stglib::pod::CProxyFileLayer&>(*layer);
    // The layer has its own id, 40, taken from the service's answer, and not the storage's 30.
    EXPECT_EQ(proxy.GetObjId(), 40u);
    EXPECT_EQ(proxy.GetArchiveReader(), blockReader);
    if (c.withBackupReader) {
      // ElementsAre with one element also proves that the reader was asked exactly once. The
      // 1048576 is the block size fetched from the service.
      EXPECT_THAT(backupReader->asked, testing::ElementsAre("vm/disks|disk0.vmdk|1048576"));
    }
    // Storage and layer are still alive when this disconnects, which is why no DeletePodObject
    // appears in the expected lists.
    EXPECT_THAT(s.calls_from("TryGetFileLayer"), testing::ElementsAreArray(c.calls));
  }
}

TEST(ProxyRestoreStg, TryGetFileLayerWithoutObjIdFailsAndMakesNoLayer) {
  session_t s;
  const auto storage = s.restore_stg(31);
  EXPECT_EQ(first_msg_of([&] { storage->TryGetFileLayer("f", "n"); }), "Argument [ObjId] was not found.");
  // The failed lookup must stop after the first request: a CheckPodObject for a file layer would
  // mean the proxy went on without an id.
  EXPECT_THAT(s.calls_from("TryGetFileLayer"), testing::ElementsAre("InvokePodObject RestoreStg.TryGetFileLayer"));
}

// The fields are two u64 sizes and two 4-byte percentages: 8 + 8 + 4 + 4 = 24 bytes. A blob of 20
// therefore ends exactly where the fourth field starts.
TEST(ProxyRestoreStg, StatIsReadFromTheFirst24BytesOfItsBlob) {
  session_t s;
  const auto stat = s.restore_stg(30)->GetStat();
  // The bytes of the two sizes all differ, so swapped fields or a wrong byte order cannot pass.
  EXPECT_EQ(stat.totalSize, 0x1122334455667788u);
  EXPECT_EQ(stat.dataSize, 0x99AABBCCDDEEFF00u);
  EXPECT_EQ(stat.dedupPercent, 37);
  EXPECT_EQ(stat.compressionPercent, 64);
  // 20 bytes: the fourth field is cut.
  const auto shortStat = s.restore_stg(32);
  EXPECT_EQ(first_msg_of([&] { shortStat->GetStat(); }), "Attempted to read beyond buffer boundary.");
  // 30 bytes: what follows the fourth field is not read.
  const auto longStat = s.restore_stg(37)->GetStat();
  EXPECT_EQ(longStat.totalSize, 0x1122334455667788u);
  EXPECT_EQ(longStat.compressionPercent, 64);
}

// The opposite of the patch proxy, which refuses a u32 for its block size; the two expectations
// must not be unified.
TEST(ProxyRestoreStg, BlockSizeIsAU32AndAU64IsRefused) {
  session_t s;
  EXPECT_EQ(s.restore_stg(30)->GetStdBlockSize(), 1048576u);
  const auto wrongType = s.restore_stg(33);
  EXPECT_THAT(first_msg_of([&] { wrongType->GetStdBlockSize(); }), HasSubstr("Invalid argument type"));
}

TEST(ProxyRestoreStg, BlockSizeOutsideWhatAStorageHoldsIsRefused) {
  session_t s;
  // 128 << 20 is 134217728, the upper limit itself, and must be accepted.
  EXPECT_EQ(s.restore_stg(36)->GetStdBlockSize(), 128u << 20);
  // The values just outside the allowed range at both ends: 0 and 134217728 + 1.
  for (const auto& [objId, size] : {std::pair{34u, "0"}, std::pair{35u, "134217729"}}) {
    const auto storage = s.restore_stg(objId);
    EXPECT_EQ(first_msg_of([&] { storage->GetStdBlockSize(); }),
              "The storage service answered block size [" + std::string(size) +
                  "] to [GetStdBlockSize] of class 'RestoreStg'; allowed 1 to [134217728].")
        << objId;
  }
}

TEST(ProxyRestoreStg, OperationsItDoesNotCarryThrowAndSendNothing) {
  session_t s;
  {
    // The inner scope destroys the storage before calls_from disconnects, so that its
    // DeletePodObject still reaches the service and can be checked.
    const auto storage = s.restore_stg(30);
    EXPECT_EQ(first_msg_of([&] { storage->GetClusterAlign(); }), "CProxyRestoreStg::GetClusterAlign not implemented.");
    EXPECT_EQ(first_msg_of([&] { storage->Close(); }), "CProxyRestoreStg::Close not implemented.");
    EXPECT_EQ(first_msg_of([&] { storage->GetPath(); }), "CProxyRestoreStg::GetPath not implemented.");
    // Answered locally with false, without a request, so a caller that asks first will not go on
    // to the throwing Close.
    EXPECT_FALSE(storage->NeedsClose());
  }
  // Starts at the proxy's creation, so the exact pair shows that nothing was sent between creating
  // and releasing it.
  EXPECT_THAT(s.calls_from("CheckPodObject"),
              testing::ElementsAre("CheckPodObject RestoreStg", "DeletePodObject RestoreStg"));
}

}  // namespace proxy_restore_stg_test
