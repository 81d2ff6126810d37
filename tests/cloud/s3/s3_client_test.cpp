// SPDX-License-Identifier: GPL-3.0-or-later
// The S3 client's rules that need no peer, and its registry.
#include <gtest/gtest.h>

#include "cloud/s3/s3_client_registry.h"
#include "core/exc/exceptions.h"
#include "logging/cout_multiplexor.h"
#include "tests/cloud/s3/s3_client_fixture.h"
#include "tests/cloud/s3/s3_raw_request.h"
#include "tests/logging/log_capture.h"

namespace {

using amazon_rest::s3::CAmazonS3RestApiClient;
using amazon_rest::s3::EAddressingStyle;

// Checks client rules that can be decided without a server: part sizes, the retry budget, host and
// request building, argument checks, and the registry that keeps connection settings by id. The
// client tests call static functions or build a client for an endpoint that is not contacted. The
// registry tests write settings and read them back, first from one thread and at the end from
// eight. Several tests load process-wide options, which the code under test reads by itself, so
// the options must be in place before the call they are meant for.
TEST(S3Client, PartSizeCoversTheObjectInAtMostTenThousandPartsOfAtLeast32MiB) {
  // Up to 10000 * 33554432 = 335544320000 bytes the 32 MiB minimum is enough, and an empty object
  // gets it too. One byte more needs the quotient rounded up, 33554433. For 5 TiB, 5497558138880 /
  // 10000 = 549755813.888 becomes 549755814; rounding down would need a part number 10001.
  const struct {
    std::uint64_t size;
    std::uint64_t part;
  } cases[] = {
      {0, 33554432},
      {335544320000ull, 33554432},
      {335544320001ull, 33554433},
      {0x50000000000ull, 549755814},
  };
  for (const auto& c : cases) EXPECT_EQ(CAmazonS3RestApiClient::CalcPartSize(c.size), c.part) << c.size;
  // 5 TiB itself is accepted above; one byte more must throw, with the size in the message.
  EXPECT_EQ(s3test::what_text([] { CAmazonS3RestApiClient::CalcPartSize(0x50000000001ull); }),
            "Object is too large ([5497558138881] bytes), Amazons S3 supports 5 TiB objects at most");
}

// The budget goes from unsigned seconds to signed 32-bit milliseconds, so values above 2147483 s
// cannot be represented and must stop at the maximum.
TEST(S3Client, RetryBudgetSaturatesInsteadOfWrapping) {
  EXPECT_EQ(amazon_rest::s3::RetryBudgetMs(0), 0);
  EXPECT_EQ(amazon_rest::s3::RetryBudgetMs(1800), 1800000);
  // 4,294,968 s times 1000 wraps to 704 in 32 bits.
  EXPECT_EQ(amazon_rest::s3::RetryBudgetMs(4294968), std::numeric_limits<std::int32_t>::max());
  // The largest input would wrap to -1000 if multiplied in 32 bits.
  EXPECT_EQ(amazon_rest::s3::RetryBudgetMs(0xFFFFFFFFu), std::numeric_limits<std::int32_t>::max());
}

TEST(S3Client, HostIsTheEndpointWithoutSchemeAndTheHostHeaderStopsAtItsPath) {
  // The first case shows that the scheme is recognised in upper case and that the host keeps its
  // spelling and port. In the second, GetHost keeps "/base" while the Host header ends before the
  // slash.
  const struct {
    const char* endpoint;
    const char* host;
    const char* header;
  } cases[] = {
      {"HTTPS://Store.Example:8443", "Store.Example:8443", "Store.Example:8443"},
      {"http://127.0.0.1:9000/base", "127.0.0.1:9000/base", "127.0.0.1:9000"},
  };
  for (const auto& c : cases) {
    s3test::LoadS3Options({20});
    // Validation is switched off just for the construction of the client and on again before the
    // checks, because the option is shared with other tests.
    CAgentOptions::Instance().SetS3CertificateValidationEnabled(false);
    const CAmazonS3RestApiClient client(c.endpoint, "r", s3test::MakeSigner(c.endpoint),
                                        amazon_rest::s3::SCustomCertificates(), nullptr, false);
    CAgentOptions::Instance().SetS3CertificateValidationEnabled(true);
    EXPECT_EQ(client.GetHost(), c.host);
    const auto request = amazon_rest::s3::s3_raw_request_t::Request(client, web::http::methods::GET, amazon_rest::s3::s3_raw_request_t::Uri(client, "b", "k"), "b");
    EXPECT_EQ(request.headers().find("Host")->second, c.header);
    // Bucket and key alone form the request path; even for the endpoint with "/base" that part is
    // absent here.
    EXPECT_EQ(request.request_uri().to_string(), "/b/k");
  }
}

TEST(S3Client, ArgumentErrorsThrowBeforeAnythingIsSent) {
  // Nothing listens on port 9: a request sent would fail differently.
  const auto client = s3test::MakeClient("http://127.0.0.1:9");
  // The whole text is compared, which proves that the argument check threw and not the connection.
  EXPECT_EQ(s3test::what_text([&] {
              client->PutObjectRetention("b", "k", amazon_rest::s3::EObjectLockMode::None, "2040-01-01", "");
            }),
            "PutObjectRetention: Unsupported object lock mode [None]");
  EXPECT_EQ(
      s3test::what_text([&] { client->CopyObject("b", "", "d", amazon_rest::s3::EObjectStorageClass::Standard); }),
      "CopyObject: the source key is empty (bucket 'b')");
  // The number is cast to the enum to get past the type system. Here it is enough that something
  // is thrown; the text is left open.
  EXPECT_NE(s3test::what_text(
                [&] { client->CopyObject("b", "s", "d", static_cast<amazon_rest::s3::EObjectStorageClass>(7)); }),
            "<no exception>");
}

TEST(S3ClientRegistry, UnknownIdsFailAndRegistrationsReplaceEveryField) {
  amazon_rest::s3::CS3ClientRegistry registry;
  util::guid_t id;
  util::astr_to_guid("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}", id);
  // Must run before the first registration: both reading settings and creating a client have to
  // fail for an id the registry does not hold, with the same message.
  EXPECT_EQ(s3test::what_text([&] { amazon_rest::s3::GetS3ClientSettings(registry, id); }),
            "Unknown Amazon S3 Rest API client id: {0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}");
  EXPECT_EQ(s3test::what_text([&] { amazon_rest::s3::CreateS3Client(registry, id, nullptr); }),
            "Unknown Amazon S3 Rest API client id: {0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}");
  // Fills every field, so that whatever survives the next registration is visible. The second call
  // passes an empty token and an empty proxy on purpose: a merge that skipped empty values would
  // leave "t1" and the proxy "p" behind.
  amazon_rest::s3::RegisterS3Client(registry, id, "http://a:1", "r1", "k1", "s1", "t1", {"p", "u", "w"},
                                    EAddressingStyle::PathStyle);
  amazon_rest::s3::RegisterS3Client(registry, id, "http://b:2", "r2", "k2", "s2", "", {},
                                    EAddressingStyle::VirtualHostedStyle);
  const auto settings = amazon_rest::s3::GetS3ClientSettings(registry, id);
  EXPECT_EQ(settings.ApiUri, "http://b:2");
  EXPECT_EQ(settings.Region, "r2");
  EXPECT_EQ(settings.AccessKeyId, "k2");
  EXPECT_EQ(settings.SecretAccessKey, "s2");
  EXPECT_EQ(settings.SecurityToken, "");
  EXPECT_EQ(settings.Proxy, amazon_rest::s3::SS3ProxySettings());
  EXPECT_EQ(settings.AddressingStyle, EAddressingStyle::VirtualHostedStyle);
  // A recorded style is returned without a request (nothing listens there).
  EXPECT_EQ(amazon_rest::s3::DetectS3AddressingStyle(registry, id, "bucket", nullptr),
            EAddressingStyle::VirtualHostedStyle);
  // No certificates were set in this registry, which must be distinguishable from having set empty
  // ones.
  EXPECT_FALSE(amazon_rest::s3::GetCustomCertificates(registry).IsSet);
}

TEST(S3ClientRegistry, RecordedStyleOrTheOptionPicksTheAddressing) {
  // A definite recorded style wins over the option, even when the two disagree. NotTested and Both
  // leave the choice open, and then the option decides, with path style as the default.
  const struct {
    EAddressingStyle recorded;
    bool forceVirtual;
    EAddressingStyle used;
  } cases[] = {
      {EAddressingStyle::NotTested, false, EAddressingStyle::PathStyle},
      {EAddressingStyle::NotTested, true, EAddressingStyle::VirtualHostedStyle},
      {EAddressingStyle::Both, false, EAddressingStyle::PathStyle},
      {EAddressingStyle::Both, true, EAddressingStyle::VirtualHostedStyle},
      {EAddressingStyle::PathStyle, true, EAddressingStyle::PathStyle},
      {EAddressingStyle::VirtualHostedStyle, false, EAddressingStyle::VirtualHostedStyle},
  };
  for (const auto& c : cases) {
    // The resolver receives just the recorded style and takes the flag from the options, so they
    // are loaded anew for each case.
    s3test::LoadS3Options({20, false, c.forceVirtual});
    EXPECT_EQ(amazon_rest::s3::ResolveS3AddressingStyle(c.recorded), c.used);
  }
  // The options outlive the test, so the values of the last case are replaced.
  s3test::LoadS3Options({120});
}

TEST(S3ClientRegistry, MultiplexorIsHandedOutOnlyWhileItLives) {
  amazon_rest::AmazonRestApiEnvironmentContext context;
  const std::string missing = "Failed to get CoutMultiplexor from AmazonRestApiEnvironmentContext";
  EXPECT_EQ(s3test::what_text([&] { context.GetCoutMultiplexor(); }), missing);
  auto multiplexor = std::make_shared<io::CCoutMultiplexor>();
  context.SetCoutMultiplexor(multiplexor);
  EXPECT_EQ(context.GetCoutMultiplexor(), multiplexor);
  // This drops the last owning reference. The lookup must then fail as it did before registration,
  // so the context may not keep the multiplexor alive itself.
  multiplexor.reset();
  EXPECT_EQ(s3test::what_text([&] { context.GetCoutMultiplexor(); }), missing);
}

}  // namespace

