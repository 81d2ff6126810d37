// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <string>

#include "StgLib/stglib/recorder/splitting_fib_recorder.h"
#include "backup/recorders/fib_record_handle.h"

namespace stglib::tstg {
class IIncrement;
}

namespace backup {

// What the previous backups know of an item.
struct CTbItemStat {
  std::string itemName;
  // One per block; empty when the previous backups were not consulted.
  std::shared_ptr<digest::digests_array_t> digests;
  // 0 when the previous backups were not consulted.
  std::uint64_t fileSize = 0;
};

// Writes an item's blocks into an increment of a forward chain. The file size it completes the
// increment with is the largest area end seen, never less than the increment's size at start nor
// than the source size it was given. One caller at a time.
class CTbFibIncrementRecorder : public CSplittingFibRecorder {
 public:
  explicit CTbFibIncrementRecorder(std::shared_ptr<stglib::tstg::IIncrement> increment);

  std::string GetName() override;
  void ProcessArea(const io::area::area_ptr_t& area) override;
  // A failed port leaves the increment incomplete, so that it is refused without force.
  void Finalize(const std::shared_ptr<synch::i_completion_port>& port) override;
  std::uint64_t GetStdBlockSize() override;
  bool IsDirectWrite() override { return true; }

  std::uint64_t GetProcessedSize() const { return m_processedSize; }
  // The size of the file being backed up, when the caller knows it: unchanged blocks that a
  // pipeline skipped never reach the recorder, yet the increment must not end before them.
  // 0: unknown.
  void SetSourceSize(std::uint64_t size) { m_sourceSize = size; }

 private:
  std::shared_ptr<stglib::tstg::IIncrement> m_increment;
  std::uint64_t m_processedSize;
  std::uint64_t m_sourceSize = 0;
};

// The record of one item into an increment, with the previous backups' digests of it. Given the
// fingerprint of the version it is written over, the increment keeps it among its properties,
// whatever properties the caller sets, so that a restore refuses a chain that lost that version.
class CTbFibIncrementRecordHandle : public IFibRecordHandle {
 public:
  // The increment keeps, whatever properties a caller sets, the version it rests on and the items
  // of its run, when given.
  CTbFibIncrementRecordHandle(std::shared_ptr<CTbItemStat> stat, std::shared_ptr<stglib::tstg::IIncrement> increment,
                              std::string baseVersionDigest = {}, std::vector<std::string> runItems = {});

  static std::shared_ptr<IFibRecordHandle> Create(std::shared_ptr<CTbItemStat> stat,
                                                  std::shared_ptr<stglib::tstg::IIncrement> increment);

  bool IsIncremental() override { return true; }
  std::shared_ptr<digest::digests_array_t> GetDigests() override;
  std::shared_ptr<IFibRecorder> GetRecorder() override { return m_recorder; }
  std::shared_ptr<io::area::area_write_dev_t> GetAreaWriter() override { return m_recorder; }
  std::uint64_t GetStdBlockSize() override { return m_recorder->GetStdBlockSize(); }
  io::block::compression_spec_t GetCompressionSpec() override;
  void SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) override;
  void Flush() override;

  // See CTbFibIncrementRecorder::SetSourceSize.
  void SetSourceSize(std::uint64_t size) { m_recorder->SetSourceSize(size); }

 private:
  std::shared_ptr<CTbItemStat> m_stat;
  std::shared_ptr<stglib::tstg::IIncrement> m_increment;
  std::shared_ptr<CTbFibIncrementRecorder> m_recorder;
  std::string m_baseVersionDigest;
  std::vector<std::string> m_runItems;

  std::shared_ptr<cnt::CPropsDictionary> WithMarks(const cnt::CPropsDictionary* props) const;
};

}  // namespace backup
