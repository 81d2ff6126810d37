// SPDX-License-Identifier: GPL-3.0-or-later
#include "ddboost/ddboost_path.h"

#include <utility>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"

namespace ddboost {
namespace {

// Blanks only: tabs and other white space stay part of a name.
std::wstring TrimBlanks(const std::wstring& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && text[begin] == L' ') ++begin;
  while (end > begin && text[end - 1] == L' ') --end;
  return text.substr(begin, end - begin);
}

[[noreturn]] void ThrowInvalid(const std::wstring& text) {
  throw exc::runtime_exc_t(util::str_format_numbered("Invalid DDBoost path: %1.", util::wstr_to_mbstr_safe(text)));
}

}  // namespace

CDDBoostPath::CDDBoostPath(std::wstring storage, std::wstring unit, std::wstring path)
    : m_storage(std::move(storage)), m_unit(std::move(unit)), m_path(std::move(path)) {}

std::shared_ptr<CDDBoostPath> CDDBoostPath::Parse(const std::wstring& text) {
  const std::wstring prefix = kDDBoostPathPrefix;
  if (!util::str_is_starts_with(text, prefix)) ThrowInvalid(text);
  const std::wstring rest = text.substr(prefix.size());
  const std::size_t colon = rest.find(L':');
  if (colon == std::wstring::npos) ThrowInvalid(text);
  const std::size_t at = rest.find(L'@', colon + 1);
  if (at == std::wstring::npos) ThrowInvalid(text);
  return Create(TrimBlanks(rest.substr(0, colon)), TrimBlanks(rest.substr(colon + 1, at - colon - 1)),
                rest.substr(at + 1));
}

std::shared_ptr<CDDBoostPath> CDDBoostPath::Parse(const std::string& text) { return Parse(util::mbstr_to_wstr(text)); }

std::shared_ptr<CDDBoostPath> CDDBoostPath::Create(const std::wstring& storage, const std::wstring& unit,
                                                   const std::wstring& path) {
  return std::make_shared<CDDBoostPath>(storage, unit, path);
}

std::string CDDBoostPath::GetStorage() const { return util::wstr_to_mbstr(m_storage); }
std::string CDDBoostPath::GetUnit() const { return util::wstr_to_mbstr(m_unit); }
std::string CDDBoostPath::GetPath() const { return util::wstr_to_mbstr(m_path); }

std::wstring CDDBoostPath::ToWString() const {
  return std::wstring(kDDBoostPathPrefix) + m_storage + L":" + m_unit + L"@" + m_path;
}

std::string CDDBoostPath::ToString() const { return util::wstr_to_mbstr(ToWString()); }

std::string CDDBoostPath::ToLogString() const {
  return util::str_format_numbered("[%1] %2:%3", GetStorage(), GetUnit(), GetPath());
}

std::wstring CDDBoostPath::GetName() const {
  // Parts between separators; a separator at the very end closes no empty part.
  std::vector<std::wstring> parts;
  std::size_t begin = 0;
  while (begin < m_path.size()) {
    const std::size_t slash = m_path.find(L'/', begin);
    if (slash == std::wstring::npos) {
      parts.push_back(m_path.substr(begin));
      break;
    }
    parts.push_back(m_path.substr(begin, slash - begin));
    begin = slash + 1;
  }
  return parts.empty() ? m_path : parts.back();
}

std::shared_ptr<CDDBoostPath> CDDBoostPath::Append(const std::wstring& name) const {
  if (m_path.empty()) return Create(m_storage, m_unit, name);
  if (name.empty()) return Create(m_storage, m_unit, m_path);
  std::wstring child = m_path;
  if (child.back() != L'/' && name.front() != L'/') child += kDDBoostSeparatorW;
  child += name;
  return Create(m_storage, m_unit, child);
}

}  // namespace ddboost
