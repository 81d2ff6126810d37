// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/synch/completion_port.h"
#include "core/synch/stop_evt.h"

namespace alglib::transmission {

// Ties a pipeline's completion port to stop events for the life of the
// pipeline: a signalled event fails the port with its reason (at once when
// it has fired already), and the run ends at its next wake-up. Leaving an
// event that fails is logged with `leaveText` and swallowed; a constructor
// that fails leaves every event it joined.
class port_stop_evts_t {
 public:
  port_stop_evts_t(std::shared_ptr<synch::i_completion_port> port, std::vector<std::shared_ptr<synch::CStopEvt>> evts,
                   std::string leaveText);
  ~port_stop_evts_t();
  port_stop_evts_t(const port_stop_evts_t&) = delete;
  port_stop_evts_t& operator=(const port_stop_evts_t&) = delete;

 private:
  void LeaveAll() noexcept;

  std::shared_ptr<synch::i_completion_port> m_port;
  std::vector<std::shared_ptr<synch::CStopEvt>> m_joined;
  std::string m_leaveText;
};

}  // namespace alglib::transmission
