// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/flr/flr_context.h"

#include <algorithm>
#include <mutex>

#include "core/exc/exceptions.h"
#include "core/util/path_text.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "fs/flr/flr_paths.h"

namespace fslib {
namespace {

// Rules are kept sorted as they are added, so a lookup walks the table and stops at the first rule
// whose mounted parts begin the path's parts. Parts are compared whole and without regard to case,
// so a rule for /data does not take /database. Adding and clearing lock the table exclusively,
// while lookups share the lock.
bool PartsEqualNoCase(const std::wstring& first, const std::wstring& second) {
  return util::str_is_equal_no_case(first, second);
}

}  // namespace

void CFLRContext::AddMappingRule(const std::string& realPath, const std::string& mountedPath) {
  SMappingRule rule;
  rule.realPath = util::utf8_to_wstr(realPath);
  rule.mountedParts = flrpath::SplitParts(util::utf8_to_wstr(mountedPath));

  std::unique_lock<std::shared_mutex> lock(m_lock);
  m_rules.push_back(std::move(rule));
  // MapPath takes the first match, so longer rules must come first. The sort is stable: of two
  // rules for the same mounted folder, the one added earlier wins.
  std::stable_sort(m_rules.begin(), m_rules.end(), [](const SMappingRule& a, const SMappingRule& b) {
    return a.mountedParts.size() > b.mountedParts.size();
  });
}

bool CFLRContext::MapPath(const std::string& mountedPath, std::string& realPath) const {
  std::string ruleRoot;
  return MapPath(mountedPath, realPath, ruleRoot);
}

bool CFLRContext::MapPath(const std::string& mountedPath, std::string& realPath, std::string& ruleRoot) const {
  const std::vector<std::wstring> parts = flrpath::SplitParts(util::utf8_to_wstr(mountedPath));
  for (const std::wstring& part : parts) {
    if (part == L"." || part == L"..") {
      throw exc::runtime_exc_t("Path [%1] holds a '.' or '..' component and cannot be mapped.", mountedPath);
    }
  }

  std::shared_lock<std::shared_mutex> lock(m_lock);
  for (const SMappingRule& rule : m_rules) {
    // Must precede std::equal, which reads as many parts from the path as the rule has.
    if (parts.size() < rule.mountedParts.size()) continue;
    if (!std::equal(rule.mountedParts.begin(), rule.mountedParts.end(), parts.begin(), PartsEqualNoCase)) continue;

    std::wstring result = rule.realPath;
    // With /mnt/c mapped to /restore/1, /mnt/c/a/b becomes /restore/1/a/b.
    for (std::size_t i = rule.mountedParts.size(); i < parts.size(); ++i) {
      if (!result.empty() && !flrpath::IsSeparator(result.back())) result += flrpath::AddedSeparator();
      result += parts[i];
    }
    // Both conversions finish before an output is assigned, so a throw leaves both untouched.
    std::string root = util::wstr_to_utf8(rule.realPath);
    realPath = util::wstr_to_utf8(result);
    ruleRoot = std::move(root);
    return true;
  }
  return false;
}

void CFLRContext::Clear() {
  std::unique_lock<std::shared_mutex> lock(m_lock);
  m_rules.clear();
}

}  // namespace fslib
