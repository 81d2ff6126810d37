// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/emulation/lvm/meta_region.h"

#include <cstring>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/le_coding.h"
#include "disks/emulation/lvm/lvm_checksum.h"
#include "logging/channels.h"

namespace disklib::lin::lvm::detail {

using ML = meta_region_layout;

std::shared_ptr<CMetaRegion> CMetaRegion::Create(std::shared_ptr<IDevice> device, std::uint64_t start,
                                                 std::uint64_t size) {
  try {
    auto region = std::make_shared<CMetaRegion>(std::move(device), start, size);
    region->WriteHeader();
    return region;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to format new LVM metadata region. Region offset: [%1].", util::to_str(start), e);
  }
}

std::array<std::uint8_t, ML::kHeaderSize> CMetaRegion::BuildHeader() const {
  std::array<std::uint8_t, ML::kHeaderSize> h{};
  std::memcpy(h.data() + ML::kMagicAt, ML::kMagic, sizeof(ML::kMagic));
  util::store_le<std::uint32_t>(h.data() + ML::kVersionAt, ML::kVersion);
  util::store_le<std::uint64_t>(h.data() + ML::kStartAt, m_start);
  util::store_le<std::uint64_t>(h.data() + ML::kSizeAt, m_size);
  std::size_t at = ML::kRecordsAt;
  for (const auto& record : m_records) {
    // The list ends with a zero record, which must fit as well.
    if (at + 2 * ML::kRecordSize > ML::kHeaderSize)
      throw exc::runtime_exc_t("Too many metadata records for one MDA header: [%1].", util::to_str(m_records.size()));
    util::store_le<std::uint64_t>(h.data() + at, record.offset);
    util::store_le<std::uint64_t>(h.data() + at + 8, record.size);
    util::store_le<std::uint32_t>(h.data() + at + 16, record.checksum);
    util::store_le<std::uint32_t>(h.data() + at + 20, record.flags);
    at += ML::kRecordSize;
  }
  util::store_le<std::uint32_t>(h.data() + ML::kCrcAt, LvmCrc32(h.data() + ML::kCrcFrom, ML::kHeaderSize - ML::kCrcFrom));
  return h;
}

void CMetaRegion::WriteHeader() {
  try {
    const auto header = BuildHeader();
    m_device->Write(header.data(), m_start, header.size());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to write MDA header.", e);
  }
}

std::vector<std::vector<std::uint8_t>> CMetaRegion::ReadRecords() {
  std::vector<std::vector<std::uint8_t>> texts;
  for (const auto& record : m_records) {
    if (record.offset >= m_size || record.size >= m_size - record.offset)
      throw exc::runtime_exc_t("Attempted to read beyond metadata region.");
    std::vector<std::uint8_t> text(record.size);
    m_device->Read(text.data(), m_start + record.offset, text.size());
    try {
      if (LvmCrc32(text.data(), text.size()) != record.checksum)
        throw exc::runtime_exc_t("Invalid MDA header checksum.");
    } catch (const std::exception& e) {
      logging::channels::dsk().warning_exc("Metadata CRC is invalid", e);
      continue;
    }
    texts.push_back(std::move(text));
  }
  if (!m_records.empty() && texts.empty())
    throw exc::runtime_exc_t("Unable to read LVM metadata region: all metadata records are not valid.");
  return texts;
}

std::shared_ptr<CVolumeGroupMeta> CMetaRegion::ReadBest() {
  try {
    std::shared_ptr<CVolumeGroupMeta> best;
    for (const auto& text : ReadRecords()) {
      auto meta = CVolumeGroupMeta::Parse(text);
      if (!meta) continue;
      if (!best || meta->GetSeqNo() > best->GetSeqNo()) best = std::make_shared<CVolumeGroupMeta>(std::move(*meta));
    }
    return best;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to parse volume group metadata.", e);
  }
}

}  // namespace disklib::lin::lvm::detail
