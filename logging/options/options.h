// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "logging/options/options_table.h"

class options_source_t;

// The process-wide block of tunable settings. Built with the defaults of
// the options table, loaded once at start-up from the platform's settings
// source, read through the getters afterwards.
//
// No lock: the object is written only during start-up on the main thread
// (construction and Load) and only read once other threads run.
class CAgentOptions {
 public:
  // The process-wide object, built with the defaults on first use.
  static CAgentOptions& Instance();

  // An object with the defaults. The process uses Instance(); other objects
  // serve tests.
  CAgentOptions() = default;
  CAgentOptions(const CAgentOptions&) = delete;
  CAgentOptions& operator=(const CAgentOptions&) = delete;

  // Reads every option of the table from the platform's settings source (the
  // configuration file, or the registry in the Windows build) and logs each
  // one that the source holds. A source that cannot be read as a whole is
  // logged and leaves every option at its default; an option that cannot be
  // read keeps its default. Never throws a std::exception.
  void Load();
  // The same from the source the factory makes from the settings location.
  using source_factory_t = std::function<std::unique_ptr<options_source_t>(const std::wstring& settingsLocation)>;
  void Load(const source_factory_t& createSource);

  // Sets one option whose row says it is set by name (options_table.h),
  // from texts (names matched without regard to ASCII case), and logs the
  // change; any other name is logged as unknown. A value that does not
  // convert throws and leaves the option unchanged.
  void SetOptionByName(const std::string& name, const std::string& value);
  // The keys SetOptionByName takes, in the order of the rows.
  static std::vector<std::string> NamesSetByName();
  void SetTerminateAfterPipelineTimeouts(std::int32_t value) { m_TerminateAfterPipelineTimeouts = value; }

  const std::wstring& GetSettingsLocation() const { return m_settingsLocation; }

#define EXTRACT_OPTION_GETTER_plain(type, field, getter) \
  type getter() const { return m_##field; }
#define EXTRACT_OPTION_GETTER_optional(type, field, getter) \
  std::optional<type> getter() const { return m_##field; }
#define EXTRACT_OPTION_GETTER_custom(type, field, getter)
#define EXTRACT_OPTION_GETTER_shared(type, field, getter)
#define EXTRACT_OPTION_GETTER(row, key, type, def, label, field, getter, kind, byName) \
  EXTRACT_OPTION_GETTER_##kind(type, field, getter)
  EXTRACT_AGENT_OPTIONS(EXTRACT_OPTION_GETTER)
  // Settings that Load does not read.
  EXTRACT_AGENT_SETTINGS(EXTRACT_OPTION_GETTER)
#undef EXTRACT_OPTION_GETTER
#undef EXTRACT_OPTION_GETTER_plain
#undef EXTRACT_OPTION_GETTER_optional
#undef EXTRACT_OPTION_GETTER_custom
#undef EXTRACT_OPTION_GETTER_shared

  // Getters that convert. Products that do not fit the result saturate.
  std::uint64_t GetNdmpBackupSocketTimeoutSec() const;
  std::int32_t GetRepoBusyTimeoutMs() const;
  // At most 24 days; a larger setting is logged as a warning on every call.
  std::int32_t GetMtaThreadMaxIdleMs() const;
  double GetThrottlingAsyncSyncRatio() const { return m_ThrottlingAsyncSyncPercent / 100.0; }
  double GetThrottlingMaxRatio() const { return m_ThrottlingMaxPercent / 100.0; }
  // Bytes.
  std::uint32_t GetSharedMemBufferSize() const;
  // From StgOversizeMbLimit, else StgOversizeGbLimit x 1024.
  std::int32_t GetStgOversizeLimitMb() const { return m_StgOversizeLimitMb; }
  const std::string& GetVddkConfigPath() const { return m_VddkConfigPath; }

  bool IsS3CertificateValidationEnabled() const { return m_s3CertificateValidation; }
  // No configuration key: only a caller (a test) switches the check off.
  void SetS3CertificateValidationEnabled(bool enabled) { m_s3CertificateValidation = enabled; }
  // Whether the source held TapeBlockSize.
  bool IsTapeBlockSizeSet() const { return m_isTapeBlockSizeSet; }

 private:
  struct row_t;
  // The rows Load reads, in their order.
  static std::span<const row_t> Rows();
  // The rows of the settings that Load does not read.
  static std::span<const row_t> SettingRows();

  void ReadRows(options_source_t& source);

  std::wstring m_settingsLocation = L"SOFTWARE\\Kolva\\Kolva Kolvadesk";

#define EXTRACT_OPTION_FIELD_plain(type, field, def) type m_##field{def};
#define EXTRACT_OPTION_FIELD_custom(type, field, def) type m_##field{def};
#define EXTRACT_OPTION_FIELD_optional(type, field, def) std::optional<type> m_##field{def};
#define EXTRACT_OPTION_FIELD_shared(type, field, def)
#define EXTRACT_OPTION_FIELD(row, key, type, def, label, field, getter, kind, byName) \
  EXTRACT_OPTION_FIELD_##kind(type, field, def)
  EXTRACT_AGENT_OPTIONS(EXTRACT_OPTION_FIELD)
  EXTRACT_AGENT_SETTINGS(EXTRACT_OPTION_FIELD)
#undef EXTRACT_OPTION_FIELD
#undef EXTRACT_OPTION_FIELD_plain
#undef EXTRACT_OPTION_FIELD_custom
#undef EXTRACT_OPTION_FIELD_optional
#undef EXTRACT_OPTION_FIELD_shared

  bool m_isTapeBlockSizeSet = false;
  bool m_s3CertificateValidation = true;
};
