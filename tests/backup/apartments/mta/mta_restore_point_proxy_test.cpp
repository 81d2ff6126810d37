// SPDX-License-Identifier: GPL-3.0-or-later
// The restore point proxy of the multi-threaded apartment: which calls wait for the MTA lock,
// which go straight through, which are refused, and that the wrapped restore point dies under the
// lock.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point.h"
#include "StgLib/stglib/stg_path.h"
#include "backup/apartments/mta/mta_restore_point_proxy.h"
#include "core/synch/mta_lock.h"
#include "crypto/keyset_collection.h"
#include "tests/backup/apartments/mta/mta_apartment_lock_holder.h"
#include "tests/backup/apartments/mta/mta_test_support.h"
#include "tests/support/exception_text.h"

namespace backup::mta_restore_point_test {
namespace {

using mtaapttest::lock_holder_t;
using stglib::shared::IFileRestorePoint;
using testsupport::first_msg_of;

// A restore point that counts the calls that reach it by name and answers with fixed values. Each
// call first lets the test see it arrived, so a call that the proxy runs under the lock shows up
// only after the lock is free.
class counting_point_t : public IFileRestorePoint {
 public:
  // What the destructor saw.
  struct destroy_probe_t {
    // It starts as false, so a test that expects true also fails when the destructor never ran.
    bool lockHeld = false;
  };

  // Both arguments may be left out. Without `destroyed` the destructor records nothing; the lock
  // is kept only for the destructor's check, and none of the calls below takes it.
  explicit counting_point_t(std::shared_ptr<synch::CMtaLock> lock = nullptr,
                            std::shared_ptr<destroy_probe_t> destroyed = nullptr)
      : m_lock(std::move(lock)), m_destroyed(std::move(destroyed)) {}
  // The body runs before the members go, so m_lock can still be asked here. The question is put on
  // the destroying thread, and the answer goes into a shared object that the test still holds
  // after this one is gone.
  ~counting_point_t() override {
    if (!m_destroyed) return;
    m_destroyed->lockHeld = mtatest::lock_probe_t(m_lock).HeldByThisThread();
  }

  // A name that never arrived counts as 0 and is not added to the map. The mutex is needed because
  // tests read the counts while calls may still be arriving from other threads.
  int Count(const std::string& name) const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    const auto found = m_calls.find(name);
    return found == m_calls.end() ? 0 : found->second;
  }
  // Sums over all names, so a test can show that nothing at all arrived without listing the calls.
  int Total() const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    int total = 0;
    for (const auto& call : m_calls) total += call.second;
    return total;
  }
  // Starts at a value that no test passes, so reading 0 later proves that the two-argument read
  // ran and was given 0. It is not covered by m_mutex: read it only once the call that sets it has
  // finished.
  std::uint32_t lastMode = 99;

