// SPDX-License-Identifier: GPL-3.0-or-later
// The restore side of the remote-object protocol against tests/fixtures/pod_service.py: a file
// the service exports into a local restore point and reads back through its restore layer
// (asynchronously over a data connection, synchronously, delayed), the data-connection faults,
// ranged reads, the digest recalculation and the file-layer companions.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/remote/proxy_digests_recalc.h"
#include "StgLib/stglib/remote/proxy_file_layer.h"
#include "StgLib/stglib/remote/proxy_restore_layer.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point_impl.h"
#include "StgLib/stglib/shared/restorepoint/rnd_fib_reader.h"
#include "StgLib/stglib/shared/util/meta_dump.h"
#include "compression/safe_compressor.h"
#include "io/block/buf.h"
#include "tests/crypto/crypto_test_util.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/localhost_cert.h"
#include "tests/support/map_options.h"
#include "tests/support/pod_test_connector.h"
#include "tests/support/time_bounds.h"
#include "tests/transfer/transfer_test_support.h"

namespace restore_layer_proxy_test {

using stglib::pod::CPodInvoker;
using stglib::pod::CProxyFileLayer;
using stglib::pod::CProxyRestoreLayer;
using stglib::pod::CreateExtentProxyObject;
using stglib::shared::IRestoreLayer;
using stglib::shared::SBlockRestoreDescriptor;
using stglib::shared::SDataBlockRef;
using testing::HasSubstr;
using testsupport::peer_process_t;
using testsupport::pod_test_connector_t;
using testsupport::what_of;

// The fixture's file: 5 blocks of 1 MiB, block i stored at kBase + i * kStride.
constexpr std::uint64_t kBlock = 1 << 20;
constexpr std::uint64_t kBlocks = 5;
constexpr std::uint64_t kBase = 4096;
constexpr std::uint64_t kStride = kBlock + 512;
constexpr std::uint64_t kLayerId = 300;
constexpr std::uint64_t kFullPathLayerId = 301;

struct session_t {
  explicit session_t(std::vector<std::string> options = {}, pod_test_connector_t::options_t connector = {})
      : peer(testsupport::start_pod_service(std::move(options))),
        invoker(pod_test_connector_t(peer->port(), std::move(connector)).Connect()) {}

  // Ends the session and returns everything the fixture printed.
  std::string finish() {
    invoker->Disconnect();
    EXPECT_TRUE(peer->wait_for("DISCONNECT", 10)) << peer->output();
    return peer->output();
  }

