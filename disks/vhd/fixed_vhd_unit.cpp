// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vhd/fixed_vhd_unit.h"

#include <algorithm>
#include <cstring>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "disks/hosted/sized_host_file.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "disks/ctk/ctk_spec.h"
#include "disks/ctk/ctp_table.h"
#include "disks/ctk/hvdisk_tracker_builder.h"
#include "disks/vhd/vhd_async_task.h"
#include "disks/vhd/vhd_unit_files.h"
#include "io/filesys/host_file_object.h"
#include "logging/channels.h"
#include "logging/progress.h"
#include "logging/trace.h"

namespace disklib::vhd::fixed {
namespace {

// One file call moves at most this much: the file objects count in i32.
constexpr std::uint64_t kMaxFileCall = 1u << 30;

std::string Utf8(const std::wstring& text) { return util::wstr_to_utf8_safe(text); }

}  // namespace

CFixedVhdUnit::CFixedVhdUnit(filesys::filesys_browser_ptr_t browser, filesys::filesys_object_ptr_t file,
                             const std::wstring& path)
    : m_name(detail::UnitName(path)),
      m_path(path),
      m_browser(std::move(browser)),
      m_file(std::move(file)),
      m_ioLock(std::make_shared<synch::CCriticalSection>()) {
  try {
    std::uint32_t footerSize = 0;
    m_footer = detail::LoadFooter(m_file, footerSize, false);
    const std::uint64_t fileSize = m_file->GetSize();
    if (m_footer->diskType != kVhdTypeFixed || m_footer->dataOffset != kVhdNoDataOffset ||
        m_footer->currentSize < fileSize - kVhdFooterSize)
      throw exc::runtime_exc_t("Fixed disk unit: \"%1\": invalid disk image footer", Utf8(m_path));
    DiscoverExtents();
    m_capacity = m_footer->currentSize;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Fixed disk unit: init: %1", exc::get_user_text(e), e);
  }
}

CFixedVhdUnit::~CFixedVhdUnit() {
  try {
    m_extents.clear();
  } catch (...) {
    logging::channels::dsk().error("Fixed disk unit: cleanup: unspecified error");
  }
}

void CFixedVhdUnit::DiscoverExtents() {
  const std::uint64_t capacity = m_footer->currentSize;
  if (capacity == 0) return;
  std::wstring stem;
  if (!detail::CutAtLastDot(m_path, stem))
    throw exc::runtime_exc_t("Fixed disk unit: \"%1\": invalid disk image filename", Utf8(m_path));
  std::uint64_t sum = 0;
  for (std::uint32_t i = 0; i <= detail::kVhdMaxExtentIndex; ++i) {
    const std::wstring name = detail::ExtentFileName(stem, i);
    filesys::filesys_object_ptr_t file = m_file;
    if (i > 0) {
      try {
        file = m_browser->OpenFileByFullPath(name);
      } catch (const std::exception&) {
        file = nullptr;
      }
      if (!file)
        throw exc::runtime_exc_t("Fixed disk unit: \"%1\": image extent file \"%2\" not found", Utf8(m_path),
                                 Utf8(name));
    }
    const std::uint64_t size = file->GetSize();
    if (size == 0 || (size % 512 != 0 && size % 512 != 511))
      throw exc::runtime_exc_t("Fixed disk unit: \"%1\": image extent file \"%2\" has invalid size", Utf8(m_path),
                               Utf8(name));
    std::uint64_t dataSize = size;
    if (i == 0) {
      dataSize = size - kVhdFooterSize;
    } else if (sum + size > capacity) {
      std::uint32_t footerSize = 0;
      const auto footer = detail::LoadFooter(file, footerSize, false);
      if (std::memcmp(footer.get(), m_footer.get(), kVhdFooterIdentityBytes) != 0)
        throw exc::runtime_exc_t("Fixed disk unit: \"%1\": fixed disk image extent file \"%2\" mismatch with base footer",
                                 Utf8(m_path), Utf8(name));
      dataSize = size - kVhdFooterSize;
    }
    m_extents.push_back(std::make_shared<CVhdExtent>(file, detail::UnitName(name), dataSize, sum));
    sum += dataSize;
    if (sum >= capacity) break;
  }
  if (sum != capacity)
    throw exc::runtime_exc_t("Fixed disk unit: \"%1\": disk size mismatch disk size in footer", Utf8(m_path));
}

std::shared_ptr<SVhdUnitInfo> CFixedVhdUnit::GetUnitInfo() {
  auto info = std::make_shared<SVhdUnitInfo>();
  info->type = kVhdTypeFixed;
  info->size = m_capacity;
  info->path = m_path;
  return info;
}

std::string CFixedVhdUnit::Dump() {
  const std::string dashes(79, '-');
  std::string text = dashes + "\n Info\n" + dashes + "\n";
  text += " Disk type                : Fixed\n";
  text += " Disk block size          : " + util::to_str(m_capacity) + "\n";
  text += " Disk logical sector size : 512\n";
  return text + detail::DumpFooter(*m_footer);
}

SVhdSpec CFixedVhdUnit::GetSpec() {
  SVhdSpec spec;
  spec.isFixed = true;
  spec.capacity = (m_capacity + 511) / 512 * 512;
  spec.geometry.cylinders = m_footer->cylinders;
  spec.geometry.heads = m_footer->heads;
  spec.geometry.sectorsPerTrack = m_footer->sectorsPerTrack;
  spec.blockSize = kVhdFixedBlockSize;
  spec.id.from_bytes(m_footer->uniqueId, 16);
  spec.timeStamp = m_footer->timeStamp;
  return spec;
}

std::uint32_t CFixedVhdUnit::ExtentIo(op_t op, std::uint64_t offset, void* buffer, std::uint64_t size,
                                      const std::shared_ptr<CVhdDiskAsyncIoTask>& task, std::uint64_t bufferBase) {
  std::uint64_t handled = 0;
  const std::uint64_t end = offset + size;
  for (std::size_t index = 0; index < m_extents.size() && handled < size; ++index) {
    const CVhdExtent& extent = *m_extents[index];
    const std::uint64_t from = std::max(offset, extent.start);
    const std::uint64_t to = std::min(end, extent.end);
    if (from >= to) continue;
    for (std::uint64_t at = from; at < to;) {
      const auto length = static_cast<std::int32_t>(std::min(kMaxFileCall, to - at));
      const std::uint64_t filePos = at - extent.start;
      auto* place = static_cast<std::uint8_t*>(buffer) + (at - offset);
      std::int32_t moved = 0;
      if (op == op_t::read && task) {
        auto adaptor = std::make_shared<CVhdDiskAsyncIoTaskAdaptor>(task, at, static_cast<std::uint64_t>(length),
                                                                    bufferBase + (at - offset));
        task->AddPart(at, adaptor);
        extent.file->ReadAsync(filePos, place, length, adaptor);
        moved = length;
      } else if (op == op_t::read) {
        WSynchronize guard(m_ioLock);
        moved = extent.file->ReadAt(filePos, place, length);
      } else if (op == op_t::write) {
        WSynchronize guard(m_ioLock);
        moved = extent.file->WriteAt(filePos, place, length);
      } else {
        throw exc::runtime_exc_t("vhd extent %1 [fixed]: invalid operation = %2", static_cast<std::uint64_t>(index),
                                 static_cast<int>(op));
      }
      if (moved != length)
        throw exc::runtime_exc_t("vhd extent %1 [fixed]: read error: offset = %2, size = %3",
                                 static_cast<std::uint64_t>(index), at, static_cast<std::uint64_t>(length));
      at += static_cast<std::uint64_t>(length);
      handled += static_cast<std::uint64_t>(length);
    }
  }
  return static_cast<std::uint32_t>(handled);
}

std::uint32_t CFixedVhdUnit::MaskedRead(std::uint64_t offset, void* buffer, std::uint32_t size,
                                        detail::vs_unit_vhd_io_t* mask,
                                        const std::shared_ptr<CVhdDiskAsyncIoTask>& task) {
  if (offset >= m_capacity) return 0;
  const std::uint64_t available = std::min<std::uint64_t>(size, m_capacity - offset);
  if (mask == nullptr) return ExtentIo(op_t::read, offset, buffer, available, task, 0);
  if (offset % kVhdSectorSize != 0)
    throw exc::runtime_exc_t("Fixed disk unit: \"%1\": read offset '%2' is not sector aligned.", Utf8(m_path), offset);
  const auto sectors = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(mask->Count(), (available + kVhdSectorSize - 1) / kVhdSectorSize));
  std::uint32_t total = 0;
  for (std::uint32_t s = 0; s < sectors;) {
    if (mask->IsSet(s)) {
      ++s;
      continue;
    }
    std::uint32_t e = s;
    while (e < sectors && !mask->IsSet(e)) ++e;
    // The last sector may be cut by the request or the capacity.
    const std::uint64_t first = std::uint64_t{s} * kVhdSectorSize;
    const std::uint64_t bytes = std::min<std::uint64_t>(std::uint64_t{e} * kVhdSectorSize, available) - first;
    total += ExtentIo(op_t::read, offset + first, static_cast<std::uint8_t*>(buffer) + first, bytes, task, first);
    s = e;
  }
  return total;
}

