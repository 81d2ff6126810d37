// SPDX-License-Identifier: GPL-3.0-or-later
// Replies whose blobs cannot be decoded, against tests/fixtures/pod_service.py: the failure names
// the call that answered, once, and blobs whose layout ends with their last value refuse bytes
// after it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/remote/proxy_cross_item_stg_reader.h"
#include "StgLib/stglib/remote/proxy_fib.h"
#include "StgLib/stglib/remote/proxy_file_layer.h"
#include "StgLib/stglib/remote/proxy_folder.h"
#include "StgLib/stglib/remote/proxy_increment.h"
#include "StgLib/stglib/remote/proxy_patch.h"
#include "StgLib/stglib/remote/proxy_restore_layer.h"
#include "StgLib/stglib/remote/proxy_stg.h"
#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "crypto/keyset.h"
#include "tests/StgLib/remote/remote_stg_session.h"
#include "tests/support/exception_text.h"
#include "tests/support/map_options.h"

namespace reply_decode_test {

using remote_stg_test::count_of;
using remote_stg_test::describe;
using remote_stg_test::digest_recorder_t;
using remote_stg_test::keyset;
using remote_stg_test::session_t;
using testing::HasSubstr;
using testsupport::what_of;

// One call whose reply cannot be decoded.
struct case_t {
  std::function<void()> call;
  std::string failure;   // the innermost message
  std::string callLine;  // the line naming the call, after "Pod call failed. "
};

// Each call fails with its message, under its call's line once.
void expect_failures(const std::vector<case_t>& cases) {
  for (const case_t& c : cases) {
    const std::string what = what_of(c.call);
    EXPECT_EQ(what.substr(0, what.find('\n')), c.failure) << c.callLine;
    EXPECT_EQ(count_of(what, "Pod call failed. " + c.callLine), 1u) << what;
  }
}

TEST(ReplyDecode, DamagedBlobsFailUnderTheirCallsLine) {
  session_t s;
  // Folder 24 adds a byte after every listing, path and summary; Fib 62 three after its digests;
  // Increment 99 one after its entries, 97 cuts its last one; Stg 39 two after its key sets; Patch
  // 72 answers one byte of props.
  auto tailFolder = s.proxy<stglib::tstg::IFolder, stglib::pod::CProxyFolder>(24);
  auto folder = s.proxy<stglib::tstg::IFolder, stglib::pod::CProxyFolder>(20);
  auto fib = s.proxy<stglib::tstg::IFib, stglib::pod::CProxyFib>(62);
  auto tailIncrement = s.proxy<stglib::tstg::IIncrement, stglib::pod::CProxyIncrement>(99);
  auto cutIncrement = s.proxy<stglib::tstg::IIncrement, stglib::pod::CProxyIncrement>(97);
  auto storage = s.proxy<stglib::tstg::IStg, stglib::pod::CProxyStg>(39);
  auto patch = s.proxy<stglib::tstg::IPatch, stglib::pod::CProxyPatch>(72);

  std::vector<stglib::tstg::SStgItemInfo> items{{0, "mine", 9}};
  digest_recorder_t digests;
  std::vector<std::shared_ptr<crypto::CKeySet>> keySets{keyset(0x99, L"mine")};
  const std::vector<case_t> cases = {
      {[&] { tailFolder->EnumItems(items); }, "The reply blob [Items] holds 1 bytes after its last value.",
       "Class name: 'Folder'. Method name: EnumItems. Object id: 24"},
      {[&] { tailFolder->GetPath(); }, "The reply blob [IOSPath] holds 1 bytes after its last value.",
       "Class name: 'Folder'. Method name: GetPath. Object id: 24"},
      {[&] { tailFolder->FindFib("disk.vmdk"); }, "The reply blob [FibSummary] holds 1 bytes after its last value.",
       "Class name: 'Folder'. Method name: FindFib. Object id: 24"},
      // The empty summary is its four bytes only, too.
      {[&] { tailFolder->FindFib("none"); }, "The reply blob [FibSummary] holds 1 bytes after its last value.",
       "Class name: 'Folder'. Method name: FindFib. Object id: 24"},
      // A summary cut inside its size: the short read's own text, under the call's line.
      {[&] { folder->FindFib("cut"); }, "Attempted to read beyond buffer boundary.",
       "Class name: 'Folder'. Method name: FindFib. Object id: 20"},
      {[&] { fib->GetBlockDigests(); }, "The reply blob [Digests] holds 3 bytes after its last value.",
       "Class name: 'Fib'. Method name: GetBlockDigests. Object id: 62"},
      {[&] { tailIncrement->ExportDigests(digests); }, "The reply blob [Result] holds 1 bytes after its last value.",
       "Class name: 'Increment'. Method name: ExportDigests. Object id: 99"},
      {[&] { cutIncrement->ExportDigests(digests); }, "Attempted to read beyond buffer boundary.",
       "Class name: 'Increment'. Method name: ExportDigests. Object id: 97"},
      {[&] { storage->EnumKeySets(keySets); }, "The reply blob [KeySets] holds 2 bytes after its last value.",
       "Class name: 'Stg'. Method name: EnumKeySets. Object id: 39"},
      // Props are read from a copy of the blob, whose short read has the stream's text.
      {[&] { patch->GetProps(); },
       "Failed to retrieve value from the binary stream: received less bytes (1) than expected (4).",
       "Class name: 'Patch'. Method name: GetProps. Object id: 72"},
  };
  expect_failures(cases);
  // No digest arrived and the caller's key sets stand; a listing keeps the items read before its
  // failure, as a cut one does.
  EXPECT_EQ(describe(items), "0:mine:9;1:sub:0;3:disk.vmdk:4096;");
  EXPECT_TRUE(digests.entries.empty());
  EXPECT_EQ(describe(keySets), "99;");
  tailFolder.reset();
  folder.reset();
  fib.reset();
  tailIncrement.reset();
  cutIncrement.reset();
  storage.reset();
  patch.reset();
  s.finish();
}

TEST(ReplyDecode, BytesAfterTheLastValueOfAWholeBlobAreRefused) {
  session_t s;
  // Stg 41 adds four bytes after its statistics and two after its item listing (both allowed); RestoreLayer 302
  // one after the data block; the fingerprint listing from cursor 98 one after its end;
  // CrossItemStgReader 6 one after its property list.
  auto storage = s.proxy<stglib::tstg::IStg, stglib::pod::CProxyStg>(41);
  testsupport::load_bool_option("AsyncExtentRead", false);
  auto layer = s.proxy<stglib::shared::IRestoreLayer, stglib::pod::CProxyRestoreLayer>(302);
  testsupport::load_bool_option("AsyncExtentRead", true);
  auto fingerprints = s.proxy<stglib::shared::IFileLayer, stglib::pod::CProxyFileLayer>(200)->GetFingerprintsFL();
  auto crossReader = s.proxy<stglib::tstg::ICrossItemStgReader, stglib::pod::CProxyCrossItemStgReader>(6);

  stglib::shared::SBlockRestoreDescriptor block;
  block.InitDataBlock(0, stglib::shared::SDataBlockRef::InitUncompressed(4096, 1 << 20), pool::pooled_buffer_t(),
                      nullptr);
  std::vector<stglib::tstg::SStgItemInfo> items{{0, "mine", 9}};
  std::vector<stglib::shared::SDataBlockFingerprint> blocks;
  std::uint64_t cursor = 98;
  const std::vector<case_t> cases = {
      {[&] { layer->GetBlockSource(block, 0); }, "The reply blob [DataBlock] holds 1 bytes after its last value.",
       "Class name: 'RestoreLayer'. Method name: ReadBlockEx. Object id: 302"},
      {[&] { fingerprints->ListNextDataBlocks(cursor, blocks); },
       "The reply blob [Blocks] holds 1 bytes after its last value.",
       "Class name: 'StgItemFingerprintProvider'. Method name: ListNextDataBlocks. Object id: 400"},
      {[&] { crossReader->ReadBlocksMeta({}); }, "The reply blob [BlocksProps] holds 1 bytes after its last value.",
       "Class name: 'CrossItemStgReader'. Method name: ReadBlocksMeta. Object id: 6"},
  };
  expect_failures(cases);
  // Statistics and a storage's item listing are read from their start: what follows is not read.
  EXPECT_NO_THROW(storage->GetStat());
  EXPECT_NO_THROW(storage->EnumStgItems(items));
  // The listing holds its three items; the cursor moved before the blocks were read.
  EXPECT_EQ(describe(items), "0:mine:9;3:vm/disk0.vmdk:10;5:vm/disk1.vmdk:20;4:vm/disk2.vmdk:30;");
  EXPECT_EQ(cursor, 105u);
  storage.reset();
  layer.reset();
  fingerprints.reset();
  crossReader.reset();
  s.finish();
}

}  // namespace reply_decode_test