  std::unique_ptr<peer_process_t> peer;
  std::shared_ptr<CPodInvoker> invoker;
};

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

std::shared_ptr<IRestoreLayer> make_layer(const std::shared_ptr<CPodInvoker>& invoker, bool async,
                                          std::uint64_t id = kLayerId) {
  testsupport::load_bool_option("AsyncExtentRead", async);
  auto layer = CreateExtentProxyObject<IRestoreLayer, CProxyRestoreLayer>(invoker, id);
  testsupport::load_bool_option("AsyncExtentRead", true);
  return layer;
}

SBlockRestoreDescriptor stored_block(std::uint64_t i) {
  SBlockRestoreDescriptor descriptor;
  descriptor.InitDataBlock(0, SDataBlockRef::InitUncompressed(kBase + i * kStride, kBlock), pool::pooled_buffer_t(),
                           nullptr);
  return descriptor;
}

std::string content_of(io::block::data_block_ref_t& block) {
  io::block::CContentBuf* content = block->GetContentBuf();
  return std::string(reinterpret_cast<const char*>(content->GetData()), content->GetSize());
}

std::shared_ptr<io::ICompressor> plain_decompressor() {
  return alglib::compress::CSafeCompressorImpl::CreateSimpleDecompressor(io::block::buf_transforms_history_t(), kBlock);
}

class RestoreLayerEndToEnd : public testing::TestWithParam<bool> {};

TEST_P(RestoreLayerEndToEnd, FileTheServiceExportsReadsBackWhole) {
  const bool async = GetParam();
  testsupport::load_bool_option("AsyncExtentRead", async);
  session_t s;
  std::string sha;
  {
    auto fileLayer = CreateExtentProxyObject<stglib::shared::IFileLayer, CProxyFileLayer>(s.invoker, 200);
    auto point = std::make_shared<stglib::shared::CFileRestorePoint>("file", 0, kBlock);
    fileLayer->ExportFileBase(point, false);
    EXPECT_TRUE(point->IsCompleted());
    ASSERT_EQ(point->GetFileSize(), kBlocks * kBlock);
    std::string whole(kBlocks * kBlock, '\0');
    restore::CRndFibReader reader(point, plain_decompressor(), nullptr);
    reader.Read(0, whole.size(), whole.data());
    transfertest::sha256_t digest;
    digest.update(whole.data(), whole.size());
    sha = digest.hex();
  }
  testsupport::load_bool_option("AsyncExtentRead", true);
  const std::string out = s.finish();
  EXPECT_THAT(out, HasSubstr("RESTORE-SHA256 " + sha));
  EXPECT_EQ(count_of(out, "MethodName=OpenDataConnection"), async ? 1u : 0u);
  EXPECT_EQ(count_of(out, "MethodName=ReadDelayed ObjId=300 ReadAsync=1"), async ? kBlocks : 0u);
  EXPECT_EQ(count_of(out, "MethodName=ReadBlockEx"), async ? 0u : kBlocks);
  EXPECT_EQ(count_of(out, "\nDATA "), async ? 1u : 0u);
  EXPECT_EQ(count_of(out, "MethodName=CloseDataConnection"), async ? 1u : 0u);
  if (async) {
    EXPECT_LT(out.find("MethodName=OpenDataConnection"), out.find("MethodName=ReadDelayed"));
  }
}

INSTANTIATE_TEST_SUITE_P(AsyncAndSync, RestoreLayerEndToEnd, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Async" : "Sync"; });

TEST(RestoreLayerProxy, DelayedFetchCarriesThePlaceAndOpensNoDataConnection) {
  session_t s;
  {
    auto layer = make_layer(s.invoker, true);
    io::block::data_block_ref_t block = layer->GetBlockSource(stored_block(2), CProxyRestoreLayer::kDelayedMode);
    ASSERT_TRUE(block->IsSourceSynthetic());
    const auto extent = block->GetSyntheticExtent();
    EXPECT_EQ(extent->dataOffset, kBase + 2 * kStride);
    EXPECT_EQ(extent->storedLength, kBlock);
    EXPECT_EQ(extent->readLength, kStride);
    EXPECT_EQ(extent->storagePath->ToString(), layer->GetStgLayerPath().ToString());
    EXPECT_EQ(block->GetDataSize(), kBlock);
    EXPECT_EQ(block->GetCompression(), io::block::kCompressionNone);
  }
  const std::string out = s.finish();
  EXPECT_THAT(out, HasSubstr("MethodName=ReadDelayed ObjId=300 ReadAsync=0"));
  EXPECT_EQ(count_of(out, "OpenDataConnection"), 0u);
  EXPECT_EQ(count_of(out, "CloseDataConnection"), 0u);
  EXPECT_EQ(count_of(out, "\nDATA "), 0u);
}

TEST(RestoreLayerProxy, PathComesFromItsPartsOrFromTheFullText) {
  session_t s;
  const fslib::extent_location_t location(util::guid_t("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}"), util::guid_t());
  EXPECT_EQ(make_layer(s.invoker, true)->GetStgLayerPath().ToString(),
            stglib::CStgPath("HostFS", "/srv/backups/job/full.ksf", location).ToString());
  EXPECT_EQ(make_layer(s.invoker, true, kFullPathLayerId)->GetStgLayerPath().ToString(),
            stglib::CStgPath("/srv/backups/job/full.ksf").ToString());
}

// A failing frame: the fault the fixture puts in place of the first frame and the error every
// pending read and the next asynchronous fetch then get.
struct frame_fault_t {
  const char* fault;
  const char* error;
};

class RestoreLayerDataConnection : public testing::TestWithParam<frame_fault_t> {};

TEST_P(RestoreLayerDataConnection, AFaultyFrameFailsThePendingReadsAndTheNextFetchAtOnce) {
  session_t s;
  const auto started = std::chrono::steady_clock::now();
  {
    auto layer = make_layer(s.invoker, true);
    auto faults = std::make_shared<stglib::pod::protocol::CArgsContainer>();
    faults->SetArg("Faults", std::string(GetParam().fault));
    stglib::pod::CallRemoteMethod(std::make_shared<stglib::pod::SClassInvoker>(s.invoker, 999, "RestoreLayer"),
                                  "SetFaults", faults);
    io::block::data_block_ref_t first = layer->GetBlockSource(stored_block(0), 0);
    EXPECT_THAT(what_of([&] { first->Load(); }), HasSubstr(GetParam().error));
    EXPECT_THAT(what_of([&] { layer->GetBlockSource(stored_block(1), 0); }), HasSubstr(GetParam().error));
    // Synchronous ways are not affected.
    EXPECT_FALSE(layer->GetBlockSource(stored_block(1), CProxyRestoreLayer::kDelayedMode)->IsLoaded());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, testsupport::seconds_bound(20));
  const std::string out = s.finish();
  EXPECT_EQ(count_of(out, "ReadAsync=1"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RestoreLayerDataConnection,
    testing::Values(frame_fault_t{"wrong-offset",
                                  "Unexpected data block. Received block at offset: [4097]. Expected offset: [4096]."},
                    frame_fault_t{"end", "The data connection of restore layer ["},
                    frame_fault_t{"refuse", "the extent is gone"}),
    [](const testing::TestParamInfo<frame_fault_t>& info) {
      std::string name = info.param.fault;
      name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
      return name;
    });

TEST(RestoreLayerProxy, ARefusedDataConnectionFailsEveryLaterAsynchronousFetch) {
  session_t s;
  {
    auto layer = make_layer(s.invoker, true);
    auto faults = std::make_shared<stglib::pod::protocol::CArgsContainer>();
    faults->SetArg("Faults", std::string("refuse-open"));
    stglib::pod::CallRemoteMethod(std::make_shared<stglib::pod::SClassInvoker>(s.invoker, 999, "RestoreLayer"),
                                  "SetFaults", faults);
    EXPECT_THAT(what_of([&] { layer->GetBlockSource(stored_block(0), 0); }), HasSubstr("no data connections today"));
    EXPECT_THAT(what_of([&] { layer->GetBlockSource(stored_block(1), 0); }), HasSubstr("no data connections today"));
  }
  const std::string out = s.finish();
  EXPECT_EQ(count_of(out, "MethodName=OpenDataConnection"), 1u);
  EXPECT_EQ(count_of(out, "MethodName=ReadDelayed"), 0u);
}

TEST(RestoreLayerProxy, ReadDataInBlockCopiesExactlyTheRangeOrNothing) {
  session_t s;
  auto syncLayer = make_layer(s.invoker, false);
  io::block::data_block_ref_t whole = syncLayer->GetBlockSource(stored_block(3), 0);
  const std::string expected = content_of(whole).substr(1000, 100);
  auto faults = std::make_shared<stglib::pod::protocol::CArgsContainer>();
  faults->SetArg("Faults", std::string("none,short,long"));
  stglib::pod::CallRemoteMethod(std::make_shared<stglib::pod::SClassInvoker>(s.invoker, 999, "RestoreLayer"),
                                "SetFaults", faults);
  const SDataBlockRef ref = stored_block(3).GetLocation();
  std::string buffer(100, '\xEE');
  syncLayer->ReadDataInBlock(ref, 1000, 100, buffer.data());
  EXPECT_TRUE(testsupport::same_bytes(buffer, expected));
  for (const char* received : {"99", "101"}) {
    std::string untouched(100, '\xEE');
    EXPECT_THAT(what_of([&] { syncLayer->ReadDataInBlock(ref, 1000, 100, untouched.data()); }),
                HasSubstr(std::string("Invalid data size. Expected: [100]. Received data size: [") + received + "]."));
    EXPECT_EQ(untouched, std::string(100, '\xEE'));
  }
}

// Several threads fetch blocks asynchronously through one layer and each gets its own block's bytes.
TEST(RestoreLayerProxyStress, ConcurrentAsynchronousFetchesEachGetTheirOwnBlock) {
  session_t s;
  auto syncLayer = make_layer(s.invoker, false);
  std::vector<std::string> blocks;
  for (std::uint64_t i = 0; i < kBlocks; ++i) {
    io::block::data_block_ref_t block = syncLayer->GetBlockSource(stored_block(i), 0);
    blocks.push_back(content_of(block));
  }
  auto layer = make_layer(s.invoker, true);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 6; ++n) {
        const std::uint64_t i = static_cast<std::uint64_t>(t + n) % kBlocks;
        io::block::data_block_ref_t block = layer->GetBlockSource(stored_block(i), 0);
        if (content_of(block) != blocks[i]) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// Collects what the service pushes back.
class recording_sink_t final : public stglib::shared::IDigestsRecalcSink {
 public:
  void PushBlockDigest(std::uint64_t blockIndex, const digest::digest_bytes_t& digest) override {
    digests.emplace_back(blockIndex, std::string(digest.begin(), digest.end()));
  }
  void OnFinished(std::uint64_t badBlocksCount) override { bad = badBlocksCount; }

  std::vector<std::pair<std::uint64_t, std::string>> digests;
  std::uint64_t bad = 0;
};

std::string le64(std::uint64_t value) { return std::string(reinterpret_cast<const char*>(&value), 8); }

TEST(RestoreLayerDigestsRecalc, BlocksGoInBatchesAndTheServicesDigestsComeBack) {
  session_t s;
  auto sink = std::make_shared<recording_sink_t>();
  constexpr std::uint64_t kAdded = 65537;
  {
    auto layer = make_layer(s.invoker, true);
    auto handle = layer->CreateDigestsRecalcHandle();
    // Added backwards, one index twice: the batch is ascending and holds each index once.
    handle->AddBlock(kAdded - 1, stored_block(0));
    for (std::uint64_t i = kAdded; i-- > 0;) handle->AddBlock(i, stored_block(i % kBlocks));
    EXPECT_TRUE(s.peer->wait_for("ADDBLOCKS", 10));
    handle->RecalcDigests(sink, crypto::CRestoreKeySetCollection());
  }
  const std::string out = s.finish();
  EXPECT_EQ(count_of(out, "MethodName=AddBlock4Recalc"), 1u);
  EXPECT_THAT(out, HasSubstr("ADDBLOCKS count=65537 first=0 last=65536 ascending=1"));
  EXPECT_THAT(out, HasSubstr("DORECALC keysets=00000000 aux=00000000"));
  ASSERT_EQ(sink->digests.size(), kAdded);
  for (std::uint64_t i = 0; i < kAdded; i += 4099) {
    EXPECT_EQ(sink->digests[i].first, i);
    EXPECT_EQ(sink->digests[i].second, transfertest::md5_of(le64(i)));
  }
  EXPECT_EQ(sink->bad, 3u);
}

crypto::CRestoreKeySetCollection keys_with_a_key() {
  crypto::key_list_t keys{std::make_shared<crypto::CKey>(2, "k", 1)};
  crypto::CRestoreKeySetCollection collection;
  collection.AddKeySet(std::make_shared<crypto::CKeySet>(cryptotest::id_of(7), 0, L"", 2, keys,
                                                         crypto::repair_rec_list_t(), cryptotest::filetime(0, 0)));
  return collection;
}

TEST(RestoreLayerDigestsRecalc, KeysAreNotSentOverAPlainConnection) {
  session_t s;
  {
    auto handle = make_layer(s.invoker, true)->CreateDigestsRecalcHandle();
    handle->AddBlock(4, stored_block(4));
    EXPECT_THAT(what_of([&] { handle->RecalcDigests(std::make_shared<recording_sink_t>(), keys_with_a_key()); }),
                HasSubstr("Key sets are not sent for digest recalculation over a connection that is not encrypted"));
  }
  const std::string out = s.finish();
  EXPECT_EQ(count_of(out, "DoRecalc"), 0u);
  EXPECT_EQ(count_of(out, "AddBlock4Recalc"), 0u);
}

TEST(RestoreLayerDigestsRecalc, KeysGoOverAnEncryptedVerifiedConnection) {
  testsupport::localhost_tls_t tls;
  ASSERT_TRUE(tls.made);
  session_t s(tls.service_args(), tls.connector());
  auto sink = std::make_shared<recording_sink_t>();
  {
    auto handle = make_layer(s.invoker, true)->CreateDigestsRecalcHandle();
    handle->AddBlock(4, stored_block(4));
    handle->RecalcDigests(sink, keys_with_a_key());
  }
  const std::string out = s.finish();
  EXPECT_EQ(count_of(out, "MethodName=DoRecalc"), 1u);
  EXPECT_THAT(out, HasSubstr("DORECALC keysets=01000000"));
  ASSERT_EQ(sink->digests.size(), 1u);
  EXPECT_EQ(sink->digests[0].second, transfertest::md5_of(le64(4)));
}

// An archive reader that serves every archived block as bytes 'A' and counts its reads.
class local_archive_t : public stglib::shared::IArchBlockReader {
 public:
  io::block::data_block_ref_t ReadArchBlock(std::uint64_t blockIndex, std::uint32_t blockSize, std::uint32_t,
                                            const pool::pooled_buffer_t& digest,
                                            const std::shared_ptr<crypto::CKeySetId>& keySetId, std::uint32_t,
                                            const std::string&) override {
    indices.push_back(blockIndex);
    io::block::content_ref_t content = io::block::AllocContentBuf(blockSize);
    std::memset(content->GetData(), 'A', blockSize);
    return io::block::CDataBlock::Create(blockSize, io::block::kCompressionNone, content, digest, keySetId);
  }
  io::block::data_block_ref_t ReadArchBlockInBlock(std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                                   std::uint32_t, const pool::pooled_buffer_t&,
                                                   const std::shared_ptr<crypto::CKeySetId>&, std::uint32_t) override {
    throw exc::runtime_exc_t("no blobs here");
  }

  std::vector<std::uint64_t> indices;
};

TEST(FileLayerProxy, ArchivedBlocksOfAnExportedFileAreReadFromTheLocalArchive) {
  session_t s;
  auto archive = std::make_shared<local_archive_t>();
  {
    auto fileLayer = std::dynamic_pointer_cast<CProxyFileLayer>(
        CreateExtentProxyObject<stglib::shared::IFileLayer, CProxyFileLayer>(s.invoker, 200));
    fileLayer->SetArchiveReader(archive);
    auto point = std::make_shared<stglib::shared::CFileRestorePoint>("file", 0, kBlock);
    fileLayer->ExportFileBase(point, false);
    const std::uint16_t layerIndex = point->GetBlockDescriptors()->GetDescriptor(0).GetLayerIndex();
    const std::string zeros = transfertest::md5_of(std::string(kBlock, 'A'));
    SBlockRestoreDescriptor archived;
    archived.InitArchived(layerIndex, 4, kBlock, 1000, std::vector<char>(zeros.begin(), zeros.end()), nullptr, "v1");
    point->SetBlockDescriptor(4, archived);
    point->ReadBlock(4);
    point->ReadBlock(1);
  }
  EXPECT_EQ(archive->indices, std::vector<std::uint64_t>{4});
  const std::string out = s.finish();
  EXPECT_EQ(count_of(out, "MethodName=ReadDelayed"), 1u);
}

TEST(FileLayerProxy, BlockSizeAndClusterAlignRefuseAnotherWidth) {
  session_t s;
  auto layer = CreateExtentProxyObject<stglib::shared::IFileLayer, CProxyFileLayer>(s.invoker, 200);
  EXPECT_EQ(layer->GetStdBlockSize(), kBlock);
  EXPECT_EQ(layer->GetClusterAlign(), 12);
  EXPECT_EQ(layer->GetSrcFileSize(), kBlocks * kBlock);
  auto wide = CreateExtentProxyObject<stglib::shared::IFileLayer, CProxyFileLayer>(s.invoker, 201);
  EXPECT_THAT(what_of([&] { wide->GetStdBlockSize(); }), HasSubstr("Invalid argument type."));
  EXPECT_THAT(what_of([&] { wide->GetClusterAlign(); }), HasSubstr("Invalid argument type."));
}

TEST(FileLayerProxy, FingerprintListingMovesTheCursorEvenWhenTheBlocksAreDamaged) {
  session_t s;
  auto fingerprints =
      CreateExtentProxyObject<stglib::shared::IFileLayer, CProxyFileLayer>(s.invoker, 200)->GetFingerprintsFL();
  EXPECT_EQ(fingerprints->StartDataBlocksListing(5), 5000u);
  std::vector<stglib::shared::SDataBlockFingerprint> blocks(3);
  std::uint64_t cursor = 0;
  EXPECT_FALSE(fingerprints->ListNextDataBlocks(cursor, blocks));
  EXPECT_EQ(cursor, 7u);
  EXPECT_TRUE(blocks.empty());
  cursor = 99;
  EXPECT_THAT(what_of([&] { fingerprints->ListNextDataBlocks(cursor, blocks); }),
              HasSubstr("Failed to deserialize listing of data blocks"));
  EXPECT_EQ(cursor, 106u);
}

TEST(PartitionLayerProxy, EveryCallIsRefusedAndSendsNothing) {
  session_t s;
  {
    stglib::pod::CProxyStgPartitionLayer layer(
        std::make_shared<stglib::pod::SClassInvoker>(s.invoker, 77, "StgPartitionLayer"));
    std::ostringstream dump;
    const std::vector<std::function<void()>> calls = {
        [&] { layer.GetMetaPartition(); }, [&] { layer.GetDataPartition(); },
        [&] { layer.GetStgPath(); },       [&] { layer.GetPathText(); },
        [&] { layer.GetStgVersion(); },    [&] {
          layer.Dump(stglib::tstg::CDumpIndent(0), dump); }};
    for (const auto& call : calls) EXPECT_EQ(what_of(call), "The method or operation is not implemented.");
  }
  const std::string out = s.finish();
  EXPECT_EQ(count_of(out, "InvokePodObject"), 0u);
  EXPECT_THAT(out, HasSubstr("RECV 0 DeletePodObject ClassName=StgPartitionLayer ObjId=77"));
}

}  // namespace restore_layer_proxy_test
