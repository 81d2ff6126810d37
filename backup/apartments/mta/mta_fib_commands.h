// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backup/recorders/fib_recording_item.h"
#include "core/synch/mta_invoke_ctx.h"
#include "io/area/area.h"

namespace synch {
class CMtaInvokeThread;
class CMtaLock;
class i_completion_port;
}  // namespace synch

namespace backup {

class CBackupApartmentBusyFlag;
class IBRecorder;
class IFibRecordHandle;
class IFibRecorder;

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

// One batch of a FIB's areas, written in order; the first failure ends the batch. Execute lets go
// of the recorder and the areas on the way out, on the invoke thread under the MTA lock: a
// finished command kept for reuse must not hold the FIB's recorder or a batch of data.
class CFibWriteCmd final : public synch::IMtaCommand {
 public:
  CFibWriteCmd(std::shared_ptr<IFibRecorder> recorder, std::vector<io::area::area_ptr_t> areas);

  void Execute() override;
  std::string GetName() override { return m_name; }

 private:
  std::shared_ptr<IFibRecorder> m_recorder;
  std::vector<io::area::area_ptr_t> m_areas;
  std::string m_name;
};

// A FIB's finalization with the job's completion port. Like a batch, it lets go of the recorder
// and the port when it has run.
class CFibFinishCmd final : public synch::IMtaCommand {
 public:
  CFibFinishCmd(std::shared_ptr<IFibRecorder> recorder, std::shared_ptr<synch::i_completion_port> port);

  void Execute() override;
  std::string GetName() override { return m_name; }

 private:
  std::shared_ptr<IFibRecorder> m_recorder;
  std::shared_ptr<synch::i_completion_port> m_port;
  std::string m_name;
};

}  // namespace backup
