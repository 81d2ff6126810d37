// SPDX-License-Identifier: GPL-3.0-or-later
// The restore side's view of a legacy storage: file layers and patch block indexes.
#include "StgLib/stglib/kolvafs/item_names.h"
#include "StgLib/stglib/kolvafs/storage.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::kolvafs {

namespace {

const logging::channel_t& layers_log() { return logging::channels::stg(); }

}  // namespace

// Finds a file and wraps it in the layer that fits its kind. A null result means only that the
// name is not in this storage; every other problem is thrown with the storage name. The layers of
// one storage share its block geometry and read lock.
std::shared_ptr<shared::IFileLayer> storage_t::TryGetFileLayer(const std::string& folderPath,
                                                               const std::string& fileName) {
  try {
    file_item_ptr_t fib = FindFibByPath(folderPath, fileName);
    // A rollback storage holds file X as its patch X.patch2: looking the name up as written
    // never finds it, and a restore would silently take the newer blocks of X from the chain.
    if (!fib && IsRbk()) fib = FindFibByPath(folderPath, make_patch_name(fileName));
    if (!fib) return nullptr;
    const io::file::file_io_dev_ptr_t storageDevice = stream().get_device();
    switch (const item_kind_t kind = get_item_kind(*fib)) {
      case kItemPlain:
        return std::make_shared<CKfsIntFib>(fib, m_name, storageDevice, m_blockGeometry, m_layersReadLock);
      case kItemExternal:
        // Must precede the next line, which hands the device of the external file to the layer.
        OpenExternalFile(*fib);
        return std::make_shared<CKfsExtFib>(fib, m_name, fib->ext_device, m_blockGeometry, m_layersReadLock);
      case kItemPatch: {
        auto index = std::make_shared<patch_index_t>();
        bool generated = false;
        GetPatchIndexes(get_item_base_path(*fib, true), fib->blocks.size(), *index, generated);
        // The layer takes over the index, so it must not be used here after the move.
        return std::make_shared<CKfsPatch>(fib, std::move(index), m_name, storageDevice, m_blockGeometry,
                                           m_layersReadLock);
      }
      default:
        throw exc::runtime_exc_t("Unknown type of the item [%1].", static_cast<std::int32_t>(kind));
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to export file layer stored in [%1].", m_name, e);
  }
}

std::uint32_t storage_t::OpenPatchIndexFile(const std::string& name) {
  return OpenFile(make_patch_index_name(name), false, false);
}

// Fills the entries from the stored index or, when that is absent or does not fit, by reading the
// patch itself. An index that fails while being read is not replaced by a rebuilt one: that
// exception goes through to the caller. The flag tells the caller which way was taken.
void storage_t::GetPatchIndexes(const std::string& name, std::uint64_t blockCount, patch_index_t& entries,
                                bool& generated) {
  entries.clear();
  generated = false;
  if (LoadPatchIndexes(name, blockCount, entries)) {
    layers_log().trace("Patch indexes were loaded.");
    return;
  }
  layers_log().warning(util::str_format("There is no stored index for the patch [%1].", name));
  // GeneratePatchIndexes appends to the list, so it has to start out empty.
  entries.clear();
  GeneratePatchIndexes(name, blockCount, entries);
  generated = true;
}

// Has three outcomes: true with the entries filled, false when there is no index or it does not
// fit the expected count, and an exception when reading fails. On false the entries are left
// untouched.
bool storage_t::LoadPatchIndexes(const std::string& name, std::uint64_t expectedCount, patch_index_t& entries) {
  const std::uint32_t indexId = OpenFile(make_patch_index_name(name), false, false);
  if (indexId == kNoFile) return false;
  try {
    layers_log().trace(util::str_format("Loading block indexes of the patch [%1]. Expected blocks number: [%2].", name,
                                        expectedCount));
    // The whole index sits in block 0 of its own FIB, which is where StorePatchIndexes writes it.
    const auto content = GetKsfBlock(indexId, 0)->get_uncompressed(*m_converter);
    // The raw bytes are checked before they are decoded; an empty text means they fit, any other
    // text gives the reason.
    const std::string misfit =
        check_patch_index(content->GetData(), content->GetDataSize(), GetDigestSize(), expectedCount);
    if (!misfit.empty()) {
      layers_log().info(util::str_format("The stored index of the patch [%1] does not fit: %2", name, misfit));
      return false;
    }
    decode_patch_index(content->GetData(), content->GetDataSize(), GetDigestSize(), entries);
    return true;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to load blocks index for the patch [%1].", name, e);
  }
}

// Rebuilds the index from the patch blocks, one entry for each block in storage order. This reads
// and digests the whole patch, so it costs far more than loading a stored index. A single
// unreadable block fails the rebuild.
void storage_t::GeneratePatchIndexes(const std::string& name, std::uint64_t blockCount, patch_index_t& entries) {
  try {
    logging::trace_t trace(layers_log(),
                           util::str_format("Generating indexes for patch stored in [%1].", GetStoragePath()));
    const std::uint32_t patchId = OpenFile(make_patch_name(name), false, false);
    if (patchId == kNoFile) throw exc::runtime_exc_t("There is no patch [%1].", name);
    for (std::uint64_t k = 0; k < blockCount; ++k) {
      // The range is checked before the narrowing cast; otherwise a large k could be cut down to
      // the number of another block and yield its entry.
      const stg_block_props_ptr_t block =
          k > kFibIndexMask ? nullptr : TryGetRbkBlock(patchId, static_cast<std::uint32_t>(k));
      if (!block) throw exc::runtime_exc_t("Cannot read patch block [%1].", k);
      // The offset counts bytes in the patched file; an offset of three legacy block sizes gives
      // block 3.
      const std::uint64_t fileBlock = block->get_offset() / kLegacyBlockSize;
      // Entries hold u32 block numbers; an RBK header naming a file offset beyond them is damage.
      if (fileBlock > 0xFFFFFFFFULL)
        throw exc::runtime_exc_t("Patch block [%1] names file offset [%2], beyond the blocks an index can hold.", k,
                                 block->get_offset());
      patch_index_entry_t entry;
      entry.block_index = static_cast<std::uint32_t>(fileBlock);
      entry.digest = *block->get_digest(*engine(), *m_converter);
      entries.push_back(std::move(entry));
    }
    trace.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot recalculate indexes for the patch [%1].", name, e);
  }
}

// Replaces the stored index of a patch. In a read-only storage it does nothing and reports
// nothing. An empty list removes the old index without writing a new one, after which
// GetPatchIndexes rebuilds it on demand.
void storage_t::StorePatchIndexes(const std::string& name, const patch_index_t& entries) {
  if (IsReadOnly()) return;
  try {
    // Pending changes are saved before the old index is deleted or a new one added.
    if (IsRbkV1()) SaveChanges(false);
    const std::string indexName = make_patch_index_name(name);
    // Deleted first so that the new FIB does not share its name with an old one.
    if (FindFile(indexName) != kNoFile) DeleteFile(indexName);
    if (entries.empty()) return;
    // Encoded first: an index that cannot be stored fails before a FIB is added for it.
    const std::vector<char> content = encode_patch_index(entries, GetDigestSize());
    const std::uint32_t indexId = AddFile(indexName, false);
    WriteBlock(indexId, 0, content.data(), content.size(), nullptr);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot store index map of the file. Storage: [%1]. File: [%2].", m_name, name, e);
  }
}

}  // namespace stglib::kolvafs
