// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A synthetic file as a restore reads it: data blocks stored raw, LZ4, zlib,
// run-length and AES-encrypted (over LZ4), sparse runs, runs of unchanged
// blocks whose bytes the target already holds, and a sparse block inside a
// data area; its last block is short. Its areas are made as they are read,
// from a few distinct blocks whose stored forms are made once.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/transfer/transfer_test_support.h"

namespace transfertest {

class synthetic_file_t {
 public:
  enum kind_t { kRaw, kLz4, kZlib, kRle, kAes, kSparseRun, kUnchangedRun, kSparseBlock };

  static constexpr std::uint64_t kPeriod = 32;
  static constexpr std::uint64_t kShortTail = 123;

  synthetic_file_t(std::uint64_t blocks, std::uint64_t blockSize, crypto::keyset_ptr_t keySet)
      : m_blocks(blocks), m_blockSize(blockSize), m_keySet(std::move(keySet)) {
    for (std::uint32_t i = 0; i < kTexts; ++i) m_texts.push_back(patterned(blockSize, 100 + i));
    for (std::uint32_t i = 0; i < kRuns; ++i) {
      std::string runs(blockSize, '\0');
      for (std::uint64_t at = 0; at < blockSize; ++at) runs[at] = static_cast<char>('A' + i + (at / (97 + i)) % 5);
      m_runs.push_back(runs);
    }
    for (const std::string& text : m_texts) {
      m_stored[kRaw].push_back(Store(text, io::block::kCompressionNone));
      m_stored[kLz4].push_back(Store(text, io::block::kCompressionLz4));
      m_stored[kZlib].push_back(Store(text, io::block::kCompressionZlibHigh));
      m_stored[kAes].push_back(Store(text, io::block::kCompressionLz4, m_keySet));
    }
    for (const std::string& runs : m_runs) m_stored[kRle].push_back(Store(runs, io::block::kCompressionRle));
  }

  std::uint64_t GetBlockSize() const { return m_blockSize; }
  std::uint64_t GetBlocks() const { return m_blocks; }
  std::uint64_t GetFileSize() const { return (m_blocks - 1) * m_blockSize + LastLength(); }

  // What a block is; a run is taken only where it ends before the last block.
  kind_t KindOf(std::uint64_t block) const {
    const std::uint64_t start = block - block % kPeriod;
    const std::uint64_t at = block % kPeriod;
    if (at >= 16 && at < 20 && start + 20 < m_blocks) return kSparseRun;
    if (at >= 24 && at < 29 && start + 29 < m_blocks) return kUnchangedRun;
    if (at == 29 && block + 1 < m_blocks) return kSparseBlock;
    if (block + 1 == m_blocks) return kLz4;
    return static_cast<kind_t>(block % 5);
  }

  // The block's bytes in the restored file.
  std::string PlainOf(std::uint64_t block) const {
    const std::uint64_t length = block + 1 == m_blocks ? LastLength() : m_blockSize;
    switch (KindOf(block)) {
      case kSparseRun:
      case kSparseBlock:
        return std::string(length, '\0');
      case kRle:
        return m_runs[block % kRuns].substr(0, length);
      default:
        return m_texts[block % kTexts].substr(0, length);
    }
  }

  std::string ExpectedSha256() const {
    sha256_t sha;
    for (std::uint64_t block = 0; block < m_blocks; ++block) {
      const std::string plain = PlainOf(block);
      sha.update(plain.data(), plain.size());
    }
    return sha.hex();
  }

  // The target before the restore: the unchanged runs hold their bytes,
  // everything else holds garbage the restore must overwrite.
  std::string PrefilledBlock(std::uint64_t block) const {
    if (KindOf(block) == kUnchangedRun) return PlainOf(block);
    return std::string(block + 1 == m_blocks ? LastLength() : m_blockSize, '\xEE');
  }
  std::string PrefilledImage() const {
    std::string image;
    for (std::uint64_t block = 0; block < m_blocks; ++block) image += PrefilledBlock(block);
    return image;
  }
  std::string ExpectedImage() const {
    std::string image;
    for (std::uint64_t block = 0; block < m_blocks; ++block) image += PlainOf(block);
    return image;
  }

  std::shared_ptr<io::area::area_read_dev_t> Source() const { return std::make_shared<source_t>(*this); }

 private:
  static constexpr std::uint32_t kTexts = 8;
  static constexpr std::uint32_t kRuns = 4;

  std::uint64_t LastLength() const { return m_blockSize - kShortTail; }

  // One stored form of a block: content shared by every area made from it.
  struct stored_t {
    io::block::content_ref_t content;
    std::uint8_t type;
    std::shared_ptr<crypto::CKeySetId> keySetId;
  };
  static stored_t Store(const std::string& plain, std::uint8_t type, const crypto::keyset_ptr_t& keySet = nullptr) {
    io::block::data_block_ref_t block = stored_block(plain, type, keySet);
    return {block->GetContentRef(), type, block->GetKeySetIdPtr()};
  }

