// SPDX-License-Identifier: GPL-3.0-or-later
// A backup recorder handed out by a multi-threaded apartment: every call runs under the MTA lock,
// the synthetic-only operations are refused on a traditional recorder, and the wrapped recorder
// and the objects it hands out are released under the lock.
#include "backup/apartments/mta/mta_brecorder_proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "backup/apartments/mta/mta_busy_flag.h"
#include "backup/apartments/mta/mta_clone_proxies.h"
#include "core/synch/mta_invoke_thread.h"
#include "core/util/hex_str.h"
#include "tests/backup/apartments/mta/mta_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace backup::mta_brecorder_proxy_test {
namespace {

using mtatest::calls_t;
using testing::ElementsAre;
using testing::HasSubstr;

// Each test, and each pass of a table-driven test, builds a new setup, so the call log and the
// lock start fresh. The fake recorder gets the same lock and log as the proxy around it, which
// lets it record whether that lock was held when it was destroyed.
struct proxy_setup_t {
  std::shared_ptr<synch::CMtaLock> lock = std::make_shared<synch::CMtaLock>();
  // Built from the lock, so it must stay declared after it: members are initialized in declaration
  // order.
  std::shared_ptr<synch::CMtaInvokeThread> thread = std::make_shared<synch::CMtaInvokeThread>(lock, false);
  std::shared_ptr<CBackupApartmentBusyFlag> busy = std::make_shared<CBackupApartmentBusyFlag>();
  std::shared_ptr<calls_t> calls = std::make_shared<calls_t>();

