// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/runtime_objects.h"

#include <memory>

#include "crypto/runtime_key_store.h"
#include "logging/context/common_lib_ctx.h"

namespace crypto {

// Builds a new, empty store on each call; one that the context does not take is freed on return.
void InstallRuntimeObjects() {
  CCommonLibCtx::Instance()->InstallRuntimeKeyStore(std::make_shared<CRuntimeKeyStore>());
}

}  // namespace crypto