  // The comma operator counts the call first and then returns the value on its right. The fixed
  // values here and below are what the table in Slots() expects back through the proxy.
  std::string GetFileName() override { return Hit("GetFileName"), "disk.img"; }
  std::uint64_t GetStdBlockSize() override { return Hit("GetStdBlockSize"), 4096; }
  std::uint64_t GetTotalBlocksNum() override { return Hit("GetTotalBlocksNum"), 7; }
  std::uint64_t GetArchBlocksNum() override { return Hit("GetArchBlocksNum"), 5; }
  std::uint64_t GetArchBlocksTotalSize() override { return Hit("GetArchBlocksTotalSize"), 9000; }
  std::uint64_t GetFileSize() override { return Hit("GetFileSize"), 28000; }
  std::shared_ptr<cnt::CPropsDictionary> GetProps() override { return Hit("GetProps"), nullptr; }
  std::shared_ptr<cnt::CPropsDictionary> GetBackupMeta() override { return Hit("GetBackupMeta"), nullptr; }
  void SetProps(const std::shared_ptr<cnt::CPropsDictionary>&) override { Hit("SetProps"); }
  bool IsBlockInitialized(std::uint64_t) override { return Hit("IsBlockInitialized"), true; }
  bool IsBlockSparse(std::uint64_t) override { return Hit("IsBlockSparse"), true; }
  // Replaces whatever the caller's vector held with 16 bytes of 'd', which lets the test see that
  // the proxy hands back the wrapped point's output.
  void GetBlockDigest(std::uint64_t, std::vector<char>& digest) override {
    Hit("GetBlockDigest");
    digest.assign(16, 'd');
  }
  void FillThinAllocationTable(const std::shared_ptr<cnt::CBlocksBitMask>&) override { Hit("FillThinAllocationTable"); }
  std::shared_ptr<digest::digests_array_t> GetDigests() override { return Hit("GetDigests"), nullptr; }
  // Counted as "ReadBlock1", apart from the two-argument overload, so that the tests can tell
  // which of the two the proxy chose.
  io::block::fib_block_ref_t ReadBlock(std::uint64_t) override {
    Hit("ReadBlock1");
    return {};
  }
  io::block::fib_block_ref_t ReadBlock(std::uint64_t, std::uint32_t mode) override {
    Hit("ReadBlock");
    lastMode = mode;
    return {};
  }
  void ReadDataInBlock(std::uint64_t, std::uint64_t, std::uint64_t, void*) override { Hit("ReadDataInBlock"); }
  bool IsCompleted() override { return Hit("IsCompleted"), true; }
  std::shared_ptr<stglib::shared::CFibSrcRestoreInfo> GetFibSrcRestoreInfo() override {
    return Hit("GetFibSrcRestoreInfo"), nullptr;
  }
  std::shared_ptr<digest::file_signature_t> GetSignature() override { return Hit("GetSignature"), nullptr; }
  std::shared_ptr<digest::file_signature_t> RecalcDigests(stglib::shared::IRecalcProgressSource&,
                                                          std::uint64_t&) override {
    return Hit("RecalcDigests"), nullptr;
  }
  std::shared_ptr<digest::file_signature_t> SynthesizeFullSignature(
      const std::shared_ptr<digest::file_signature_t>&) override {
    return Hit("SynthesizeFullSignature"), nullptr;
  }
  void GetMissingKeySetIds(stglib::shared::keyset_id_set_t&) override { Hit("GetMissingKeySetIds"); }
  // Hands out a reference to a member, so it is valid only as long as this point lives.
  crypto::CRestoreKeySetCollection& GetKeySetCollection() override { return Hit("GetKeySetCollection"), m_keySets; }
  void AddKeySet(const std::shared_ptr<crypto::CKeySet>&) override { Hit("AddKeySet"); }
  void AddAuxiliaryKeySet(const std::shared_ptr<crypto::CKeySet>&) override { Hit("AddAuxiliaryKeySet"); }
  std::shared_ptr<cnt::CBlocksBitMask> GetInitializedBlocksMask() override {
    return Hit("GetInitializedBlocksMask"), nullptr;
  }
  std::shared_ptr<cnt::CBlocksBitMask> GetArchBlocksMask() override { return Hit("GetArchBlocksMask"), nullptr; }
  void GetInitializedBlocksInfo(std::vector<SBlockInitInfo>&) override { Hit("GetInitializedBlocksInfo"); }
  void UpdateFileSize(std::uint64_t, bool) override { Hit("UpdateFileSize"); }
  std::uint16_t AddRestoreLayer(const std::shared_ptr<stglib::shared::IRestoreLayer>&) override {
    return Hit("AddRestoreLayer"), 3;
  }
  void SetBlockDescriptor(std::uint64_t, const stglib::shared::SBlockRestoreDescriptor&) override {
    Hit("SetBlockDescriptor");
  }
  void SetCompleted(const std::shared_ptr<stglib::shared::CFibSrcRestoreInfo>&) override { Hit("SetCompleted"); }
  bool IsFileSizeFinal() override { return Hit("IsFileSizeFinal"), true; }
  std::shared_ptr<crypto::CRestoreKeySetCollection> GetSharedKeySetCollection() override {
    return Hit("GetSharedKeySetCollection"), nullptr;
  }
  void SetBlocksDescriptors(const std::shared_ptr<stglib::shared::CBlockRestoreDescriptorsList>&) override {
    Hit("SetBlocksDescriptors");
  }
  // Appends and does not clear, so a caller that starts with an empty vector gets exactly one
  // path.
  void GetBlocksStgPaths(const std::vector<std::uint64_t>&, std::vector<stglib::CStgPath>& paths) override {
    Hit("GetBlocksStgPaths");
    paths.emplace_back("/a.ksf");
  }
  std::shared_ptr<stglib::shared::CBlockRestoreDescriptorsArray> GetBlockDescriptors() override {
    return Hit("GetBlockDescriptors"), nullptr;
  }

