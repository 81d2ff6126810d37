// SPDX-License-Identifier: GPL-3.0-or-later
// Synthesized storages that link legacy storages on disk, opened by path: the linked files come
// through the opening routines, the host factory picks the synthesized layer by the version word,
// and a consolidated read equals the stream assembled here from the files' own bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "StgLib/stglib/ht_stg_factory.h"
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_extent.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/shared/stgfile/stg_throttling_file.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/stg_open_routines.h"
#include "StgLib/stglib/synthesized/consolidated_area_read_dev.h"
#include "StgLib/stglib/synthesized/synthesized_partitions.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/int_fib_object.h"
#include "StgLib/stglib/tstg/stg.h"
#include "core/posix/posix_file.h"
#include "core/synch/completion_port.h"
#include "core/util/format.h"
#include "io/block/fib_block.h"
#include "tests/StgLib/shared/blockread/legacy_image.h"
#include "tests/StgLib/stg_registry_test_support.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/synthesized/storage/synthesized_test_support.h"
#include "tests/StgLib/tstg/item_layer_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace stglib::synthesized {
namespace synthesized_open_test {

// Copies the content of block 0 alone, so the helpers built on it count on a device that returns
// one block per area.
std::string area_bytes(const io::area::area_ptr_t& area) {
  const io::block::CContentBuf* content = area->GetFibBlock(0)->GetDataBlock().GetContentBuf();
  return std::string(reinterpret_cast<const char*>(content->GetData()), content->GetSize());
}

// Drains the device until ReadArea returns null, which is how the end of the stream shows. A
// second call on the same device would start where the first one stopped, so each comparison opens
// a device of its own.
std::string read_all(IAsyncRawStgAreaReadDev& device) {
  std::string stream;
  while (const auto area = device.ReadArea()) stream += area_bytes(area);
  return stream;
}

// Keeps each answer under its request id, so the stream can be put together in request order
// whatever order the callbacks arrive in. Both callbacks take the mutex because they may run on
// threads other than the test's.
class collector_t : public io::area::async_area_reader_t::callback_t {
 public:
  void OnAreaRead(std::int32_t requestId, const io::area::area_ptr_t& area) override {
    std::lock_guard<std::mutex> lock(mutex);
    areas[requestId] = area_bytes(area);
  }
  void OnEndOfAreas(std::int32_t requestId) override {
    std::lock_guard<std::mutex> lock(mutex);
    ends.push_back(requestId);
  }
  std::mutex mutex;
  std::map<std::int32_t, std::string> areas;
  // Ids of the requests that met the end of the stream instead of an area. A vector, not a set, so
  // that a repeated end notice would show up in the comparison.
  std::vector<std::int32_t> ends;
};

// The two real pieces lie back to back in the synthesized file: the head at file offset 69632, the
// tail at 69632 + 16 = 69648. Changing the length of either text means changing the sizes and
// offsets in WriteSynthesized and the zero runs in Expected.
constexpr const char* kRealHead = "synthesized head";  // 16 bytes at virtual 0
constexpr const char* kRealTail = "tail8888";          // 8 bytes at virtual 2100
// Has to equal the "virtual" value in the header that WriteSynthesized writes. The last link ends
// at 2300, so the remaining 700 bytes are a gap with nothing behind it.
constexpr std::uint64_t kVirtualSize = 3000;

// Two legacy storages on disk (versions 1 and 0) and a synthesized storage that links them:
//   [0, 16) real, [16, 40) gap, [40, 1040) storage A from 100, [1040, 1100) gap,
//   [1100, 2100) storage B from 50, [2100, 2108) real, [2108, 2200) gap,
//   [2200, 2300) storage A from 0, [2300, 3000) gap.
class SynthesizedOpenTest : public stgtest::fresh_context_test_t {
 protected:
  void SetUp() override {
    stgtest::fresh_context_test_t::SetUp();
    // The free opening routines take no factory argument. They find one by the path's platform in
    // the context, so registration comes after the base set-up and before any storage is opened.
    CStgLibContext::Get()->AddFactory(CStgPath::kHostFsPlatform, m_factory);
    m_a = m_dir / "full.ksf";
    m_b = m_dir / "old.ksf";
    // The images are written first and then read back, so the expected streams are built from what
    // is really on disk.
    testsupport::write_file(m_a, stgregtest::legacy_storage_image(1));
    testsupport::write_file(m_b, stgregtest::legacy_storage_image(0));
    m_aBytes = testsupport::read_file(m_a);
    m_bBytes = testsupport::read_file(m_b);
    // The highest range of A used below is the duplicated extent of 1000 bytes from offset 200,
    // which ends at 1200. The layout itself reads A up to 1100.
    ASSERT_GE(m_aBytes.size(), 1200u);
    // The link to B starts at 50 and takes 1000 bytes, so B has to reach 1050. A shorter image
    // would make substr return less and shift the expected stream.
    ASSERT_GE(m_bBytes.size(), 1050u);
  }

