// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/hosted/hosted_flat_disk.h"

#include <exception>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "disks/hosted/host_file_io.h"
#include "io/filesys/host_file_object.h"

namespace disklib::hosted {
namespace {
// Serves disk reads, writes and resizing from one host file, opened in the constructor and kept
// for the object's life. Transfers go through ReadFully and WriteFully, which split them into
// pieces; Read turns a short count into an error.
constexpr const char* kPrefix = "hosted://";
// Must stay the length of kPrefix, as it decides both what is compared and what is erased.
constexpr std::size_t kPrefixLength = 9;
}  // namespace

CHostedFlatDisk::CHostedFlatDisk(const std::string& path, bool readOnly) : m_path(path), m_readOnly(readOnly) {
  try {
    if (m_path.size() >= kPrefixLength && util::str_is_equal_no_case(m_path.substr(0, kPrefixLength), kPrefix))
      m_path.erase(0, kPrefixLength);
    m_file = std::make_shared<filesys::host_file_object_t>(util::utf8_to_wstr(m_path), readOnly);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open flat disk [%1]. Is read-only mode: [%2].", path,
                            std::string(readOnly ? "true" : "false"), e);
  }
}

CHostedFlatDisk::~CHostedFlatDisk() = default;

void CHostedFlatDisk::Read(std::uint64_t offset, std::uint64_t size, void* buffer) {
  // Declared outside the try so that the error message can give the count; it stays 0 if ReadFully
  // itself throws.
  std::uint64_t got = 0;
  try {
    got = ReadFully(*m_file, offset, buffer, size);
    // The buffer may be partly filled by now, but a short read still counts as failed.
    if (got != size) throw exc::runtime_exc_t("Failed to read data from flat disk.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read [%1] bytes from flat disk. Offset: [%2]. Read result: [%3].", size, offset,
                            got, e);
  }
}

void CHostedFlatDisk::Write(std::uint64_t offset, std::uint64_t size, const void* buffer) {
  if (m_readOnly) throw exc::runtime_exc_t("Failed to write read only file");
  WriteFully(*m_file, offset, buffer, size);
}

std::uint64_t CHostedFlatDisk::GetDiskSize() { return m_file->GetSize(); }

std::uint64_t CHostedFlatDisk::SafeGetDiskSize4Log() {
  try {
    // All ones stands for an unknown size, so a log line can be written even when the size query
    // fails.
    return m_file ? m_file->GetSize() : ~std::uint64_t{0};
  } catch (const std::exception&) {
    return ~std::uint64_t{0};
  }
}

void CHostedFlatDisk::Resize(std::uint64_t newSize) { m_file->Resize(newSize); }

}  // namespace disklib::hosted
