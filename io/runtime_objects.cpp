// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/runtime_objects.h"

#include <memory>

#include "io/io_dev_pool.h"
#include "io/message/deserialization_context.h"
#include "logging/context/common_lib_ctx.h"

namespace io {

// Both objects are built before the context is asked, so a repeated call constructs a fresh pair
// that the context then does not take up.
void InstallRuntimeObjects() {
  const std::shared_ptr<CCommonLibCtx> context = CCommonLibCtx::Instance();
  context->InstallMessageDeserializationContext(std::make_shared<message::CMessageDeserializationContext>());
  context->InstallDefaultConnectionsPool(std::make_shared<io_dev_pool_t>(std::shared_ptr<io_dev_pool_t>()));
}

}  // namespace io