  // The synthesized file as the layout builder writes it; the link to A may be replaced.
  std::string WriteSynthesized(const std::string& name, const std::string& aLink = std::string()) {
    const std::string path = m_dir / name;
    // An empty aLink selects storage A. The link text is the string form of a CStgPath, not the
    // bare file name, because that is the form the logs and messages quote.
    const std::string a = aLink.empty() ? CStgPath(m_a).ToString() : aLink;
    const std::string b = CStgPath(m_b).ToString();
    // A "real" entry reads virtual offset, size, file offset. A "page" entry reads virtual offset,
    // size, link id, offset inside the linked file: [1100, 1000, 1, 50] puts bytes 50 to 1050 of
    // link 1 (storage B) at virtual 1100. Storage A is listed once under "links" though two page
    // entries use it.
    testsupport::write_file(path, synthtest::build(R"([{"file": {"header": {"virtual": 3000}, "stream": {
            "real": [[0, 16, 69632], [2100, 8, 69648]],
            "links": [[0, ")" + a + R"("], [1, ")" +
                                                   b + R"("]],
            "pages": [[73728, "auto", "auto", 16, 2300]]},
          "regions": [{"at": 69632, "hex": ")" + stgtest::to_hex(std::string(kRealHead) + kRealTail) +
                                                   R"("},
                      {"at": 73728, "page": [[40, 1000, 0, 100], [1100, 1000, 1, 50], [2200, 100, 0, 0]]}]}}])"));
    return path;
  }

  // The virtual content assembled from the layout above and the two files' bytes.
  std::string Expected() const {
    // Gaps read as zeros. The running ends are 16, 40, 1040, 1100, 2100, 2108, 2200 and 2300, so a
    // changed piece shifts all that follow it.
    std::string stream = kRealHead + std::string(24, '\0') + m_aBytes.substr(100, 1000) + std::string(60, '\0') +
                         m_bBytes.substr(50, 1000) + kRealTail + std::string(92, '\0') + m_aBytes.substr(0, 100);
    // Fills the gap behind the last link with 3000 - 2300 = 700 zeros. The subtraction is
    // unsigned, so the pieces above must not add up to more than kVirtualSize.
    stream += std::string(kVirtualSize - stream.size(), '\0');
    return stream;
  }

  // Declared first and therefore destroyed last, after the members that may still hold files
  // inside the directory.
  testsupport::temp_dir_t m_dir;
  // The same object is registered in the context and called directly, so both ways of opening meet
  // one factory.
  std::shared_ptr<CHtStgFactory> m_factory = stgregtest::make_host_factory();
  std::shared_ptr<io::CRepositoryThrottlingCtx> m_throttling = std::make_shared<io::CRepositoryThrottlingCtx>();
  std::string m_a;
  std::string m_b;
  // Snapshots of the two linked files, taken in SetUp. Nothing below writes to the files again, so
  // they stay valid as the expected content.
  std::string m_aBytes;
  std::string m_bBytes;
};

