// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/recorders/tb_fib_increment_recorder.h"
#include "StgLib/stglib/shared/restorepoint/base_version.h"
#include "StgLib/stglib/shared/restorepoint/run_marks.h"

#include <algorithm>
#include <vector>

#include "StgLib/stglib/tstg/increment.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/synch/completion_port.h"
#include "io/area/area_list.h"

namespace backup {

namespace {

// Writes one item's blocks into an increment and completes it with a file size. The handle owns
// the recorder and shares the increment with it: the caller takes digests and writer from the
// handle, passes areas to the recorder, then finalizes it, and only then is the increment
// completed. The handle also adds its base version and run marks to the properties it stores in
// the increment. A null increment is refused before it is first dereferenced.
std::shared_ptr<stglib::tstg::IIncrement> checked(std::shared_ptr<stglib::tstg::IIncrement> increment) {
  if (!increment) throw exc::runtime_exc_t("The increment recorder was given no increment.");
  return increment;
}

}  // namespace

// The base class is initialized first, from a copy of the pointer, so the argument is moved away
// only after its block size was read; m_processedSize then reads the member, not the emptied
// argument.
CTbFibIncrementRecorder::CTbFibIncrementRecorder(std::shared_ptr<stglib::tstg::IIncrement> increment)
    : CSplittingFibRecorder(checked(increment)->GetStdBlockSize()),
      m_increment(std::move(increment)),
      m_processedSize(m_increment->GetSrcFileSize()) {}

std::string CTbFibIncrementRecorder::GetName() {
  return util::str_format("Traditional incremental backup of the FIB %1", m_increment->GetDisplayName());
}

std::uint64_t CTbFibIncrementRecorder::GetStdBlockSize() { return m_increment->GetStdBlockSize(); }

void CTbFibIncrementRecorder::ProcessArea(const io::area::area_ptr_t& area) {
  if (!area) throw exc::runtime_exc_t("No area was given to the increment recorder.");
  try {
    if (m_increment->IsFlushNeeded()) m_increment->Flush();
    const std::uint64_t count = area->GetBlocksCount();
    for (std::uint64_t i = 0; i < count; ++i) {
      const io::block::fib_block_ref_t block = area->GetFibBlock(i);
      // An empty block is not written, yet the area's full length still counts toward the size
      // below.
      if (!block.IsEmpty()) m_increment->WriteBlock(block);
    }
    // An area at 4096 of length 1024 raises a size of 2048 to 5120; a lower area that comes later
    // leaves it there.
    m_processedSize = std::max(m_processedSize, area->GetOffset() + area->GetLength());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to process area [%1].", area->ToString(), e);
  }
}

void CTbFibIncrementRecorder::Finalize(const std::shared_ptr<synch::i_completion_port>& port) {
  try {
    if (port && port->is_failed()) return;
    // With 3 MB processed and a source of 10 MB the increment ends at 10 MB; an unknown source
    // size of 0 changes nothing.
    m_increment->Complete(std::max(m_processedSize, m_sourceSize));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to finalize backup (%1).", GetName(), e);
  }
}

CTbFibIncrementRecordHandle::CTbFibIncrementRecordHandle(std::shared_ptr<CTbItemStat> stat,
                                                         std::shared_ptr<stglib::tstg::IIncrement> increment,
                                                         std::string baseVersionDigest,
                                                         std::vector<std::string> runItems)
    : m_stat(std::move(stat)),
      m_increment(checked(std::move(increment))),
      m_recorder(std::make_shared<CTbFibIncrementRecorder>(m_increment)),
      m_baseVersionDigest(std::move(baseVersionDigest)),
      m_runItems(std::move(runItems)) {
  if (!m_stat) throw exc::runtime_exc_t("The increment record handle was given no item statistic.");
  // Stored now: a caller may never set properties of its own, and the new increment's record
  // reaches the storage first with this commit, its run named.
  if (!m_baseVersionDigest.empty() || !m_runItems.empty())
    m_increment->SetProps(WithMarks(m_increment->GetProps().get()));
}

// Returns null when there is no mark to add, so that SetProps can pass the caller's own properties
// on. The run items go on top of the result that already holds the digest; starting from props
// again would lose it.
std::shared_ptr<cnt::CPropsDictionary> CTbFibIncrementRecordHandle::WithMarks(const cnt::CPropsDictionary* props) const {
  std::shared_ptr<cnt::CPropsDictionary> marked;
  if (!m_baseVersionDigest.empty()) marked = stglib::shared::WithBaseVersionDigest(props, m_baseVersionDigest);
  if (!m_runItems.empty()) marked = stglib::shared::WithRunItems(marked ? marked.get() : props, m_runItems);
  return marked;
}

std::shared_ptr<IFibRecordHandle> CTbFibIncrementRecordHandle::Create(
    std::shared_ptr<CTbItemStat> stat, std::shared_ptr<stglib::tstg::IIncrement> increment) {
  return std::make_shared<CTbFibIncrementRecordHandle>(std::move(stat), std::move(increment));
}

std::shared_ptr<digest::digests_array_t> CTbFibIncrementRecordHandle::GetDigests() { return m_stat->digests; }

io::block::compression_spec_t CTbFibIncrementRecordHandle::GetCompressionSpec() {
  return m_increment->GetCompressionSpec();
}

void CTbFibIncrementRecordHandle::SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) {
  const std::shared_ptr<cnt::CPropsDictionary> marked = WithMarks(props.get());
  m_increment->SetProps(marked ? marked : props);
}

void CTbFibIncrementRecordHandle::Flush() { m_increment->Flush(); }

}  // namespace backup
