// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/recorder/fib_update_planner.h"
#include "StgLib/stglib/recorder/splitting_fib_recorder.h"

namespace stglib::tstg {
class IFib;
class IPatch;
}  // namespace stglib::tstg

namespace backup {

// Writes one backed-up file into a FIB of the current format whose update the creator has begun:
// each block becomes a small plan of FIB changes (replace, append, cut or pad, delete at the
// tail). With a patch, every block the update replaces, cuts or deletes for the first time is
// saved into it first (copied, or in relink mode linked to the FIB's stored block, which needs an
// internal FIB in the patch's own storage). The FIB is not rolled back on failure: a failed
// update reaches it only through Finalize with a failed port. A stored block cut or padded to a
// new length keeps its encryption: it is decrypted and encrypted again under its own key set, which
// the runtime key store must hold with its key. One caller at a time.
class CSbFibRecorder : public CSplittingFibRecorder {
 public:
  CSbFibRecorder(std::shared_ptr<stglib::tstg::IFib> fib, std::shared_ptr<stglib::tstg::IPatch> patch, bool relink,
                 std::uint64_t stdBlockSize);
  ~CSbFibRecorder() override;

  std::string GetName() override;
  void ProcessArea(const io::area::area_ptr_t& area) override;
  void Finalize(const std::shared_ptr<synch::i_completion_port>& port) override;
  std::uint64_t GetStdBlockSize() override { return m_stdBlockSize; }
  bool IsDirectWrite() override { return !m_patch; }

  // Finalize then leaves a FIB larger than the data processed as it is.
  void DisableShrink() { m_noShrink = true; }
  // The size of the file being backed up, when the caller knows it. Finalize never ends the FIB
  // below it: unchanged blocks that a pipeline skipped never reach the recorder, and the FIB must
  // keep them, also at its end. 0: unknown, the FIB ends at the largest area end processed.
  void SetSourceSize(std::uint64_t size) { m_sourceSize = size; }
  // Grows the FIB to the largest end processed so far, then flushes the patch and the FIB.
  void Flush();
  std::uint64_t GetProcessedSize() const { return m_processedSize; }
  // Keeps the object alive until Finalize ends or the recorder goes, whichever comes first.
  void HoldUntilFinalized(std::shared_ptr<void> held) { m_held = std::move(held); }

 private:
  void RecordPatchBase();
  void ProcessFillerArea(const io::area::area_ptr_t& area);
  void ProcessBlocks(const io::area::IArea& area);
  void WriteBlock(const io::block::fib_block_ref_t& block);
  void ResizeTo(std::uint64_t size);
  void SaveToPatch(const CFibUpdatePlan& plan);
  void SaveBlock(std::uint64_t blockId);
  void Apply(const CFibUpdatePlan& plan);
  void Replace(const io::block::fib_block_ref_t& block);
  io::block::fib_block_ref_t Resized(const io::block::fib_block_ref_t& block, std::uint64_t length) const;

  std::shared_ptr<stglib::tstg::IFib> m_fib;
  std::shared_ptr<stglib::tstg::IPatch> m_patch;
  bool m_relink;
  std::uint64_t m_processedSize = 0;
  std::uint64_t m_sourceSize = 0;
  std::uint64_t m_stdBlockSize;
  bool m_noShrink = false;
  CFibUpdatePlanner m_planner;
  std::shared_ptr<void> m_held;
};

}  // namespace backup