namespace {

// Registrations, settings reads, client creation and certificate updates
// from many threads at once; each thread's own id must end with its last
// registration, whole.
TEST(S3ClientRegistryStress, ConcurrentOperationsKeepEverySettingWhole) {
  amazon_rest::s3::CS3ClientRegistry registry;
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::vector<util::guid_t> ids(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    char text[64];
    // The ids differ in their last two digits, so thread 3 gets one ending in 03. They are filled
    // in before the first thread starts and only read afterwards.
    std::snprintf(text, sizeof(text), "{00000000-0000-0000-0000-0000000000%02d}", t);
    util::astr_to_guid(text, ids[t]);
  }
  std::vector<std::thread> threads;
  // Threads count mismatches here, and the total is checked once after the join; it is atomic
  // because several may add at once.
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it. The rest is
    // captured by reference and outlives the threads thanks to the join below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // In round 17 thread 3 writes "r3-17", "k3-17" and "s3-17", so a value names its writer
        // and its round.
        const std::string tag = std::to_string(t) + "-" + std::to_string(round);
        amazon_rest::s3::RegisterS3Client(registry, ids[t], "http://127.0.0.1:9", "r" + tag, "k" + tag, "s" + tag, "",
                                          {}, EAddressingStyle::PathStyle);
        const auto settings = amazon_rest::s3::GetS3ClientSettings(registry, ids[t]);
        // No other thread writes this id, so the read must return what was just registered; an
        // older tag in either field means a lost or partial update.
        if (settings.Region != "r" + tag || settings.AccessKeyId != "k" + tag) ++failures;
        // Rounds 0, 8, 16, 24 and 32 create a client, and every fifth round sets certificates, so
        // these operations overlap with the registrations of other threads.
        if (round % 8 == 0) {
          const auto client = amazon_rest::s3::CreateS3Client(registry, ids[t], nullptr);
          if (client->GetRegion().empty()) ++failures;
        }
        if (round % 5 == 0) amazon_rest::s3::SetCustomCertificates(registry, {});
        (void)amazon_rest::s3::GetCustomCertificates(registry);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    // The last round is 39, so thread 3 must end with "s3-39".
    const std::string tag = std::to_string(t) + "-" + std::to_string(kRounds - 1);
    EXPECT_EQ(amazon_rest::s3::GetS3ClientSettings(registry, ids[t]).SecretAccessKey, "s" + tag);
  }
  // Setting an empty value still counts as set, unlike in a fresh registry.
  EXPECT_TRUE(amazon_rest::s3::GetCustomCertificates(registry).IsSet);
}

}  // namespace
