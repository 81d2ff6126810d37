#pragma once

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

}  // namespace security
