// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace lin {
class lin_etcconfig_t;
}

// Where the options are read from: the configuration file in the Linux
// build, the product's registry key in the Windows build.
//
// Each typed read returns true and stores the value when the source holds
// the key; otherwise it returns false and leaves the field unchanged. A value
// that cannot be read is logged as "Unable to retrieve registry option '%1'"
// with the failure and reads as absent.
class options_source_t {
 public:
  virtual ~options_source_t() = default;
  virtual bool TryGetBool(const std::string& key, bool& value) = 0;
  virtual bool TryGetInt(const std::string& key, std::int32_t& value) = 0;
  virtual bool TryGetDword(const std::string& key, std::uint32_t& value) = 0;
  virtual bool TryGetQword(const std::string& key, std::uint64_t& value) = 0;
  // UTF-8.
  virtual bool TryGetString(const std::string& key, std::string& value) = 0;
  virtual bool TryGetWString(const std::string& key, std::wstring& value) = 0;
};

namespace options_detail {
void log_unreadable_option(const std::string& key, const std::exception& e) noexcept;
}

// Runs one typed read, turning a failure into the error line and "absent".
template <class Read>
bool try_read_option(const std::string& key, Read&& read) {
  try {
    return read();
  } catch (const std::exception& e) {
    options_detail::log_unreadable_option(key, e);
    return false;
  }
}

namespace lin {

// The typed reads over the parsed configuration file; an empty pointer (no
// file) holds nothing.
class etc_options_source_t : public options_source_t {
 public:
  explicit etc_options_source_t(std::shared_ptr<const lin_etcconfig_t> config);

  bool TryGetBool(const std::string& key, bool& value) override;
  bool TryGetInt(const std::string& key, std::int32_t& value) override;
  bool TryGetDword(const std::string& key, std::uint32_t& value) override;
  bool TryGetQword(const std::string& key, std::uint64_t& value) override;
  bool TryGetString(const std::string& key, std::string& value) override;
  bool TryGetWString(const std::string& key, std::wstring& value) override;

 private:
  std::shared_ptr<const lin_etcconfig_t> m_config;
};

// The Linux source: parses the configuration file at the path (the
// settings location is a registry path and means nothing here). Throws when
// the file exists but is unreadable or malformed.
std::unique_ptr<options_source_t> CreateOptionsSource(const std::wstring& settingsLocation,
                                                      const std::string& configPath);
std::unique_ptr<options_source_t> CreateOptionsSource(const std::wstring& settingsLocation);

}  // namespace lin
