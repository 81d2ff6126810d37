// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "backup/recorders/fib_recording_item.h"
#include "core/synch/mta_invoke_ctx.h"

namespace synch {
class CMtaInvokeThread;
class CMtaLock;
}  // namespace synch

namespace backup {

class CBackupApartmentBusyFlag;
class IBRecorder;
class IFibRecordHandle;

// Starts a FIB's recording on the invoke thread and wraps what the recorder hands out in proxies
// bound to the apartment's lock and thread.
class CStartFibRecordingCmd final : public synch::IMtaCommand {
 public:
  CStartFibRecordingCmd(std::shared_ptr<synch::CMtaLock> lock, std::shared_ptr<synch::CMtaInvokeThread> invokeThread,
                        std::shared_ptr<IBRecorder> recorder, SFibRecordingItem item, bool ctkAvailable,
                        std::shared_ptr<CBackupApartmentBusyFlag> busy);

  void Execute() override;
  std::string GetName() override;
  // The record handle proxy, handed over once: the command may outlive the call on the invoke
  // thread, and must not keep the FIB open. Empty until Execute has run.
  std::shared_ptr<IFibRecordHandle> TakeResult() { return std::move(m_result); }

 private:
  std::shared_ptr<synch::CMtaLock> m_lock;
  std::shared_ptr<synch::CMtaInvokeThread> m_invokeThread;
  std::shared_ptr<IBRecorder> m_recorder;
  SFibRecordingItem m_item;
  bool m_ctkAvailable;
  std::shared_ptr<IFibRecordHandle> m_result;
  std::shared_ptr<CBackupApartmentBusyFlag> m_busy;
};

}  // namespace backup
