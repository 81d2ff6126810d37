// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/options/options.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "logging/options/option_rows.h"
#include "logging/options/options_log.h"
#include "logging/options/options_source.h"

namespace {

using logging::options_log_level_t;

// Rows with rules of their own.
constexpr int kRowTapeBlockSize = 114;
constexpr int kRowStgOversizeMb = 116;
constexpr int kRowStgOversizeGb = 117;
constexpr int kRowMaxUploadStopTimeout = 118;
constexpr int kRowSrvSessionConnAwaitTimeout = 119;

// This floor and the next apply in ReadRows only when the source held the key; a built-in default
// is not raised.
constexpr std::int32_t kMinUploadStopTimeoutMs = 10000;
constexpr std::int32_t kMinSrvSessionConnAwaitTimeoutMs = 600000;
// 24 days is 2073600000 ms, which fits a signed 32-bit result; 25 days would be 2160000000, past
// its maximum of 2147483647.
constexpr std::int32_t kMaxMtaThreadIdleDays = 24;
constexpr std::int64_t kMsPerDay = 86400000;

// Narrows by clamping instead of wrapping, so for an unsigned T a negative value becomes 0. The
// limits of T must themselves fit in std::int64_t, which rules out std::uint64_t.
template <class T>
T Saturate(std::int64_t value) {
  return static_cast<T>(std::clamp<std::int64_t>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// The limit is kept in MiB in 32 bits; a GiB figure whose MiB do not fit is
// refused instead of losing its high bits.
std::int32_t OversizeGbToMb(std::int64_t gb) {
  // Division truncates to whole GiB: 2147483647 / 1024 gives 2097151, and the lower bound is
  // -2097152. Checking against these before multiplying also keeps gb * 1024 from overflowing 64
  // bits.
  const std::int64_t kMaxGb = std::numeric_limits<std::int32_t>::max() / 1024;
  const std::int64_t kMinGb = std::numeric_limits<std::int32_t>::min() / 1024;
  if (gb > kMaxGb || gb < kMinGb) {
    throw exc::runtime_exc_t(
        "Storage oversize limit of %1 GiB is out of range: the limit in MiB must lie within %2..%3.", util::to_str(gb),
        util::to_str(kMinGb * 1024), util::to_str(kMaxGb * 1024));
  }
  return static_cast<std::int32_t>(gb * 1024);
}

// Folds only A to Z, independent of the locale; other bytes, UTF-8 sequences included, must match
// exactly. The length check comes first because the loop indexes both texts with one counter.
bool EqualsAsciiNoCase(const std::string& a, const char* b) {
  const std::string_view other(b);
  if (a.size() != other.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(other[i])) return false;
  }
  return true;
}

void Info(const std::string& text) { logging::write_options_log(options_log_level_t::info, text); }

}  // namespace

// Pairs a table number, which ReadRows and SetOptionByName use to pick out the rows with special
// handling, with the generic description used for reading, setting and logging.
struct CAgentOptions::row_t {
  // Of the options table; 0 for a setting that Load does not read.
  int number;
  logging::option_row_t<CAgentOptions> option;
};

namespace {

constexpr logging::option_line_t LineOf(const char* label) {
  return label != nullptr ? logging::option_line_t::kLabelled : logging::option_line_t::kNonDefault;
}

void WriteInfo(const std::string& line) { Info(line); }

}  // namespace

// The field's type must be the row's type, shared fields included.
#define EXTRACT_OPTION_PTR_plain(type, field) static_cast<type CAgentOptions::*>(&CAgentOptions::m_##field)
#define EXTRACT_OPTION_PTR_custom(type, field) static_cast<type CAgentOptions::*>(&CAgentOptions::m_##field)
// A shared row declares no field of its own in the class, so the field named here must be declared
// by another row. The static_cast stops the build when the two rows disagree on its type.
#define EXTRACT_OPTION_PTR_shared(type, field) static_cast<type CAgentOptions::*>(&CAgentOptions::m_##field)
#define EXTRACT_OPTION_PTR_optional(type, field) \
  static_cast<std::optional<type> CAgentOptions::*>(&CAgentOptions::m_##field)
#define EXTRACT_OPTION_SET_unset \
  logging::option_by_name_t {}
// The table's byName column is either unset or by_name(line, text); pasting it onto the
// EXTRACT_OPTION_SET_ prefix selects one of these two macros.
#define EXTRACT_OPTION_SET_by_name(line, text) \
  logging::option_by_name_t { true, logging::option_set_line_t::line, text }
// The key is turned into text here, so the spelling in the table is also the name looked up in the
// source and matched by SetOptionByName. The class header expands the same tables for fields and
// getters, which is why some parameters go unused here.
#define EXTRACT_OPTION_ROW(row, key, type, def, label, field, getter, kind, byName)                              \
  row_t{row,                                                                                                   \
        {#key, EXTRACT_OPTION_PTR_##kind(type, field), LineOf(label), label, logging::option_shown_t::kAsStored, \
         false, EXTRACT_OPTION_SET_##byName}},

std::span<const CAgentOptions::row_t> CAgentOptions::Rows() {
  // Built once, on the first call; the returned span stays valid because the array is static.
  static const row_t kRows[] = {EXTRACT_AGENT_OPTIONS(EXTRACT_OPTION_ROW)};
  return kRows;
}

std::span<const CAgentOptions::row_t> CAgentOptions::SettingRows() {
  static const row_t kRows[] = {EXTRACT_AGENT_SETTINGS(EXTRACT_OPTION_ROW)};
  return kRows;
}

#undef EXTRACT_OPTION_ROW
#undef EXTRACT_OPTION_SET_by_name
#undef EXTRACT_OPTION_SET_unset
#undef EXTRACT_OPTION_PTR_plain
#undef EXTRACT_OPTION_PTR_custom
#undef EXTRACT_OPTION_PTR_shared
#undef EXTRACT_OPTION_PTR_optional

CAgentOptions& CAgentOptions::Instance() {
  static CAgentOptions instance;
  return instance;
}

void CAgentOptions::Load(const source_factory_t& createSource) {
  try {
    // The trace lives inside the try block, so on an exception it is destroyed first and writes
    // its " Failed." line before the handler logs the error.
    logging::options_trace_t trace("Loading options.");
    std::unique_ptr<options_source_t> source = createSource(m_settingsLocation);
    // A null source is not a failure: nothing is read and the defaults stay.
    if (source) ReadRows(*source);
    // Must be reached on success, since the trace's destructor takes an unfinished scope for a
    // failed one.
    trace.finish_quietly();
  } catch (const std::exception& e) {
    logging::write_options_log_exc(options_log_level_t::error, "Failed to load registry options.", e);
  }
}

void CAgentOptions::ReadRows(options_source_t& source) {
  const logging::option_line_writer_t write = WriteInfo;
  // Lets the MiB row win over the GiB row. This works only while the MiB row comes earlier in the
  // table, as the flag is still false until that row has been read.
  bool oversizeMbHeld = false;
  for (const row_t& row : Rows()) {
    const logging::option_row_t<CAgentOptions>& option = row.option;
    switch (row.number) {
      case kRowTapeBlockSize:
        m_isTapeBlockSizeSet = logging::ReadOptionRow(option, source, write, *this);
        break;
      case kRowStgOversizeMb:
        oversizeMbHeld = logging::ReadOptionRow(option, source, write, *this);
        break;
      case kRowStgOversizeGb: {
        // Read into a local because the target field holds MiB. A figure of 2 is stored as 2048.
        std::int32_t gb = 0;
        if (oversizeMbHeld || !logging::ReadOptionInto(option, source, write, gb)) break;
        try {
          m_StgOversizeLimitMb = OversizeGbToMb(gb);
        } catch (const std::exception& e) {
          // An out-of-range figure costs only this option: OversizeGbToMb throws before the
          // assignment, so the limit keeps its value, and the loop goes on to the next row.
          options_detail::log_unreadable_option(option.key, e);
        }
        break;
      }
      case kRowMaxUploadStopTimeout:
        if (logging::ReadOptionRow(option, source, write, *this)) {
          // A configured 3000 becomes 10000, while 20000 is kept.
          m_MaxUploadStopTimeoutMs = std::max(m_MaxUploadStopTimeoutMs, kMinUploadStopTimeoutMs);
        }
        break;
      case kRowSrvSessionConnAwaitTimeout:
        if (logging::ReadOptionRow(option, source, write, *this)) {
          m_SrvSessionConnAwaitTimeoutMs = std::max(m_SrvSessionConnAwaitTimeoutMs, kMinSrvSessionConnAwaitTimeoutMs);
        }
        break;
      default:
        logging::ReadOptionRow(option, source, write, *this);
        break;
    }
  }
}

// The request is logged before the lookup, so unknown names and values that fail to convert leave
// a line too. Unlike Load, this lets conversion errors reach the caller.
void CAgentOptions::SetOptionByName(const std::string& name, const std::string& value) {
  Info(util::str_format("Defined non-default option value : option '%1', value '%2'.", name, value));
  for (const std::span<const row_t> rows : {Rows(), SettingRows()}) {
    for (const row_t& row : rows) {
      const logging::option_row_t<CAgentOptions>& option = row.option;
      // A row that is not settable is passed over even when its key matches, so such a name ends
      // in the unknown-option warning.
      if (!option.byName.settable || !EqualsAsciiNoCase(name, option.key)) continue;
      if (row.number == kRowStgOversizeGb) {
        // Here the GiB figure replaces the limit whatever set it before; the precedence of the MiB
        // key belongs to ReadRows alone. The line below logs the resulting MiB.
        m_StgOversizeLimitMb = OversizeGbToMb(util::str_to_int(value));
        Info(util::str_format(option.byName.text, m_StgOversizeLimitMb));
      } else {
        logging::SetOptionRow(option, value, WriteInfo, *this);
      }
      // The first match ends the search, so rows that Load reads take precedence over the settings
      // rows.
      return;
    }
  }
  logging::write_options_log(options_log_level_t::warning, util::str_format("Unknown agent option: '%1'.", name));
}

// Walks the same rows in the same order, with the same settable test, as SetOptionByName; keep the
// two in step.
std::vector<std::string> CAgentOptions::NamesSetByName() {
  std::vector<std::string> names;
  for (const std::span<const row_t> rows : {Rows(), SettingRows()})
    for (const row_t& row : rows)
      if (row.option.byName.settable) names.emplace_back(row.option.key);
  return names;
}

std::uint64_t CAgentOptions::GetNdmpBackupSocketTimeoutSec() const {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The test divides so that it cannot overflow itself. The largest count that still multiplies is
  // 307445734561825860 minutes; one more returns the maximum.
  return m_NdmpBackupSocketTimeoutInMin > kMax / 60 ? kMax : m_NdmpBackupSocketTimeoutInMin * 60;
}

std::int32_t CAgentOptions::GetRepoBusyTimeoutMs() const {
  // Widened before multiplying: 2147484 seconds would be 2147484000 ms, which is clamped to
  // 2147483647.
  return Saturate<std::int32_t>(std::int64_t{m_RepoBusyTimeoutSec} * 1000);
}

std::int32_t CAgentOptions::GetMtaThreadMaxIdleMs() const {
  if (m_MtaThreadMaxIdleDays > kMaxMtaThreadIdleDays) {
    logging::write_options_log(
        options_log_level_t::warning,
        util::str_format("MtaThreadMaxIdleDays cannot be bigger then %1. MtaThreadMaxIdleDays value: %2",
                         util::to_str(kMaxMtaThreadIdleDays), util::to_str(m_MtaThreadMaxIdleDays)));
    return static_cast<std::int32_t>(kMaxMtaThreadIdleDays * kMsPerDay);
  }
  // A large negative count would overflow 32 bits.
  return Saturate<std::int32_t>(m_MtaThreadMaxIdleDays * kMsPerDay);
}

std::uint32_t CAgentOptions::GetSharedMemBufferSize() const {
  // 4194304 KiB is 4294967296 bytes, one more than 32 bits hold, so the result is 4294967295. A
  // negative size would give 0.
  return Saturate<std::uint32_t>(std::int64_t{m_SharedMemBufferSizeKb} * 1024);
}