std::uint32_t CFixedVhdUnit::Read(std::uint64_t offset, void* buffer, std::uint32_t size,
                                  detail::vs_unit_vhd_io_t* mask) {
  return MaskedRead(offset, buffer, size, mask, nullptr);
}

std::uint32_t CFixedVhdUnit::ReadAsync(std::uint64_t offset, void* buffer, std::uint32_t size,
                                       detail::vs_unit_vhd_io_t* mask,
                                       const std::shared_ptr<CVhdDiskAsyncIoTask>& task) {
  return MaskedRead(offset, buffer, size, mask, task);
}

std::uint32_t CFixedVhdUnit::Write(std::uint64_t offset, const void* buffer, std::uint32_t size) {
  if (offset >= m_capacity) return 0;
  const std::uint64_t length = std::min<std::uint64_t>(size, m_capacity - offset);
  return ExtentIo(op_t::write, offset, const_cast<void*>(buffer), length, nullptr, 0);
}

void CFixedVhdUnit::WriteBack() {
  try {
    WSynchronize guard(m_ioLock);
    for (const auto& extent : m_extents) extent->file->Flush();
    m_file->Flush();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to write back VHD unit '%1'.", Utf8(m_name), e);
  }
}

void CFixedVhdUnit::MarkAllocated(const std::shared_ptr<disklib::ctk::hvdisk_tracker_builder_t>& matrix) {
  std::uint64_t end = 0;
  matrix->MarkChanged(0, m_capacity, end);
}

