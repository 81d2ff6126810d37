// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/cnt/defined_blocks_mask.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/binary_stream.h"
#include "core/io/mem_stream.h"
#include "core/util/zlib_util.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/cnt/props_dictionary.h"

namespace backup {

CDefinedBlocksMask::CDefinedBlocksMask(std::shared_ptr<cnt::CBlocksBitMask> mask) : m_mask(std::move(mask)) {
  if (!m_mask) throw exc::runtime_exc_t("Defined blocks mask without a bit mask.");
}

bool CDefinedBlocksMask::IsBlockDefined(std::uint64_t block) const { return m_mask->GetBit(block); }
std::uint64_t CDefinedBlocksMask::GetBlockSize() const { return m_mask->GetBlockSize(); }
std::uint64_t CDefinedBlocksMask::GetDataSize() const { return m_mask->GetDataSize(); }

std::shared_ptr<CDefinedBlocksMask> CDefinedBlocksMask::CutPart(std::uint64_t offset, std::uint64_t length) const {
  try {
    const std::uint64_t dataSize = m_mask->GetDataSize();
    if (length > dataSize || offset > dataSize - length) throw exc::runtime_exc_t("Invalid blocks mask part.");
    return std::make_shared<CDefinedBlocksMask>(cnt::CBlocksBitMask::CutPart(*m_mask, offset, length));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to cut a part from defined blocks mask. Requested offset: [%1]. Length: [%2]. Data size: [%3].", offset,
        length, m_mask->GetDataSize(), e);
  }
}

void CDefinedBlocksMask::WriteCompressed(io::binary_stream_tt& stream) const {
  io::mem_stream_tt<> serialized;
  m_mask->Serialize(serialized);
  const auto plain = serialized.get_buffer();
  auto compressed = std::make_shared<CZlibUtil::bytes_t>();
  std::uint64_t compressedLength = 0;
  CZlibUtil::CompressToVector(plain->data(), plain->size(), compressed, compressedLength);
  stream.WriteValue<std::uint64_t>(plain->size());
  stream.WriteValue<std::uint64_t>(compressedLength);
  stream.WriteExact(compressed->data(), compressedLength);
}

void CDefinedBlocksMask::StoreInProps(cnt::CPropsDictionary& props) const {
  try {
    io::mem_stream_tt<> stream;
    WriteCompressed(stream);
    props.SetBin(PropName(), stream.get_buffer());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to store defined blocks mask into properties bag.", e);
  }
}

std::shared_ptr<CDefinedBlocksMask> CDefinedBlocksMask::ReadCompressed(io::binary_stream_tt& stream) {
  const auto plainLength = stream.ReadValue<std::uint64_t>();
  const auto compressedLength = stream.ReadValue<std::uint64_t>();
  const auto device = io::cast_to_mem_dev(stream);
  if (device->get_remaining() != compressedLength) throw exc::runtime_exc_t("Compressed data size is not valid.");
  // The stored length is only an upper bound for the output: the room grows
  // as zlib produces bytes, never from the field alone.
  auto plain = std::make_shared<CZlibUtil::bytes_t>();
  std::uint64_t produced = 0;
  CZlibUtil::UncompressToVector(device->get_current(), compressedLength, plain, produced, plainLength);
  if (produced != plainLength) throw exc::runtime_exc_t("Decompressed data size is not valid.");
  plain->resize(produced);
  io::mem_stream_tt<> serialized(plain);
  return std::make_shared<CDefinedBlocksMask>(cnt::CBlocksBitMask::Unserialize(serialized));
}

std::shared_ptr<CDefinedBlocksMask> CDefinedBlocksMask::LoadFromProps(const cnt::CPropsDictionary& props) {
  auto value = std::make_shared<cnt::CPropsDictionary::bin_t>();
  if (!props.TryGetBin(PropName(), value)) return nullptr;
  try {
    io::mem_stream_tt<> stream(value);
    return ReadCompressed(stream);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to obtain defined blocks mask from properties bag.", e);
  }
}

}  // namespace backup
