// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/date_time.h"

#include <cerrno>
#include <cstdio>
#include <locale>
#include <sstream>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/binary_stream.h"
#include "core/io/filetime.h"
#include "core/util/c_compat.h"
#include "core/util/checked_cast.h"

namespace util {

const std::string CDateTime::DefaultFormat = "%Y-%m-%d %H:%M:%S";
const std::wstring CDateTime::DefaultWFormat = L"%Y-%m-%d %H:%M:%S";

namespace {

constexpr std::size_t kFormatBufferSize = 256;

[[noreturn]] void throw_no_calendar(std::int64_t time) {
  throw exc::runtime_exc_t("Can't convert DateTime to calendar time. Value: [%1].", util::to_str(time));
}

std::int64_t parse_utc(const std::string& text, const std::string& format) {
  namespace pt = boost::posix_time;
  pt::ptime value(boost::date_time::not_a_date_time);
  try {
    std::istringstream in(text);
    // The locale owns the facet.
    in.imbue(std::locale(std::locale::classic(), new pt::time_input_facet(format)));
    in >> value;
  } catch (const std::exception&) {
    // The facet throws for some malformed fields (a month of 13); that is a mismatch like any other.
    value = pt::ptime(boost::date_time::not_a_date_time);
  }
  if (value.is_not_a_date_time())
    throw exc::runtime_exc_t("Unable to convert string [%1] with date format [%2] to DateTime.", text, format);
  const pt::ptime epoch(boost::gregorian::date(1970, 1, 1));
  return (value - epoch).total_microseconds() / 1000000;
}

std::string format_tm(const std::tm& tm, const std::string& format) {
  char buffer[kFormatBufferSize];
  const std::size_t length = std::strftime(buffer, sizeof(buffer), format.c_str(), &tm);
  if (length == 0) throw exc::runtime_exc_t("Can't convert DateTime to string with format [%1].", format);
  return std::string(buffer, length);
}

}  // namespace

std::shared_ptr<std::tm> make_utc_tm(std::int64_t time) {
  auto tm = std::make_shared<std::tm>();
  const std::time_t t = static_cast<std::time_t>(time);
  if (gmtime_r(&t, tm.get()) == nullptr) return {};
  return tm;
}

std::shared_ptr<std::tm> make_local_tm(std::int64_t time) {
  auto tm = std::make_shared<std::tm>();
  const std::time_t t = static_cast<std::time_t>(time);
  if (localtime_r(&t, tm.get()) == nullptr) return {};
  return tm;
}

std::string get_local_time_text() {
  const auto tm = make_local_tm(std::time(nullptr));
  if (!tm) return "TIME ---";
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%02d.%02d.%04d %02d:%02d:%02d", tm->tm_mday, tm->tm_mon + 1,
                tm->tm_year + 1900, tm->tm_hour, tm->tm_min, tm->tm_sec);
  return buffer;
}

std::string ctime_to_str(std::int64_t time) {
  char buffer[64] = {};
  const std::time_t t = static_cast<std::time_t>(time);
  ctime_r(&t, buffer);
  return buffer;
}

CDateTime::CDateTime(const SYSTEMTIME& st) {
  std::tm tm{};
  tm.tm_year = st.wYear - 1900;
  tm.tm_mon = st.wMonth - 1;
  tm.tm_mday = st.wDay;
  tm.tm_hour = st.wHour;
  tm.tm_min = st.wMinute;
  tm.tm_sec = st.wSecond;
  tm.tm_isdst = -1;
  m_time = timegm(&tm);
}

CDateTime::CDateTime(const FILETIME& ft) {
  const std::uint64_t ticks = filetime_value(ft);
  constexpr std::uint64_t kTicks = kFiletimeTicksPerSecond;
  if (ticks >= kFiletimeUnixEpoch) {
    m_time = static_cast<std::int64_t>((ticks - kFiletimeUnixEpoch) / kTicks);
  } else {
    // Before 1970: rounded down as well, so a fraction never moves a time forward.
    const std::uint64_t before = kFiletimeUnixEpoch - ticks;
    m_time = -static_cast<std::int64_t>((before + kTicks - 1) / kTicks);
  }
}

CDateTime::CDateTime(const std::string& text, const std::string& format) : m_time(parse_utc(text, format)) {}

CDateTime::CDateTime(const CDateTime& t, double hours)
    : m_time(static_cast<std::int64_t>(static_cast<double>(t.GetTime()) - hours * 3600.0)) {}

CDateTime::CDateTime(io::io_dev_t& device) { DeSerialize(device); }

CDateTime CDateTime::Now() { return CDateTime(static_cast<std::int64_t>(std::time(nullptr))); }

