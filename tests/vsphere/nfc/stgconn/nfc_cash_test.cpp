// SPDX-License-Identifier: GPL-3.0-or-later
// The NFC connection cache: which idle connection a request takes, in what
// order, and the display names of storages.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "tests/support/exception_text.h"
#include "tests/vsphere/nfc/nfc_test_support.h"
#include "vsphere/nfc/stgconn/nfc_cash.h"
#include "vsphere/nfc/stgconn/stg_connection.h"
#include "vsphere/vim/ticket.h"

namespace nfc_cash_test {

using nfc::stgconn::stg_connection_t;
using nfc::stgconn::stg_reference_t;

// Puts connections that never logged in into the cache and checks which pointer comes back for a
// requested reference, then checks the storage names kept beside them. A request without a host
// accepts a connection to any host, while a request with a host needs that same host; among the
// matches the one put first is taken and leaves the cache. Names are stored per reference and end
// up in datastore paths and error texts. The cache tests use a cache of their own, while the path
// and connection tests go through the shared instance().
class fixed_ticket_t final : public kolvavi::IViTicket {
 public:
  explicit fixed_ticket_t(std::string host) : m_host(std::move(host)) {}
  const std::string& GetHost() const override { return m_host; }
  std::int32_t GetPort() const override { return 902; }
  bool IsPortSpecified() const override { return true; }
  const std::string& GetService() const override { return m_service; }
  // The tests look at the ticket's host alone. The interface returns references, so the other
  // texts share one member that lives as long as the ticket.
  const std::string& GetServiceVersion() const override { return m_service; }
  const std::string& GetSessionId() const override { return m_service; }
  const std::string& GetSslThumbprint() const override { return m_service; }

