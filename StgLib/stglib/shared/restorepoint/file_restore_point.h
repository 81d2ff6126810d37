// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "io/block/fib_block.h"

namespace cnt {
class CBlocksBitMask;
class CPropsDictionary;
}  // namespace cnt

namespace crypto {
class CKeySet;
class CKeySetId;
class CRestoreKeySetCollection;
}  // namespace crypto

namespace digest {
class digests_array_t;
class file_signature_t;
}  // namespace digest

namespace progress {
class progress_base_t;
}

namespace stglib {
class CStgPath;
}

namespace stglib::shared {

class CBlockRestoreDescriptorsArray;
class CBlockRestoreDescriptorsList;
class CFibSrcRestoreInfo;
class IRestoreLayer;
class SBlockRestoreDescriptor;

// Key-set ids ordered by their 16 bytes.
struct keyset_id_less_t {
  bool operator()(const std::shared_ptr<crypto::CKeySetId>& a, const std::shared_ptr<crypto::CKeySetId>& b) const;
};
using keyset_id_set_t = std::set<std::shared_ptr<crypto::CKeySetId>, keyset_id_less_t>;

// Where the digest recalculation of a restore point reports its progress: asked once, with the
// file size, for the progress object that every digested block advances.
class IRecalcProgressSource {
 public:
  virtual std::shared_ptr<progress::progress_base_t> CreateProgress(std::uint64_t fileSize) = 0;

 protected:
  ~IRecalcProgressSource() = default;
};

// The restore point of one file: the block restore descriptors of its blocks, filled by the
// file layers that export themselves into it, and the restore layers that serve them. Block ids
// that operations check are compared with the block count first.
class IFileRestorePoint {
 public:
  // One entry of GetInitializedBlocksInfo.
  struct SBlockInitInfo {
    std::uint64_t blockId = 0;
    bool initialized = false;
  };

  virtual ~IFileRestorePoint() = default;