TEST_F(SynthesizedOpenTest, AConsolidatedReadEqualsTheBytesAssembledFromTheLinkedStorages) {
  const std::string path = WriteSynthesized("synth.ksb");
  ASSERT_EQ(Expected().size(), kVirtualSize);
  // The cases cover a block larger than the whole stream, small blocks read asynchronously, a
  // start at 1050 inside the gap [1040, 1100) with a block size that matches no range border, and
  // a start at the very end, where the device opens but has nothing to read.
  const struct {
    std::uint64_t start;
    std::uint64_t blockSize;
    bool async;
  } cases[] = {{0, 4096, false}, {0, 1000, true}, {1050, 777, false}, {kVirtualSize, 512, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " block " << c.blockSize << " async " << c.async);
    // A new capture for each case, made before the open, so that the messages of an earlier case
    // cannot satisfy the checks.
    log_capture_t log;
    const auto device = OpenConsolidatedSynthesizedStg(m_throttling, CStgPath(path), c.start, c.blockSize, c.async);
    ASSERT_TRUE(device);
    // The size counts from the start offset: a start at 1050 leaves 1950 bytes, a start at 3000
    // leaves none.
    EXPECT_EQ(device->GetDataSize(), kVirtualSize - c.start);
    EXPECT_EQ(device->GetName(), path + "(consolidated synthesized storage)");
    // For the start at 3000 substr is called with a position equal to the size, which is allowed
    // and gives an empty string, so the empty read is compared like the others.
    EXPECT_TRUE(testsupport::same_bytes(read_all(*device), Expected().substr(c.start)));
    const std::string text = log.text();
    EXPECT_NE(text.find(util::str_format("Creating consolidated synthesized storage area read device. Start offset: "
                                         "[%1]. Area reader block size: [%2], Open mode: [%3]",
                                         c.start, c.blockSize, c.async ? "AsyncUnbuffered;" : "Default")),
              std::string::npos)
        << text;
    // Two files for three linked ranges: A serves two of the ranges but is counted once.
    EXPECT_NE(text.find("Files count to open: [2]."), std::string::npos) << text;
    EXPECT_NE(text.find("Opening external storage file [" + CStgPath(m_b).ToString() + "]."), std::string::npos)
        << text;
    // Asked for asynchronous reads, the linked files are opened through the asynchronous raw open.
    EXPECT_EQ(text.find("WARNING: Open4RawRead requested async mode") != std::string::npos, c.async) << text;
  }
}

TEST_F(SynthesizedOpenTest, TheAsynchronousReaderDeliversTheSameStreamAreaByArea) {
  const std::string path = WriteSynthesized("synth.ksb");
  const auto device = m_factory->OpenConsolidatedSynthesizedStg(CStgPath(path), 0, 1024, true);
  ASSERT_TRUE(device);
  const auto port = std::make_shared<synch::completion_port_t>();
  const auto reader = device->CreateAsyncReader(port);
  ASSERT_TRUE(reader);
  const auto collector = std::make_shared<collector_t>();
  // Rounds up: (3000 + 1023) / 1024 = 3 areas, the last one holding 3000 - 2048 = 952 bytes.
  const int areas = static_cast<int>((kVirtualSize + 1023) / 1024);
  // Ids 0 to 3 are requested, one more than there are areas, so that request 3 runs into the end
  // of the stream.
  for (int id = 0; id <= areas; ++id) reader->RequestArea(id, collector);
  // The collector is read without its lock from here on, which relies on all callbacks having been
  // delivered by the time Shutdown returns.
  reader->Shutdown();

  std::string stream;
  // Joining by id makes the comparison independent of arrival order. An id that got no area adds
  // an empty string and fails the comparison below.
  for (int id = 0; id < areas; ++id) stream += collector->areas[id];
  EXPECT_EQ(stream, Expected());
  // Exactly one end notice, for the surplus request 3.
  EXPECT_EQ(collector->ends, std::vector<std::int32_t>{areas});
  // Work done through the port may fail away from this thread, so the port is asked for such a
  // failure explicitly.
  EXPECT_NO_THROW(port->throw_if_failed());
}

