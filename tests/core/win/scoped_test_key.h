// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/win/windows_api.h"

namespace test {

// A key of the test's own under HKEY_LOCAL_MACHINE\SOFTWARE (64-bit view),
// empty at the start and removed, with everything below it, at the end.
// Tests that write host keys share the CTest resource lock "host_registry".
class scoped_test_key_t {
 public:
  explicit scoped_test_key_t(const std::wstring& name) : m_path(L"SOFTWARE\\ExtractTests\\" + name) { Remove(); }
  // A key at a path of the program's own (the product key), for tests of
  // what reads it there. Take it only where Exists said the machine has
  // none: it is removed at the start and at the end.
  struct own_path_t {};
  scoped_test_key_t(own_path_t, std::wstring path) : m_path(std::move(path)) { Remove(); }
  static bool Exists(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
    return true;
  }
  ~scoped_test_key_t() { Remove(); }
  scoped_test_key_t(const scoped_test_key_t&) = delete;
  scoped_test_key_t& operator=(const scoped_test_key_t&) = delete;

  const std::wstring& path() const { return m_path; }

  // Stores the bytes as they are, of any type, creating the key (and a
  // subkey path below it) when missing.
  LONG Set(const std::wstring& name, DWORD type, const void* data, DWORD size,
           const std::wstring& subkey = std::wstring()) const {
    HKEY key = nullptr;
    const std::wstring path = subkey.empty() ? m_path : m_path + L"\\" + subkey;
    LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return status;
    status = RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
    return status;
  }
  LONG SetText(const std::wstring& name, const std::wstring& text, DWORD type = REG_SZ) const {
    return Set(name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  LONG SetDword(const std::wstring& name, std::uint32_t value) const {
    const DWORD data = value;
    return Set(name, REG_DWORD, &data, sizeof(data));
  }
  LONG SetQword(const std::wstring& name, std::uint64_t value) const {
    return Set(name, REG_QWORD, &value, sizeof(value));
  }

  void Remove() const { RemoveTree(m_path); }

  // The key at the path under HKEY_LOCAL_MACHINE, with everything below it.
  static void RemoveTree(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
      return;
    RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_64KEY, 0);
  }

 private:
  std::wstring m_path;
};

// Puts the keys of a path under HKEY_LOCAL_MACHINE back as the test found
// them: the first one that was missing, and everything below it, is removed
// at the end. For tests whose code under test makes a key of the program's
// own, as the NFS options loader makes the product key: left in a reused
// wine prefix, the key would pass for the machine's own, and the tests of
// what the program reads there would skip. Such tests share the CTest
// resource lock "host_registry" with those.
class keys_as_found_t {
 public:
  explicit keys_as_found_t(const std::wstring& path) {
    for (std::size_t end = path.find(L'\\');; end = path.find(L'\\', end + 1)) {
      const std::wstring prefix = path.substr(0, end);
      if (!scoped_test_key_t::Exists(prefix)) {
        m_made = prefix;
        break;
      }
      if (end == std::wstring::npos) break;
    }
  }
  ~keys_as_found_t() {
    if (!m_made.empty()) scoped_test_key_t::RemoveTree(m_made);
  }
  keys_as_found_t(const keys_as_found_t&) = delete;
  keys_as_found_t& operator=(const keys_as_found_t&) = delete;

 private:
  std::wstring m_made;
};

}  // namespace test