void CFixedVhdUnit::UpdateCtkMatrix(const std::shared_ptr<disklib::ctk::hvdisk_tracker_builder_t>& matrix,
                                    const std::shared_ptr<disklib::ctk::spec::SHvDiskParams>& params,
                                    const std::shared_ptr<io::CCoutMultiplexor>& notifications) {
  try {
    const auto& log = logging::channels::dsk();
    log.info(util::str_format("Updating CTK matrix for fixed VHD '%1'.", GetFileText()));
    std::shared_ptr<disklib::ctk::detail::CCtpChangesTable> table;
    if (params) {
      if (!params->changedSinceLastBackup) {
        log.info(1, util::str_format("VHD '%1' was not changed since the last backup.", GetFileText()));
        return;
      }
      if (params->ctpFiles.empty()) {
        log.info(1, "CTP attributes are not specified for VHD.");
      } else {
        std::vector<disklib::ctk::detail::ctp_file_desc_t> line;
        for (const auto& file : params->ctpFiles) line.push_back(disklib::ctk::detail::MakeCtpFileDesc(*file));
        table = disklib::ctk::detail::LoadCtpChangesTableOrNotify(line, notifications);
      }
    } else {
      log.info(1, "CTK specification is not supplied for VHD.");
    }
    std::uint64_t end = 0;
    if (table) {
      if (!table->UpdateMatrix(0, 0, m_capacity, matrix)) {
        log.info(1, util::str_format(
                        "Unable to enumerate changed areas: entire VHD disk is assumed as changed. Capacity: '%1'.",
                        m_capacity));
        matrix->MarkChanged(0, m_capacity, end);
      }
      return;
    }
    log.info(1, util::str_format("Entire VHD disk is assumed as changed. Capacity: '%1'.", m_capacity));
    matrix->MarkChanged(0, m_capacity, end);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to update CTK matrix for fixed VHD '%1'.", GetFileText(), e);
  }
}

