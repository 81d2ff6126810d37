// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/registry.h"

#include <exception>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"

namespace win {

// Keeps registry keys and values in process memory behind the registry_t interface, and reads
// single values with a type check through any reg_key_t. Keys sit in a map under their view and
// lower-cased path. OpenKey and CreateKey wrap one in a memory_key_t that shares the key's data
// and the registry's mutex, so a write through one handle shows in others on the same data. A
// failure planted on a key surfaces on opening, one on a value on querying or writing. The typed
// queries go through QueryTyped, which adds the value's name to failures.
class memory_registry_t::memory_key_t : public reg_key_t {
 public:
  memory_key_t(std::shared_ptr<std::mutex> lock, std::shared_ptr<key_t> key, bool writable)
      : m_lock(std::move(lock)), m_key(std::move(key)), m_writable(writable) {}

  std::optional<reg_value_t> QueryValue(const std::wstring& name) const override {
    std::lock_guard<std::mutex> guard(*m_lock);
    const auto found = m_key->values.find(util::wstr_to_lower(name));
    if (found == m_key->values.end()) return std::nullopt;
    // A planted failure is tested before the value, since such an entry holds none.
    if (!found->second.failure.empty()) throw exc::runtime_exc_t(found->second.failure);
    return found->second.value;
  }

  void SetDword(const std::wstring& name, std::uint32_t value) override {
    try {
      std::lock_guard<std::mutex> guard(*m_lock);
      // The host registry answers a write through a key opened for reading so.
      if (!m_writable) throw exc::runtime_exc_t("Access is denied.");
      // Creates the entry when the name is new. One with a planted failure keeps it: the write
      // throws before the value is touched.
      entry_t& entry = m_key->values[util::wstr_to_lower(name)];
      if (!entry.failure.empty()) throw exc::runtime_exc_t(entry.failure);
      entry.value = reg_value_t{kRegDword, value, std::wstring()};
    } catch (const std::exception& e) {
      exc::rethrow_with_msg("Failed to store DWORD value [%1]. Specified data: [%2].", util::wstr_to_utf8(name),
                            util::to_str(value), e);
    }
  }

