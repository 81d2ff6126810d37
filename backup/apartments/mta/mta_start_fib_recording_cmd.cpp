// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/apartments/mta/mta_start_fib_recording_cmd.h"

#include <cstdint>

#include "StgLib/stglib/recorder/fib_recorder.h"
#include "backup/apartments/mta/mta_fib_recorder_proxy.h"
#include "backup/recorders/b_recorder.h"
#include "backup/recorders/fib_record_handle.h"
#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "core/util/hex_str.h"
#include "logging/channels.h"

namespace backup {

CStartFibRecordingCmd::CStartFibRecordingCmd(std::shared_ptr<synch::CMtaLock> lock,
                                             std::shared_ptr<synch::CMtaInvokeThread> invokeThread,
                                             std::shared_ptr<IBRecorder> recorder, SFibRecordingItem item,
                                             bool ctkAvailable, std::shared_ptr<CBackupApartmentBusyFlag> busy)
    : m_lock(std::move(lock)),
      m_invokeThread(std::move(invokeThread)),
      m_recorder(std::move(recorder)),
      m_item(std::move(item)),
      m_ctkAvailable(ctkAvailable),
      m_busy(std::move(busy)) {}

void CStartFibRecordingCmd::Execute() {
  auto handle = m_recorder->StartFibRecording(m_item, m_ctkAvailable);
  if (!handle) throw exc::runtime_exc_t("Backup recorder gave no record handle for FIB '%1'.", m_item.name);
  auto fibRecorder = handle->GetRecorder();
  if (!fibRecorder) throw exc::runtime_exc_t("Record handle of FIB '%1' gave no FIB recorder.", m_item.name);
  logging::channels::stg().info(util::str_format("MTA FIB record handle is created, handle '%1', recorder '%2'.",
                                                 util::to_hex_str(static_cast<const void*>(handle.get())),
                                                 util::to_hex_str(static_cast<const void*>(fibRecorder.get()))));
  std::string name = fibRecorder->GetName();
  auto recorderProxy =
      std::make_shared<CMtaFibRecorderProxy>(m_invokeThread, m_lock, std::move(fibRecorder), std::move(name), m_busy);
  m_result =
      std::make_shared<CMtaFibRecordHandleProxy>(m_invokeThread, m_lock, std::move(handle), std::move(recorderProxy));
}

std::string CStartFibRecordingCmd::GetName() {
  return util::str_format("StartFibRecordingCmd(%1)",
                          std::to_string(reinterpret_cast<std::uintptr_t>(static_cast<const void*>(m_recorder.get()))));
}

}  // namespace backup
