// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

namespace security {

// The policy every path operation of the platform layer is checked against,
// through the runtime context. A refusal can only be an exception: the
// operation then does not run. Slot order: Check, destructor.
class IFilesAccessPermissions {
 public:
  // Returns when access to the path (one code point per element) is allowed.
  virtual void Check(const std::wstring& path) = 0;
  virtual ~IFilesAccessPermissions() = default;
};

// The policy the program installs: every path passes, unchanged.
class CUnrestrictedFilesAccessPermissions : public IFilesAccessPermissions {
 public:
  void Check(const std::wstring& path) override {}
};

// The check core's path operations run first. core lies below the runtime
// context (CCommonLibCtx) and cannot name it: the runtime context is
// installed here at start-up (logging::InstallCoreServices) and checks
// with the policy it holds. Until a check is installed every path passes.
// Returns the previous check; null puts back the unrestricted one.
std::shared_ptr<IFilesAccessPermissions> SetProcessFilesAccessCheck(std::shared_ptr<IFilesAccessPermissions> check);
// The path through the installed check; its exception passes unchanged.
void CheckFilesAccess(const std::wstring& path);
// The UTF-8 path converted to wide text first.
void CheckFilesAccess(const std::string& path);

}  // namespace security