TEST_F(SynthesizedOpenTest, ALinkToAMissingStorageFailsNamingTheLinkAndEveryLayer) {
  const std::string missing = CStgPath(m_dir / "gone.ksf").ToString();
  const std::string path = WriteSynthesized("synth.ksb", missing);
  const auto lines =
      stgregtest::messages_of([&] { OpenConsolidatedSynthesizedStg(m_throttling, CStgPath(path), 0, 4096, false); });
  // Stops the test when there are fewer than seven lines, because end() - 7 would then point
  // before the start of the vector.
  ASSERT_GE(lines.size(), 7u);
  // The messages run from the innermost cause outwards. The last seven are compared word for word;
  // what comes before them, the reason the file could not be opened, is left out.
  const std::vector<std::string> outer(lines.end() - 7, lines.end());
  EXPECT_EQ(outer, (std::vector<std::string>{
                       "Failed to open storage file [" + missing + "] for RAW access.",
                       "Failed to open external storage file [" + missing + "].",
                       "Failed to open linked external files for synthesized storage.",
                       "Failed to load existing synthesized storage file.",
                       "Failed to create consolidated synthesized storage area read device. Block size: [4096].",
                       "Failed to open consolidated synthesized storage on host FS.",
                       "Failed to open synthesized storage [" + CStgPath(path).ToString() + "] in consolidated mode.",
                   }));

  // The read/write path of the same file fails alike when it loads the layer.
  std::shared_ptr<shared::IStgPartitionLayer> layer;
  const auto openLines =
      stgregtest::messages_of([&] { m_factory->Open4Read(CStgPath(path), layer, nullptr, nullptr); });
  ASSERT_FALSE(openLines.empty());
  EXPECT_NE(
      std::find(openLines.begin(), openLines.end(), "Failed to open linked external files for synthesized storage."),
      openLines.end());
  // The factory's outermost message names the storage by its file name, while the messages of the
  // consolidated open give the whole path.
  EXPECT_EQ(openLines.back(), "Failed to open storage for read access. Storage: [synth.ksb].");
  // The links are opened while the layer is being loaded, so the failure comes before there is a
  // layer to hand back. When the open fails at a later step the caller does get the layer, as the
  // test for inner.ksb shows.
  EXPECT_FALSE(layer);
}

