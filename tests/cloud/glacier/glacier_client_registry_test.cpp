// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/glacier/glacier_client_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cloud/glacier/glacier_client.h"
#include "cloud/rest_exception.h"
#include "tests/cloud/glacier/glacier_peer.h"
#include "tests/cloud/glacier/glacier_wait.h"
#include "tests/support/exception_text.h"

namespace glacier_client_registry_test {

namespace glacier = amazon_rest::glacier;

// Tests the table that maps a GUID to the settings of a Glacier client and an upload id to an
// archive id. The parameterized cases run on a registry of their own and reduce what happened to
// one string, so results and failure messages are compared in the same way. Separate tests cover
// the shared instance, the keys a client keeps, and concurrent use. Tests on the shared instance
// create new GUIDs, since its entries outlive a test; the local registries can reuse the fixed ids
// below.
const util::guid_t kClient("{6f1c2a9e-0b1d-4c3e-9f00-112233445566}");
const util::guid_t kUpload("{00000000-0000-0000-0000-0000000000aa}");
const util::guid_t kZero;

// One row of the table: run receives an empty registry and returns the text that must equal
// expected. The name becomes the test's suffix, so gtest needs it unique and free of spaces and
// punctuation.
struct registry_case_t {
  const char* name;
  std::function<std::string(glacier::CGlacierClientRegistry&)> run;
  std::string expected;
};

class GlacierRegistryCase : public testing::TestWithParam<registry_case_t> {};

TEST_P(GlacierRegistryCase, Behaves) {
  glacier::CGlacierClientRegistry registry;
  // An exception that escapes run is turned into text here, so the outer comparison fails and
  // shows its message instead of a bare crash report; the inner one compares the normal result.
  EXPECT_EQ(testsupport::first_msg_or_foreign_of([&] { EXPECT_EQ(GetParam().run(registry), GetParam().expected); }),
            testsupport::kNoException);
}

// Turns a throwing call into its message, so a case can join an expected failure to its other
// results. A call that does not throw yields kNoException, which then differs from the expected
// text.
std::string Failure(const std::function<void()>& call) { return testsupport::first_msg_or_foreign_of(call); }

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, GlacierRegistryCase,
    testing::Values(
        registry_case_t{"UnknownClientFailsNamingTheBracedId",
                        [](glacier::CGlacierClientRegistry& r) { return Failure([&] { r.CreateClient(kClient); }); },
                        "Unable to find Amazon Glacier Rest API client by id: {6f1c2a9e-0b1d-4c3e-9f00-112233445566}"},
        registry_case_t{"ClientUsesEndpointAndRegionOfItsRegistration",
                        [](glacier::CGlacierClientRegistry& r) {
                          r.RegisterClient(kClient, "https://Glacier.Example:444", "eu-west-1", "a", "s");
                          const auto client = r.CreateClient(kClient);
                          return client->GetEndpoint() + " " + client->GetHostSuffix() + " " + client->GetRegion();
                        },
                        "https://Glacier.Example:444 Glacier.Example:444 eu-west-1"},
        registry_case_t{"SecondRegistrationReplacesTheFirst",
                        [](glacier::CGlacierClientRegistry& r) {
                          r.RegisterClient(kClient, "http://one", "r1", "a", "s");
                          // The keys change too, but they are not read back here;
                          // ClientsMadeBeforeAReregistrationKeepTheirKeys shows their effect
                          // through signatures.
                          r.RegisterClient(kClient, "http://two", "r2", "b", "t");
                          const auto client = r.CreateClient(kClient);
                          return client->GetEndpoint() + " " + client->GetRegion();
                        },
                        "http://two r2"},
        registry_case_t{"EachCallMakesItsOwnClient",
                        [](glacier::CGlacierClientRegistry& r) {
                          r.RegisterClient(kClient, "http://one", "r1", "a", "s");
                          // Both clients are held until the comparison. If the first were released
                          // early, the second could get the same address and look shared.
                          const auto first = r.CreateClient(kClient);
                          const auto second = r.CreateClient(kClient);
                          return std::string(first != second ? "distinct" : "shared");
                        },
                        "distinct"},
        registry_case_t{"BadEndpointFailsAndLeavesTheRegistryUsable",
                        [](glacier::CGlacierClientRegistry& r) {
                          // Registering does not check the endpoint, so the space in the host is
                          // noticed when a client is built from it.
                          r.RegisterClient(kClient, "http://bad host", "r", "a", "s");
                          // rfind with position 0 can match just at the start, so this is a prefix
                          // test. The rest of the text is left open, as it is not the registry's
                          // own message.
                          const bool failed =
                              Failure([&] { r.CreateClient(kClient); }).rfind(testsupport::kForeignPrefix, 0) == 0;
                          // The same id is used again: a failed creation must not block it.
                          r.RegisterClient(kClient, "http://good", "r", "a", "s");
                          return std::string(failed ? "failed " : "built ") + r.CreateClient(kClient)->GetEndpoint();
                        },
                        "failed http://good"},
        registry_case_t{"LaterArchiveIdOfOneUploadWins",
                        [](glacier::CGlacierClientRegistry& r) {
                          r.RegisterArchiveIdByUploadId(kUpload, "first");
                          // An upload id holds one archive id, so this overwrites the first
                          // instead of failing or queueing behind it.
                          r.RegisterArchiveIdByUploadId(kUpload, "second");
                          return r.TakeArchiveIdByUploadId(kUpload);
                        },
                        "second"},
        registry_case_t{"ArchiveIdIsTakenOnce",
                        [](glacier::CGlacierClientRegistry& r) {
                          r.RegisterArchiveIdByUploadId(kUpload, "id");
                          // Stored in a variable to fix the order. Within one + expression the
                          // compiler may evaluate the operands in either order, and the failing
                          // take could run first.
                          const std::string first = r.TakeArchiveIdByUploadId(kUpload);
                          return first + " / " + Failure([&] { r.TakeArchiveIdByUploadId(kUpload); });
                        },
                        "id / Unable to find Amazon Glacier Rest API archive id by upload id: "
                        "{00000000-0000-0000-0000-0000000000aa}"},
        registry_case_t{"ZeroGuidIsAnOrdinaryKey",
                        [](glacier::CGlacierClientRegistry& r) {
                          // The default-constructed id gets an entry in both maps. The lookup of
                          // kClient at the end must still fail, so that entry does not serve as a
                          // fallback for unknown ids.
                          r.RegisterClient(kZero, "http://zero", "r", "a", "s");
                          r.RegisterArchiveIdByUploadId(kZero, "zero-archive");
                          const std::string endpoint = r.CreateClient(kZero)->GetEndpoint();
                          const std::string archive = r.TakeArchiveIdByUploadId(kZero);
                          return endpoint + " " + archive + " " + Failure([&] { r.CreateClient(kClient); });
                        },
                        "http://zero zero-archive Unable to find Amazon Glacier Rest API client by id: "
                        "{6f1c2a9e-0b1d-4c3e-9f00-112233445566}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GlacierRegistry, IsOneObjectForTheWholeProcess) {
  glacier::CGlacierClientRegistry& registry = glacier::GetGlacierClientRegistry();
  EXPECT_EQ(&registry, &glacier::GetGlacierClientRegistry());
  const util::guid_t upload = util::guid_t::create_new();
  registry.RegisterArchiveIdByUploadId(upload, "process-wide");
  EXPECT_EQ(glacier::GetGlacierClientRegistry().TakeArchiveIdByUploadId(upload), "process-wide");
}

// A client keeps the signer it was made with; a new registration reaches
// only clients made after it.
TEST(GlacierRegistry, ClientsMadeBeforeAReregistrationKeepTheirKeys) {
  glaciertest::fake_glacier_t fake;
  glacier::CGlacierClientRegistry registry;
  registry.RegisterClient(kClient, fake.Endpoint(), glaciertest::kPeerRegion, glaciertest::kPeerAccessKey,
                          glaciertest::kPeerSecretKey);
  const auto before = registry.CreateClient(kClient);
  // Id, endpoint, region and access key stay the same, so a refusal can come from nothing but the
  // changed secret.
  registry.RegisterClient(kClient, fake.Endpoint(), glaciertest::kPeerRegion, glaciertest::kPeerAccessKey,
                          "a-wrong-secret");
  const auto after = registry.CreateClient(kClient);
  // Sent after the second registration on purpose: a client that looked its keys up per request
  // would now sign with the wrong secret and fail.
  EXPECT_NO_THROW(glaciertest::Wait(before->ListVaults()));
  try {
    glaciertest::Wait(after->ListVaults());
    ADD_FAILURE() << "the new keys were not used";
  } catch (const amazon_rest::CAmazonRestApiException& e) {
    EXPECT_EQ(e.GetStatusCode(), 403);
    EXPECT_TRUE(e.IsAccessDenied());
  }
}

TEST(GlacierRegistryStress, EightThreadsRegisterCreateAndTakeAtOnce) {
  glacier::CGlacierClientRegistry& registry = glacier::GetGlacierClientRegistry();
  const std::vector<util::guid_t> clients = {util::guid_t::create_new(), util::guid_t::create_new()};
  // No request is sent to these endpoints, so nothing has to listen on the ports.
  registry.RegisterClient(clients[0], "http://127.0.0.1:1", "r0", "a", "s");
  registry.RegisterClient(clients[1], "http://127.0.0.1:2", "r1", "a", "s");
  constexpr int kThreads = 8;
  constexpr int kRounds = 150;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it; the rest is captured by
    // reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Threads keep rewriting the same two entries, but an id is registered with the same
        // values each time, so the region can be checked despite the overlap. Thread 3 in round 4
        // has 7 % 2 = 1: clients[1], port 2, region "r1".
        const util::guid_t& id = clients[(t + round) % 2];
        const std::string region = "r" + std::to_string((t + round) % 2);
        registry.RegisterClient(id, "http://127.0.0.1:" + std::to_string(1 + (t + round) % 2), region, "a", "s");
        if (registry.CreateClient(id)->GetRegion() != region) ++wrong;
        // No other thread knows this new id, so a wrong archive id means that the registry mixed
        // up its entries.
        const util::guid_t upload = util::guid_t::create_new();
        const std::string archive = std::to_string(t) + "/" + std::to_string(round);
        registry.RegisterArchiveIdByUploadId(upload, archive);
        if (registry.TakeArchiveIdByUploadId(upload) != archive) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace glacier_client_registry_test