 private:
  std::shared_ptr<std::mutex> m_lock;
  std::shared_ptr<key_t> m_key;
  bool m_writable;
};

memory_registry_t::memory_registry_t() : m_lock(std::make_shared<std::mutex>()) {}

// Finds or creates the key. Lower-casing the path makes spellings that differ in case share one
// key, while the two views stay apart.
std::shared_ptr<memory_registry_t::key_t> memory_registry_t::Key(const std::wstring& path, reg_view_t view) {
  std::shared_ptr<key_t>& key = m_keys[{view, util::wstr_to_lower(path)}];
  if (!key) key = std::make_shared<key_t>();
  return key;
}

void memory_registry_t::SetValue(const std::wstring& keyPath, const std::wstring& name, reg_value_t value,
                                 reg_view_t view) {
  std::lock_guard<std::mutex> guard(*m_lock);
  // Replaces the whole entry, which also removes a failure planted on this value; one planted on
  // opening the key stays.
  Key(keyPath, view)->values[util::wstr_to_lower(name)] = entry_t{std::move(value), std::string()};
}

void memory_registry_t::SetDword(const std::wstring& keyPath, const std::wstring& name, std::uint32_t value,
                                 reg_view_t view) {
  // Takes no lock itself: SetValue does, and a std::mutex must not be locked twice by the same
  // thread.
  SetValue(keyPath, name, reg_value_t{kRegDword, value, std::wstring()}, view);
}

void memory_registry_t::SetQword(const std::wstring& keyPath, const std::wstring& name, std::uint64_t value,
                                 reg_view_t view) {
  SetValue(keyPath, name, reg_value_t{kRegQword, value, std::wstring()}, view);
}

void memory_registry_t::SetString(const std::wstring& keyPath, const std::wstring& name, const std::wstring& value,
                                  std::uint32_t type, reg_view_t view) {
  SetValue(keyPath, name, reg_value_t{type, 0, value}, view);
}

void memory_registry_t::AddKey(const std::wstring& keyPath, reg_view_t view) {
  std::lock_guard<std::mutex> guard(*m_lock);
  // A key that already exists keeps its values and planted failures.
  Key(keyPath, view);
}

void memory_registry_t::FailOpen(const std::wstring& keyPath, const std::string& text, reg_view_t view) {
  std::lock_guard<std::mutex> guard(*m_lock);
  // Handles opened earlier go on working, because the text is looked at just in OpenKey and
  // CreateKey.
  Key(keyPath, view)->openFailure = text;
}

void memory_registry_t::FailQuery(const std::wstring& keyPath, const std::wstring& name, const std::string& text,
                                  reg_view_t view) {
  std::lock_guard<std::mutex> guard(*m_lock);
  // Drops a value stored under the name; a later SetValue for it ends the failure.
  Key(keyPath, view)->values[util::wstr_to_lower(name)] = entry_t{std::nullopt, text};
}

void memory_registry_t::Clear() {
  std::lock_guard<std::mutex> guard(*m_lock);
  // Open handles hold their key's data themselves and stay usable, but are cut off: a key made
  // later under the same path has new data.
  m_keys.clear();
}

std::shared_ptr<reg_key_t> memory_registry_t::OpenKey(const std::wstring& path, reg_view_t view) const {
  std::lock_guard<std::mutex> guard(*m_lock);
  const auto found = m_keys.find({view, util::wstr_to_lower(path)});
  // Uses find rather than Key, so opening a missing key throws and does not create it.
  if (found == m_keys.end()) {
    throw exc::runtime_exc_t("The system cannot find the file specified. Registry key: [%1].",
                             util::wstr_to_utf8(path));
  }
  if (!found->second->openFailure.empty()) throw exc::runtime_exc_t(found->second->openFailure);
  // The false marks the handle as read-only, which makes its SetDword throw.
  return std::make_shared<memory_key_t>(m_lock, found->second, false);
}

std::shared_ptr<reg_key_t> memory_registry_t::CreateKey(const std::wstring& path, reg_view_t view) {
  try {
    std::lock_guard<std::mutex> guard(*m_lock);
    std::shared_ptr<key_t> key = Key(path, view);
    if (!key->openFailure.empty()) throw exc::runtime_exc_t(key->openFailure);
    return std::make_shared<memory_key_t>(m_lock, std::move(key), true);
  } catch (const std::exception& e) {
    // The guard has been released by the time this runs, as it belongs to the try block.
    exc::rethrow_with_msg("Failed to create subkey [%1].", util::wstr_to_utf8(path), e);
  }
}

namespace {

const char kCannotRetrieve[] = "Cannot retrieve a registry value. Value name: [%1].";

// The value if it is of one of the wanted types; absent stays absent.
template <class... Types>
std::optional<reg_value_t> QueryTyped(const reg_key_t& key, const std::wstring& name, Types... types) {
  try {
    std::optional<reg_value_t> value = key.QueryValue(name);
    // Throws when the type differs from all the wanted ones. For QueryString type 2 equals
    // kRegExpandSz and passes, while type 4 equals neither and gives "Unexpected registry type:
    // [4].".
    if (value && ((value->type != types) && ...)) {
      throw exc::runtime_exc_t("Unexpected registry type: [%1].", util::to_str(value->type));
    }
    return value;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(kCannotRetrieve, util::wstr_to_utf8(name), e);
  }
}

}  // namespace

std::optional<std::uint32_t> QueryDword(const reg_key_t& key, const std::wstring& name) {
  const std::optional<reg_value_t> value = QueryTyped(key, name, kRegDword);
  if (!value) return std::nullopt;
  // The number field has 64 bits; the low 32 are returned.
  return static_cast<std::uint32_t>(value->number);
}

std::optional<std::uint64_t> QueryQword(const reg_key_t& key, const std::wstring& name) {
  const std::optional<reg_value_t> value = QueryTyped(key, name, kRegQword);
  if (!value) return std::nullopt;
  return value->number;
}

std::optional<std::wstring> QueryString(const reg_key_t& key, const std::wstring& name) {
  const std::optional<reg_value_t> value = QueryTyped(key, name, kRegSz, kRegExpandSz);
  if (!value) return std::nullopt;
  // Building from c_str() stops at the first terminator, so stored characters behind it are
  // dropped.
  return std::wstring(value->text.c_str());
}

}  // namespace win
