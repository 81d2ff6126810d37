// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/ctk/kolva_ctp_tracker.h"

#include "core/util/le_coding.h"
#include "disks/ctk/ct_files.h"
#include "disks/ctk/ctk_spec.h"

namespace disklib::ctk {

// Turns the 16-bit entries of a CTP file, one per CTP block, into rising tracker block numbers.
// NextChangedBlock pulls entries until one exceeds the base, then converts its index. Smaller
// tracker blocks make one entry last over several calls; larger ones fold several entries into one
// result.
kolva_ctp_tracker_t::kolva_ctp_tracker_t(std::uint64_t blockSize, const spec::CFileCtkParams& params)
    : m_path(params.ctpPath), m_baseChangeId(params.baseChangeId), m_blockSize(blockSize) {
  ctp_source_t source = OpenCtpSourceFile(m_path);
  m_stream = source.stream;
  m_dataOffset = source.header.dataOffset;
  m_ctpBlockSize = source.header.blockSize;
  if (m_blockSize == 0) m_blockSize = m_ctpBlockSize;
}

bool kolva_ctp_tracker_t::ReadNextChangedCtpBlock(std::uint64_t& ctpBlock) {
  std::uint8_t entry[2];
  while (m_stream->read(reinterpret_cast<char*>(entry), 2)) {
    const std::uint64_t k = m_entriesRead++;
    if (util::load_le<std::uint16_t>(entry) > m_baseChangeId) {
      ctpBlock = k;
      return true;
    }
  }
  return false;
}

std::uint64_t kolva_ctp_tracker_t::TrackerBlockOf(std::uint64_t ctpBlock) const {
  // The product is taken in 128 bits so that it cannot wrap before the division.
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(m_ctpBlockSize) * ctpBlock / m_blockSize);
}

bool kolva_ctp_tracker_t::NextChangedBlock(std::uint64_t& block) {
  std::uint64_t k = 0;
  if (m_firstCall) {
    if (!ReadNextChangedCtpBlock(k)) return false;
    m_firstCall = false;
    m_lastProduced = TrackerBlockOf(k);
    block = m_lastProduced;
    return true;
  }
  // With C = 65536 and T = 16384, entry 3 yields block 12 when read, then 13, 14 and 15 from
  // m_subBlock 1 to 3.
  if (m_blockSize < m_ctpBlockSize) {
    if (m_subBlock < m_ctpBlockSize / m_blockSize) {
      block = m_lastProduced + m_subBlock++;
      return true;
    }
    if (!ReadNextChangedCtpBlock(k)) return false;
    m_subBlock = 1;
    m_lastProduced = TrackerBlockOf(k);
    block = m_lastProduced;
    return true;
  }
  // With C = 4096 and T = 16384, entries 4 to 7 all map to block 1, which is reported once.
  // Comparing with the last result is enough, as the mapping never decreases.
  do {
    if (!ReadNextChangedCtpBlock(k)) return false;
  } while (TrackerBlockOf(k) == m_lastProduced);
  m_lastProduced = TrackerBlockOf(k);
  block = m_lastProduced;
  return true;
}

}  // namespace disklib::ctk
