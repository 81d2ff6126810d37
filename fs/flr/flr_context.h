// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace fslib {

// The process-wide table of file-level-restore mapping rules: each rule
// pairs a folder of the real file system with a folder of the mounted
// (backed-up) file system. The most specific rule (most mounted parts)
// applies first. Held by a shared pointer.
//
// Mapping only reads the table and may run on any number of threads;
// AddMappingRule and Clear take the table exclusively.
class CFLRContext {
 public:
  struct SMappingRule {
    std::wstring realPath;
    std::vector<std::wstring> mountedParts;
  };

  CFLRContext() = default;
  virtual ~CFLRContext() = default;
  CFLRContext(const CFLRContext&) = delete;
  CFLRContext& operator=(const CFLRContext&) = delete;

  // Both UTF-8; the mounted path is split at "/" (on Windows "/" and "\")
  // into its non-empty parts.
  void AddMappingRule(const std::string& realPath, const std::string& mountedPath);
  // True with the real path set when a rule applies; false with the output
  // untouched otherwise. A mounted path holding a "." or ".." component is
  // refused with exc::runtime_exc_t: its tail would climb out of the rule's
  // real folder.
  bool MapPath(const std::string& mountedPath, std::string& realPath) const;
  // The same, also giving the real folder of the rule that applied.
  bool MapPath(const std::string& mountedPath, std::string& realPath, std::string& ruleRoot) const;
  void Clear();

 private:
  mutable std::shared_mutex m_lock;
  std::vector<SMappingRule> m_rules;
};

}  // namespace fslib
