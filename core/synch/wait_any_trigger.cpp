// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/wait_any_trigger.h"

#include "core/exc/exceptions.h"
#include "core/log/line_sink.h"

namespace synch {

namespace {

[[noreturn]] void throw_out_of_range(const std::string& id, std::uint64_t count) {
  throw exc::runtime_exc_t(
      "Atomic trigger ID exceeds number of registered triggers. ID: [%1]. "
      "Number of registered triggers: [%2].",
      id, util::to_str(count));
}

}  // namespace

wait_any_trigger_t::wait_any_trigger_t(std::uint64_t count) : m_bits(count, false) {}

void wait_any_trigger_t::CheckLocked(std::uint64_t id) const {
  if (id >= m_bits.size()) throw_out_of_range(util::to_str(id), m_bits.size());
}

void wait_any_trigger_t::Check(std::uint64_t id) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  CheckLocked(id);
}

void wait_any_trigger_t::SetLocked(std::uint64_t id) {
  CheckLocked(id);
  if (m_bits[id]) return;
  m_bits[id] = true;
  ++m_setCount;
  UpdateEventsLocked();
}

void wait_any_trigger_t::ClearLocked(std::uint64_t id) {
  CheckLocked(id);
  if (!m_bits[id]) return;
  m_bits[id] = false;
  --m_setCount;
  UpdateEventsLocked();
}

void wait_any_trigger_t::Set(std::uint64_t id) {
  std::lock_guard<std::mutex> guard(m_mutex);
  SetLocked(id);
}

void wait_any_trigger_t::Clear(std::uint64_t id) {
  std::lock_guard<std::mutex> guard(m_mutex);
  ClearLocked(id);
}

void wait_any_trigger_t::SetState(std::uint64_t id, bool state) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (state)
    SetLocked(id);
  else
    ClearLocked(id);
}

bool wait_any_trigger_t::Get(std::uint64_t id) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_bits.at(id);
}

std::pair<std::uint64_t, bool> wait_any_trigger_t::FindFirstSet() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_setCount == 0) return {0, false};
  for (std::uint64_t i = 0; i < m_bits.size(); ++i)
    if (m_bits[i]) return {i, true};
  return {0, false};
}

void wait_any_trigger_t::Grow(std::uint64_t count) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (count < m_bits.size()) throw exc::runtime_exc_t("New atomics number should be larger than existing");
  m_bits.resize(count, false);
  UpdateEventsLocked();
}

std::uint64_t wait_any_trigger_t::GetCount() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_bits.size();
}

void wait_any_trigger_t::UpdateEventsLocked() {
  const bool any = m_setCount != 0;
  const bool all = any && m_setCount >= m_bits.size();
  if (any != m_anyState) {
    if (any)
      m_any.set();
    else
      m_any.reset();
    m_anyState = any;
  }
  if (all != m_allState) {
    if (all)
      m_all.set();
    else
      m_all.reset();
    m_allState = all;
  }
}

bool wait_any_trigger_t::WaitAny(std::int32_t ms) { return m_any.wait(ms); }

bool wait_any_trigger_t::WaitAll(std::int32_t ms) { return m_all.wait(ms); }

bool wait_any_trigger_t::WaitAnyWithWarnings(std::int32_t stepMs, const std::string& warning, std::int32_t totalMs,
                                             const std::string& failure) {
  if (totalMs <= 0) throw exc::runtime_exc_t(failure);
  // A step that never advances would wait for ever.
  if (stepMs <= 0) stepMs = totalMs;
  std::int64_t elapsed = stepMs;
  for (;;) {
    if (WaitAny(stepMs)) return true;
    if (!warning.empty()) logging::core_logs::general.warning(warning);
    if (elapsed >= totalMs) break;
    elapsed += stepMs;
  }
  throw exc::runtime_exc_t(failure);
}

wait_any_signaler_t::wait_any_signaler_t(std::shared_ptr<wait_any_trigger_t> triggers, std::int32_t id)
    : m_id(id), m_triggers(std::move(triggers)) {
  if (!m_triggers) throw exc::runtime_exc_t("nullptr");
  if (m_id < 0) throw_out_of_range(util::to_str(m_id), m_triggers->GetCount());
  m_triggers->Check(static_cast<std::uint64_t>(m_id));
}

void wait_any_signaler_t::notify(bool state) { m_triggers->SetState(static_cast<std::uint64_t>(m_id), state); }

std::shared_ptr<wait_any_trigger_t> make_worker_wait_set(const std::shared_ptr<i_completion_port>& port,
                                                         trigger_t& work) {
  auto triggers = std::make_shared<wait_any_trigger_t>(2);
  port->subscribe_completed(std::make_shared<wait_any_signaler_t>(triggers, 0));
  work.subscribe(std::make_shared<wait_any_signaler_t>(triggers, 1));
  return triggers;
}

}  // namespace synch
