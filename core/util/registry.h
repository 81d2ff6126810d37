// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// Typed values under keys of the local machine's registry, written against a
// small interface of our own so that the code that reads and writes settings
// builds and is tested anywhere. The Windows build puts the host registry
// behind it; the Linux build has only the registry held in memory.
namespace win {

// Value type numbers as the registry reports them.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

// The product's settings key under HKEY_LOCAL_MACHINE, read in the 64-bit view.
inline constexpr wchar_t kProductKeyPath[] = L"SOFTWARE\\Kolva\\Kolva Kolvadesk";

// The view of the registry a key is opened in. 64- and 32-bit programs see
// the product's key at different places, so the two views of one path are
// two keys.
enum class reg_view_t : std::uint8_t { k64, k32 };

// One value: a REG_DWORD or REG_QWORD carries its bits in number, text
// types carry their characters in text (which may run past a terminator).
struct reg_value_t {
  std::uint32_t type = 0;
  std::uint64_t number = 0;
  std::wstring text;
};

// An open key. Keys opened for reading refuse writes.
class reg_key_t {
 public:
  virtual ~reg_key_t() = default;
  // Empty when the value or the key path does not exist; throws when the
  // query fails otherwise.
  virtual std::optional<reg_value_t> QueryValue(const std::wstring& name) const = 0;
  // Stores a REG_DWORD of 4 bytes. A failure gains the line "Failed to store
  // DWORD value [%1]. Specified data: [%2]." (name, value in decimal).
  virtual void SetDword(const std::wstring& name, std::uint32_t value) = 0;
};

// Keys under HKEY_LOCAL_MACHINE.
class registry_t {
 public:
  virtual ~registry_t() = default;
  // For reading, in the 64-bit view; throws when the key cannot be opened.
  std::shared_ptr<reg_key_t> OpenKey(const std::wstring& path) const { return OpenKey(path, reg_view_t::k64); }
  // For reading, in the given view; throws when the key cannot be opened.
  virtual std::shared_ptr<reg_key_t> OpenKey(const std::wstring& path, reg_view_t view) const = 0;
  // For reading and writing, created when missing. A failure throws with the
  // line "Failed to create subkey [%1].".
  virtual std::shared_ptr<reg_key_t> CreateKey(const std::wstring& path, reg_view_t view = reg_view_t::k64) = 0;
};

// A registry held in memory, names compared without regard to case; a
// failure can be planted on a key or on a value. Safe to use from several
// threads; the keys it hands out share its lock.
class memory_registry_t : public registry_t {
 public:
  memory_registry_t();

  void SetValue(const std::wstring& keyPath, const std::wstring& name, reg_value_t value,
                reg_view_t view = reg_view_t::k64);
  void SetDword(const std::wstring& keyPath, const std::wstring& name, std::uint32_t value,
                reg_view_t view = reg_view_t::k64);
  void SetQword(const std::wstring& keyPath, const std::wstring& name, std::uint64_t value,
                reg_view_t view = reg_view_t::k64);
  void SetString(const std::wstring& keyPath, const std::wstring& name, const std::wstring& value,
                 std::uint32_t type = kRegSz, reg_view_t view = reg_view_t::k64);
  // Creates the key without values.
  void AddKey(const std::wstring& keyPath, reg_view_t view = reg_view_t::k64);
  // Opening or creating the key throws an exc::runtime_exc_t with the text.
  void FailOpen(const std::wstring& keyPath, const std::string& text, reg_view_t view = reg_view_t::k64);
  // Querying or writing the value throws an exc::runtime_exc_t with the text.
  void FailQuery(const std::wstring& keyPath, const std::wstring& name, const std::string& text,
                 reg_view_t view = reg_view_t::k64);
  // Removes every key and value.
  void Clear();

  using registry_t::OpenKey;
  std::shared_ptr<reg_key_t> OpenKey(const std::wstring& path, reg_view_t view) const override;
  std::shared_ptr<reg_key_t> CreateKey(const std::wstring& path, reg_view_t view = reg_view_t::k64) override;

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

  // Under the lock.
  std::shared_ptr<key_t> Key(const std::wstring& path, reg_view_t view);

  std::shared_ptr<std::mutex> m_lock;
  std::map<std::pair<reg_view_t, std::wstring>, std::shared_ptr<key_t>> m_keys;
};

// Typed queries of one value: empty when absent; a value of another type
// throws "Unexpected registry type: [%1]."; every failure is passed on with
// "Cannot retrieve a registry value. Value name: [%1].".
std::optional<std::uint32_t> QueryDword(const reg_key_t& key, const std::wstring& name);
std::optional<std::uint64_t> QueryQword(const reg_key_t& key, const std::wstring& name);
// REG_SZ or REG_EXPAND_SZ, up to the first terminator, references not expanded.
std::optional<std::wstring> QueryString(const reg_key_t& key, const std::wstring& name);

// The registry the product keeps its settings in, for the life of the
// process: the host registry in the Windows build; in the Linux build an
// empty memory_registry_t that tests fill.
registry_t& GetProductRegistry();

}  // namespace win
