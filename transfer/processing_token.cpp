// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/processing_token.h"

#include <chrono>
#include <cstdio>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "logging/channel.h"

namespace alglib::transmission {

// Implements the token that carries an area through the pipeline, with a completed state, a
// scheduled state and a stopwatch for each. Setting a state also restarts its stopwatch, so the
// time reported is the time spent in that state. States and stamps are relaxed atomics and the
// area pointer has its own mutex, which lets Describe report on a token while another thread is
// changing it.
std::string TokenStateToString(std::int32_t state) {
  switch (state) {
    case EFTransToken_None:
      return "EFTransToken_None";
    case EFTransToken_ReadDone:
      return "EFTransToken_ReadDone";
    case EFTransToken_CalcDone:
      return "EFTransToken_CalcDone";
    case EFTransToken_CompressionDone:
      return "EFTransToken_CompressionDone";
    case EFTransToken_OutpCryptoDone:
      return "EFTransToken_OutpCryptoDone";
    case EFTransToken_DeliveryDone:
      return "EFTransToken_DeliveryDone";
    default:
      return util::to_str(state);
  }
}

namespace {

// The steady clock keeps elapsed times right when the wall clock is changed.
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void token_stopwatch_t::Restart() { m_stampNs.store(NowNs(), std::memory_order_relaxed); }

double token_stopwatch_t::GetElapsedSeconds() const {
  // Nanoseconds to seconds: a stamp 1,500,000,000 ns old gives 1.5, which ToString prints as
  // "elapsed: 1.5000".
  return static_cast<double>(NowNs() - m_stampNs.load(std::memory_order_relaxed)) / 1e9;
}

std::string token_stopwatch_t::ToString() const {
  char seconds[64];
  std::snprintf(seconds, sizeof(seconds), "%.4f", GetElapsedSeconds());
  return std::string("elapsed: ") + seconds;
}

area_processing_token_t::area_processing_token_t(std::uint32_t id) : m_id(id) {}

void area_processing_token_t::SetState(std::int32_t state) {
  m_state.store(state, std::memory_order_relaxed);
  // State and stamp are two separate stores, so a concurrent report may pair the new state with
  // the old time.
  m_stateWatch.Restart();
}

void area_processing_token_t::SetScheduledState(std::int32_t state) {
  m_scheduledState.store(state, std::memory_order_relaxed);
  m_scheduledWatch.Restart();
}

void area_processing_token_t::Reset() {
  SetState(EFTransToken_None);
  SetScheduledState(EFTransToken_None);
  // Declared outside the locked block so that the area's last reference, if this is it, is
  // released after the mutex is free.
  io::area::area_ptr_t dropped;
  {
    std::lock_guard<std::mutex> guard(m_areaLock);
    dropped.swap(m_area);
  }
}

io::area::area_ptr_t area_processing_token_t::GetArea() const {
  std::lock_guard<std::mutex> guard(m_areaLock);
  if (!m_area) throw exc::runtime_exc_t("There is no buffer attached to the fsend token.");
  // The returned copy is made under the lock and holds its own reference, so the area outlives a
  // later Reset or SetArea.
  return m_area;
}

void area_processing_token_t::SetArea(io::area::area_ptr_t area) {
  // The old area is released outside the lock.
  std::lock_guard<std::mutex> guard(m_areaLock);
  // The swap leaves the old area in the by-value parameter, which is destroyed after the guard.
  m_area.swap(area);
}

bool area_processing_token_t::HasArea() const {
  std::lock_guard<std::mutex> guard(m_areaLock);
  return m_area != nullptr;
}

void area_processing_token_t::Describe(const logging::channel_t& channel) const {
  channel.info(util::str_format("Token ID: [%1]", m_id));
  channel.info(util::str_format("Current state: [%1], %2", TokenStateToString(GetState()), m_stateWatch.ToString()));
  channel.info(util::str_format("Scheduled state: [%1], %2", TokenStateToString(GetScheduledState()),
                                m_scheduledWatch.ToString()));
  io::area::area_ptr_t area;
  {
    std::lock_guard<std::mutex> guard(m_areaLock);
    // Copies the pointer only, so neither the offset lookup nor the logging runs under the lock.
    area = m_area;
  }
  if (area) channel.info(util::str_format("Area offset: [%1]", area->GetOffset()));
}

}  // namespace alglib::transmission
