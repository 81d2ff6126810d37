// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/progress.h"

#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/options/options.h"

namespace progress {

// Turns running byte counts into console and log output, and asks a controlling process for more
// storage quota. In cout_progress_t a count goes through Move, which stores it in the holder, to
// SetPercent, which passes a rising percent to the indicator. Finish must close the job, because
// Move reports the count from before the current step and so does not show the last one.
// CQuotaUsageProgress works apart from this: Consume lowers the granted amount and Request writes
// the line when it runs short.
void CPercentPerLineIndicator::Start(std::uint64_t total) { m_console->WriteLine("--size: " + util::to_str(total)); }

void CPercentPerLineIndicator::Update(std::int32_t percent) { m_console->WriteLine(util::to_str(percent)); }

void CLinearProgressIndicator::Start(std::uint64_t) {
  if (m_state != 0) return;
  m_console->WriteLine("");
  m_console->WriteLine("        " + m_scale);
  m_console->Write("        ");
  m_starsDrawn = 0;
  m_state = 1;
}

void CLinearProgressIndicator::Update(std::int32_t percent) {
  // An Update without a Start draws the scale itself, so the stars have something to stand under.
  if (m_state == 0) Start(0);
  if (m_state != 1) return;
  const auto scaleLength = static_cast<std::int32_t>(m_scale.size());
  // Values above 100 stop at the full width. The loop draws just the missing stars, so a lower
  // percent draws nothing.
  const std::int32_t target = percent > 99 ? scaleLength : percent * scaleLength / 100;
  for (; m_starsDrawn < target; ++m_starsDrawn) m_console->Write("*");
  if (percent > 99) {
    m_console->WriteLine("");
    // From here on further updates are ignored, and a second 100 cannot draw another row.
    m_state = 2;
  }
}

cout_progress_t::cout_progress_t(std::uint64_t total, bool log, io::IInOut* console)
    : m_log(log),
      m_holder(std::make_shared<CDefaultCoutProgressHolder>()),
      m_total(total),
      m_indicator(std::make_shared<CPercentPerLineIndicator>(console)) {
  Start();
}

cout_progress_t::cout_progress_t(std::uint64_t total, bool log, std::shared_ptr<IProgressIndicator> indicator)
    : m_log(log),
      m_holder(std::make_shared<CDefaultCoutProgressHolder>()),
      m_total(total),
      m_indicator(std::move(indicator)) {
  Start();
}

cout_progress_t::cout_progress_t(std::uint64_t total, bool log, io::IInOut* console,
                                 std::shared_ptr<ICoutProgressHolder> holder)
    : m_log(log),
      m_holder(std::move(holder)),
      m_total(total),
      m_indicator(std::make_shared<CPercentPerLineIndicator>(console)) {
  Start();
}

void cout_progress_t::Start() {
  m_indicator->Start(m_total);
  // The indicator has been given the real total by now; the 1 keeps the division in Move from
  // failing on an empty job.
  if (m_total == 0) m_total = 1;
}

void cout_progress_t::Advance(std::uint64_t count) {
  // With a shared holder this includes what other progress objects have counted.
  const std::uint64_t before = m_holder->GetValue();
  Move(before + count, before);
}

void cout_progress_t::AdvanceDelivered(std::uint64_t count, const std::shared_ptr<io::area::CDataArea>&) {
  Advance(count);
}

void cout_progress_t::SetPosition(std::uint64_t value) { Move(value, m_holder->GetValue()); }

// The percent comes from the count as it stood before this call.
void cout_progress_t::Move(std::uint64_t newValue, std::uint64_t before) {
  // With a total of 200 and 50 counted, Advance(100) reports 25 and stores 150; the next call
  // reports 75.
  const auto percent = static_cast<std::int32_t>(before * 100 / m_total);
  m_holder->SetValue(newValue);
  SetPercent(percent);
}

void cout_progress_t::SetPercent(std::int32_t percent) {
  if (percent == m_percent) return;
  // A percent that falls back or exceeds 100 is not drawn, but it is still remembered below, so a
  // later rise from a lower value draws again.
  if (percent <= 100 && percent > m_percent) m_indicator->Update(percent);
  // The line must be written before m_percent changes, as it names the old value.
  if (m_log) WritePercentLine();
  m_percent = percent;
}

void cout_progress_t::Finish() {
  // A second Finish, or one after 100 was reached, does nothing.
  if (m_percent == 100) return;
  m_indicator->Update(100);
  if (m_log) WritePercentLine();
  m_percent = 100;
}

// Names the percent being left, so the first change logs nothing.
void cout_progress_t::WritePercentLine() const {
  if (m_percent != -1) logging::channels::general().trace(util::str_format("  - %1%", m_percent));
}

std::shared_ptr<progress_base_t> create_progress(std::uint64_t total, std::int32_t kind, bool log,
                                                 io::IInOut* console) {
  // The drawing kinds write to the console: without one there is nothing to draw on.
  if (!console && (kind == 1 || kind == 2)) kind = 0;
  switch (kind) {
    case 0:
      if (!log) return std::make_shared<null_progress_t>();
      return std::make_shared<cout_progress_t>(total, log, std::make_shared<CNoneProgressIndicator>());
    case 1:
      return std::make_shared<cout_progress_t>(total, log, std::make_shared<CPercentPerLineIndicator>(console));
    case 2:
      return std::make_shared<cout_progress_t>(total, log, std::make_shared<CLinearProgressIndicator>(console));
    default:
      return std::make_shared<cout_progress_t>(total, log, std::make_shared<CNoneProgressIndicator>());
  }
}

CQuotaUsageProgress::CQuotaUsageProgress(io::IInOut* console, bool log) : m_console(console), m_log(log) {}

void CQuotaUsageProgress::SetQuota(std::uint64_t quota) {
  // The quota replaces the remaining amount and is not added to it. Just a larger value answers
  // the pending request; an equal or smaller one leaves it open.
  if (m_remaining < quota) {
    m_requestPending = false;
    m_needed = 0;
  }
  m_remaining = quota;
}

// This is the shortage that caused the request, not the larger size that was asked for.
std::uint64_t CQuotaUsageProgress::GetRequested() const { return m_requestPending ? m_needed : 0; }

void CQuotaUsageProgress::Consume(std::uint64_t amount) {
  const std::uint64_t remaining = m_remaining;
  if (remaining < amount) {
    m_remaining = 0;
    // With 10 left and 25 consumed, nothing remains and the shortage is 15.
    Request(amount - remaining);
    return;
  }
  m_remaining = remaining - amount;
  if (amount == remaining) {
    Request(0);
  } else if (m_lastRequest != 0 && m_remaining < (m_lastRequest >> 1)) {
    Request(0);
  }
}

void CQuotaUsageProgress::Request(std::uint64_t needed) {
  // One request is open at a time; shortages met meanwhile are not added to m_needed.
  if (m_requestPending) return;
  m_needed = needed;
  const std::uint64_t limit = CAgentOptions::Instance().GetMaxQuotaAllocationSize();
  std::uint64_t size;
  // Doubling is checked against half the limit first so that a configured
  // limit near 2^64 cannot wrap the size.
  std::uint64_t c = 32ull << 20;
  // The first request starts from 32 MiB and later ones from twice the last size, held at
  // UINT64_MAX if doubling would overflow.
  if (m_lastRequest != 0 && m_lastRequest < limit) {
    c = m_lastRequest > UINT64_MAX / 2 ? UINT64_MAX : 2 * m_lastRequest;
  } else if (m_lastRequest != 0) {
    c = limit;
  }
  if (c >= needed) {
    size = c;
  } else if (needed >= limit) {
    size = needed;
  } else {
    for (;;) {
      // For a first request needing 100 MiB, a limit of 1 GiB gives 32, 64, then 128 MiB. With a
      // limit of 120 MiB, 64 is over half of it, so exactly 100 MiB is asked for.
      if (c > limit / 2) {
        size = needed;
        break;
      }
      c *= 2;
      if (c >= needed) {
        size = c;
        break;
      }
    }
  }
  // The blank after "%" is skipped when the number is read, so it never reaches the output.
  const std::string line = util::str_format_numbered("--quota_request:% 1", util::to_str(size));
  m_console->WriteLine(line);
  if (m_log) logging::channels::general().trace(line);
  m_requestPending = true;
  m_lastRequest = size;
}

}  // namespace progress
