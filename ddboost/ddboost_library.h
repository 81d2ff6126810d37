// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <mutex>

// The client library of the process, bound on first need: what every call
// into the library stands on, the library instance, error texts and
// connections included. It knows nothing of instances or connections; the
// library context above (ddboost_lib_ctx.h) makes those and holds this
// object, so the library stays loaded until the instance made over it is
// gone.
namespace ddboost {

class CDDBoostDllApi;

class CDDBoostLibrary {
 public:
  // Through the singleton manager; its failures pass through.
  static std::shared_ptr<CDDBoostLibrary> Instance();

  CDDBoostLibrary() = default;
  CDDBoostLibrary(const CDDBoostLibrary&) = delete;
  CDDBoostLibrary& operator=(const CDDBoostLibrary&) = delete;

  // Finds, loads and resolves the library on the first call, under the
  // lock; a failed load leaves nothing, so the next call tries again.
  std::shared_ptr<CDDBoostDllApi> GetDllApi();

 private:
  // Recursive: an error raised while loading may ask for its text here.
  std::recursive_mutex m_lock;
  std::shared_ptr<CDDBoostDllApi> m_api;
};

}  // namespace ddboost