  virtual std::string GetFileName() = 0;
  virtual std::uint64_t GetStdBlockSize() = 0;
  virtual std::uint64_t GetTotalBlocksNum() = 0;
  virtual std::uint64_t GetArchBlocksNum() = 0;
  // The sum of the archived descriptors' archive sizes.
  virtual std::uint64_t GetArchBlocksTotalSize() = 0;
  virtual std::uint64_t GetFileSize() = 0;
  // "Custom item properties is not specified for the item." when none are set.
  virtual std::shared_ptr<cnt::CPropsDictionary> GetProps() = 0;
  // The custom properties, or an empty pointer when none are set.
  virtual std::shared_ptr<cnt::CPropsDictionary> GetBackupMeta() = 0;
  virtual void SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) = 0;
  virtual bool IsBlockInitialized(std::uint64_t blockId) = 0;
  // Initialised and of the sparse kind.
  virtual bool IsBlockSparse(std::uint64_t blockId) = 0;
  // The 16-byte digest of the block; a sparse block's is that of its zero block.
  virtual void GetBlockDigest(std::uint64_t blockId, std::vector<char>& digest) = 0;
  // Sets the byte ranges of every block that is not sparse (uninitialised ones included).
  virtual void FillThinAllocationTable(const std::shared_ptr<cnt::CBlocksBitMask>& table) = 0;
  // One digest per block; fails at the first uninitialised block.
  virtual std::shared_ptr<digest::digests_array_t> GetDigests() = 0;
  // Read mode 0.
  virtual io::block::fib_block_ref_t ReadBlock(std::uint64_t blockId) = 0;
  // The block through its descriptor's restore layer; the mode goes to the layer unchanged.
  virtual io::block::fib_block_ref_t ReadBlock(std::uint64_t blockId, std::uint32_t mode) = 0;
  // count bytes at offset inside the block into the buffer; a sparse block leaves it untouched.
  virtual void ReadDataInBlock(std::uint64_t blockId, std::uint64_t offset, std::uint64_t count, void* buffer) = 0;
  virtual bool IsCompleted() = 0;
  // Empty before SetCompleted.
  virtual std::shared_ptr<CFibSrcRestoreInfo> GetFibSrcRestoreInfo() = 0;
  // Fails at the first uninitialised block.
  virtual std::shared_ptr<digest::file_signature_t> GetSignature() = 0;
  // Every block's digest computed again from the stored data; total gets the sink's bad blocks.
  virtual std::shared_ptr<digest::file_signature_t> RecalcDigests(IRecalcProgressSource& progressSource,
                                                                  std::uint64_t& total) = 0;
  // This file's signature with the blocks it lacks taken from the full image's signature.
  virtual std::shared_ptr<digest::file_signature_t> SynthesizeFullSignature(
      const std::shared_ptr<digest::file_signature_t>& fullSignature) = 0;
  // Replaces the set by the ids descriptors name that the key sets do not hold.
  virtual void GetMissingKeySetIds(keyset_id_set_t& ids) = 0;
  virtual crypto::CRestoreKeySetCollection& GetKeySetCollection() = 0;
  virtual void AddKeySet(const std::shared_ptr<crypto::CKeySet>& keySet) = 0;
  virtual void AddAuxiliaryKeySet(const std::shared_ptr<crypto::CKeySet>& keySet) = 0;
  // One bit per block of the standard block size over the file size, set where a descriptor is.
  virtual std::shared_ptr<cnt::CBlocksBitMask> GetInitializedBlocksMask() = 0;
  virtual std::shared_ptr<cnt::CBlocksBitMask> GetArchBlocksMask() = 0;
  virtual void GetInitializedBlocksInfo(std::vector<SBlockInitInfo>& blocks) = 0;
  // Grows the file size and the descriptors when the size is larger; after a call with the
  // final flag every later call is ignored.
  virtual void UpdateFileSize(std::uint64_t newSize, bool final) = 0;
  // The layer's number, which the descriptors it serves carry.
  virtual std::uint16_t AddRestoreLayer(const std::shared_ptr<IRestoreLayer>& layer) = 0;
  virtual void SetBlockDescriptor(std::uint64_t blockId, const SBlockRestoreDescriptor& descriptor) = 0;
  // The information may be empty.
  virtual void SetCompleted(const std::shared_ptr<CFibSrcRestoreInfo>& info) = 0;
  virtual bool IsFileSizeFinal() = 0;
  virtual std::shared_ptr<crypto::CRestoreKeySetCollection> GetSharedKeySetCollection() = 0;
  virtual void SetBlocksDescriptors(const std::shared_ptr<CBlockRestoreDescriptorsList>& descriptors) = 0;
  // The storages that hold the given blocks, each once, in order of first appearance.
  virtual void GetBlocksStgPaths(const std::vector<std::uint64_t>& blockIds, std::vector<stglib::CStgPath>& paths) = 0;
  // The descriptors array itself, not a copy.
  virtual std::shared_ptr<CBlockRestoreDescriptorsArray> GetBlockDescriptors() = 0;
};

// Block-by-block read access to a restored file.
class IBlockReader {
 public:
  using blocks_map_t = std::map<std::uint64_t, io::block::fib_block_ref_t>;

  virtual void ReadBlocks(const std::vector<std::uint64_t>& blockIds, blocks_map_t& blocks) = 0;
  virtual io::block::fib_block_ref_t ReadBlock(std::uint64_t blockId) = 0;
  virtual bool IsBlockInitialized(std::uint64_t blockId) = 0;
  // True for a sparse block; a block the file does not hold fails.
  virtual bool CheckBlock(std::uint64_t blockId) = 0;
  virtual std::uint64_t GetStdBlockSize() = 0;
  virtual std::uint64_t GetFileSize() = 0;
  virtual ~IBlockReader() = default;
};

}  // namespace stglib::shared
