// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "io/area/area.h"

namespace io::area {

// Whether this build reads error areas back: to the Windows build their type
// is unknown.
#ifdef _WIN32
inline constexpr bool kErrorAreasExist = false;
#else
inline constexpr bool kErrorAreasExist = true;
#endif

// The error code of a file in place of its content.
class CErrorArea : public IArea {
 public:
  CErrorArea(std::uint64_t id, std::uint64_t fileId, std::int32_t errorId)
      : m_id(id), m_fileId(fileId), m_errorId(errorId) {}
  static std::shared_ptr<CErrorArea> CreateShared(std::uint64_t id, std::uint64_t fileId, std::int32_t errorId);
  // The same object as an error area; any other kind, or none, is refused.
  static std::shared_ptr<CErrorArea> FromArea(const area_ptr_t& area);

  area_ptr_t Clone() const override;
  std::uint32_t GetType() const override { return kAreaError; }
  std::uint64_t GetId() const override { return m_id; }
  void ShiftId(std::uint64_t delta) override { m_id += delta; }
  std::uint64_t GetOffset() const override { return 0; }
  std::uint64_t GetFirstBlockId() const override { return 0; }
  std::uint64_t GetLength() const override { return 0; }
  std::uint64_t GetBlocksCount() const override { return 0; }
  void LoadContent() override {}
  block::fib_block_ref_t GetFibBlock(std::uint64_t) const override { return block::fib_block_ref_t(); }
  bool NeedsDigest() const override { return false; }
  void CalcDigest(const std::shared_ptr<IDigestCalc>&, const std::shared_ptr<ICrypter>&) override {}
  void Compress(const std::shared_ptr<ICompressor>&, std::int32_t) override {}
  void Crypt(const std::shared_ptr<ICrypter>&) override {}
  bool IsCryptRequired(const block::crypto_policy_t&) const override { return false; }
  std::string ToString() const override;
  void Serialize(binary_stream_tt& stream) const override;
  std::uint64_t GetSerializedSize() const override { return 20; }
  area_ext_info_t& GetExtInfo() override { return m_extInfo; }
  const area_ext_info_t& GetExtInfo() const override { return m_extInfo; }

  std::uint64_t GetFileId() const { return m_fileId; }
  std::int32_t GetErrorId() const { return m_errorId; }

  // With a zero extension record: the record of an area record is not taken over.
  static std::shared_ptr<CErrorArea> Deserialize(binary_stream_tt& stream);

 private:
  std::uint64_t m_id;
  std::uint64_t m_fileId;
  std::int32_t m_errorId;
  area_ext_info_t m_extInfo;
};

}  // namespace io::area
