// SPDX-License-Identifier: GPL-3.0-or-later
// io's objects in the runtime context: installed once, and the connection
// pool ids the context keeps for them.
#include "io/runtime_objects.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/exc/exceptions.h"
#include "io/io_dev_pool.h"
#include "io/message/deserialization_context.h"
#include "logging/context/common_lib_ctx.h"

namespace {

std::string What(const std::exception& e) { return e.what(); }

TEST(IoRuntimeObjects, InstalledOnceIntoTheProcessContext) {
  io::InstallRuntimeObjects();
  const auto context = CCommonLibCtx::Instance();
  const auto messages = context->GetMessageDeserializationContext();
  const auto pool = context->GetConnectionsPool(CCommonLibCtx::kDefaultPoolId);
  ASSERT_TRUE(messages);
  ASSERT_TRUE(pool);
  EXPECT_FALSE(pool->GetContext());
  io::InstallRuntimeObjects();
  EXPECT_EQ(context->GetMessageDeserializationContext(), messages);
  EXPECT_EQ(context->GetConnectionsPool(CCommonLibCtx::kDefaultPoolId), pool);
}

TEST(IoRuntimeObjects, ConnectionPoolIds) {
  CCommonLibCtx ctx;
  auto fresh = std::make_shared<io::io_dev_pool_t>(nullptr);
  EXPECT_EQ(ctx.InstallDefaultConnectionsPool(fresh), fresh);
  EXPECT_EQ(ctx.InstallDefaultConnectionsPool(std::make_shared<io::io_dev_pool_t>(nullptr)), fresh);
  EXPECT_EQ(ctx.GetConnectionsPool(0), fresh);
  EXPECT_EQ(ctx.FindFreePoolId(), 1u);
  auto five = std::make_shared<io::io_dev_pool_t>(nullptr);
  auto six = std::make_shared<io::io_dev_pool_t>(nullptr);
  auto seven = std::make_shared<io::io_dev_pool_t>(nullptr);
  ctx.SetConnectionsPool(5, five);
  ctx.SetConnectionsPool(6, six);
  EXPECT_EQ(ctx.RegisterConnectionsPool(5, seven), 7u);
  EXPECT_EQ(ctx.GetConnectionsPool(7), seven);
  EXPECT_FALSE(ctx.IsPoolIdFree(6));
  EXPECT_TRUE(ctx.IsPoolIdFree(8));
  try {
    ctx.FindFreePoolId(0x7FFFFFFF);
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(What(e), "Cannot find free pool id ( check started from pool id '2147483647').");
  }
  ctx.SetConnectionsPool(CCommonLibCtx::kMaxPoolId, five);
  EXPECT_THROW(ctx.FindFreePoolId(CCommonLibCtx::kMaxPoolId), exc::runtime_exc_t);
  try {
    ctx.GetConnectionsPool(9);
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(What(e), "Unable to find connections pool by id: 9.");
  }
  six.reset();
  try {
    ctx.GetConnectionsPool(6);
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(What(e), "Connections pool [6] has already been destroyed.");
  }
  std::uint32_t seen = 99;
  EXPECT_TRUE(ctx.WithFreePoolId(5, false, [&](std::uint32_t id) {
    seen = id;
    return true;
  }));
  EXPECT_EQ(seen, 8u);
  EXPECT_FALSE(ctx.WithFreePoolId(5, true, [&](std::uint32_t id) {
    seen = id;
    return false;
  }));
  EXPECT_EQ(seen, 0u);
  ctx.DestroyConnectionPools();
  EXPECT_TRUE(ctx.IsPoolIdFree(0));
  EXPECT_EQ(seven.use_count(), 1);  // the pools live on with their owners
}

TEST(IoRuntimeObjects, StressConcurrentInstallsAndPoolRegistrations) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([] {
      io::InstallRuntimeObjects();
      const auto context = CCommonLibCtx::Instance();
      for (int n = 0; n < 200; ++n) {
        const auto pool = std::make_shared<io::io_dev_pool_t>(nullptr);
        const std::uint32_t id = context->RegisterConnectionsPool(1, pool);
        EXPECT_EQ(context->GetConnectionsPool(id), pool);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(CCommonLibCtx::Instance()->GetConnectionsPool(CCommonLibCtx::kDefaultPoolId));
}

}  // namespace