CDateTime CDateTime::UtcToLocal(const CDateTime& t) {
  return CDateTime(static_cast<std::int64_t>(static_cast<double>(t.GetTime()) + GetLocalTimeOffset() * 3600.0));
}

double CDateTime::GetLocalTimeOffset() {
  const std::time_t now = std::time(nullptr);
  auto local = make_local_tm(now);
  auto utc = make_utc_tm(now);
  if (!local || !utc) return 0;
  return std::difftime(timegm(local.get()), timegm(utc.get())) / 3600.0;
}

bool CDateTime::IsValid() const {
  if (m_time == 0) return false;
  const auto tm = make_utc_tm(m_time);
  return tm && tm->tm_year >= 0 && tm->tm_mon >= 0 && tm->tm_mday >= 1;
}

std::tm CDateTime::BreakDownUtc() const {
  const auto tm = make_utc_tm(m_time);
  if (!tm) throw_no_calendar(m_time);
  return *tm;
}

int CDateTime::GetYear() const { return BreakDownUtc().tm_year; }
int CDateTime::GetMonth() const { return BreakDownUtc().tm_mon; }
int CDateTime::GetDay() const { return BreakDownUtc().tm_mday; }
int CDateTime::GetHour() const { return BreakDownUtc().tm_hour; }
int CDateTime::GetMinute() const { return BreakDownUtc().tm_min; }
int CDateTime::GetSecond() const { return BreakDownUtc().tm_sec; }

void CDateTime::SetField(int std::tm::*field, int value) {
  std::tm tm = BreakDownUtc();
  tm.*field = value;
  errno = 0;
  const std::time_t result = timegm(&tm);
  // -1 is also 1969-12-31 23:59:59; only errno tells an overflow apart.
  if (result == -1 && errno != 0) throw_no_calendar(m_time);
  m_time = result;
}

void CDateTime::SetYear(int value) { SetField(&std::tm::tm_year, value); }
void CDateTime::SetMonth(int value) { SetField(&std::tm::tm_mon, value); }
void CDateTime::SetDay(int value) { SetField(&std::tm::tm_mday, value); }
void CDateTime::SetHour(int value) { SetField(&std::tm::tm_hour, value); }
void CDateTime::SetMinute(int value) { SetField(&std::tm::tm_min, value); }
void CDateTime::SetSecond(int value) { SetField(&std::tm::tm_sec, value); }

std::string CDateTime::ToString(const std::string& format) const { return format_tm(BreakDownUtc(), format); }

std::string CDateTime::ToLocalString(const std::string& format) const {
  const auto tm = make_local_tm(m_time);
  if (!tm) throw_no_calendar(m_time);
  return format_tm(*tm, format);
}

FILETIME CDateTime::ToFileTime() const {
  if (!IsValid()) return filetime_from_value(0);
  const std::int64_t ticks = static_cast<std::int64_t>(kFiletimeUnixEpoch) +
                             m_time * static_cast<std::int64_t>(kFiletimeTicksPerSecond);
  return filetime_from_value(static_cast<std::uint64_t>(ticks));
}

SYSTEMTIME CDateTime::ToSystemTime() const {
  SYSTEMTIME st{};
  if (!IsValid()) return st;
  const auto tm = make_utc_tm(m_time);
  if (!tm) throw exc::runtime_exc_t("Can't convert DateTime to Win32 time.");
  st.wYear = checked_cast<std::uint16_t>(tm->tm_year + 1900);
  st.wMonth = checked_cast<std::uint16_t>(tm->tm_mon + 1);
  st.wDayOfWeek = 0;
  st.wDay = checked_cast<std::uint16_t>(tm->tm_mday);
  st.wHour = checked_cast<std::uint16_t>(tm->tm_hour);
  st.wMinute = checked_cast<std::uint16_t>(tm->tm_min);
  st.wSecond = checked_cast<std::uint16_t>(tm->tm_sec);
  st.wMilliseconds = 0;
  return st;
}

void CDateTime::Serialize(io::io_dev_t& device) const {
  try {
    io::write_exact(device, &m_time, sizeof(m_time));
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("CDateTime::Serialize: Can't serialize data.", e);
  }
}

void CDateTime::DeSerialize(io::io_dev_t& device) {
  try {
    std::int64_t time = 0;
    io::read_exact(device, &time, sizeof(time));
    m_time = time;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("CDateTime::DeSerialize: Can't deserialize data.", e);
  }
}

std::string to_day_month_year_text(const CDateTime& time) {
  const SYSTEMTIME st = time.ToSystemTime();
  char text[64];
  std::snprintf(text, sizeof(text), "%u/%u/%u %02u:%02u:%02u", unsigned{st.wDay}, unsigned{st.wMonth},
                unsigned{st.wYear}, unsigned{st.wHour}, unsigned{st.wMinute}, unsigned{st.wSecond});
  return text;
}

}  // namespace util
