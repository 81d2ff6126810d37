// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/io_dev_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "tests/core/io/test_devices.h"
#include "tests/io/test_util.h"
#include "tests/support/exception_text.h"

namespace {

// Only the last byte varies, so ids sort by n, and id(2) prints with a final 2 in the error text
// checked below.
util::guid_t id(std::uint8_t n) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[15] = n;
  return util::guid_t::from_rfc_bytes(bytes);
}

// Each call makes a new object, so comparing pointers tells the devices apart.
std::shared_ptr<io::io_dev_t> device() { return std::make_shared<test::scripted_dev_t>(); }

TEST(ConnectionPool, RolesAreCountedAndListedInIdOrder) {
  io::io_dev_pool_t pool(nullptr);
  const auto a = device(), b = device(), c = device();
  // Added out of id order on purpose, so that the sorted results below cannot come from insertion
  // order.
  pool.Add(id(3), c, 0);
  pool.Add(id(1), a, 0);
  pool.Add(id(2), b, 1);
  EXPECT_EQ(pool.CountByState(0), 2);
  EXPECT_EQ(pool.CountByState(1), 1);
  EXPECT_EQ(pool.CountByState(7), 0);

  // The vector starts with an id the pool does not hold, which shows that results are appended and
  // earlier content is kept.
  std::vector<util::guid_t> ids{id(9)};
  pool.GetIdsByState(ids, 0);
  EXPECT_EQ(ids, (std::vector<util::guid_t>{id(9), id(1), id(3)}));
  std::vector<std::shared_ptr<io::io_dev_t>> connections;
  pool.GetConnectionsByState(connections, 0);
  EXPECT_EQ(connections, (std::vector<std::shared_ptr<io::io_dev_t>>{a, c}));

  // Adding a known id replaces its role and device.
  const auto d = device();
  // Moves id 1 from role 0 to role 1, so the counts go from 2 and 1 to 1 and 2. It now has the
  // smallest id in role 1 and takes over from id 2.
  pool.Add(id(1), d, 1);
  EXPECT_EQ(pool.CountByState(0), 1);
  EXPECT_EQ(pool.CountByState(1), 2);
  EXPECT_EQ(pool.GetControlConnection(), d);

  pool.Clear();
  EXPECT_EQ(pool.CountByState(1), 0);
}

TEST(ConnectionPool, ControlConnectionIsTheOneWithTheSmallestId) {
  io::io_dev_pool_t pool(nullptr);
  EXPECT_EQ(pool.GetControlConnection(), nullptr);
  // Removing from an empty pool must be harmless.
  pool.RemoveControlConnection();
  const auto low = device(), high = device(), transport = device();
  pool.Add(id(8), high, 1);
  pool.Add(id(1), transport, 0);
  pool.Add(id(4), low, 1);
  // Id 1 is smaller but has role 0, so id 4 is chosen. Removal takes the same entry and leaves id
  // 8 next in line.
  EXPECT_EQ(pool.GetControlConnection(), low);
  pool.RemoveControlConnection();
  EXPECT_EQ(pool.GetControlConnection(), high);
  EXPECT_EQ(pool.CountByState(0), 1);
}

TEST(ConnectionPool, SubsetCopiesEntriesAndSharesTheContext) {
  const auto context = std::make_shared<int>(42);
  io::io_dev_pool_t pool(context);
  const auto a = device();
  pool.Add(id(1), a, 1);
  pool.Add(id(2), device(), 0);
  EXPECT_TRUE(pool.ContainsAll({}));
  EXPECT_TRUE(io::io_dev_pool_t(nullptr).ContainsAll({}));
  EXPECT_TRUE(pool.ContainsAll({id(1), id(2)}));
  EXPECT_FALSE(pool.ContainsAll({id(1), id(3)}));

  const auto empty = pool.CreateSubset({});
  EXPECT_EQ(empty->GetContext(), context);
  EXPECT_EQ(empty->CountByState(0) + empty->CountByState(1), 0);

  const auto subset = pool.CreateSubset({id(1)});
  EXPECT_EQ(subset->GetContext(), context);
  // The subset holds the same device object, not a copy of it.
  EXPECT_EQ(subset->GetControlConnection(), a);
  EXPECT_EQ(subset->CountByState(0), 0);
}

TEST(ConnectionPool, SubsetWithAMissingIdFailsNamingIt) {
  io::io_dev_pool_t pool(nullptr);
  pool.Add(id(1), device(), 0);
  // One missing id fails the whole call, even though id 1 is present.
  EXPECT_EQ(testsupport::first_msg_or_foreign_of([&] {
              pool.CreateSubset({id(1), id(2)});
            }),
            "TCP connections pool does not contain connection with ID '{00000000-0000-0000-0000-000000000002}'.");
}

TEST(ConnectionPool, RoleTexts) {
  EXPECT_EQ(io::ConnectionRoleToString(0), "transport");
  EXPECT_EQ(io::ConnectionRoleToString(1), "traffic control");
  EXPECT_EQ(io::ConnectionRoleToString(2), "unknown");
  EXPECT_EQ(io::ConnectionRoleToString(-1), "unknown");
}

TEST(ConnectionPool, PoolStressSharedByTransferThreads) {
  io::io_dev_pool_t pool(nullptr);
  constexpr int kThreads = 4;
  constexpr int kIds = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&pool, t] {
      for (int round = 0; round < 20; ++round) {
        // Each thread owns its own 50 ids, from 0 to 199 overall, which still fit in a byte. Later
        // rounds replace the same entries, so the total does not grow.
        for (int i = 0; i < kIds; ++i) pool.Add(id(static_cast<std::uint8_t>(t * kIds + i)), device(), i % 2);
        std::vector<util::guid_t> ids;
        pool.GetIdsByState(ids, 0);
        // Other threads are adding meanwhile, so no exact count can be expected here.
        if (pool.CountByState(0) < 0) ADD_FAILURE();
        // This thread has just added the id and nobody removes entries, so the lookup must
        // succeed; an exception leaving the thread would end the process.
        pool.CreateSubset({id(static_cast<std::uint8_t>(t * kIds))});
        pool.GetControlConnection();
      }
    });
  }
  // All threads must finish before the total of 200 is exact.
  for (auto& t : threads) t.join();
  EXPECT_EQ(pool.CountByState(0) + pool.CountByState(1), kThreads * kIds);
}

}  // namespace
