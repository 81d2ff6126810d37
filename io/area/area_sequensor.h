// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "io/area/async_area_processor.h"

namespace io::area::baseimpl {

// Puts areas that finished out of order back into the order of their area
// ids (0, 1, 2, ...): an area is passed on (its callback called) once every
// smaller id has been. It has no thread and no lock: it runs on the caller's
// thread and calls the callbacks there, and its owner calls it from one
// thread at a time.
class basic_area_sequensor_t : public async_area_processor_t {
 public:
  struct delay_rec_t {
    std::int32_t requestId = 0;
    area_ptr_t area;
    std::shared_ptr<callback_t> callback;
  };

  // At most threshold - 1 areas wait after a call that returns normally.
  explicit basic_area_sequensor_t(std::uint64_t threshold);
  // Drops the waiting areas without calling their callbacks.
  ~basic_area_sequensor_t() override = default;

  // Passes the area on at once when its id is the next one, followed by every
  // waiting area that continues the run; otherwise keeps it. Refused with an
  // error, and not kept: an area without a callback, an id already passed on
  // or one already waiting (either would never be passed on and stall the
  // job). Throws "The length of a sequensor's queue exceeds the specified
  // threshold: [%1]." once threshold areas wait (the area stays kept).
  void ProcessArea(std::int32_t requestId, const area_ptr_t& area,
                   const std::shared_ptr<callback_t>& callback) override;
  void Shutdown() override {}

  std::uint64_t GetNextId() const { return m_nextId; }
  std::uint64_t GetWaitingCount() const { return m_waiting.size(); }

 private:
  void PassOn(const delay_rec_t& record);

  std::uint64_t m_nextId = 0;
  // Sorted by descending area id: the next one to pass on is at the back.
  // Reused storage, so a steady stream keeps areas without allocating.
  std::vector<delay_rec_t> m_waiting;
  std::uint64_t m_threshold;
};

}  // namespace io::area::baseimpl