  // The setup keeps no reference to the fake recorder. The proxy is handed the only one, which the
  // destruction test relies on.
  std::shared_ptr<CMtaBRecorderProxy> Synth() {
    return std::make_shared<CMtaBRecorderProxy>(std::make_shared<mtatest::fake_synth_recorder_t>(calls, lock), thread,
                                                lock, busy);
  }
  std::shared_ptr<CMtaBRecorderProxy> Trad() {
    return std::make_shared<CMtaBRecorderProxy>(std::make_shared<mtatest::fake_trad_recorder_t>(calls, lock), thread,
                                                lock, busy);
  }
};

SFibRecordingItem item_named(const std::string& name) {
  SFibRecordingItem item;
  item.name = name;
  return item;
}

// The call text is the exact entry the fake recorder logs, arguments included, such as
// "ImportExtFibMeta x 12". The function makes that call and checks its result where there is one.
struct locked_case_t {
  const char* call;
  std::function<void(CMtaBRecorderProxy&)> run;
};

// Built once and shared: the functions capture nothing and take the proxy as an argument, so each
// case can run against a new setup.
const std::vector<locked_case_t>& locked_cases() {
  static const std::vector<locked_case_t> cases = {
      {"GetStdBlockSize", [](CMtaBRecorderProxy& p) { EXPECT_EQ(p.GetStdBlockSize(), 4096u); }},
      {"TryGetFibSize a",
       [](CMtaBRecorderProxy& p) {
         // Starts at a value other than the expected 77, so the check passes only if the call
         // wrote the size.
         std::uint64_t size = 0;
         EXPECT_TRUE(p.TryGetFibSize("a", size));
         EXPECT_EQ(size, 77u);
       }},
      {"ImportExtFibMeta x 12",
       [](CMtaBRecorderProxy& p) { p.ImportExtFibMeta(item_named("x"), nullptr, 12, nullptr); }},
      {"BeginExtFibMetaImport m", [](CMtaBRecorderProxy& p) { EXPECT_NE(p.BeginExtFibMetaImport("m"), nullptr); }},
      {"GetPrevBackupsAccessMode",
       [](CMtaBRecorderProxy& p) {
         EXPECT_EQ(p.GetPrevBackupsAccessMode().mode, SPrevBackupsAccessMode::EEnabledIfNoCtk);
       }},
      {"CloneFib c src", [](CMtaBRecorderProxy& p) { EXPECT_NE(p.CloneFib(item_named("c"), {}, "src"), nullptr); }},
      {"Undir", [](CMtaBRecorderProxy& p) { p.Undir(nullptr); }},
      {"UndirItems", [](CMtaBRecorderProxy& p) { p.UndirItems(nullptr, {"a"}); }},
      {"Patch", [](CMtaBRecorderProxy& p) { p.Patch({}, {"a"}, nullptr); }},
      {"CompileArchivedFib", [](CMtaBRecorderProxy& p) { p.CompileArchivedFib({}, "s", item_named("i")); }},
      {"CompileFullArchivedFib", [](CMtaBRecorderProxy& p) { p.CompileFullArchivedFib({}, "s", item_named("i")); }},
  };
  return cases;
}

// The test thread holds the lock while a second thread makes the call. An empty log during the
// wait shows the recorder was not reached; exactly one entry after the unlock shows the call was
// forwarded once, with its arguments.
TEST(MtaBRecorderProxy, LockedForwardsWaitForTheMtaLockAndReachTheRecorder) {
  for (const auto& c : locked_cases()) {
    SCOPED_TRACE(c.call);
    proxy_setup_t setup;
    const auto proxy = setup.Synth();
    // Taken before the worker starts, or the call could finish before there was anything to wait
    // for.
    setup.lock->Lock();
    // The launch policy forces a real thread. A deferred task would not start until get(), and
    // wait_for would report deferred instead of a timeout.
    auto done = std::async(std::launch::async, [&] { c.run(*proxy); });
    // This must not return from the test on failure: the future's destructor waits for the worker,
    // which could still be waiting for the lock held here.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "the call went past a held MTA lock";
    EXPECT_TRUE(setup.calls->Names().empty());
    // Has to come before get(), which would otherwise wait forever for a call that needs this
    // lock.
    setup.lock->Unlock();
    done.get();
    EXPECT_THAT(setup.calls->Names(), ElementsAre(c.call));
  }
}

TEST(MtaBRecorderProxy, SyntheticOnlyOperationsAreRefusedOnATraditionalRecorder) {
  // Joined with the text of each case and compared as a whole message, so "patch operation." must
  // follow directly after "support ".
  const std::string prefix = "Proxied backup recorder is not a synthetic recorder: it does not support ";
  const struct {
    const char* call;
    std::function<void(CMtaBRecorderProxy&)> run;
    const char* what;
  } cases[] = {
      {"Undir", [](CMtaBRecorderProxy& p) { p.Undir(nullptr); }, "undir operation."},
      {"UndirItems", [](CMtaBRecorderProxy& p) { p.UndirItems(nullptr, {"a"}); }, "undir operation."},
      {"Patch", [](CMtaBRecorderProxy& p) { p.Patch({}, {"a"}, nullptr); }, "patch operation."},
      {"CompileArchivedFib", [](CMtaBRecorderProxy& p) { p.CompileArchivedFib({}, "s", item_named("i")); },
       "archived FIB compilation."},
      {"CompileFullArchivedFib", [](CMtaBRecorderProxy& p) { p.CompileFullArchivedFib({}, "s", item_named("i")); },
       "long term index compilation."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    proxy_setup_t setup;
    // Made here instead of through Trad() so that the test has its own pointer to read the
    // reference count from.
    const auto recorder = std::make_shared<mtatest::fake_trad_recorder_t>(setup.calls, setup.lock);
    const auto proxy = std::make_shared<CMtaBRecorderProxy>(recorder, setup.thread, setup.lock, setup.busy);
    // Read once the proxy exists, so the proxy's own hold is already counted and only something
    // left behind by the refused call can change the number.
    const long references = recorder.use_count();
    EXPECT_EQ(testsupport::what_of<exc::runtime_exc_t>([&] { c.run(*proxy); }), prefix + c.what);
    EXPECT_TRUE(setup.calls->Names().empty());
    EXPECT_EQ(recorder.use_count(), references) << "the refusal kept a reference to the recorder";
    mtatest::lock_probe_t probe(setup.lock);
    EXPECT_FALSE(probe.Held()) << "the refusal kept the MTA lock";
  }
}

TEST(MtaBRecorderProxy, LastReferenceDestroysTheRecorderUnderTheLockOnTheDestroyingThread) {
  proxy_setup_t setup;
  auto proxy = setup.Synth();
  // Returns the identity of the thread that dropped the proxy, to be matched with the one the fake
  // recorder noted in its destructor.
  const std::uint64_t destroyer = mtatest::reset_on_another_thread(proxy);
  EXPECT_TRUE(setup.calls->destroyed);
  EXPECT_TRUE(setup.calls->lockHeldAtDestroy);
  EXPECT_EQ(setup.calls->destroyThread, destroyer);
}

TEST(MtaBRecorderProxy, RecorderHeldElsewhereOutlivesTheProxy) {
  proxy_setup_t setup;
  auto recorder = std::make_shared<mtatest::fake_synth_recorder_t>(setup.calls, setup.lock);
  auto proxy = std::make_shared<CMtaBRecorderProxy>(recorder, setup.thread, setup.lock, setup.busy);
  proxy.reset();
  // The test's own reference keeps the recorder alive. Dropping it below destroys the recorder
  // directly on this thread, with no proxy involved, so the lock is not held then.
  EXPECT_FALSE(setup.calls->destroyed);
  recorder.reset();
  EXPECT_TRUE(setup.calls->destroyed);
  EXPECT_FALSE(setup.calls->lockHeldAtDestroy);
}

TEST(MtaBRecorderProxy, MetaImportHandleIsLoggedAndWrapped) {
  proxy_setup_t setup;
  const auto proxy = setup.Synth();
  // Capturing has to begin before the handle is created, since creation is what writes the line.
  log_capture_t log;
  const auto handle = proxy->BeginExtFibMetaImport("m");
  const auto text = log.text();
  EXPECT_THAT(text, HasSubstr("MTA FIB meta import handle is created, handle '0x"));
  // The address logged as the recorder is that of the proxy, not of the recorder it wraps.
  EXPECT_THAT(text, HasSubstr("', recorder '" + util::to_hex_str(static_cast<const void*>(proxy.get())) + "'."));
  EXPECT_NE(dynamic_cast<CMtaFibMetaImportHandle*>(handle.get()), nullptr);
  handle->ImportPart(0, 8, nullptr);
  handle->Finish();
  EXPECT_THAT(setup.calls->Names(), ElementsAre("BeginExtFibMetaImport m", "ImportPart 0 8", "Finish"));
}

TEST(MtaBRecorderProxy, FailedMetaImportPartLeavesTheLockFree) {
  proxy_setup_t setup;
  const auto proxy = setup.Synth();
  // With this name the fake recorder hands out an import whose ImportPart throws, while "m" in the
  // test above gives one that accepts its part.
  const auto handle = proxy->BeginExtFibMetaImport("bad");
  EXPECT_EQ(testsupport::what_of<exc::runtime_exc_t>([&] { handle->ImportPart(4, 8, nullptr); }), "part refused");
  mtatest::lock_probe_t probe(setup.lock);
  EXPECT_FALSE(probe.Held());
}

TEST(MtaBRecorderProxy, CloneStepsAreWrappedOneProxyEach) {
  proxy_setup_t setup;
  const auto proxy = setup.Synth();
  const auto handle = proxy->CloneFib(item_named("c"), {}, "src");
  // Asserted, because the handle is dereferenced right after.
  ASSERT_NE(dynamic_cast<CMtaFibCloneHandleProxy*>(handle.get()), nullptr);
  const auto first = handle->TakeNextOperation();
  const auto second = handle->TakeNextOperation();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_NE(dynamic_cast<CMtaFibCloneOperationProxy*>(first.get()), nullptr);
  // The end of the steps comes through as a plain null, not as a proxy around nothing, so callers
  // can loop until null.
  EXPECT_EQ(handle->TakeNextOperation(), nullptr);
  // Run in reverse order on purpose: results 2 and then 1 show that each proxy is tied to its own
  // step, not to the latest one taken.
  EXPECT_EQ(second->Execute(), 2u);
  EXPECT_EQ(first->Execute(), 1u);
}

TEST(MtaCloneProxies, StepCallsWaitForTheMtaLock) {
  proxy_setup_t setup;
  const auto handle = std::make_shared<CMtaFibCloneHandleProxy>(
      setup.lock, std::make_shared<mtatest::fake_clone_handle_t>(setup.calls, 1));
  // Taken while the lock is still free, so that Execute is the only call left to wait.
  const auto step = handle->TakeNextOperation();
  setup.lock->Lock();
  auto done = std::async(std::launch::async, [&] { return step->Execute(); });
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  setup.lock->Unlock();
  EXPECT_EQ(done.get(), 1u);
}

TEST(MtaCloneProxies, WrappedObjectIsDestroyedUnderTheLockOnTheDestroyingThread) {
  const struct {
    const char* what;
    // A pointer to void lets one table hold three unrelated proxy types; the shared pointer still
    // runs the right destructor for each.
    std::function<std::shared_ptr<void>(proxy_setup_t&)> make;
  } cases[] = {
      {"clone handle",
       [](proxy_setup_t& s) {
         // The extra lock argument, left out in the tests above, lets the fake report whether the
         // lock was held at its destruction.
         return std::make_shared<CMtaFibCloneHandleProxy>(
             s.lock, std::make_shared<mtatest::fake_clone_handle_t>(s.calls, 1, s.lock));
       }},
      {"clone step",
       [](proxy_setup_t& s) {
         return std::make_shared<CMtaFibCloneOperationProxy>(
             s.lock, std::make_shared<mtatest::fake_clone_operation_t>(s.calls, 1, s.lock));
       }},
      {"meta import",
       [](proxy_setup_t& s) {
         return std::make_shared<CMtaFibMetaImportHandle>(
             s.lock, std::make_shared<mtatest::fake_meta_import_t>(s.calls, false, s.lock));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    proxy_setup_t setup;
    auto proxy = c.make(setup);
    const std::uint64_t destroyer = mtatest::reset_on_another_thread(proxy);
    const auto destroys = setup.calls->Destroys();
    // Asserted, because the first entry is read next. Exactly one also rules out a second
    // destruction being logged.
    ASSERT_EQ(destroys.size(), 1u);
    EXPECT_EQ(destroys[0].what, c.what);
    EXPECT_TRUE(destroys[0].held);
    EXPECT_EQ(destroys[0].thread, destroyer);
  }
}

TEST(MtaCloneProxies, HandleWithoutStepsGivesNothing) {
  proxy_setup_t setup;
  CMtaFibCloneHandleProxy handle(setup.lock, std::make_shared<mtatest::fake_clone_handle_t>(setup.calls, 0));
  // The single log entry below shows that the null came from asking the wrapped handle, not from
  // the proxy deciding by itself.
  EXPECT_EQ(handle.TakeNextOperation(), nullptr);
  EXPECT_THAT(setup.calls->Names(), ElementsAre("TakeNextOperation"));
}

}  // namespace
}  // namespace backup::mta_brecorder_proxy_test