 private:
  std::string m_host;
  std::string m_service = "nfc";
};

// A connection for the reference that has not logged in anywhere: the cache
// only keeps and hands out pointers.
std::shared_ptr<stg_connection_t> connection_for(const std::string& reference) {
  return std::make_shared<stg_connection_t>(stg_reference_t(reference), boost::make_shared<fixed_ticket_t>("esx.test"),
                                            nullptr);
}

struct take_case_t {
  const char* name;
  // The order here is the order of age: index 0 is the oldest connection.
  std::vector<const char*> put;
  std::vector<const char*> takes;
  std::vector<int> expected;  // index into `put` for each take, -1 for none
};

class NfcCashTakeTest : public testing::TestWithParam<take_case_t> {};

TEST_P(NfcCashTakeTest, TakesTheOldestMatchingConnectionOnce) {
  const take_case_t& c = GetParam();
  nfc::nfc_cash_t cache;
  // The test keeps its own pointers so that it can compare the very object taken, not just an
  // equal reference.
  std::vector<std::shared_ptr<stg_connection_t>> put;
  for (const char* reference : c.put) {
    put.push_back(connection_for(reference));
    cache.put_connection(put.back());
  }
  // The loop below indexes both lists with one counter, so unequal lengths must stop the test
  // here.
  ASSERT_EQ(c.takes.size(), c.expected.size());
  for (std::size_t i = 0; i < c.takes.size(); ++i) {
    const auto taken = cache.take_connection(stg_reference_t(c.takes[i]));
    const std::shared_ptr<stg_connection_t> expected = c.expected[i] < 0 ? nullptr : put[c.expected[i]];
    EXPECT_EQ(taken, expected) << "take " << i << ": " << c.takes[i];
  }
}

const char* const kHostA = "conn:vc1,stg:datastore-101,nfchost:host-a";
const char* const kNoHost = "conn:vc1,stg:datastore-101";

// A connection stored without a host is not given to a request that names one, since nothing says
// that it leads there. In OldestFirstThenEmpty the two takes return 0 and then 1, and the third
// finds nothing. In MatchPassesOverOlderOthers the first take skips the older datastore-102
// connection and returns 1; the skipped one is still there for the second take.
INSTANTIATE_TEST_SUITE_P(
    Cases, NfcCashTakeTest,
    testing::Values(
        take_case_t{"AnyHostTakesAConnectionToHostA", {kHostA}, {kNoHost, kNoHost}, {0, -1}},
        take_case_t{"HostATakesItsOwn", {kHostA}, {kHostA}, {0}},
        take_case_t{
            "HostBLeavesItInTheCache", {kHostA}, {"conn:vc1,stg:datastore-101,nfchost:host-b", kNoHost}, {-1, 0}},
        take_case_t{"ConnectionWithoutHostServesOnlyRequestsWithoutHost", {kNoHost}, {kHostA, kNoHost}, {-1, 0}},
        take_case_t{"LetterCaseDoesNotMatter",
                    {"CONN:VC1,STG:Datastore-101,NFCHOST:Host-A"},
                    {"conn:vc1,stg:DATASTORE-101,nfchost:HOST-a"},
                    {0}},
        take_case_t{"OldestFirstThenEmpty", {kNoHost, kHostA}, {kNoHost, kNoHost, kNoHost}, {0, 1, -1}},
        take_case_t{"OtherDatastoreOrConnectionTakesNothing",
                    {kHostA},
                    {"conn:vc1,stg:datastore-102", "conn:vc2,stg:datastore-101", kHostA},
                    {-1, -1, 0}},
        take_case_t{"MatchPassesOverOlderOthers",
                    {"conn:vc1,stg:datastore-102", kHostA},
                    {kNoHost, "conn:vc1,stg:datastore-102"},
                    {1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Threads put and take at once: every connection put is taken exactly once.
TEST(NfcCashStressTest, EachIdleConnectionGoesToOneTaker) {
  nfc::nfc_cash_t cache;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 300;
  // Sized before the threads start, and each thread appends only to its own list, so these lists
  // need no lock.
  std::vector<std::vector<std::shared_ptr<stg_connection_t>>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      const std::string mine = "conn:vc1,stg:datastore-101,nfchost:host-" + std::to_string(t);
      for (int i = 0; i < kPerThread; ++i) {
        cache.put_connection(connection_for(mine));
        // Half the takes ask for any host, so threads take each other's.
        if (auto c = cache.take_connection(stg_reference_t(i % 2 ? mine : kNoHost))) taken[t].push_back(c);
        cache.set_display_name(stg_reference_t(mine), std::to_string(i));
      }
    });
  }
  // All threads must have ended before their lists are read.
  for (auto& thread : threads) thread.join();
  // Addresses identify the connections reliably, because the lists keep the taken ones alive and
  // no address can be used again.
  std::set<stg_connection_t*> seen;
  std::size_t count = 0;
  for (const auto& list : taken) {
    for (const auto& c : list) {
      EXPECT_TRUE(seen.insert(c.get()).second) << "taken twice";
      ++count;
    }
  }
  // A take in a thread can come back empty when another thread was faster, and connections can be
  // left over. A request without a host matches all of them and empties the cache.
  while (auto c = cache.take_connection(stg_reference_t(kNoHost))) {
    EXPECT_TRUE(seen.insert(c.get()).second) << "taken twice";
    ++count;
  }
  // 4 threads with 300 connections each make 1200, so none was lost.
  EXPECT_EQ(count, static_cast<std::size_t>(kThreads * kPerThread));
  // Only thread 0 writes this name, and its last value is 299, however the threads interleave.
  EXPECT_EQ(cache.get_display_name(stg_reference_t("conn:vc1,stg:datastore-101,nfchost:host-0")),
            std::to_string(kPerThread - 1));
}

TEST(NfcCashNamesTest, StoredNameOrTheMoidWithLetterCaseIgnored) {
  nfc::nfc_cash_t cache;
  const stg_reference_t reference(kNoHost);
  std::string name = "untouched";
  // A miss returns false and leaves the caller's string as it was; get_display_name() falls back
  // to the storage ID instead.
  EXPECT_FALSE(cache.find_display_name(reference, name));
  EXPECT_EQ(name, "untouched");
  EXPECT_EQ(cache.get_display_name(reference), "datastore-101");

  cache.set_display_name(reference, "first");
  // Differs only in letter case, so it replaces the first name and does not add a second entry.
  cache.set_display_name(stg_reference_t("conn:VC1,stg:DATASTORE-101"), "second");
  EXPECT_TRUE(cache.find_display_name(reference, name));
  EXPECT_EQ(name, "second");
  EXPECT_EQ(cache.get_display_name(reference), "second");
  // A name is kept per reference, the host included.
  EXPECT_EQ(cache.get_display_name(stg_reference_t(kHostA)), "datastore-101");
}

TEST(NfcCashNamesTest, DatastorePathUsesTheStoredNameAndNativePathFallsBackToTheNfcPath) {
  // make_vmfs_path() looks in the shared instance, which outlives this test. Connection IDs that
  // no other test here uses keep the entries apart. With the name stored, no SOAP connection is
  // needed to build the path.
  nfc::nfc_cash_t::instance().set_display_name(stg_reference_t("conn:cached,stg:datastore-7"), "my ds");
  EXPECT_EQ(nfc::make_vmfs_path(nfc::nfc_path_spec_t("nfc://conn:cached,stg:datastore-7@folder/a.vmdk")),
            "[my ds] folder/a.vmdk");
  // No connection "nowhere" in the pool: the NFC path stands in.
  const nfc::nfc_path_spec_t unknown("nfc://conn:nowhere,stg:datastore-7@folder/a.vmdk");
  // The name of datastore-7 is stored for connection "cached" only, so this lookup fails.
  // make_native_path() absorbs the failure and returns the NFC path, while make_vmfs_path() below
  // lets it reach the caller.
  EXPECT_EQ(nfc::make_native_path(unknown), nfc::make_nfc_path(unknown));
  const std::string what = testsupport::what_of([&] { nfc::make_vmfs_path(unknown); });
  EXPECT_NE(what.find("Connection object is not initialized."), std::string::npos) << what;
  EXPECT_NE(what.find("SOAP connection is not available. Connection ID: [nowhere]."), std::string::npos) << what;
}

TEST(StgConnectionTest, TerminatedConnectionNamesHostAndStorage) {
  // Stored first because the error text below takes the storage's name from the shared cache and
  // not from the reference.
  nfc::nfc_cash_t::instance().set_display_name(stg_reference_t("conn:vc9,stg:datastore-9"), "shown name");
  auto network = std::make_shared<nfc_test::scripted_connection_t>("");
  stg_connection_t connection(stg_reference_t("conn:vc9,stg:datastore-9"), boost::make_shared<fixed_ticket_t>("esx-9"),
                              network);
  EXPECT_EQ(connection.host(), "esx-9");
  // Before terminate() the connection hands out the same network object that it was given.
  EXPECT_EQ(connection.get_net_connection(), network);
  connection.terminate();
  // After terminate() the getter throws instead of returning a pointer. The host in the text comes
  // from the ticket.
  EXPECT_EQ(testsupport::what_of([&] { connection.get_net_connection(); }),
            "Storage connection already terminated. Host: [esx-9]. Storage: [shown name].");
}

}  // namespace nfc_cash_test
