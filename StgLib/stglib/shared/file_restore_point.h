#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "io/block/fib_block.h"

namespace cnt {
class CBlocksBitMask;
class CPropsDictionary;
}  // namespace cnt
namespace crypto {
class CRestoreKeySetCollection;
}
namespace digest {
class digests_array_t;
class file_signature_t;
}  // namespace digest

namespace stglib::shared {

class CBlockRestoreDescriptorsList;
class CFibSrcRestoreInfo;
class IRestoreLayer;
class SBlockRestoreDescriptor;

// The restore point of one file: the block restore descriptors of its blocks, filled by the
// file layers that export themselves into it, and the restore layers that serve them. Only the
// operations the storage layers and the block readers call are declared here; the restore
// engine's own ones join them beside their implementation.
class IFileRestorePoint {
 public:
  virtual ~IFileRestorePoint() = default;

  virtual std::string GetFileName() = 0;
  virtual std::uint64_t GetStdBlockSize() = 0;
  virtual std::uint64_t GetTotalBlocksNum() = 0;
  virtual std::uint64_t GetFileSize() = 0;
  // "Custom item properties is not specified for the item." when none are set.
  virtual std::shared_ptr<cnt::CPropsDictionary> GetProps() = 0;
  // The custom properties, or an empty pointer when none are set.
  virtual std::shared_ptr<cnt::CPropsDictionary> GetBackupMeta() = 0;
  virtual bool IsBlockInitialized(std::uint64_t blockId) = 0;
  // Initialised and of the sparse kind.
  virtual bool IsBlockSparse(std::uint64_t blockId) = 0;
  // Sets the bits of the byte ranges of every block that is not sparse.
  virtual void FillThinAllocationTable(const std::shared_ptr<cnt::CBlocksBitMask>& table) = 0;
  // One 16-byte digest per block; fails at the first block that is not initialised.
  virtual std::shared_ptr<digest::digests_array_t> GetDigests() = 0;
  // The block through its descriptor's restore layer; the mode goes to the layer unchanged.
  virtual io::block::fib_block_ref_t ReadBlock(std::uint64_t blockId, std::uint32_t mode) = 0;
  // False until the chain supplied every block down to a full image.
  virtual bool IsCompleted() = 0;
  // One digest per block; fails at the first block that is not initialised.
  virtual std::shared_ptr<digest::file_signature_t> GetSignature() = 0;
  // The key sets the blocks need and the auxiliary ones.
  virtual crypto::CRestoreKeySetCollection& GetKeySetCollection() = 0;
  // One bit per block of the standard block size over the file size, set where a descriptor is.
  virtual std::shared_ptr<cnt::CBlocksBitMask> GetInitializedBlocksMask() = 0;
  // The same mask with the bits of the blocks whose descriptor is archived.
  virtual std::shared_ptr<cnt::CBlocksBitMask> GetArchBlocksMask() = 0;
  // Grows the file size and the descriptors when the size is larger; after a call with the
  // final flag every later call is ignored.
  virtual void UpdateFileSize(std::uint64_t newSize, bool final) = 0;
  // The layer's number, which the descriptors it serves carry.
  virtual std::uint16_t AddRestoreLayer(const std::shared_ptr<IRestoreLayer>& layer) = 0;
  virtual void SetBlockDescriptor(std::uint64_t blockId, const SBlockRestoreDescriptor& descriptor) = 0;
  // The information may be empty.
  virtual void SetCompleted(const std::shared_ptr<CFibSrcRestoreInfo>& info) = 0;
  // SetBlockDescriptor for every pair of the list, in list order.
  virtual void SetBlocksDescriptors(const std::shared_ptr<CBlockRestoreDescriptorsList>& descriptors);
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