rctapi::range_set_t CFixedVhdUnit::RemapRegions(const rctapi::range_set_t& regions) {
  logging::trace_t scope(logging::channels::dsk(),
                         util::str_format("Remapping fixed extent [%1] regions.", Utf8(m_name)));
  auto out = rctapi::MakeEmptyRangeSet();
  for (const auto& range : *regions) {
    if (range.begin >= m_capacity) continue;
    const std::uint64_t end = std::min(range.end, m_capacity);
    out->push_back(util::rangeset_t{std::min(range.begin, end), std::max(range.begin, end)});
  }
  auto merged = rctapi::MergeRanges(out);
  scope.finish_quietly();
  return merged;
}

void CFixedVhdUnit::ChangeLayout(const std::shared_ptr<detail::vhd_scheme_t>& target) {
  try {
    if (!target->spec.isFixed) throw exc::runtime_exc_t("Failed to change layout of the fixed disk to dynamic.");
    if (target->spec.capacity > m_capacity)
      ResizeUnit(target->spec.capacity);
    else if (target->spec.capacity < m_capacity)
      logging::channels::dsk().warning("VHD: Disk truncation was not performed to prevent data loss (bug work-around)");
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to change layout of the fixed disk.", e);
  }
}

void CFixedVhdUnit::ResizeUnit(std::uint64_t newSize) {
  const std::uint64_t rounded = (newSize + 511) / 512 * 512;
  try {
    if (rounded == m_capacity) return;
    logging::channels::dsk().info(util::str_format("VHD fixed disk unit '%1' resize requested: oldSize = %2, newSize = %3",
                                                   Utf8(m_name), m_capacity, rounded));
    if (m_extents.size() > 1)
      throw exc::runtime_exc_t("Resize operation is not supported for fixed VHD with multiple extents");
    WSynchronize guard(m_ioLock);
    detail::vs_vhd_image_footer_t footer = *m_footer;
    detail::SetCurrentSize(footer, rounded);
    footer.originalSize = rounded;
    util::guid_t::create_new().to_bytes(footer.uniqueId, 16);
    if (rounded > m_capacity) {
      // The new footer takes the new end before anything covers the old
      // one: cut at any write, the file ends with a footer. A failure puts
      // the old one back and cuts off what was written past it, so that no
      // footer's bytes are left in the disk's area.
      detail::footer_guard_t old(*m_footer, m_file, m_capacity, m_file->GetSize());
      detail::SaveFooter(footer, m_file, rounded);
      detail::ClearFooter(m_capacity, m_file);
      old.Disarm();
    } else {
      ShrinkFile(footer, rounded);
    }
    TakeFooter(footer);
    m_file->Flush();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("CFixedVhdUnit::ResizeUnit: failed to resize, requested disk size = " + util::to_str(rounded),
                          e);
  }
}

