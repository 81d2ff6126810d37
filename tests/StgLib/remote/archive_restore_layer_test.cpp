// SPDX-License-Identifier: GPL-3.0-or-later
// A remote restore layer behind a local archive reader: archived blocks are read here with the
// descriptor's archive fields, every other kind goes to the remote layer with the same mode.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/remote/proxy_archive_restore_layer.h"
#include "core/util/format.h"

namespace archive_restore_layer_test {

using stglib::pod::CProxyArchiveRestoreLayer;
using stglib::shared::SBlockRestoreDescriptor;
using stglib::shared::SDataBlockRef;

// Both fakes write each call they get into one log.
class logging_layer_t : public stglib::shared::IRestoreLayer {
 public:
  // The log is kept by reference, so the test's vector has to outlive the layer. Sharing it with
  // the archive reader is what lets the test check the order of calls across both.
  explicit logging_layer_t(std::vector<std::string>& log) : m_log(log) {}
  stglib::CStgPath GetStgLayerPath() override { return stglib::CStgPath("/remote/layer"); }
  // Logs the descriptor kind as a number together with the mode. The empty block it returns is
  // enough, since the test looks at the routing and not at data.
  io::block::data_block_ref_t GetBlockSource(const SBlockRestoreDescriptor& descriptor, std::uint32_t mode) override {
    m_log.push_back(util::str_format("remote kind %1 mode %2", int(descriptor.GetKind()), mode));
    return io::block::data_block_ref_t();
  }
  // Leaves the target buffer alone, which is why the test can pass a null one.
  void ReadDataInBlock(const SDataBlockRef& ref, std::uint64_t offset, std::uint64_t count, void*) override {
    m_log.push_back(util::str_format("remote range %1 %2 %3", ref.storageOffset, offset, count));
  }
  std::shared_ptr<stglib::shared::IRestoreLayerDigestsRecalcHandle> CreateDigestsRecalcHandle() override {
    m_log.push_back("remote recalc");
    return nullptr;
  }

 private:
  std::vector<std::string>& m_log;
};

class logging_arch_reader_t : public stglib::shared::IArchBlockReader {
 public:
  explicit logging_arch_reader_t(std::vector<std::string>& log) : m_log(log) {}
  // Logs the digest's size and whether a key set id came along, not their contents. These are the
  // descriptor's fields after the layer has unpacked them, so swapped arguments would show in the
  // text.
  io::block::data_block_ref_t ReadArchBlock(std::uint64_t blockIndex, std::uint32_t blockSize, std::uint32_t storedSize,
                                            const pool::pooled_buffer_t& digest,
                                            const std::shared_ptr<crypto::CKeySetId>& keySetId, std::uint32_t mode,
                                            const std::string& blockVersion) override {
    m_log.push_back(util::str_format("archive %1 %2 %3 digest %4 key %5 mode %6 version %7", blockIndex, blockSize,
                                     storedSize, digest.size(), keySetId ? "yes" : "no", mode, blockVersion));
    return io::block::data_block_ref_t();
  }
  // Logged so that a call would show up as an extra entry. The test expects none: a block inside a
  // blob goes to the remote layer although this reader offers a method for it.
  io::block::data_block_ref_t ReadArchBlockInBlock(std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                                   std::uint32_t, const pool::pooled_buffer_t&,
                                                   const std::shared_ptr<crypto::CKeySetId>&, std::uint32_t) override {
    m_log.push_back("archive block-in-block");
    return io::block::data_block_ref_t();
  }

 private:
  std::vector<std::string>& m_log;
};

TEST(ProxyArchiveRestoreLayer, ArchivedBlocksAreReadHereAndTheRestGoesToTheService) {
  std::vector<std::string> log;
  CProxyArchiveRestoreLayer layer(std::make_shared<logging_layer_t>(log), std::make_shared<logging_arch_reader_t>(log));
  SBlockRestoreDescriptor archived;
  // Index, block size and stored size are three different numbers (17, 4096, 1500), so a mix-up on
  // the way to the reader cannot go unnoticed. The null key set id is logged as "key no".
  archived.InitArchived(0, 17, 4096, 1500, std::vector<char>(16, 'd'), nullptr, "v3");
  SBlockRestoreDescriptor stored;
  // The offset 8192 returns later as the storage offset in the remote range read, which shows that
  // the location is passed on unchanged.
  stored.InitDataBlock(0, SDataBlockRef::InitUncompressed(8192, 4096), pool::pooled_buffer_t(), nullptr);
  SBlockRestoreDescriptor inBlob;
  inBlob.InitBlockInBlock(0, 18, 4096, 100, 5, 6, std::vector<char>(16, 'e'), nullptr);

  // Modes 2, 0 and 2 are passed so that both routes are seen handing the mode on, and the remote
  // one with two different values.
  layer.GetBlockSource(archived, 2);
  layer.GetBlockSource(stored, 0);
  layer.GetBlockSource(inBlob, 2);
  layer.ReadDataInBlock(stored.GetLocation(), 10, 20, nullptr);
  layer.CreateDigestsRecalcHandle();
  // The path is the remote layer's own. That fake does not log the question, so the check stands
  // apart from the log.
  EXPECT_EQ(layer.GetStgLayerPath().ToString(), stglib::CStgPath("/remote/layer").ToString());
  // Compares the whole log, so an extra call, a lost one or a changed order fails. The stored
  // block shows as kind 0 and the block in a blob as kind 3, both on the remote side.
  EXPECT_EQ(log,
            (std::vector<std::string>{"archive 17 4096 1500 digest 16 key no mode 2 version v3", "remote kind 0 mode 0",
                                      "remote kind 3 mode 2", "remote range 8192 10 20", "remote recalc"}));
}

}  // namespace archive_restore_layer_test