 private:
  // The one place where the counts change. It locks for itself, so no caller may hold m_mutex
  // already: std::mutex is not recursive.
  void Hit(const std::string& name) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    ++m_calls[name];
  }
  // Mutable so that the const counters can lock it too.
  mutable std::mutex m_mutex;
  std::map<std::string, int> m_calls;
  crypto::CRestoreKeySetCollection m_keySets;
  std::shared_ptr<synch::CMtaLock> m_lock;
  std::shared_ptr<destroy_probe_t> m_destroyed;
};

// What the proxy must do with a call while another thread holds the MTA lock: a plain one finishes
// at once, a locked one must not reach the wrapped point until the lock is free.
enum class way_t { plain, locked };

// One forwarded operation. The name must match the string that counting_point_t passes to Hit for
// it, since the test looks up the count by this name; a typo would read as 0 calls.
struct slot_t {
  const char* name;
  way_t way;
  // Makes the call through the interface and, where there is a value worth checking, checks it. It
  // runs on a thread of its own.
  std::function<void(IFileRestorePoint&)> call;
};

// The operations that arrive at the wrapped point under their own name. Left out are the
// one-argument ReadBlock, which arrives as the two-argument one, and the three refused operations;
// each has its own test. An operation added to the interface needs a line here, with its way, to
// be covered.
std::vector<slot_t> Slots() {
  return {
      {"GetFileName", way_t::plain, [](IFileRestorePoint& p) { EXPECT_EQ(p.GetFileName(), "disk.img"); }},
      {"GetStdBlockSize", way_t::plain, [](IFileRestorePoint& p) { EXPECT_EQ(p.GetStdBlockSize(), 4096u); }},
      {"GetTotalBlocksNum", way_t::plain, [](IFileRestorePoint& p) { EXPECT_EQ(p.GetTotalBlocksNum(), 7u); }},
      {"GetArchBlocksNum", way_t::plain, [](IFileRestorePoint& p) { EXPECT_EQ(p.GetArchBlocksNum(), 5u); }},
      {"GetArchBlocksTotalSize", way_t::plain,
       [](IFileRestorePoint& p) { EXPECT_EQ(p.GetArchBlocksTotalSize(), 9000u); }},
      {"GetFileSize", way_t::plain, [](IFileRestorePoint& p) { EXPECT_EQ(p.GetFileSize(), 28000u); }},
      {"GetProps", way_t::plain, [](IFileRestorePoint& p) { p.GetProps(); }},
      {"GetBackupMeta", way_t::plain, [](IFileRestorePoint& p) { p.GetBackupMeta(); }},
      {"SetProps", way_t::locked, [](IFileRestorePoint& p) { p.SetProps(nullptr); }},
      {"IsBlockInitialized", way_t::plain, [](IFileRestorePoint& p) { EXPECT_TRUE(p.IsBlockInitialized(2)); }},
      {"IsBlockSparse", way_t::plain, [](IFileRestorePoint& p) { EXPECT_TRUE(p.IsBlockSparse(2)); }},
      {"GetBlockDigest", way_t::locked,
       [](IFileRestorePoint& p) {
         std::vector<char> digest;
         p.GetBlockDigest(2, digest);
         EXPECT_EQ(std::string(digest.begin(), digest.end()), std::string(16, 'd'));
       }},
      {"FillThinAllocationTable", way_t::locked, [](IFileRestorePoint& p) { p.FillThinAllocationTable(nullptr); }},
      {"GetDigests", way_t::locked, [](IFileRestorePoint& p) { p.GetDigests(); }},
      {"ReadBlock", way_t::locked, [](IFileRestorePoint& p) { p.ReadBlock(1, 2); }},
      {"IsCompleted", way_t::plain, [](IFileRestorePoint& p) { EXPECT_TRUE(p.IsCompleted()); }},
      {"GetFibSrcRestoreInfo", way_t::plain, [](IFileRestorePoint& p) { p.GetFibSrcRestoreInfo(); }},
      {"GetSignature", way_t::locked, [](IFileRestorePoint& p) { p.GetSignature(); }},
      {"RecalcDigests", way_t::locked,
       [](IFileRestorePoint& p) {
         // RecalcDigests needs a progress source by reference; this one offers no progress object,
         // which is enough because the counting point ignores it.
         struct no_progress_t : stglib::shared::IRecalcProgressSource {
           std::shared_ptr<progress::progress_base_t> CreateProgress(std::uint64_t) override { return nullptr; }
         } source;
         std::uint64_t total = 0;
         p.RecalcDigests(source, total);
       }},
      {"SynthesizeFullSignature", way_t::locked, [](IFileRestorePoint& p) { p.SynthesizeFullSignature(nullptr); }},
      {"GetMissingKeySetIds", way_t::plain,
       [](IFileRestorePoint& p) {
         stglib::shared::keyset_id_set_t ids;
         p.GetMissingKeySetIds(ids);
       }},
      {"GetKeySetCollection", way_t::plain, [](IFileRestorePoint& p) { p.GetKeySetCollection(); }},
      {"AddKeySet", way_t::locked, [](IFileRestorePoint& p) { p.AddKeySet(nullptr); }},
      {"AddAuxiliaryKeySet", way_t::locked, [](IFileRestorePoint& p) { p.AddAuxiliaryKeySet(nullptr); }},
      {"GetInitializedBlocksMask", way_t::locked, [](IFileRestorePoint& p) { p.GetInitializedBlocksMask(); }},
      {"GetArchBlocksMask", way_t::locked, [](IFileRestorePoint& p) { p.GetArchBlocksMask(); }},
      {"UpdateFileSize", way_t::locked, [](IFileRestorePoint& p) { p.UpdateFileSize(10, true); }},
      {"AddRestoreLayer", way_t::locked, [](IFileRestorePoint& p) { EXPECT_EQ(p.AddRestoreLayer(nullptr), 3); }},
      {"SetBlockDescriptor", way_t::locked,
       [](IFileRestorePoint& p) { p.SetBlockDescriptor(1, stglib::shared::SBlockRestoreDescriptor()); }},
      {"SetCompleted", way_t::locked, [](IFileRestorePoint& p) { p.SetCompleted(nullptr); }},
      {"IsFileSizeFinal", way_t::locked, [](IFileRestorePoint& p) { EXPECT_TRUE(p.IsFileSizeFinal()); }},
      {"GetSharedKeySetCollection", way_t::locked, [](IFileRestorePoint& p) { p.GetSharedKeySetCollection(); }},
      {"GetBlocksStgPaths", way_t::locked,
       [](IFileRestorePoint& p) {
         std::vector<stglib::CStgPath> paths;
         p.GetBlocksStgPaths({1}, paths);
         // ASSERT and not EXPECT: it leaves the lambda when the vector is empty, before paths[0]
         // is touched.
         ASSERT_EQ(paths.size(), 1u);
         EXPECT_EQ(paths[0].GetPath(), "/a.ksf");
       }},
      {"GetBlockDescriptors", way_t::locked, [](IFileRestorePoint& p) { p.GetBlockDescriptors(); }},
  };
}

