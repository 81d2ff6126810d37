// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "io/ctk/ctk_cursor.h"

namespace disklib::ctk {

namespace spec {
class CFileCtkParams;
}

// The blocks of a volume changed after a base change identifier, from the
// volume's CTP file, read forward once. A CTP block of size C covers
// tracker blocks from C * k / T on, T being the tracker's block size.
class kolva_ctp_tracker_t : public io::ctk::ctk_tracker_t {
 public:
  // A tracker block size of 0 takes the CTP file's.
  kolva_ctp_tracker_t(std::uint64_t blockSize, const spec::CFileCtkParams& params);

  // "KOLVA_CTP:" + the path.
  std::string GetName() override { return "KOLVA_CTP:" + m_path; }
  bool IsAllocationMap() override { return false; }
  bool NextChangedBlock(std::uint64_t& block) override;

  std::uint64_t GetBlockSize() const { return m_blockSize; }
  std::uint64_t GetCtpBlockSize() const { return m_ctpBlockSize; }

 private:
  // The next CTP block whose index is above the base; false at the end or on a read failure.
  bool ReadNextChangedCtpBlock(std::uint64_t& ctpBlock);
  std::uint64_t TrackerBlockOf(std::uint64_t ctpBlock) const;

  std::string m_path;
  std::uint16_t m_baseChangeId;
  std::uint64_t m_blockSize;
  std::shared_ptr<std::istream> m_stream;
  std::uint64_t m_ctpBlockSize = 0;
  std::uint64_t m_dataOffset = 0;
  bool m_firstCall = true;
  std::uint64_t m_lastProduced = 0;
  std::uint64_t m_subBlock = 1;
  // Entries read so far: the CTP block of the next one.
  std::uint64_t m_entriesRead = 0;
};

}  // namespace disklib::ctk
