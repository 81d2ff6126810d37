// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/periodic_flush_controller.h"

#include <chrono>

#include "core/exc/exceptions.h"
#include "logging/channels.h"

namespace stglib::tstg {

std::uint64_t SteadyClockMs() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void CPeriodicFlushController::Init(const SMetaFlushSettings& settings) {
  m_type = settings.Type;
  m_period = static_cast<std::int32_t>(settings.Value);
  m_current = 0;
  m_mark = 0;
  m_clockRead = false;
  if (m_type > SMetaFlushSettings::EDbTransactionLogBackupMode)
    throw exc::runtime_exc_t("Unexpected flush setting type: [%1].", m_type);
  if (m_type == SMetaFlushSettings::EDisabled) return;
  std::int32_t minimum = m_period;
  switch (m_type) {
    case SMetaFlushSettings::ETimePeriodSec:
      minimum = kMinTimePeriodSec;
      break;
    case SMetaFlushSettings::EDataPeriodBlocks:
      minimum = kMinBlocksPeriod;
      break;
    case SMetaFlushSettings::EDataPeriodSize:
    case SMetaFlushSettings::EDataSegmentSize:
      minimum = kMinBytesPeriod;
      break;
    default:
      break;
  }
  if (m_period < minimum) m_period = minimum;
  logging::channels::stg().info(
      util::str_format("Periodic flush controller initialized. Controller setting: %1.",
                       SMetaFlushSettings(m_type, static_cast<std::uint32_t>(m_period)).ToString()));
}

bool CPeriodicFlushController::IsDue() {
  if (m_type == SMetaFlushSettings::EDisabled) return false;
  const auto period = static_cast<std::uint64_t>(static_cast<std::int64_t>(m_period));
  if (m_type == SMetaFlushSettings::ETimePeriodSec) {
    m_current = m_clock() / 1000;
    if (!m_clockRead) {
      m_mark = m_current;
      m_clockRead = true;
    }
  }
  if (m_type == SMetaFlushSettings::EDataSegmentSize) return m_mark % period != m_current % period;
  return m_mark + period < m_current;
}

bool CPeriodicFlushController::IsFlushNeeded() { return IsDue(); }

void CPeriodicFlushController::OnFlushed() {
  if (m_type == SMetaFlushSettings::EDisabled) return;
  if (IsDue()) logging::channels::stg().info("Periodic flush controller: metadata flush was performed on period.");
  m_mark = m_current;
}

void CPeriodicFlushController::OnDataWritten(std::uint64_t offset, std::uint64_t length) {
  switch (m_type) {
    case SMetaFlushSettings::EDataPeriodBlocks:
      ++m_current;
      break;
    case SMetaFlushSettings::EDataPeriodSize:
      m_current += length;
      break;
    case SMetaFlushSettings::EDataSegmentSize:
      m_current = offset;
      break;
    default:
      break;
  }
}

}  // namespace stglib::tstg