TEST_F(SynthesizedOpenTest, TheFactoryOpensTheSynthesizedLayerWhoseVersionIsThatOfTheStorageInside) {
  const std::string path = m_dir / "inner.ksb";
  // The inner storage's version word 12 at virtual offset 0, then a linked range of A.
  testsupport::write_file(path, synthtest::build(R"([{"file": {"header": {"virtual": 2000}, "stream": {
      "real": [[0, 16, 69632]], "links": [[0, ")" +
                                                 CStgPath(m_a).ToString() + R"("]],
      "pages": [[73728, "auto", "auto", 16, 2000]]},
    "regions": [{"at": 69632, "hex": "0c000000000000000000000000000000"},
                {"at": 73728, "page": [[1000, 1000, 0, 100]]}]}}])"));
  // This word comes from the first bytes of the synthesized file itself. The bytes 0c 00 00 00,
  // little-endian 12, are the start of the virtual stream, and GetStgVersion reports those for
  // such a file.
  EXPECT_EQ(stgregtest::od_version_word(path), "65544");
  EXPECT_EQ(m_factory->GetStgVersion(CStgPath(path)), 12u);

  log_capture_t log;
  std::shared_ptr<shared::IStgPartitionLayer> layer;
  // The storage inside is of the current format, which this build cannot open; the layer is
  // handed back all the same.
  const auto lines = stgregtest::messages_of([&] { m_factory->Open4Read(CStgPath(path), layer, nullptr, nullptr); });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Failed to open storage for read access. Storage: [inner.ksb].");
  EXPECT_NE(log.text().find("Storage [" + CStgPath(path).ToString() +
                            "] is synthesized. Internal storage will be "
                            "opened."),
            std::string::npos)
      << log.text();
  // Open4Read has thrown, yet its output argument is set, so the layer can be examined without an
  // opened storage.
  ASSERT_TRUE(std::dynamic_pointer_cast<CSynthesizedStgPartitionLayer>(layer));
  EXPECT_EQ(layer->GetMetaPartition()->GetStgVersion(), 12u);
  EXPECT_EQ(layer->GetPathText(), path);

  // The linked range resolves to the data source of storage A, opened through the opening routines.
  std::uint64_t offset = 1000;
  std::uint64_t size = 400;
  const auto source = layer->GetDataPartition()->GetDataSource(offset, size);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->GetPathText(), CStgPath(m_a).ToString());
  EXPECT_EQ(offset, 100u);
  // Reading goes through the concrete host source type, hence the cast. It also shows that the
  // link led to an opened file and not merely to a stored path.
  const auto* hostSource = dynamic_cast<const shared::CHtStgDataSource*>(source.get());
  ASSERT_NE(hostSource, nullptr);
  std::string bytes(16, '\0');
  // Uses the translated offset, 100, because the source works in the coordinates of storage A.
  hostSource->Read(offset, bytes.data(), bytes.size());
  EXPECT_TRUE(testsupport::same_bytes(bytes, m_aBytes.substr(100, 16)));
}

TEST_F(SynthesizedOpenTest, AStorageFormattedOnAKsbPathKeepsItsLinksAndReopensWithItsInnerVersion) {
  const std::string path = m_dir / "made.ksb";
  // The length 4 is given explicitly because the text contains zero bytes, at the first of which a
  // plain C string would end. The word is little-endian 11, and with the pattern behind it the
  // piece is 4096 bytes long.
  const std::string inner = std::string("\x0b\x00\x00\x00", 4) + stgtest::patterned(4092, 3);
  {
    const CStgPath stgPath(path);
    auto file = std::make_shared<shared::CHtStgFile>(stgPath, posix::posix_file_t::CreateNew(path, 0));
    const auto layer = FormatPartitionLayer(file, m_throttling);
    layer->GetMetaPartition()->Write(0, inner.data(), inner.size());
    // A block duplicated from storage A becomes a link; the zeros behind it are only counted.
    const auto source = OpenStgFileForRawRead(SStgOpenOptions(m_throttling, 0), CStgPath(m_a));
    // GetDataSource takes its arguments by reference and may change them, so they are variables.
    // The extent itself is named by the explicit 200 and 1000 in DuplicateExtent.
    std::uint64_t sourceOffset = 0;
    std::uint64_t sourceSize = 1000;
    const auto dataSource = source->GetDataSource(sourceOffset, sourceSize);
    // Links virtual [4096, 5096) to bytes 200 to 1200 of A, directly behind the 4096 real bytes.
    layer->GetDataPartition()->DuplicateExtent(4096, dataSource, 200, 1000);
    layer->GetDataPartition()->WriteZeroes(5096, 48);
    // The checks that follow read the file from disk, so the header and the link records have to
    // be there first.
    layer->GetMetaPartition()->Flush();
  }
  EXPECT_EQ(stgregtest::od_version_word(path), "65544");
  const std::string facts = synthtest::parse(testsupport::read_file(path));
  EXPECT_NE(facts.find("link 0 " + CStgPath(m_a).ToString() + "\n"), std::string::npos) << facts;
  // The search text ends after the size, leaving open where in the file the real piece was placed.
  EXPECT_NE(facts.find("real 0 4096 "), std::string::npos) << facts;

  EXPECT_EQ(m_factory->GetStgVersion(CStgPath(path)), 11u);
  const auto device = OpenConsolidatedSynthesizedStg(m_throttling, CStgPath(path), 0, 3000, false);
  // The stream is 4096 + 1000 = 5096 bytes long: the 48 zeros behind the link do not appear in it.
  // No multiple of the block size 3000 falls on the border at 4096 between real and linked bytes.
  EXPECT_TRUE(testsupport::same_bytes(read_all(*device), inner + m_aBytes.substr(200, 1000)));
}

