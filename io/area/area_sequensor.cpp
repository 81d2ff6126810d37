// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/area/area_sequensor.h"

#include <algorithm>

#include "core/exc/exceptions.h"

namespace io::area::baseimpl {

basic_area_sequensor_t::basic_area_sequensor_t(std::uint64_t threshold) : m_threshold(threshold) {}

void basic_area_sequensor_t::PassOn(const delay_rec_t& record) {
  // The next id moves first: a callback that fails leaves no gap behind.
  ++m_nextId;
  record.callback->OnAreaProcessed(record.requestId);
}

void basic_area_sequensor_t::ProcessArea(std::int32_t requestId, const area_ptr_t& area,
                                         const std::shared_ptr<callback_t>& callback) {
  if (!area || !callback) throw exc::runtime_exc_t("Invalid request for asynchronous data processing.");
  const std::uint64_t id = area->GetId();
  if (id < m_nextId) {
    throw exc::runtime_exc_t("Area [%1] reached the sequensor after its id had been passed on. Next area id: [%2].",
                             util::to_str(id), util::to_str(m_nextId));
  }
  if (id == m_nextId) {
    PassOn(delay_rec_t{requestId, area, callback});
    while (!m_waiting.empty() && m_waiting.back().area->GetId() == m_nextId) {
      const delay_rec_t record = std::move(m_waiting.back());
      m_waiting.pop_back();
      PassOn(record);
    }
    return;
  }
  const auto position =
      std::lower_bound(m_waiting.begin(), m_waiting.end(), id,
                       [](const delay_rec_t& record, std::uint64_t value) { return record.area->GetId() > value; });
  if (position != m_waiting.end() && position->area->GetId() == id)
    throw exc::runtime_exc_t("Area [%1] reached the sequensor twice.", util::to_str(id));
  m_waiting.insert(position, delay_rec_t{requestId, area, callback});
  if (m_waiting.size() >= m_threshold)
    throw exc::runtime_exc_t("The length of a sequensor's queue exceeds the specified threshold: [%1].",
                             util::to_str(m_threshold));
}

}  // namespace io::area::baseimpl