void CFixedVhdUnit::ShrinkFile(const detail::vs_vhd_image_footer_t& footer, std::uint64_t rounded) {
  const std::uint64_t length = m_file->GetSize();
  // The new footer takes the sector at the new capacity before the file is
  // cut behind it: cut at any change, the file ends with a footer, and holds
  // the old disk but for that sector until the cut takes effect.
  std::uint8_t taken[kVhdFooterSize];
  if (m_file->ReadAt(rounded, taken, kVhdFooterSize) != static_cast<std::int32_t>(kVhdFooterSize))
    throw exc::runtime_exc_t("Failed to read the disk's bytes at offset '%1', where the smaller disk's footer goes.",
                             rounded);
  try {
    detail::SaveFooter(footer, m_file, rounded);
    m_file->Flush();
    m_file->Resize(rounded + kVhdFooterSize);
  } catch (const std::exception&) {
    const auto& log = logging::channels::dsk();
    try {
      if (m_file->GetSize() >= length) {
        // Not cut: the old disk comes back whole with the sector's bytes.
        if (m_file->WriteAt(rounded, taken, kVhdFooterSize) != static_cast<std::int32_t>(kVhdFooterSize))
          throw exc::runtime_exc_t("Written only a part of the sector.");
      } else {
        // Cut, the bytes past the new end are gone: growing the file back
        // would give the old disk zeroes there. The smaller disk stands.
        if (m_file->GetSize() != rounded + kVhdFooterSize) {
          m_file->Resize(rounded + kVhdFooterSize);
          detail::SaveFooter(footer, m_file, rounded);
        }
        TakeFooter(footer);
        log.error(
            util::str_format("VHD fixed disk unit '%1': the file was cut to the smaller disk of '%2' bytes "
                             "before its resize failed; the unit goes on with that disk.",
                             Utf8(m_name), rounded));
      }
    } catch (const std::exception& e) {
      log.error_exc(
          "VHD fixed disk unit '%1': failed to put back the disk's bytes at offset '%2' after a failed "
          "shrink.",
          Utf8(m_name), rounded, e);
    }
    throw;
  }
}

void CFixedVhdUnit::TakeFooter(const detail::vs_vhd_image_footer_t& footer) {
  *m_footer = footer;
  const std::uint64_t capacity = footer.currentSize;
  if (m_extents.empty()) {
    m_extents.push_back(std::make_shared<CVhdExtent>(m_file, m_name, capacity, 0));
  } else {
    m_extents[0]->length = capacity;
    m_extents[0]->end = capacity;
  }
  m_capacity = capacity;
}

void CreateFixedVhd(const std::wstring& path, const SVhdSpec& spec,
                    const std::shared_ptr<progress::progress_base_t>& progress) {
  try {
    const std::uint64_t capacity = (spec.capacity + 511) / 512 * 512;
    logging::trace_t scope(logging::channels::dsk(),
                           util::str_format("Creating fixed VHD '%1'. Capacity of the disk: '%2'.", Utf8(path), capacity));
    std::uint8_t id[16];
    spec.id.to_bytes(id, 16);
    const auto footer = detail::MakeFixedFooter(
        capacity,
        std::uint32_t{spec.geometry.cylinders} << 16 | std::uint32_t{spec.geometry.heads} << 8 |
            spec.geometry.sectorsPerTrack,
        id, spec.timeStamp);
    auto file = std::make_shared<filesys::host_file_object_t>(
        path, hosted::CreateSizedHostFile(path, capacity + kVhdFooterSize), true);
    logging::channels::dsk().info("Zeroing disk content.");
    constexpr std::uint64_t kChunk = 0x400000;
    const std::vector<std::uint8_t> zeroes(static_cast<std::size_t>(std::min(kChunk, std::max<std::uint64_t>(capacity, 1))), 0);
    for (std::uint64_t at = 0; at < capacity;) {
      const auto part = static_cast<std::int32_t>(std::min(kChunk, capacity - at));
      if (file->WriteAt(at, zeroes.data(), part) != part)
        throw exc::runtime_exc_t("Failed to write zeroes at offset '%1'.", at);
      if (progress) progress->Advance(static_cast<std::uint64_t>(part));
      at += static_cast<std::uint64_t>(part);
    }
    logging::channels::dsk().info("Saving footer.");
    detail::SaveFooter(*footer, file, capacity);
    file->Flush();
    scope.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to create fixed VHD ('%1').", Utf8(path), e);
  }
}

}  // namespace disklib::vhd::fixed
