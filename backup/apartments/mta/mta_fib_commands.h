// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/synch/mta_invoke_ctx.h"
#include "io/area/area.h"

namespace synch {
class i_completion_port;
}

namespace backup {

class IFibRecorder;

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
