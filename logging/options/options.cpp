// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/options/options.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>
#include <variant>

#include "core/exc/exceptions.h"
#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "logging/options/config_file.h"
#include "logging/options/options_log.h"
#include "logging/options/options_source.h"

namespace {

using logging::options_log_level_t;

// Rows with rules of their own.
constexpr int kRowTapeBlockSize = 114;
constexpr int kRowWaitForSequenceReader = 115;
constexpr int kRowStgOversizeMb = 116;
constexpr int kRowStgOversizeGb = 117;
constexpr int kRowMaxUploadStopTimeout = 118;
constexpr int kRowSrvSessionConnAwaitTimeout = 119;

constexpr std::int32_t kMinUploadStopTimeoutMs = 10000;
constexpr std::int32_t kMinSrvSessionConnAwaitTimeoutMs = 600000;
constexpr std::int32_t kMaxMtaThreadIdleDays = 24;
constexpr std::int64_t kMsPerDay = 86400000;

std::string ValueText(bool value) { return value ? "1" : "0"; }
std::string ValueText(std::int32_t value) { return util::to_str(value); }
std::string ValueText(std::uint32_t value) { return util::to_str(value); }
std::string ValueText(std::uint64_t value) { return util::to_str(value); }
const std::string& ValueText(const std::string& value) { return value; }

bool TypedRead(options_source_t& source, const std::string& key, bool& value) { return source.TryGetBool(key, value); }
bool TypedRead(options_source_t& source, const std::string& key, std::int32_t& value) {
  return source.TryGetInt(key, value);
}
bool TypedRead(options_source_t& source, const std::string& key, std::uint32_t& value) {
  return source.TryGetDword(key, value);
}
bool TypedRead(options_source_t& source, const std::string& key, std::uint64_t& value) {
  return source.TryGetQword(key, value);
}
bool TypedRead(options_source_t& source, const std::string& key, std::string& value) {
  return source.TryGetString(key, value);
}

template <class T>
T Saturate(std::int64_t value) {
  return static_cast<T>(std::clamp<std::int64_t>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// The limit is kept in MiB in 32 bits; a GiB figure whose MiB do not fit is
// refused instead of losing its high bits.
std::int32_t OversizeGbToMb(std::int64_t gb) {
  const std::int64_t kMaxGb = std::numeric_limits<std::int32_t>::max() / 1024;
  const std::int64_t kMinGb = std::numeric_limits<std::int32_t>::min() / 1024;
  if (gb > kMaxGb || gb < kMinGb) {
    throw exc::runtime_exc_t(
        "Storage oversize limit of %1 GiB is out of range: the limit in MiB must lie within %2..%3.", util::to_str(gb),
        util::to_str(kMinGb * 1024), util::to_str(kMaxGb * 1024));
  }
  return static_cast<std::int32_t>(gb * 1024);
}

bool EqualsAsciiNoCase(const std::string& a, const char* b) {
  const std::string_view other(b);
  if (a.size() != other.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(other[i])) return false;
  }
  return true;
}

std::int32_t SignedDecimal(const std::string& text) { return util::checked_cast<std::int32_t>(util::str_to_int(text)); }

const char* EnabledText(bool value) { return value ? "enabled" : "disabled"; }

void Info(const std::string& text) { logging::write_options_log(options_log_level_t::info, text); }

}  // namespace

struct CAgentOptions::row_t {
  using field_t =
      std::variant<std::monostate, bool CAgentOptions::*, std::int32_t CAgentOptions::*, std::uint32_t CAgentOptions::*,
                   std::uint64_t CAgentOptions::*, std::string CAgentOptions::*>;
  int number;
  const char* key;
  // Null: logged under the key.
  const char* label;
  field_t field;
};

const CAgentOptions::row_t* CAgentOptions::Rows(std::size_t& count) {
  // The field's type must be the row's type, shared fields included.
#define EXTRACT_OPTION_PTR_plain(type, field) static_cast<type CAgentOptions::*>(&CAgentOptions::m_##field)
#define EXTRACT_OPTION_PTR_custom(type, field) static_cast<type CAgentOptions::*>(&CAgentOptions::m_##field)
#define EXTRACT_OPTION_PTR_shared(type, field) static_cast<type CAgentOptions::*>(&CAgentOptions::m_##field)
#define EXTRACT_OPTION_PTR_optional(type, field) std::monostate()
#define EXTRACT_OPTION_ROW(row, key, type, def, label, field, getter, kind) \
  row_t{row, #key, label, EXTRACT_OPTION_PTR_##kind(type, field)},
  static const row_t kRows[] = {EXTRACT_AGENT_OPTIONS(EXTRACT_OPTION_ROW)};
#undef EXTRACT_OPTION_ROW
#undef EXTRACT_OPTION_PTR_plain
#undef EXTRACT_OPTION_PTR_custom
#undef EXTRACT_OPTION_PTR_shared
#undef EXTRACT_OPTION_PTR_optional
  count = std::size(kRows);
  return kRows;
}

CAgentOptions& CAgentOptions::Instance() {
  static CAgentOptions instance;
  return instance;
}

void CAgentOptions::Load(const source_factory_t& createSource) {
  try {
    logging::options_trace_t trace("Loading options.");
    std::unique_ptr<options_source_t> source = createSource(m_settingsLocation);
    if (source) ReadRows(*source);
    trace.finish_quietly();
  } catch (const std::exception& e) {
    logging::write_options_log_exc(options_log_level_t::error, "Failed to load registry options.", e);
  }
}

template <class T>
bool CAgentOptions::ReadRow(const row_t& row, T& field, options_source_t& source) {
  const std::string key(row.key);
  if (!TypedRead(source, key, field)) return false;
  if (row.label != nullptr) {
    Info(util::str_format_numbered("%1: %2", std::string(row.label), ValueText(field)));
  } else {
    Info(util::str_format_numbered("Non-default option '%1': %2", key, ValueText(field)));
  }
  return true;
}

void CAgentOptions::ReadRows(options_source_t& source) {
  std::size_t count = 0;
  const row_t* rows = Rows(count);
  bool oversizeMbHeld = false;
  for (std::size_t i = 0; i < count; ++i) {
    const row_t& row = rows[i];
    switch (row.number) {
      case kRowTapeBlockSize:
        m_isTapeBlockSizeSet = ReadRow(row, m_TapeBlockSize, source);
        break;
      case kRowWaitForSequenceReader: {
        std::uint32_t seconds = 0;
        if (ReadRow(row, seconds, source)) m_WaitForSequenceReaderCreationSec = seconds;
        break;
      }
      case kRowStgOversizeMb:
        oversizeMbHeld = ReadRow(row, m_StgOversizeLimitMb, source);
        break;
      case kRowStgOversizeGb: {
        std::int32_t gb = 0;
        if (oversizeMbHeld || !ReadRow(row, gb, source)) break;
        try {
          m_StgOversizeLimitMb = OversizeGbToMb(gb);
        } catch (const std::exception& e) {
          options_detail::log_unreadable_option(row.key, e);
        }
        break;
      }
      case kRowMaxUploadStopTimeout:
        if (ReadRow(row, m_MaxUploadStopTimeoutMs, source)) {
          m_MaxUploadStopTimeoutMs = std::max(m_MaxUploadStopTimeoutMs, kMinUploadStopTimeoutMs);
        }
        break;
      case kRowSrvSessionConnAwaitTimeout:
        if (ReadRow(row, m_SrvSessionConnAwaitTimeoutMs, source)) {
          m_SrvSessionConnAwaitTimeoutMs = std::max(m_SrvSessionConnAwaitTimeoutMs, kMinSrvSessionConnAwaitTimeoutMs);
        }
        break;
      default:
        std::visit(
            [&](auto member) {
              if constexpr (!std::is_same_v<decltype(member), std::monostate>) ReadRow(row, this->*member, source);
            },
            row.field);
        break;
    }
  }
}

void CAgentOptions::SetOptionByName(const std::string& name, const std::string& value) {
  Info(util::str_format("Defined non-default option value : option '%1', value '%2'.", name, value));

  struct setter_t {
    const char* name;
    void (*apply)(CAgentOptions& options, const std::string& value);
  };
  static const setter_t kSetters[] = {
      {"DumpCorruptedTraffic",
       [](CAgentOptions& o, const std::string& v) { o.m_DumpCorruptedTraffic = util::str_to_bool(v); }},
      {"EnableTrafficControl",
       [](CAgentOptions& o, const std::string& v) { o.m_EnableTrafficControl = util::str_to_bool(v); }},
      {"NetworkIdleTimeout",
       [](CAgentOptions& o, const std::string& v) {
         o.m_networkIdleTimeoutHours = SignedDecimal(v);
         Info(util::str_format("Traffic control timeout, hours: '%1'.", o.m_networkIdleTimeoutHours));
       }},
      {"RepoBusyTimeoutSec",
       [](CAgentOptions& o, const std::string& v) {
         o.m_RepoBusyTimeoutSec = SignedDecimal(v);
         Info(util::str_format("Repository busy timeout, seconds: '%1'.", o.m_RepoBusyTimeoutSec));
       }},
      {"CollectBackupStat",
       [](CAgentOptions& o, const std::string& v) {
         o.m_CollectBackupStat = util::str_to_bool(v);
         if (o.m_CollectBackupStat) Info("Perflog: collecting backup statistics: enabled.");
       }},
      {"StgOversizeGbLimit",
       [](CAgentOptions& o, const std::string& v) {
         o.m_StgOversizeLimitMb = OversizeGbToMb(util::str_to_int(v));
         Info(util::str_format("Storage oversize limit: '%1' MiB.", o.m_StgOversizeLimitMb));
       }},
      {"DisableStgKeyValidation",
       [](CAgentOptions& o, const std::string& v) { o.m_DisableStgKeyValidation = util::str_to_bool(v); }},
      {"NotificationTimeoutSec",
       [](CAgentOptions& o, const std::string& v) {
         o.m_NotificationTimeoutSec = SignedDecimal(v);
         Info(util::str_format("Notification timeout, seconds: '%1'.", o.m_NotificationTimeoutSec));
       }},
      {"VddkVmSearchPatch",
       [](CAgentOptions& o, const std::string& v) {
         o.m_VddkVmSearchPatch = util::str_to_bool(v);
         Info(util::str_format("VDDK VmSearch patch: %1", EnabledText(o.m_VddkVmSearchPatch)));
       }},
      {"VddkNonUniqueUuidPatch",
       [](CAgentOptions& o, const std::string& v) {
         o.m_VddkNonUniqueUuidPatch = util::str_to_bool(v);
         Info(util::str_format("VddkNonUniqueUuidPatch: %1", EnabledText(o.m_VddkNonUniqueUuidPatch)));
       }},
      {"VddkAsyncNfcBlocked",
       [](CAgentOptions& o, const std::string& v) {
         o.m_VddkAsyncNfcBlocked = util::str_to_bool(v);
         Info(util::str_format("VddkAsyncNfcBlocked: %1", EnabledText(o.m_VddkAsyncNfcBlocked)));
       }},
      {"VddkGlobalUuidPatch",
       [](CAgentOptions& o, const std::string& v) {
         o.m_VddkGlobalUuidPatch = util::str_to_bool(v);
         Info(util::str_format("VddkUuidInitPatch: %1", EnabledText(o.m_VddkGlobalUuidPatch)));
       }},
      {"FsAwareItemToDeleteMinSize",
       [](CAgentOptions& o, const std::string& v) {
         o.m_FsAwareItemToDeleteMinSize = lin::ParseConfigQword(v);
         Info(util::str_format("FsAware file size limit: %1", v));
       }},
      {"S3MultipartUploadMinParts",
       [](CAgentOptions& o, const std::string& v) {
         o.m_S3MultipartUploadMinParts = lin::ParseConfigDword(v);
         Info(util::str_format("S3MultipartUploadMinParts: %1", v));
       }},
      {"S3ConcurrentTaskLimit",
       [](CAgentOptions& o, const std::string& v) {
         o.m_S3ConcurrentTaskLimit = lin::ParseConfigDword(v);
         Info(util::str_format("S3ConcurrentTaskLimit: %1", o.m_S3ConcurrentTaskLimit));
       }},
      {"S3RequestRetryTotalTimeoutSec",
       [](CAgentOptions& o, const std::string& v) {
         o.m_S3RequestRetryTotalTimeoutSec = lin::ParseConfigDword(v);
         Info(util::str_format("S3RequestRetryTotalTimeoutSec: %1", o.m_S3RequestRetryTotalTimeoutSec));
       }},
      {"AzureConcurrentTaskLimit",
       [](CAgentOptions& o, const std::string& v) {
         o.m_AzureConcurrentTaskLimit = lin::ParseConfigDword(v);
         Info(util::str_format("AzureConcurrentTaskLimit: %1", o.m_AzureConcurrentTaskLimit));
       }},
      {"NfcMaxSizeForRewritingRetry",
       [](CAgentOptions& o, const std::string& v) {
         o.m_NfcMaxSizeForRewritingRetry = lin::ParseConfigDword(v);
         Info(util::str_format("NfcMaxSizeForRewritingRetry: %1", o.m_NfcMaxSizeForRewritingRetry));
       }},
      {"NfcWritingRetryCount",
       [](CAgentOptions& o, const std::string& v) { o.m_NfcWritingRetryCount = lin::ParseConfigDword(v); }},
      {"NfcWritingRetryTimeoutMs",
       [](CAgentOptions& o, const std::string& v) { o.m_NfcWritingRetryTimeoutMs = lin::ParseConfigDword(v); }},
      {"NfcRewritingRetryCount",
       [](CAgentOptions& o, const std::string& v) {
         o.m_NfcRewritingRetryCount = lin::ParseConfigDword(v);
         Info(util::str_format("NfcRewritingRetryCount: %1", o.m_NfcRewritingRetryCount));
       }},
      {"NfcRewritingRetryTimeoutMs",
       [](CAgentOptions& o, const std::string& v) {
         o.m_NfcRewritingRetryTimeoutMs = lin::ParseConfigDword(v);
         Info(util::str_format("NfcRewritingRetryTimeoutMs: %1", o.m_NfcRewritingRetryTimeoutMs));
       }},
      {"NumaForceClientsUseSameNode",
       [](CAgentOptions& o, const std::string& v) {
         o.m_numaForceClientsUseSameNode = util::str_to_bool(v);
         Info(util::str_format("NumaForceClientsUseSameNode: %1", v));
       }},
      {"DisableStgDelayLoading",
       [](CAgentOptions& o, const std::string& v) {
         o.m_DisableStgDelayLoading = util::str_to_bool(v);
         Info(util::str_format("DisableStgDelayLoading: %1", v));
       }},
      {"MaxQuotaAllocationSize",
       [](CAgentOptions& o, const std::string& v) {
         o.m_MaxQuotaAllocationSize = lin::ParseConfigQword(v);
         Info(util::str_format("MaxQuotaAllocationSize: %1", v));
       }},
  };
  for (const setter_t& setter : kSetters) {
    if (EqualsAsciiNoCase(name, setter.name)) {
      setter.apply(*this, value);
      return;
    }
  }
  logging::write_options_log(options_log_level_t::warning, util::str_format("Unknown agent option: '%1'.", name));
}

std::uint64_t CAgentOptions::GetNdmpBackupSocketTimeoutSec() const {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return m_NdmpBackupSocketTimeoutInMin > kMax / 60 ? kMax : m_NdmpBackupSocketTimeoutInMin * 60;
}

std::int32_t CAgentOptions::GetRepoBusyTimeoutMs() const {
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
  return Saturate<std::uint32_t>(std::int64_t{m_SharedMemBufferSizeKb} * 1024);
}
