// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/io/binary_stream.h"
#include "io/block/crypto_policy.h"
#include "io/block/fib_block.h"

namespace io {
class ICompressor;
class ICrypter;
class IDigestCalc;
}  // namespace io

namespace io::area {

// Area types: the value of GetType and the first field of an area record.
inline constexpr std::uint32_t kAreaData = 1;
inline constexpr std::uint32_t kAreaSparse = 2;
inline constexpr std::uint32_t kAreaUnchanged = 3;
inline constexpr std::uint32_t kAreaError = 4;

// Mode of Compress that converts even a block that is already compressed
// (the kind "exact" of a compression spec).
inline constexpr std::int32_t kCompressForced = 2;

// Carried by every area. A producer that tracks its position sets bit 0 and
// the end position (its running byte total just after this area). The
// reserved fields are never set here; they are only carried along.
struct area_ext_info_t {
  static constexpr std::uint32_t kHasEndPosition = 1;
  static constexpr std::uint64_t kSerializedSize = 4 + 4 * 8 + 3;

  std::uint32_t flags = 0;
  std::uint64_t reserved1 = 0;
  std::uint64_t reserved2 = 0;
  std::uint64_t endPosition = 0;
  std::uint64_t reserved3 = 0;
  std::uint8_t reservedBytes[3] = {0, 0, 0};

  bool HasEndPosition() const { return (flags & kHasEndPosition) != 0; }
  void SetEndPosition(std::uint64_t position) {
    flags |= kHasEndPosition;
    endPosition = position;
  }
  void Serialize(binary_stream_tt& stream) const;
  void Deserialize(binary_stream_tt& stream);
  bool operator==(const area_ext_info_t&) const = default;
};

// A run of a file on its way from source to target: one block (data area),
// a run of zero or unchanged blocks (filler area) or a file's error code
// (error area). Held by shared pointers; no lock: one thread works on an
// area at a time and hands it on.
class IArea {
 public:
  IArea() = default;
  IArea(const IArea&) = delete;
  IArea& operator=(const IArea&) = delete;
  virtual ~IArea() = default;

  // A deep copy: nothing that either could change is shared.
  virtual std::shared_ptr<IArea> Clone() const = 0;
  virtual std::uint32_t GetType() const = 0;
  virtual std::uint64_t GetId() const = 0;
  // Adds modulo 2^64.
  virtual void ShiftId(std::uint64_t delta) = 0;
  virtual std::uint64_t GetOffset() const = 0;
  virtual std::uint64_t GetFirstBlockId() const = 0;
  virtual std::uint64_t GetLength() const = 0;
  virtual std::uint64_t GetBlocksCount() const = 0;
  virtual void LoadContent() = 0;
  // Index 0 is the area's first block; the reference may be empty.
  virtual block::fib_block_ref_t GetFibBlock(std::uint64_t index) const = 0;
  virtual bool NeedsDigest() const = 0;
  virtual void CalcDigest(const std::shared_ptr<IDigestCalc>& calculator, const std::shared_ptr<ICrypter>& crypter) = 0;
  virtual void Compress(const std::shared_ptr<ICompressor>& compressor, std::int32_t mode) = 0;
  virtual void Crypt(const std::shared_ptr<ICrypter>& crypter) = 0;
  virtual bool IsCryptRequired(const block::crypto_policy_t& policy) const = 0;
  virtual std::string ToString() const = 0;
  // The body only: neither the type nor the extension record.
  virtual void Serialize(binary_stream_tt& stream) const = 0;
  virtual std::uint64_t GetSerializedSize() const = 0;
  virtual area_ext_info_t& GetExtInfo() = 0;
  virtual const area_ext_info_t& GetExtInfo() const = 0;
};

using area_ptr_t = std::shared_ptr<IArea>;

// One area record: type, extension record, body.
void serialize_area(const area_ptr_t& area, binary_stream_tt& stream);
// A type other than 1 to 4 is refused after its extension record was read.
area_ptr_t deserialize_area(binary_stream_tt& stream);

}  // namespace io::area