// Starts all slots at once against a held lock, then looks at three moments: the plain calls are
// through, the locked ones have not arrived, and after the release each has arrived exactly once.
TEST(MtaRestorePointProxyTest, PlainReadsPassAHeldLockAndEverythingElseWaitsForIt) {
  const auto lock = std::make_shared<synch::CMtaLock>();
  const auto point = std::make_shared<counting_point_t>();
  CMtaFileRestorePointProxy proxy(lock, point);
  // Kept in a local because the threads below hold references to its elements; it has to outlive
  // them.
  const auto slots = Slots();

  // The lock must be taken before the first call starts, or a locked call could slip through and
  // be counted too early.
  lock_holder_t holder(lock);
  std::vector<std::future<void>> calls;
  // std::launch::async forces a thread per call. A deferred call would not start before get(), and
  // wait_for would then never report ready.
  for (const auto& slot : slots) calls.push_back(std::async(std::launch::async, [&proxy, &slot] { slot.call(proxy); }));
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].way != way_t::plain) continue;
    SCOPED_TRACE(slots[i].name);
    // Ten seconds is only the limit for a slow machine; a plain read that passes the lock ends the
    // wait as soon as it is done.
    ASSERT_EQ(calls[i].wait_for(std::chrono::seconds(10)), std::future_status::ready) << "a plain read waited";
    EXPECT_EQ(point->Count(slots[i].name), 1);
  }
  // Give the locked calls time to get past the proxy if it let them.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // Nothing signals that a call is blocked, so its absence after the pause is the evidence. The
  // count, unlike the future, shows whether the call got to the wrapped point.
  for (const auto& slot : slots) {
    if (slot.way == way_t::locked) {
      EXPECT_EQ(point->Count(slot.name), 0) << slot.name << " ran without the lock";
    }
  }

  // The release has to come before the get() loop, which would otherwise wait for calls that are
  // themselves waiting for the lock. get() also rethrows whatever a call threw.
  holder.Release();
  for (auto& call : calls) call.get();
  // Exactly 1 also rules out a proxy that calls the wrapped point twice.
  for (const auto& slot : slots) EXPECT_EQ(point->Count(slot.name), 1) << slot.name;
  EXPECT_EQ(point->Count("ReadBlock1"), 0) << "the one-argument read never reaches the wrapped one-argument form";
}

