// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "logging/options_source.h"

// The Windows build's settings source: typed values under the product's
// registry key. Written against a small registry interface of our own so
// that it builds and is tested anywhere; the Windows platform layer supplies
// the host registry.
namespace win {

// Value type numbers as the registry reports them.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

// One value: a REG_DWORD or REG_QWORD carries its bits in number, text
// types carry their characters in text (which may run past a terminator).
struct reg_value_t {
  std::uint32_t type = 0;
  std::uint64_t number = 0;
  std::wstring text;
};

// An open key (read access, 64-bit view).
class reg_key_t {
 public:
  virtual ~reg_key_t() = default;
  // Empty when the value or the key path does not exist; throws when the
  // query fails otherwise.
  virtual std::optional<reg_value_t> QueryValue(const std::wstring& name) const = 0;
};

// Keys under HKEY_LOCAL_MACHINE.
class registry_t {
 public:
  virtual ~registry_t() = default;
  // Throws when the key cannot be opened.
  virtual std::shared_ptr<reg_key_t> OpenKey(const std::wstring& path) const = 0;
};

// A registry held in memory, names compared without regard to case; a
// failure can be planted on a key or on a value.
class memory_registry_t : public registry_t {
 public:
  void SetValue(const std::wstring& keyPath, const std::wstring& name, reg_value_t value);
  void SetDword(const std::wstring& keyPath, const std::wstring& name, std::uint32_t value);
  void SetQword(const std::wstring& keyPath, const std::wstring& name, std::uint64_t value);
  void SetString(const std::wstring& keyPath, const std::wstring& name, const std::wstring& value,
                 std::uint32_t type = kRegSz);
  // Creates the key without values.
  void AddKey(const std::wstring& keyPath);
  // Opening the key throws an exc::runtime_exc_t with the text.
  void FailOpen(const std::wstring& keyPath, const std::string& text);
  // Querying the value throws an exc::runtime_exc_t with the text.
  void FailQuery(const std::wstring& keyPath, const std::wstring& name, const std::string& text);

  std::shared_ptr<reg_key_t> OpenKey(const std::wstring& path) const override;

 private:
  struct entry_t {
    std::optional<reg_value_t> value;
    std::string failure;
  };
  struct key_t {
    std::string openFailure;
    std::map<std::wstring, entry_t> values;
  };
  class memory_key_t;

  std::shared_ptr<key_t> Key(const std::wstring& path);

  std::map<std::wstring, std::shared_ptr<key_t>> m_keys;
};

// Typed queries of one value: empty when absent; a value of another type
// throws "Unexpected registry type: [%1]."; every failure is passed on with
// "Cannot retrieve a registry value. Value name: [%1].".
std::optional<std::uint32_t> QueryDword(const reg_key_t& key, const std::wstring& name);
std::optional<std::uint64_t> QueryQword(const reg_key_t& key, const std::wstring& name);
// REG_SZ or REG_EXPAND_SZ, up to the first terminator, references not expanded.
std::optional<std::wstring> QueryString(const reg_key_t& key, const std::wstring& name);

// The typed reads over the product key; without an open key it holds nothing.
class reg_options_source_t : public options_source_t {
 public:
  explicit reg_options_source_t(std::shared_ptr<const reg_key_t> key);

  bool IsOpen() const { return m_key != nullptr; }

  bool TryGetBool(const std::string& key, bool& value) override;
  bool TryGetInt(const std::string& key, std::int32_t& value) override;
  bool TryGetDword(const std::string& key, std::uint32_t& value) override;
  bool TryGetQword(const std::string& key, std::uint64_t& value) override;
  bool TryGetString(const std::string& key, std::string& value) override;
  bool TryGetWString(const std::string& key, std::wstring& value) override;

 private:
  std::shared_ptr<const reg_key_t> m_key;
};

// Opens the settings location; when that fails, logs the warning "Unable to
// open registry key with product options. Registry path: %1" with the
// failure and returns a source that is not open.
std::unique_ptr<reg_options_source_t> CreateOptionsSource(const registry_t& registry,
                                                          const std::wstring& settingsLocation);

#ifdef _WIN32
// The host registry, from the Windows platform layer.
const registry_t& GetHostRegistry();
#endif

}  // namespace win
