// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "StgLib/stglib/shared/blockread/data_block_ref.h"
#include "StgLib/stglib/shared/stgfile/stg_extent.h"
#include "compression/compressor.h"
#include "core/crypto/keyset_id.h"
#include "io/block/data_block.h"
#include "io/pool/pooled_buffer.h"

namespace stglib::shared {

// How ReadBlock delivers a block's content.
enum EBlockReadMode : std::uint32_t {
  // The stored bytes are read before ReadBlock returns.
  EReadNow = 0,
  // The read is started; the block loads its content from a promise that the
  // read completes. The legacy formats read at once.
  EReadAsync = 1,
  // Nothing is read; a synthetic source names the block's range in the data
  // source under the extent. Current format only; an extent without a data
  // source is refused.
  EReadNone = 2,
};

// Whether this build reads stored blocks through the storage file's
// asynchronous reader (EReadAsync) when the option "StgAsyncRead" asks for
// it: the Windows build does, the Linux build reads them at once.
#ifdef _WIN32
inline constexpr bool kAsyncBlockReadsSupported = true;
#else
inline constexpr bool kAsyncBlockReadsSupported = false;
#endif

// Turns a stored block, named by its data block reference, into a data block
// in its stored compression with the caller's digest and key-set id.
// Decryption, decompression and the digest check come later, downstream.
class IDataBlockReader {
 public:
  IDataBlockReader() = default;
  IDataBlockReader(const IDataBlockReader&) = delete;
  IDataBlockReader& operator=(const IDataBlockReader&) = delete;
  virtual ~IDataBlockReader() = default;

  virtual io::block::data_block_ref_t ReadBlock(const std::shared_ptr<io::stg::IStgExtent>& extent,
                                                const SDataBlockRef& ref, const pool::pooled_buffer_t& digest,
                                                const std::shared_ptr<crypto::CKeySetId>& keySetId,
                                                std::uint32_t mode) = 0;
  // count bytes at `offset` inside an uncompressed current-format block.
  virtual void ReadDataInBlock(const std::shared_ptr<io::stg::IStgExtent>& extent, const SDataBlockRef& ref,
                               std::uint64_t offset, std::uint64_t count, void* buffer) = 0;
};

// The reader of blocks stored in a storage file: current-format blocks and
// the KSF and RBK blocks of the legacy format. Every size a stored block
// declares is checked against the extent before it sizes a buffer. Keeps no
// changing state: any number of threads may read through one reader.
class CDataBlockReader : public IDataBlockReader {
 public:
  // The cluster alignment code sets the read unit: 512 bytes for 0, 1024 <<
  // (code - 1) bytes otherwise; codes above 32 are refused.
  CDataBlockReader(std::uint64_t blockSize, std::uint8_t clusterAlignment);

  io::block::data_block_ref_t ReadBlock(const std::shared_ptr<io::stg::IStgExtent>& extent, const SDataBlockRef& ref,
                                        const pool::pooled_buffer_t& digest,
                                        const std::shared_ptr<crypto::CKeySetId>& keySetId,
                                        std::uint32_t mode) override;
  void ReadDataInBlock(const std::shared_ptr<io::stg::IStgExtent>& extent, const SDataBlockRef& ref,
                       std::uint64_t offset, std::uint64_t count, void* buffer) override;

  std::uint64_t GetReadUnit() const { return m_readUnit; }

 private:
  io::block::data_block_ref_t ReadCurrent(const std::shared_ptr<io::stg::IStgExtent>& extent, const SDataBlockRef& ref,
                                          const pool::pooled_buffer_t& digest,
                                          const std::shared_ptr<crypto::CKeySetId>& keySetId, std::uint32_t mode);
  io::block::data_block_ref_t ReadKsf(io::stg::IStgExtent& extent, const SDataBlockRef& ref,
                                      const pool::pooled_buffer_t& digest);
  io::block::data_block_ref_t ReadRbk(io::stg::IStgExtent& extent, const SDataBlockRef& ref,
                                      const pool::pooled_buffer_t& digest);
  io::block::data_block_ref_t ReadLegacyRbk(io::stg::IStgExtent& extent, std::uint64_t position, std::uint64_t size,
                                            const pool::pooled_buffer_t& digest);

  std::shared_ptr<alglib::compress::CCompressorImpl> m_compressor;
  // Inflates legacy RBK records, which hold a compressed block and so may
  // exceed the block size.
  std::shared_ptr<alglib::compress::CCompressorImpl> m_recordCompressor;
  std::uint64_t m_readUnit;
};

}  // namespace stglib::shared