// What a restore of the file from that layer writes.
std::string restore(const std::string& name, const std::shared_ptr<shared::IFileLayer>& layer) {
  const auto point = std::make_shared<stgtest::test_restore_point_t>(name, 0, itemlayertest::kBlock);
  layer->ExportFileBase(point, false);
  point->SetCompleted(nullptr);
  return point->Restore();
}

TEST_F(SynthesizedOpenTest, AKsbStorageOpenedForWritingHoldsAnInternalFibThatReadsBackAfterReopening) {
  using itemlayertest::kBlock;
  using itemlayertest::text_of;
  const std::string path = m_dir / "job.ksb";
  // A zero block in the middle is only counted by the synthesized file, never written.
  const std::string disk = text_of(1, kBlock) + std::string(kBlock, '\0') + text_of(3, kBlock) + text_of(4, 1000);
  {
    log_capture_t log;
    const auto storage = m_factory->Open4Write(CStgPath(path), kBlock, 3, nullptr, nullptr);
    ASSERT_TRUE(storage);
    EXPECT_NE(log.text().find("Storage [" + CStgPath(path).ToString() + "] will be formatted as synthesized."),
              std::string::npos)
        << log.text();
    const auto folder = storage->CreateFolder("vm/disks");
    auto options = std::make_shared<tstg::SFibRecordOptions>();
    options->Dedup = false;
    const auto fib = folder->BeginIntFIBWrite("disk.img", nullptr, options);
    // Runs for i = 0 to 3. At i = 3 substr is cut off at the end of the string and gives the
    // 1000-byte tail.
    for (std::uint64_t i = 0; i * kBlock < disk.size(); ++i) {
      // Block 1 is handed over as a sparse block without bytes, yet must read back as kBlock zeros
      // to match disk.
      fib->AppendBlock(i == 1 ? itemlayertest::sparse_fib_block(i, kBlock)
                              : itemlayertest::data_fib_block(i, disk.substr(i * kBlock, kBlock)));
    }
    // The file is completed before the storage is closed; the reopened storage below finds both
    // the file and its content.
    fib->Complete();
    storage->Close();
  }
  EXPECT_EQ(stgregtest::od_version_word(path), "65544");
  EXPECT_EQ(m_factory->GetStgVersion(CStgPath(path)), 12u);

  {
    std::shared_ptr<shared::IStgPartitionLayer> layer;
    const auto storage = m_factory->Open4Read(CStgPath(path), layer, nullptr, nullptr);
    ASSERT_TRUE(std::dynamic_pointer_cast<CSynthesizedStgPartitionLayer>(layer));
    // Open4Read is given no block size, so this value must have come from the storage.
    EXPECT_EQ(storage->GetStdBlockSize(), kBlock);
    const auto fib = storage->TryGetFileLayer("vm/disks", "disk.img");
    ASSERT_NE(fib, nullptr);
    EXPECT_TRUE(restore("disk.img", fib) == disk);
  }

  // Read whole, the synthesized storage is the storage inside it: the flat stream opens as a
  // storage of its own and holds the same file.
  const std::string flat = read_all(*OpenConsolidatedSynthesizedStg(m_throttling, CStgPath(path), 0, 1 << 20, false));
  ASSERT_GE(flat.size(), 4u);
  // The stream starts with the inner storage's version word, little-endian 12, and not with the
  // 65544 of the file around it.
  EXPECT_EQ(flat.substr(0, 4), std::string("\x0c\x00\x00\x00", 4));
  const std::string flatPath = m_dir / "flat.ksf";
  // The copy has no synthesized layer left. Opening it shows that zeros and offsets came through
  // the flattening unchanged.
  testsupport::write_file(flatPath, flat);
  {
    std::shared_ptr<shared::IStgPartitionLayer> layer;
    const auto storage = m_factory->Open4Read(CStgPath(flatPath), layer, nullptr, nullptr);
    const auto fib = storage->TryGetFileLayer("vm/disks", "disk.img");
    ASSERT_NE(fib, nullptr);
    EXPECT_TRUE(restore("disk.img", fib) == disk);
  }

  // Opened for writing again, the storage is found, not formatted anew, and keeps its file.
  {
    log_capture_t log;
    // Asks for a block size of 1 << 20 on purpose. The storage exists already, so its own kBlock
    // has to win over the argument.
    const auto storage = m_factory->Open4Write(CStgPath(path), 1 << 20, 0, nullptr, nullptr);
    EXPECT_EQ(log.text().find("will be formatted"), std::string::npos) << log.text();
    EXPECT_EQ(storage->GetStdBlockSize(), kBlock);
    const auto fib = storage->TryGetFileLayer("vm/disks", "disk.img");
    ASSERT_NE(fib, nullptr);
    EXPECT_TRUE(restore("disk.img", fib) == disk);
    storage->Close();
  }
}