  class source_t : public io::area::area_read_dev_t {
   public:
    explicit source_t(const synthetic_file_t& file) : m_file(file) {}
    io::area::area_ptr_t ReadArea() override {
      if (m_block >= m_file.m_blocks) return nullptr;
      const std::uint64_t block = m_block;
      const std::uint64_t id = m_id++;
      const std::uint64_t size = m_file.m_blockSize;
      const kind_t kind = m_file.KindOf(block);
      if (kind == kSparseRun || kind == kUnchangedRun) {
        std::uint64_t end = block;
        while (end < m_file.m_blocks && m_file.KindOf(end) == kind) ++end;
        m_block = end;
        const std::uint64_t length = (end - block) * size;
        if (kind == kSparseRun) return io::area::CFillerArea::CreateSparseShared(id, block * size, length, size, {});
        return io::area::CFillerArea::CreateShared(id, block * size, length, size, {});
      }
      ++m_block;
      if (kind == kSparseBlock)
        return io::area::CDataArea::CreateShared(id, io::block::CreateSparseFibBlock(block * size, block, size));
      if (block + 1 == m_file.m_blocks)
        return data_area(id, block, size, stored_block(m_file.PlainOf(block), io::block::kCompressionLz4));
      // A block of its own over the shared stored content: the pipeline
      // changes blocks, never the content they share.
      const auto& forms = m_file.m_stored[kind];
      const stored_t& stored = forms[block % forms.size()];
      return data_area(id, block, size,
                       io::block::CDataBlock::Create(size, stored.type, stored.content, {}, stored.keySetId));
    }
    std::string GetName() override { return "synthetic file"; }
    void SetMaxAreaBlocks(std::uint64_t) override {}

   private:
    const synthetic_file_t& m_file;
    std::uint64_t m_block = 0;
    std::uint64_t m_id = 0;
  };

  std::uint64_t m_blocks;
  std::uint64_t m_blockSize;
  crypto::keyset_ptr_t m_keySet;
  std::vector<std::string> m_texts;
  std::vector<std::string> m_runs;
  std::vector<stored_t> m_stored[5];
};

// Puts each area at its own offset of an existing file (zeros for sparse
// blocks), as the restore of a file with unchanged runs must; refuses an
// area that does not lie after the previous one, and an unchanged run: the
// pipeline skips those, the target already holds their bytes.
class positional_file_writer_t : public io::area::area_write_dev_t {
 public:
  // In and out together, so the existing bytes stay where they are.
  explicit positional_file_writer_t(const std::string& path)
      : m_path(path), m_file(path, std::ios::binary | std::ios::in | std::ios::out) {
    if (!m_file) throw exc::runtime_exc_t("Cannot open the target: %1", path);
  }

  std::string GetName() override { return m_path; }
  void ProcessArea(const io::area::area_ptr_t& area) override {
    if (area->GetType() == io::area::kAreaUnchanged)
      throw exc::runtime_exc_t("Unchanged area reached the writer at %1", area->GetOffset());
    if (area->GetOffset() < m_end) throw exc::runtime_exc_t("Area out of order at %1", area->GetOffset());
    m_end = area->GetOffset() + area->GetLength();
    ++areas;
    for (std::uint64_t i = 0; i < area->GetBlocksCount(); ++i) {
      const io::block::fib_block_ref_t block = area->GetFibBlock(i);
      if (block.IsEmpty()) continue;
      const std::uint64_t offset = block->GetIdentity().GetOffset();
      const std::uint64_t length = block->GetIdentity().GetLength();
      if (block->IsSparse()) {
        if (m_zeros.size() < length) m_zeros.assign(length, '\0');
        WriteAt(m_zeros.data(), length, offset);
        continue;
      }
      io::block::CDataBlock& data = block->GetDataBlock();
      if (data.GetCompression() != io::block::kCompressionNone || data.IsEncrypted())
        throw exc::runtime_exc_t("The block is not plain.");
      const io::block::CContentBuf* content = data.GetContentBuf();
      if (content->GetSize() != length) throw exc::runtime_exc_t("The block has a wrong size.");
      WriteAt(content->GetData(), length, offset);
    }
  }
  void Finalize(const std::shared_ptr<synch::i_completion_port>&) override {
    if (!m_file.flush()) throw exc::runtime_exc_t("Cannot write the target: %1", m_path);
  }

  std::uint64_t areas = 0;

 private:
  void WriteAt(const void* data, std::uint64_t length, std::uint64_t offset) {
    m_file.seekp(static_cast<std::streamoff>(offset));
    m_file.write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
    if (!m_file) throw exc::runtime_exc_t("Cannot write the target at %1", offset);
  }

  std::string m_path;
  std::fstream m_file;
  std::uint64_t m_end = 0;
  std::string m_zeros;
};

inline std::string sha256_of_file(const std::string& path) {
  sha256_t sha;
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  std::vector<char> buffer(1 << 20);
  while (file) {
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (file.gcount() > 0) sha.update(buffer.data(), static_cast<std::size_t>(file.gcount()));
  }
  return sha.hex();
}

}  // namespace transfertest
