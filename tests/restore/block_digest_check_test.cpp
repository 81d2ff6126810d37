// The digest check before a restore target's writer: a data block whose bytes differ from the MD5
// digest its backup recorded never reaches the writer; what cannot be checked passes.
#include "restore/block_digest_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "io/area/data_area.h"
#include "io/area/filler_area.h"
#include "io/block/compression_spec.h"
#include "io/block/content_buf.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"
#include "tests/support/exception_text.h"

namespace restore::digestchecktest {
namespace {

constexpr std::uint64_t kBlock = 4096;

// Records the offset of every area handed to it.
class recording_writer_t : public io::area::area_write_dev_t {
 public:
  std::string GetName() override { return "target"; }
  void ProcessArea(const io::area::area_ptr_t& area) override { offsets.push_back(area->GetOffset()); }
  void Finalize(const std::shared_ptr<synch::i_completion_port>&) override { ++finalized; }

  std::vector<std::uint64_t> offsets;
  int finalized = 0;
};

// Block `index` holding the bytes, with the digest given as hexadecimal text (empty: none).
io::area::area_ptr_t data_area(std::uint64_t index, const std::string& bytes, const std::string& digestHex) {
  const io::block::content_ref_t content = io::block::AllocContentBuf(bytes.size());
  std::memcpy(content->GetData(), bytes.data(), bytes.size());
  content->SetDataSize(bytes.size());
  std::vector<char> digest;
  for (std::size_t i = 0; i + 1 < digestHex.size(); i += 2)
    digest.push_back(static_cast<char>(std::stoi(digestHex.substr(i, 2), nullptr, 16)));
  const auto block = io::block::CDataBlock::Create(
      bytes.size(), io::block::kCompressionNone, content,
      digest.empty() ? io::block::digest_ref_t() : io::block::digest_ref_t(digest.data(), digest.size()), nullptr);
  return io::area::CDataArea::CreateShared(index, io::block::CreateFibBlock(index * kBlock, index, block));
}

// MD5("abc"), from md5sum.
constexpr const char* kMd5Abc = "900150983cd24fb0d6963f7d28e17f72";

TEST(BlockDigestCheckTest, BlocksMatchingTheirDigestAndBlocksThatCannotBeCheckedReachTheWriter) {
  auto writer = std::make_shared<recording_writer_t>();
  CBlockDigestCheck check(writer);
  EXPECT_EQ(check.GetName(), "target");
  check.ProcessArea(data_area(0, "abc", kMd5Abc));
  // No digest, and a digest of another length (not an MD5): nothing to compare with.
  check.ProcessArea(data_area(1, "abd", ""));
  check.ProcessArea(data_area(2, "abd", std::string(64, 'e')));
  check.ProcessArea(io::area::CFillerArea::CreateSparseShared(3, 3 * kBlock, kBlock, kBlock, {}));
  check.ProcessArea(io::area::CFillerArea::CreateShared(4, 4 * kBlock, kBlock, kBlock, {}));
  check.Finalize(nullptr);
  EXPECT_EQ(writer->offsets, (std::vector<std::uint64_t>{0, kBlock, 2 * kBlock, 3 * kBlock, 4 * kBlock}));
  EXPECT_EQ(writer->finalized, 1);
}

TEST(BlockDigestCheckTest, ABlockWhoseBytesDifferFromItsDigestIsRefusedBeforeTheWriterSeesIt) {
  auto writer = std::make_shared<recording_writer_t>();
  CBlockDigestCheck check(writer);
  EXPECT_EQ(testsupport::first_msg_of([&] { check.ProcessArea(data_area(7, "abd", kMd5Abc)); }),
            "The restored bytes of block [7] do not match its digest: the backup is damaged. Offset: [28672]. "
            "Recorded digest: [900150983CD24FB0D6963F7D28E17F72]. Digest of the bytes: "
            "[4911E516E5AA21D327512E0C8B197616].");
  EXPECT_TRUE(writer->offsets.empty());
}

}  // namespace
}  // namespace restore::digestchecktest