TEST(MtaRestorePointProxyTest, TheOneArgumentReadIsTheLockedReadWithModeZero) {
  const auto lock = std::make_shared<synch::CMtaLock>();
  const auto point = std::make_shared<counting_point_t>();
  CMtaFileRestorePointProxy proxy(lock, point);
  lock_holder_t holder(lock);
  auto read = std::async(std::launch::async, [&] { proxy.ReadBlock(4); });
  // A timeout is the expected result here: the read is still waiting after 150 ms because the
  // holder has the lock.
  EXPECT_EQ(read.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
  holder.Release();
  read.get();
  EXPECT_EQ(point->Count("ReadBlock"), 1);
  EXPECT_EQ(point->Count("ReadBlock1"), 0);
  // The field began at 99, so this 0 was passed on by the proxy.
  EXPECT_EQ(point->lastMode, 0u);
}

TEST(MtaRestorePointProxyTest, ThreeOperationsAreRefusedWithoutTouchingTheRestorePointOrTheLock) {
  const auto lock = std::make_shared<synch::CMtaLock>();
  const auto point = std::make_shared<counting_point_t>();
  CMtaFileRestorePointProxy proxy(lock, point);
  // Each case pairs a call with the exact text of the exception it must raise; the texts differ in
  // form, so they are compared in full.
  const struct {
    std::function<void()> call;
    const char* text;
  } cases[] = {
      {[&] {
         char buffer[4];
         proxy.ReadDataInBlock(0, 0, sizeof buffer, buffer);
       },
       "CMtaFileRestorePointProxy::ReadDataInBlock is not implemented."},
      {[&] {
         std::vector<IFileRestorePoint::SBlockInitInfo> blocks;
         proxy.GetInitializedBlocksInfo(blocks);
       },
       "Not implemented."},
      {[&] { proxy.SetBlocksDescriptors(nullptr); },
       "CMtaFileRestorePointProxy::SetBlocksDescriptors is not implemented."},
  };
  // Refusals do not wait for the lock either.
  lock_holder_t holder(lock);
  for (const auto& c : cases) {
    // Run on another thread so that a refusal that did wait for the lock would show up as a missed
    // time limit and not block the test's own thread here.
    auto refused = std::async(std::launch::async, [&] { return first_msg_of(c.call); });
    ASSERT_EQ(refused.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.text;
    EXPECT_EQ(refused.get(), c.text);
  }
  // Checked over all names, so a refusal that first asked the wrapped point for something else
  // would fail as well.
  EXPECT_EQ(point->Total(), 0);
}

TEST(MtaRestorePointProxyTest, TheLastProxyDestroysTheWrappedRestorePointUnderTheLock) {
  const auto lock = std::make_shared<synch::CMtaLock>();
  const auto destroyed = std::make_shared<counting_point_t::destroy_probe_t>();
  // The point is created in the argument and no other reference stays behind, so the proxy is its
  // only owner and its end is the point's end.
  auto proxy = std::make_shared<CMtaFileRestorePointProxy>(lock, std::make_shared<counting_point_t>(lock, destroyed));
  proxy.reset();
  // Read straight after the reset, so the destruction must be complete by the time the proxy is
  // gone.
  EXPECT_TRUE(destroyed->lockHeld);

  // A restore point that someone else still holds outlives the proxy.
  const auto kept = std::make_shared<counting_point_t>();
  // The temporary proxy shares the point with `kept`; its end drops one reference of two, and the
  // call below still gets its answer.
  std::make_shared<CMtaFileRestorePointProxy>(lock, kept).reset();
  EXPECT_EQ(kept->GetFileName(), "disk.img");
}

}  // namespace
}  // namespace backup::mta_restore_point_test