TEST_F(SynthesizedOpenTest, AKsbFileWithoutAStorageInsideIsFormattedByTheReadWriteOpen) {
  using itemlayertest::kBlock;
  const std::string empty = m_dir / "empty.ksb";
  // One case has no content at all, the other has a finished outer layer around an empty stream.
  // Both go through the same write and reopen below.
  m_factory->CreateEmptyFile(CStgPath(empty));
  // A synthesized file whose storage inside was never formatted, as a crash leaves it.
  const std::string bare = m_dir / "bare.ksb";
  {
    auto file = std::make_shared<shared::CHtStgFile>(CStgPath(bare), posix::posix_file_t::CreateNew(bare, 0));
    // Nothing is written to the metadata partition before the flush, so the outer structures reach
    // the disk while the virtual stream has no version word.
    FormatPartitionLayer(file, m_throttling)->GetMetaPartition()->Flush();
  }
  // Makes sure that the second case really starts as a synthesized file; otherwise it would only
  // repeat the first.
  ASSERT_EQ(stgregtest::od_version_word(bare), "65544");
  for (const std::string& path : {empty, bare}) {
    SCOPED_TRACE(path);
    {
      const auto storage = m_factory->Open4Write(CStgPath(path), kBlock, 0, nullptr, nullptr);
      auto options = std::make_shared<tstg::SFibRecordOptions>();
      options->Dedup = false;
      const auto fib = storage->CreateFolder("f")->BeginIntFIBWrite("a", nullptr, options);
      fib->AppendBlock(itemlayertest::data_fib_block(0, itemlayertest::text_of(5, 3000)));
      fib->Complete();
      storage->Close();
    }
    // The empty file had no version word to go by, so here the layer was chosen when formatting
    // the .ksb path.
    EXPECT_EQ(stgregtest::od_version_word(path), "65544");
    std::shared_ptr<shared::IStgPartitionLayer> layer;
    const auto storage = m_factory->Open4Read(CStgPath(path), layer, nullptr, nullptr);
    const auto fib = storage->TryGetFileLayer("f", "a");
    ASSERT_NE(fib, nullptr);
    EXPECT_TRUE(restore("a", fib) == itemlayertest::text_of(5, 3000));
  }
}

}  // namespace synthesized_open_test
}  // namespace stglib::synthesized
