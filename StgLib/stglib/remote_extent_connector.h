// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "core/util/guid.h"

namespace stglib {

namespace pod {
class CPodInvoker;
}

// Reaches the other extents of a multi-extent repository. The storage library context holds one
// when its Init is given one; this program never does, so every extent id but the null one counts
// as remote.
class IRemoteExtentConnector {
 public:
  virtual ~IRemoteExtentConnector() = default;
  // The extent this process runs on.
  virtual util::guid_t GetLocalExtentId() = 0;
  // The call channel to another extent's storage service.
  virtual std::shared_ptr<pod::CPodInvoker> GetExtentInvoker(const util::guid_t& extentId) = 0;
};

// The connector storage paths consult, installed by the storage library context's Init and
// removed with that context, so the paths below the context need not reach it. Empty until then.
// Any thread may ask.
void InstallRemoteExtentConnector(std::shared_ptr<IRemoteExtentConnector> connector);
std::shared_ptr<IRemoteExtentConnector> InstalledRemoteExtentConnector();

}  // namespace stglib
