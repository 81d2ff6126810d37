// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

// A "ddboost://" path: a storage system, a storage unit on it and a path
// inside the unit. Never changed once made; shared between threads freely.
namespace ddboost {

inline constexpr wchar_t kDDBoostPathPrefix[] = L"ddboost://";
// The separator of the components of a path inside a unit.
inline constexpr wchar_t kDDBoostSeparatorW[] = L"/";
inline constexpr char kDDBoostSeparator[] = "/";

class CDDBoostPath {
 public:
  // "ddboost://storage:unit@path", the prefix in any case. Storage and unit
  // lose their blanks at both ends, the path is kept as it is (it may hold
  // ":" and "@"). A malformed text throws "Invalid DDBoost path: %1." with
  // the whole input.
  static std::shared_ptr<CDDBoostPath> Parse(const std::wstring& text);
  static std::shared_ptr<CDDBoostPath> Parse(const std::string& text);
  // The three parts as given, unchecked.
  static std::shared_ptr<CDDBoostPath> Create(const std::wstring& storage, const std::wstring& unit,
                                              const std::wstring& path);

  const std::wstring& GetStorageW() const { return m_storage; }
  const std::wstring& GetUnitW() const { return m_unit; }
  const std::wstring& GetPathW() const { return m_path; }
  // Multibyte copies; a part that cannot be converted throws.
  std::string GetStorage() const;
  std::string GetUnit() const;
  std::string GetPath() const;

  // "ddboost://storage:unit@path", the prefix in lower case.
  std::wstring ToWString() const;
  std::string ToString() const;
  // "[storage] unit:path", how the client writes a path into its lines.
  std::string ToLogString() const;
  // The last component; empty for an empty path and for "/".
  std::wstring GetName() const;
  // The child called `name` on the same storage and unit.
  std::shared_ptr<CDDBoostPath> Append(const std::wstring& name) const;

  CDDBoostPath(std::wstring storage, std::wstring unit, std::wstring path);

 private:
  const std::wstring m_storage;
  const std::wstring m_unit;
  const std::wstring m_path;
};

}  // namespace ddboost
