// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/port_stop_evts.h"

#include "logging/channels.h"

namespace alglib::transmission {

port_stop_evts_t::port_stop_evts_t(std::shared_ptr<synch::i_completion_port> port,
                                   std::vector<std::shared_ptr<synch::CStopEvt>> evts, std::string leaveText)
    : m_port(std::move(port)), m_leaveText(std::move(leaveText)) {
  try {
    for (const auto& evt : evts) {
      if (!evt) continue;
      evt->Subscribe(m_port);
      m_joined.push_back(evt);
    }
  } catch (...) {
    LeaveAll();
    throw;
  }
}

port_stop_evts_t::~port_stop_evts_t() { LeaveAll(); }

void port_stop_evts_t::LeaveAll() noexcept {
  for (const auto& evt : m_joined) {
    try {
      evt->Unsubscribe(m_port);
    } catch (const std::exception& e) {
      logging::channels::alg().error_exc(m_leaveText, e);
    }
  }
  m_joined.clear();
}

}  // namespace alglib::transmission
