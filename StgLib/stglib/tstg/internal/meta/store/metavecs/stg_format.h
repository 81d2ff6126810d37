// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "StgLib/stglib/shared/util/stg_version_traits.h"
#include "core/util/guid.h"

namespace stglib::shared {
class IStgFile;
}
namespace alglib::calc {
class CDigestCalcImpl;
}
namespace io::block {
class zero_block_digest_t;
class block_geometry_t;
}  // namespace io::block

// The format page: the first 4096 bytes of every storage of the current
// format. No signature of its own; little-endian, two fields unaligned.
//
//   0x000  u32  version: 7, 9, 10, 11, 12, 0x10008 (4 and 5 still read)
//   0x004  u32  initialized: 0 while the storage is created; any other value is initialized
//   0x008  i32  digest type length
//   0x00C  251  digest type text, no terminator, zero behind it
//   0x107  u32  slot format: 5 for version 7, 9 for the others
//   0x10B  i32  standard block size
//   0x10F  u8   cluster alignment k (cluster 512 for 0, else 1024 << (k - 1))
//   0x110  16   zero
//   0x120  16   external storage id, GUID in the Microsoft layout (versions 10, 11, 12, 0x10008)
//   0x130  3792 zero
namespace stglib::tstg {

class CDumpIndent;

inline constexpr std::uint32_t kStgFormatPageSize = 4096;
inline constexpr std::uint32_t kFmtVersionOffset = 0x000;
inline constexpr std::uint32_t kFmtInitializedOffset = 0x004;
inline constexpr std::uint32_t kFmtDigestLenOffset = 0x008;
inline constexpr std::uint32_t kFmtDigestTextOffset = 0x00C;
inline constexpr std::uint32_t kFmtDigestTextWidth = 251;
inline constexpr std::uint32_t kFmtSlotFormatOffset = 0x107;
inline constexpr std::uint32_t kFmtBlockSizeOffset = 0x10B;
inline constexpr std::uint32_t kFmtClusterAlignOffset = 0x10F;
inline constexpr std::uint32_t kFmtExtStgIdOffset = 0x120;
inline constexpr std::uint32_t kFmtExtStgIdWidth = 16;
// Bytes Format clears before it fills the fields in.
inline constexpr std::uint32_t kFmtHeaderFieldsEnd = 0x130;

// A stored digest type of more bytes is refused by the parse (Format writes up to the field's 251).
inline constexpr std::int32_t kMaxParsedDigestTypeLength = 250;
// Block sizes outside 1..128 MiB and cluster alignments above 20 (512 MiB
// clusters) are damage: the block size divides and sizes buffers, the
// alignment shifts.
inline constexpr std::int64_t kMaxStdBlockSize = 128 * 1024 * 1024;
inline constexpr std::uint8_t kMaxClusterAlign = 20;

inline constexpr shared::stg_version_t kStgFormatV7 = shared::kStgVersion7;
inline constexpr shared::stg_version_t kStgFormatV9 = shared::kStgVersion9;
inline constexpr shared::stg_version_t kStgFormatV10 = shared::kStgVersion10;
inline constexpr shared::stg_version_t kStgFormatV11 = shared::kStgVersion11;
inline constexpr shared::stg_version_t kStgFormatV12 = shared::kStgVersion12;
inline constexpr shared::stg_version_t kStgFormatV10008 = shared::kStgVersionSynthesized;

// Whether the format page may name an external block store.
bool HasExternalStorageId(shared::stg_version_t version);

// The allocation position while a storage is created or opened: the file
// offset where the next piece of the metadata partition begins. A plain
// value of one thread.
class CAllocPos {
 public:
  CAllocPos() { SetPos(0); }

  void SetPos(std::uint64_t pos) { m_pos = pos; }
  std::uint64_t GetPos() const { return m_pos; }
  void Advance(std::uint64_t bytes) { m_pos += bytes; }

 private:
  std::uint64_t m_pos = 0;
};

// The format page in its writable form. Used by the one thread that creates
// or opens the storage.
class CStgFormatRW {
 public:
  using page_t = std::array<std::uint8_t, kStgFormatPageSize>;

  CStgFormatRW(std::shared_ptr<shared::IStgFile> file, std::uint64_t pagePos);

  // Builds the page, writes it at the position, flushes the file and
  // advances the position by a page. Refusals come before any write.
  static std::shared_ptr<CStgFormatRW> Format(const std::shared_ptr<shared::IStgFile>& file, CAllocPos& pos,
                                              bool initialized, const std::string& digestType,
                                              std::int32_t stdBlockSize, std::uint8_t clusterAlign,
                                              std::uint32_t version, const util::guid_t& externalStorageId);
  // Reads the page at the position and advances it; checks nothing but that the file holds a
  // whole page there (tstg::CTStgNotInitExc).
  static std::shared_ptr<CStgFormatRW> Open(const std::shared_ptr<shared::IStgFile>& file, CAllocPos& pos);

  bool IsInitialized() const;
  // In the buffer only; Store writes it.
  void SetInitialized(bool initialized);
  // Writes the page at its position, without a flush.
  void Store();
  std::uint32_t GetStdBlockSize() const;
  static constexpr std::uint64_t GetPageSize() { return kStgFormatPageSize; }

  const page_t& GetPage() const { return m_page; }
  page_t& GetPageRW() { return m_page; }

 private:
  page_t m_page{};
  std::shared_ptr<shared::IStgFile> m_file;
  std::uint64_t m_pagePos;
};

// The parsed format header, shared read-only by every metadata object of an
// open storage (so read from any thread), with the objects derived from it.
class CStgFormat {
 public:
  // Refuses a digest type length outside 0..250, a block size outside
  // 1..128 MiB and a cluster alignment above 20 (CMetaCorruptedExc for the
  // last two, naming field, offset and value).
  static std::shared_ptr<CStgFormat> Create(const CStgFormatRW& page);
  // The same from the page's bytes.
  static std::shared_ptr<CStgFormat> Parse(const std::uint8_t* page, std::uint64_t size);
  ~CStgFormat();

  std::uint32_t GetVersion() const { return m_version; }
  std::uint32_t GetSlotFormat() const { return m_slotFormat; }
  std::int64_t GetStdBlockSize() const { return m_stdBlockSize; }
  std::uint8_t GetClusterAlign() const { return m_clusterAlign; }
  // 512 for alignment 0, else 1024 << (alignment - 1).
  std::uint64_t GetClusterSize() const;
  const std::string& GetDigestType() const { return m_digestType; }
  const std::shared_ptr<alglib::calc::CDigestCalcImpl>& GetDigestCalc() const { return m_digestCalc; }
  io::block::zero_block_digest_t& GetZeroBlockDigest() const { return *m_zeroBlockDigest; }
  const io::block::block_geometry_t& GetBlockGeometry() const { return *m_geometry; }
  const util::guid_t& GetExternalStorageId() const { return m_externalStorageId; }

  void Dump(const CDumpIndent& indent, std::ostream& out) const;

 private:
  CStgFormat() = default;

  std::unique_ptr<io::block::zero_block_digest_t> m_zeroBlockDigest;
  std::shared_ptr<alglib::calc::CDigestCalcImpl> m_digestCalc;
  std::unique_ptr<io::block::block_geometry_t> m_geometry;
  util::guid_t m_externalStorageId;
  std::uint32_t m_version = 0;
  std::uint32_t m_slotFormat = 0;
  std::int64_t m_stdBlockSize = 0;
  std::string m_digestType;
  std::uint8_t m_clusterAlign = 0;
};

}  // namespace stglib::tstg
