// SPDX-License-Identifier: GPL-3.0-or-later
// A whole file through the restore's pipeline into a file on disk: every
// block form, sparse and unchanged runs, eight workers, ordering on.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"
#include "tests/transfer/synthetic_file.h"
#include "transfer/transmission_pipe.h"

namespace {

using namespace alglib::transmission;

// Lays down the target's earlier contents, against which unchanged runs can be checked. It
// truncates the file, so it has to run before the transmission writes to it.
void prefill(const transfertest::synthetic_file_t& file, const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(out);
  for (std::uint64_t block = 0; block < file.GetBlocks(); ++block) {
    const std::string bytes = file.PrefilledBlock(block);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Flushing here brings a failed write to light while the stream can still be asked; the
  // destructor would close the file without a report.
  ASSERT_TRUE(out.flush());
}

void restore_and_compare(std::uint64_t blocks, std::uint64_t blockSize) {
  const transfertest::synthetic_file_t file(blocks, blockSize, transfertest::stored_aes_keyset(0x81));
  testsupport::temp_dir_t dir;
  const std::string path = dir / "restored.bin";
  prefill(file, path);

  auto cfg = std::make_shared<transmission_cfg_t>(blockSize, 0);
  cfg->SetCpuNumber(8);
  cfg->SetCompression(io::block::kCompressionNone);
  crypto::CRuntimeKeyStore::keyset_list_t keySets;
  // The source's key set entered the store when the file object was built above, so the list must
  // be fetched after that.
  CCommonLibCtx::Instance()->GetRuntimeKeyStore()->GetAll(keySets);
  cfg->SetKeySets(std::make_shared<crypto::CKeySetCollection>(std::move(keySets)));
  cfg->EnableOrdering();

  auto writer = std::make_shared<transfertest::positional_file_writer_t>(path);
  auto progress = std::make_shared<transfertest::recording_progress_t>();
  RunFileTransmission(file.Source(), writer, cfg, progress);

  EXPECT_EQ(transfertest::sha256_of_file(path), file.ExpectedSha256());
  // The total is the full file size, so sparse and unchanged runs have to be reported as delivered
  // too.
  EXPECT_EQ(progress->delivered, file.GetFileSize());
  EXPECT_EQ(progress->finished, 1);
  EXPECT_GT(writer->areas, 0u);
}

// 100 blocks of 256 KiB make 25 MiB.
TEST(TransmissionAcceptance, MixedSourceIsRestoredExactly) { restore_and_compare(100, 256 * 1024); }

// The suite's name gives it the label slow.
TEST(TransmissionAcceptanceSlow, OneGibibyteMixedSourceIsRestoredExactly) { restore_and_compare(1024, 1024 * 1024); }

}  // namespace
