// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/emulation/lba_device_to_disk.h"

#include <cstring>
#include <limits>

#include "core/exc/exceptions.h"
#include "core/util/checked_cast.h"

namespace disklib::emulation::adapters {

// Lets byte-addressed disk requests reach a device that knows only whole blocks. Each request is
// checked against the device's size first; an aligned one then goes straight through, while the
// rest are widened to the covering blocks and pass through the shared staging buffer under its
// lock. The block size must be the one the device was built with and not 0, since the requests
// divide by it.
CLbaDeviceToDisk::CLbaDeviceToDisk(std::shared_ptr<disk::ILbaDevice> device, std::uint32_t blockSize)
    : m_device(std::move(device)), m_alignment(blockSize), m_blockSize(blockSize) {
  if (!m_device) throw exc::runtime_exc_t("CLbaDeviceToDisk: Incorrect parameter <device: {null}>");
  if (blockSize == 0) throw exc::runtime_exc_t("CLbaDeviceToDisk: Incorrect parameter <block size: 0>");
}

// Widens a byte range to whole blocks, with skip as the distance from the first block's start to
// the wanted byte. With blocks of 512, 100 bytes at 1000 give skip 488, first 1 and count (100 +
// 488 + 511) / 512 = 2.
void CLbaDeviceToDisk::Cover(std::uint64_t offset, std::uint64_t size, std::uint64_t& first, std::uint32_t& count,
                             std::uint64_t& skip) const {
  const std::uint64_t B = m_blockSize;
  skip = offset % B;
  // Keeps the rounding sum below from wrapping to a small count.
  if (size > std::numeric_limits<std::uint64_t>::max() - skip - (B - 1))
    throw exc::runtime_exc_t("CLbaDeviceToDisk: request of %1 bytes at %2 is too large", util::to_str(size),
                             util::to_str(offset));
  first = (offset - skip) / B;
  count = util::checked_cast<std::uint32_t>((size + skip + B - 1) / B);
}

void CLbaDeviceToDisk::CheckRange(std::uint64_t offset, std::uint64_t size) {
  // The devices copy nothing past their blocks and say nothing of it.
  const std::uint64_t end = GetDiskSize();
  // A request of no bytes exactly at the end passes, and the subtraction cannot wrap because the
  // offset is tested first.
  if (offset > end || size > end - offset)
    throw exc::runtime_exc_t("CLbaDeviceToDisk: request of %1 bytes at %2 runs past the end of the device (%3 bytes)",
                             util::to_str(size), util::to_str(offset), util::to_str(end));
}

void CLbaDeviceToDisk::Read(std::uint64_t offset, std::uint64_t size, void* buffer) {
  CheckRange(offset, size);
  const std::uint64_t B = m_blockSize;
  if (offset % B == 0 && size % B == 0) {
    m_device->Read({B, offset / B}, buffer, util::checked_cast<std::uint32_t>(size / B));
    return;
  }
  std::uint64_t first = 0, skip = 0;
  std::uint32_t count = 0;
  Cover(offset, size, first, count, skip);
  // Held until the copy is done, because another unaligned request would resize and overwrite the
  // same buffer.
  std::lock_guard<std::mutex> guard(m_stagingLock);
  m_staging.resize(std::uint64_t{count} * B);
  m_device->Read({B, first}, m_staging.data(), count);
  std::memcpy(buffer, m_staging.data() + skip, size);
}

void CLbaDeviceToDisk::Write(std::uint64_t offset, std::uint64_t size, const void* buffer) {
  CheckRange(offset, size);
  const std::uint64_t B = m_blockSize;
  if (offset % B == 0 && size % B == 0) {
    m_device->Write({B, offset / B}, buffer, util::checked_cast<std::uint32_t>(size / B));
    return;
  }
  std::uint64_t first = 0, skip = 0;
  std::uint32_t count = 0;
  Cover(offset, size, first, count, skip);
  std::lock_guard<std::mutex> guard(m_stagingLock);
  m_staging.resize(std::uint64_t{count} * B);
  // The covering blocks are read first so that the bytes around the patched range go back
  // unchanged. The lock spans all three steps, so two unaligned writes to one block cannot lose
  // each other's bytes.
  m_device->Read({B, first}, m_staging.data(), count);
  std::memcpy(m_staging.data() + skip, buffer, size);
  m_device->Write({B, first}, m_staging.data(), count);
}

// Asked of the device on every call, so the range check follows the device's current size.
std::uint64_t CLbaDeviceToDisk::GetDiskSize() { return m_device->GetSizeLba() * m_blockSize; }

void CLbaDeviceToDisk::OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>&) {
  throw exc::CNotImplExc(
      "void __cdecl disklib::emulation::adapters::CLbaDeviceToDisk::OnUpdateFailed(class "
      "boost::shared_ptr<class synch::completion_port_t>)");
}

void CLbaDeviceToDisk::Resize(std::uint64_t) {
  throw exc::CNotImplExc("void __cdecl disklib::emulation::adapters::CLbaDeviceToDisk::Resize(unsigned __int64)");
}

bool CLbaDeviceToDisk::IsManualExpandRequired() {
  throw exc::CNotImplExc("bool __cdecl disklib::emulation::adapters::CLbaDeviceToDisk::IsManualExpandRequired(void)");
}

}  // namespace disklib::emulation::adapters
