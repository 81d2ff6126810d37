// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace fslib {

// What SetFileMetadata could not apply to one file (owner, mode, times,
// extended attributes, ACLs). Such failures do not stop a restore, but
// they must reach its report: a restore that lost a file's metadata has
// not fully succeeded. Empty when everything was applied.
class [[nodiscard]] metadata_status_t {
 public:
  void AddWarning(const std::string& text) { m_warnings.push_back(text); }
  bool IsComplete() const { return m_warnings.empty(); }
  const std::vector<std::string>& GetWarnings() const { return m_warnings; }
  // The warnings joined by "; ", empty when complete.
  std::string ToString() const;

 private:
  std::vector<std::string> m_warnings;
};

}  // namespace fslib
