// SPDX-License-Identifier: GPL-3.0-or-later
#include "storeonce/storeonce_path.h"

#include <algorithm>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"

namespace storeonce {
namespace {

[[noreturn]] void ThrowInvalid(const std::wstring& text) {
  throw exc::runtime_exc_t(util::str_format_numbered("Invalid HP StoreOnce path: %1.", util::wstr_to_utf8_safe(text)));
}

std::wstring Replace(std::wstring text, wchar_t from, wchar_t to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

std::wstring TrimTrailingSlashes(const std::wstring& path) {
  const std::size_t end = path.find_last_not_of(kPathSeparatorW);
  return end == std::wstring::npos ? std::wstring() : path.substr(0, end + 1);
}

}  // namespace

std::shared_ptr<CStoreOncePath> CStoreOncePath::Parse(const std::wstring& text) {
  const std::wstring prefix(kStoreOncePathPrefix);
  if (text.size() < prefix.size() || !util::str_is_equal_no_case(text.substr(0, prefix.size()), prefix)) {
    ThrowInvalid(text);
  }
  const std::wstring rest = text.substr(prefix.size());
  const std::size_t colon = rest.find(L':');
  if (colon == std::wstring::npos) ThrowInvalid(text);
  const std::wstring afterHost = rest.substr(colon + 1);
  const std::size_t at = afterHost.find(L"@/");
  if (at == std::wstring::npos) ThrowInvalid(text);
  return Create(rest.substr(0, colon), afterHost.substr(0, at), afterHost.substr(at + 1));
}

std::shared_ptr<CStoreOncePath> CStoreOncePath::Parse(const std::string& text) {
  return Parse(util::mbstr_to_wstr(text));
}

std::shared_ptr<CStoreOncePath> CStoreOncePath::Create(const std::wstring& host, const std::wstring& store,
                                                       const std::wstring& objectPath) {
  return std::make_shared<CStoreOncePath>(host, store, objectPath);
}

std::wstring CStoreOncePath::ToString() const {
  return util::wstr_format_numbered(L"%1%2:%3@%4", std::wstring(kStoreOncePathPrefix), m_host, m_store, m_objectPath);
}

std::string CStoreOncePath::ToStringA() const { return util::wstr_to_mbstr(ToString()); }

std::wstring CStoreOncePath::GetObjectKey() const { return Replace(m_objectPath, kPathSeparatorW, kListSeparatorW); }

std::string CStoreOncePath::GetObjectKeyA() const { return util::wstr_to_mbstr(GetObjectKey()); }

std::wstring CStoreOncePath::ObjectKeyToPath(const std::wstring& key) {
  return Replace(key, kListSeparatorW, kPathSeparatorW);
}

std::string CStoreOncePath::ToLogText() const {
  return util::str_format_numbered("[%1] %2:%3", util::wstr_to_utf8_safe(m_host), util::wstr_to_utf8_safe(m_store),
                                   util::wstr_to_utf8_safe(m_objectPath));
}

std::wstring CStoreOncePath::GetFileName() const {
  const std::wstring trimmed = TrimTrailingSlashes(m_objectPath);
  if (trimmed.empty()) return m_objectPath.find(kPathSeparatorW) == std::wstring::npos ? m_objectPath : trimmed;
  const std::size_t slash = trimmed.rfind(kPathSeparatorW);
  return slash == std::wstring::npos ? trimmed : trimmed.substr(slash + 1);
}

std::uint32_t CStoreOncePath::GetDepth() const {
  const std::wstring trimmed = TrimTrailingSlashes(m_objectPath);
  return static_cast<std::uint32_t>(std::count(trimmed.begin(), trimmed.end(), kPathSeparatorW));
}

// One walk back from the end: a path of many levels cut to a low one once cost a copy and a
// count of the whole path per level. Cutting a trailing "/" leaves the depth as it was, so a run
// of them goes at once when the depth is still above the level; a "\" is cut like a "/" but
// counts for no level.
std::shared_ptr<CStoreOncePath> CStoreOncePath::GetAncestor(std::uint32_t level) const {
  const std::wstring& path = m_objectPath;
  const auto trailingSlashes = [&path](std::size_t end) {
    std::size_t run = 0;
    while (run < end && path[end - 1 - run] == kPathSeparatorW) ++run;
    return run;
  };
  std::size_t end = path.size();
  std::size_t slashes = static_cast<std::size_t>(std::count(path.begin(), path.end(), kPathSeparatorW));
  std::size_t trailing = trailingSlashes(end);
  while (slashes - trailing > level) {
    end -= trailing;
    slashes -= trailing;
    std::size_t cut = end;
    while (cut > 0 && path[cut - 1] != kPathSeparatorW && path[cut - 1] != L'\\') --cut;
    if (cut == 0) break;
    end = cut - 1;
    if (path[end] == kPathSeparatorW) --slashes;
    trailing = trailingSlashes(end);
  }
  return Create(m_host, m_store, path.substr(0, end));
}

std::shared_ptr<const CStoreOncePath> CStoreOncePath::AsDirectory() const {
  if (!m_objectPath.empty() && m_objectPath.back() == kPathSeparatorW) return shared_from_this();
  return Create(m_host, m_store, m_objectPath + kPathSeparatorW);
}

}  // namespace storeonce
