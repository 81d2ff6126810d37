// SPDX-License-Identifier: GPL-3.0-or-later
// Looking up and reading the blocks of a legacy storage's FIBs.
#include "StgLib/stglib/kolvafs/storage.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"
#include "fs/path_factory.h"

namespace stglib::kolvafs {

// Dividing the offset by the block size gives the index into the FIB's block list, so an offset of
// 3 * kLegacyBlockSize selects block 3. An absent block is a null result, while a bad id or a
// failed read is thrown with the storage, file and offset added.
stg_block_props_ptr_t storage_t::get_block_info(std::uint32_t fileId, std::uint64_t offset) {
  try {
    const file_item_ptr_t fib = fib_at(fileId);
    check_stream_pos(offset);
    const std::uint64_t index = offset / kLegacyBlockSize;
    // A padded block has a record in the list like a written one, so the index test alone would
    // report it as data. The padding set is keyed by file offset, not by block index.
    if (index < fib->blocks.size() && fib->zero_padded.count(offset) == 0)
      return GetKsfBlock(fileId, static_cast<std::uint32_t>(index));
    return nullptr;
  } catch (const std::exception& e) {
    // The signed cast makes an id with bit 31 set negative: 0x80000002 becomes -2147483646.
    exc::rethrow_with_msg("get_block_info() function call has failed. Storage: [%1]. File ID: [%2]. File offset: [%3].",
                          m_name, static_cast<std::int32_t>(fileId), offset, e);
  }
}

// The directory record supplies position, length and digest; only the bytes come from a device.
// The digest handed out is the recorded one, not one computed from the bytes just read.
stg_block_props_ptr_t storage_t::GetKsfBlock(std::uint32_t fileId, std::uint32_t blockIndex) {
  try {
    const file_item_ptr_t fib = fib_at(fileId);
    if (blockIndex >= fib->blocks.size())
      throw exc::runtime_exc_t(
          "Specified block is out of the blocks range. Specified block id: [%1]. Blocks number: [%2].", blockIndex,
          static_cast<std::uint64_t>(fib->blocks.size()));
    const datablock_ptr_t& block = fib->blocks[blockIndex];
    std::shared_ptr<io::block::buf_t> buffer;
    // The record's offset is a position in the external file for an external FIB, and in the
    // storage file otherwise.
    if (fib->is_external()) {
      OpenExternalFile(*fib);
      // The length comes from the directory; a block is never longer than the block size.
      if (block->get_length() > kLegacyBlockSize)
        throw exc::runtime_exc_t("Block length [%1] exceeds the block size [%2]. Block index: [%3].",
                                 block->get_length(), kLegacyBlockSize, blockIndex);
      fib->ext_device->Seek(util::checked_cast<std::int64_t>(block->get_offset()), io::file::file_io_dev_t::kFromBegin);
      buffer = std::make_shared<io::block::buf_t>(block->get_length());
      const std::uint64_t read = fib->ext_device->Read(buffer->GetData(), block->get_length());
      // A cut-short external file must not yield a short block as if it were the data.
      if (read != block->get_length()) io::throw_short_read(read, block->get_length());
      buffer->SetDataSize(read);
    } else {
      buffer = GetBlocksRW().read_ksf_block(block->get_offset());
    }
    io::block::BlockRecPtr record = io::block::BlockRecPtr::Create();
    // The index is widened before multiplying, because a 32-bit product would wrap for file
    // offsets from 4 GiB up.
    record->Set(
        io::block::block_identity_t(blockIndex, std::uint64_t{blockIndex} * kLegacyBlockSize, block->get_length()),
        std::make_shared<digest_t>(block->get_digest()), buffer);
    return std::make_shared<stg_block_props_t>(record);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg(
        "KSF block cannot be retrieved from the storage. Storage: [%1]. File id: [%2]. Block index: "
        "[%3].",
        m_name, fileId, blockIndex, e);
  }
}

// Null means only that the index is past the FIB's last block; a failed read still throws. The
// directory gives just the offset here, and the block's properties come from what is read there.
stg_block_props_ptr_t storage_t::TryGetRbkBlock(std::uint32_t fileId, std::uint32_t blockIndex) {
  try {
    const file_item_ptr_t fib = fib_at(fileId);
    if (blockIndex >= fib->blocks.size()) return nullptr;
    return std::make_shared<stg_block_props_t>(GetBlocksRW().read_rbk_block(fib->blocks[blockIndex]->get_offset()));
  } catch (const std::exception& e) {
    exc::rethrow_with_msg(
        "RBK block cannot be retrieved from the storage. Storage: [%1]. File id: [%2]. Block index: "
        "[%3].",
        m_name, fileId, blockIndex, e);
  }
}

stg_block_props_ptr_t storage_t::GetRbkBlock(std::uint32_t fileId, std::uint32_t blockIndex) {
  stg_block_props_ptr_t block = TryGetRbkBlock(fileId, blockIndex);
  if (!block)
    throw exc::runtime_exc_t(
        "RBK storage does not contain block with the specified id. Storage: [%1]. File id: [%2]. Block index: [%3].",
        m_name, fileId, blockIndex);
  return block;
}

// Compares whole components, so "a\..\b" is refused at its second separator while "a..b" passes.
std::string storage_t::external_file_path(const file_item_t& fib) const {
  // The name comes from the directory: it must not lead out of the storage's folder.
  std::string component;
  // The extra pass at i == size tests the last component, which no separator follows; without it
  // "dir\.." would get through.
  for (std::size_t i = 0; i <= fib.name.size(); ++i) {
    if (i == fib.name.size() || fib.name[i] == '\\' || fib.name[i] == '/') {
      if (component == "..")
        throw exc::runtime_exc_t("External FIB name [%1] leads out of the storage folder [%2].", fib.name, m_folder);
      component.clear();
    } else {
      component += fib.name[i];
    }
  }
  // Joined without a separator, so m_folder must already end with one.
  return m_folder + fib.name;
}

// The device is opened on first use and kept in the FIB, so later block reads reuse it along with
// its access mode.
void storage_t::OpenExternalFile(file_item_t& fib) {
  if (fib.ext_device) return;
  const std::string path = external_file_path(fib);
  const auto operations = backup_media_of(path, m_fsContext)->GetExtentOperations();
  fib.ext_device = m_readOnly ? operations->OpenExtent4Read(path) : operations->OpenExtent(fib.size, path);
}

// Answers from the directory without reading block data. Its range and padding tests must match
// those of get_block_info, or the two would disagree on which blocks exist.
digest_ptr_t storage_t::GetBlockDigest(std::uint32_t fileId, std::uint64_t offset) {
  const file_item_ptr_t fib = fib_at(fileId);
  check_stream_pos(offset);
  const std::uint64_t index = offset / kLegacyBlockSize;
  if (index >= fib->blocks.size() || fib->zero_padded.count(offset) != 0) return nullptr;
  return std::make_shared<digest_t>(fib->blocks[index]->get_digest());
}

// A padded block counts as not existing.
bool storage_t::IsBlockExist(std::uint32_t fileId, std::uint64_t offset) {
  return GetBlockDigest(fileId, offset) != nullptr;
}

}  // namespace stglib::kolvafs
