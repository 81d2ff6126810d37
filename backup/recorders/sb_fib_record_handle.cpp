// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/recorders/sb_fib_record_handle.h"

#include "StgLib/stglib/recorder/sb_fib_recorder.h"
#include "StgLib/stglib/shared/restorepoint/run_marks.h"
#include "StgLib/stglib/tstg/fib.h"
#include "StgLib/stglib/tstg/patch.h"
#include "core/exc/exceptions.h"

namespace backup {

// Binds one FIB, and a rollback patch if there is one, to a recorder made over both, and forwards
// calls between them: questions of format and properties go to the FIB, flushing and the rules for
// the final size to the recorder. GetRecorder and GetAreaWriter give out the same object, so Flush
// covers areas written through either. Names of run items, once set, are merged into properties
// set later.
CSbFibRecordHandle::CSbFibRecordHandle(std::shared_ptr<stglib::tstg::IFib> fib,
                                       std::shared_ptr<stglib::tstg::IPatch> patch, bool incremental, bool sameStorage,
                                       std::uint64_t stdBlockSize)
    : m_fib(std::move(fib)), m_patch(std::move(patch)), m_incremental(incremental) {
  // Checked before the recorder is built, so the methods below can use m_fib without a test of
  // their own.
  if (!m_fib) throw exc::runtime_exc_t("The FIB record handle was given no FIB.");
  m_recorder = std::make_shared<CSbFibRecorder>(m_fib, m_patch, sameStorage, stdBlockSize);
}

CSbFibRecordHandle::~CSbFibRecordHandle() = default;

std::shared_ptr<CSbFibRecordHandle> CSbFibRecordHandle::Create(std::shared_ptr<stglib::tstg::IFib> fib,
                                                               bool incremental, std::uint64_t stdBlockSize) {
  // Plain new, since std::make_shared cannot reach the private constructor. Without a patch there
  // is nothing to link or copy, so `sameStorage` is just false.
  return std::shared_ptr<CSbFibRecordHandle>(
      new CSbFibRecordHandle(std::move(fib), nullptr, incremental, false, stdBlockSize));
}

std::shared_ptr<CSbFibRecordHandle> CSbFibRecordHandle::Create(std::shared_ptr<stglib::tstg::IFib> fib,
                                                               std::shared_ptr<stglib::tstg::IPatch> patch,
                                                               bool sameStorage, std::uint64_t stdBlockSize) {
  return std::shared_ptr<CSbFibRecordHandle>(
      new CSbFibRecordHandle(std::move(fib), std::move(patch), true, sameStorage, stdBlockSize));
}

std::shared_ptr<digest::digests_array_t> CSbFibRecordHandle::GetDigests() {
  if (!m_incremental) throw exc::runtime_exc_t("FIB backup is not incremental. Digests vector is unavailable.");
  return m_fib->GetBlockDigests();
}

std::shared_ptr<IFibRecorder> CSbFibRecordHandle::GetRecorder() { return m_recorder; }

std::shared_ptr<io::area::area_write_dev_t> CSbFibRecordHandle::GetAreaWriter() { return m_recorder; }

std::uint64_t CSbFibRecordHandle::GetStdBlockSize() { return m_fib->GetStdBlockSize(); }

io::block::compression_spec_t CSbFibRecordHandle::GetCompressionSpec() { return m_fib->GetCompressionSpec(); }

void CSbFibRecordHandle::SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) {
  // Merged in at each call, so a caller that knows nothing of the names cannot drop them.
  m_fib->SetProps(m_runItems.empty() ? props : stglib::shared::WithRunItems(props.get(), m_runItems));
}

void CSbFibRecordHandle::SetRunItems(std::vector<std::string> names) {
  m_runItems = std::move(names);
  // Applied to the properties the FIB has now, so the names are there even if SetProps is never
  // called. An empty list changes nothing in the FIB and only ends the merging in SetProps.
  if (!m_runItems.empty()) m_fib->SetProps(stglib::shared::WithRunItems(m_fib->GetProps().get(), m_runItems));
}

void CSbFibRecordHandle::Flush() { m_recorder->Flush(); }

void CSbFibRecordHandle::SetKeepFibSize() { m_recorder->DisableShrink(); }

void CSbFibRecordHandle::SetSourceSize(std::uint64_t size) { m_recorder->SetSourceSize(size); }

void CSbFibRecordHandle::HoldWhileRecording(std::shared_ptr<void> held) {
  m_recorder->HoldUntilFinalized(std::move(held));
}

}  // namespace backup
