// SPDX-License-Identifier: GPL-3.0-or-later
// Choosing the factory for a storage path (platform word, extent) and opening a storage file for
// raw reading through it.
#include "StgLib/stglib/stg_factory_lookup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "StgLib/stglib/ht_stg_factory.h"
#include "StgLib/stglib/remote_extent_connector.h"
#include "StgLib/stglib/stg_global_options.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "tests/StgLib/stg_registry_test_support.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace stglib {
namespace {

using testsupport::first_msg_of;

// Answers every call with a failure naming itself: only its identity matters.
class named_factory_t : public CHtStgFactory {
 public:
  // The base class gets null for both contexts. That is enough because the tests call just the
  // override below, which uses nothing but m_name.
  explicit named_factory_t(std::string name) : CHtStgFactory(nullptr, nullptr), m_name(std::move(name)) {}
  // Throwing the name lets a test learn which factory was chosen from the message text, without
  // comparing pointers.
  std::uint32_t GetStgVersion(const CStgPath&) override { throw exc::runtime_exc_t("factory " + m_name); }

 private:
  std::string m_name;
};

// The host factory installed for paths without a platform word.
class StgFactoryLookupTest : public stgtest::fresh_context_test_t {
 protected:
  // The base set-up runs first, so that the factory is registered in the context the test body
  // gets afterwards.
  void SetUp() override {
    stgtest::fresh_context_test_t::SetUp();
    CStgLibContext::Get()->AddFactory(CStgPath::kHostFsPlatform, m_factory);
  }

  std::string Legacy(const std::string& name) { return stgregtest::write_legacy_storage(m_dir, name); }

  testsupport::temp_dir_t m_dir;
  // Kept as a member so that tests can compare the pointer a lookup returns with the one that was
  // registered.
  std::shared_ptr<CHtStgFactory> m_factory = std::make_shared<CHtStgFactory>(
      std::make_shared<io::CRepositoryThrottlingCtx>(), std::make_shared<io::CNetworkTrottlingCtx>());
  // Passed to the lookups as the caller's own context; it is a different object from the one
  // m_factory was built with.
  std::shared_ptr<io::CRepositoryThrottlingCtx> m_throttling = std::make_shared<io::CRepositoryThrottlingCtx>();
};

TEST_F(StgFactoryLookupTest, TheFactoryIsChosenByTheExactEffectivePlatformWord) {
  const auto context = CStgLibContext::Get();
  // Two factories stand under two words, so the answer shows which word was really looked up.
  context->AddFactory("storeonce", std::make_shared<named_factory_t>("storeonce"));
  context->AddFactory("fakestoreonce", std::make_shared<named_factory_t>("fake"));
  // Finds the factory for the path and calls it with an empty path merely to make it throw its
  // name. A failed lookup would surface here as well, with the lookup's message in place of the
  // name.
  const auto nameOf = [&](std::uint32_t flags, const std::string& path) {
    return first_msg_of(
        [&] { GetStgFactory(SStgOpenOptions(m_throttling, flags), CStgPath(path))->GetStgVersion(CStgPath()); });
  };
  EXPECT_EQ(nameOf(0, "storeonce://box/a.ksf"), "factory storeonce");
  // The path is the same as in the line above; the flag alone turns the word storeonce into
  // fakestoreonce before the lookup.
  EXPECT_EQ(nameOf(SStgOpenOptions::kFakeStoreOnce, "storeonce://box/a.ksf"), "factory fake");
  // No other word is rewritten, and words match exactly.
  EXPECT_EQ(first_msg_of([&] { GetStgFactoryForPath(m_throttling, CStgPath("StoreOnce://box/a.ksf")); }),
            "StgLib context doesn't contain factory with prefix StoreOnce");
  // Path comparison accepts hostfs for HostFS, but the factory lookup does not fold case, so this
  // spelling finds nothing even though the host factory is registered.
  EXPECT_EQ(first_msg_of([&] { GetStgFactoryForPath(m_throttling, CStgPath("hostfs:///a.ksf")); }),
            "StgLib context doesn't contain factory with prefix hostfs");
  // A path without a platform word falls to the factory registered under kHostFsPlatform in SetUp.
  EXPECT_EQ(GetStgFactoryForPath(m_throttling, CStgPath("/a.ksf")), m_factory);
}

TEST_F(StgFactoryLookupTest, APathOnAnotherExtentWithoutAConnectorFailsNamingThePath) {
  const std::string extentId = "{4b1e0f7c-0d6a-4b5e-9a55-2f3c1d0e9b71}";
  const CStgPath remote(std::string("ExtentExFS[") + extentId + "]HostFS:///data/a.ksf");
  // The expected text is built from the path's own text and extent id, so the test does not fix
  // how a GUID is spelled.
  EXPECT_EQ(first_msg_of([&] { GetStgFactoryForPath(m_throttling, remote); }),
            "Storage [" + remote.ToString() + "] lies on extent " + util::guid_to_astr(remote.GetExtentId()) +
                ", but no connection to remote extents is set.");

  // With a connector, the local extent is a local path; another one is reached through the channel
  // the connector gives, and one it has no channel to fails naming the extent.
  const auto context = CStgLibContext::Get();
  // The connector is given the extent of the path above as its local one. The path that has just
  // failed then resolves to the ordinary host factory.
  context->Init(nullptr, std::make_shared<stgtest::local_extent_connector_t>(remote.GetExtentId()), nullptr);
  EXPECT_EQ(GetStgFactoryForPath(m_throttling, remote), m_factory);
  const CStgPath other(std::string("ExtentExFS[{00000000-0000-0000-0000-000000000001}]HostFS:///data/a.ksf"));
  // This failure differs from the first: a connector is set here, but it offers no way to this
  // extent. The message lets a maintainer tell a missing set-up from an unreachable extent.
  EXPECT_EQ(first_msg_of([&] { GetStgFactoryForPath(m_throttling, other); }),
            "Storage [" + other.ToString() + "] lies on extent " + util::guid_to_astr(other.GetExtentId()) +
                ", which cannot be reached.");
}

TEST_F(StgFactoryLookupTest, RawOpensAddTheirLines) {
  const std::string path = Legacy("full.ksf");
  // The capture has to exist before the open, since the warning is logged during it.
  log_capture_t log;
  // The cast gives access to the version word. If the opened object were of another kind the
  // pointer would be null, and the ASSERT below stops before it is used.
  const auto file = std::dynamic_pointer_cast<shared::IStgFile>(
      OpenStgFileForRawRead(SStgOpenOptions(m_throttling, SStgOpenOptions::kAsyncUnbuffered), CStgPath(path)));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetStgVersion(), 1u);
  // Asking for async mode does not fail a raw open: the file above was opened and read, and the
  // request leaves just a warning.
  EXPECT_NE(log.text().find("WARNING: Open4RawRead requested async mode"), std::string::npos);

  const std::string missing = m_dir / "gone.ksf";
  const auto lines =
      stgregtest::messages_of([&] { OpenStgFileForRawRead(SStgOpenOptions(m_throttling, 0), CStgPath(missing)); });
  // Calling back() on an empty vector is undefined, so the test must stop here if nothing was
  // thrown.
  ASSERT_FALSE(lines.empty());
  // The open adds its own line after those of the causes, hence the last position. The path is
  // shown with the platform word although it was given without one.
  EXPECT_EQ(lines.back(), "Failed to open storage file [HostFS://" + missing + "] for RAW access.");
}

}  // namespace
}  // namespace stglib
