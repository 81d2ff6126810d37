// SPDX-License-Identifier: GPL-3.0-or-later
// A synthetic backup: the recorder writes image B into the FIB of image A and keeps the replaced
// blocks in a patch, in another storage or (relinked) in the FIB's own. Afterwards the FIB alone
// restores B and the patch over the FIB restores A.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/recorder/sb_fib_recorder.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/patch.h"
#include "core/synch/completion_port.h"
#include "io/area/filler_area.h"
#include "tests/StgLib/recorder/recorder_test_support.h"
#include "tests/StgLib/shared/restorepoint/test_restore_point.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace backup::recorder_patch_test {
namespace {

using namespace rectest;
const std::uint64_t B = kBlock;

std::string image_a() { return text_of(1, 6 * B + 1000); }

// Blocks 1 and 4 changed; grown by two blocks and an odd tail.
std::string grown_b() {
  std::string s = image_a();
  s.resize(6 * B, '\0');
  s.replace(B, B, text_of(21, B));
  s.replace(4 * B, B, text_of(24, B));
  return s + text_of(26, 2 * B + 333);
}
// Block 1 changed, block 4 changed and cut to an odd length: the file ends there.
std::string shrunk_b() {
  std::string s = image_a().substr(0, 4 * B);
  s.replace(B, B, text_of(21, B));
  return s + text_of(24, 12345);
}

std::string block_of(const std::string& s, std::uint64_t id) { return s.substr(id * B, B); }

// What the write pipeline hands the recorder for `newer` over `older`: a data area for every
// block that differs, an unchanged filler area for every block that does not.
std::vector<io::area::area_ptr_t> areas_of(const std::string& older, const std::string& newer) {
  std::vector<io::area::area_ptr_t> areas;
  for (std::uint64_t id = 0; id * B < newer.size(); ++id) {
    const std::string bytes = block_of(newer, id);
    if (id * B < older.size() && block_of(older, id) == bytes)
      areas.push_back(io::area::CFillerArea::CreateShared(0, id * B, bytes.size(), B, {}));
    else
      areas.push_back(data_area(id, bytes));
  }
  return areas;
}

std::shared_ptr<synch::completion_port_t> completed_port() {
  auto port = std::make_shared<synch::completion_port_t>();
  port->set_completed();
  return port;
}

std::string restore(const std::vector<std::shared_ptr<stglib::shared::IFileLayer>>& layers) {
  const auto point = std::make_shared<stgtest::test_restore_point_t>("f", 0, B);
  for (const auto& layer : layers) layer->ExportFileBase(point, false);
  point->SetCompleted(nullptr);
  return point->Restore();
}

// A committed storage reopened read-only from its bytes.
std::shared_ptr<stglib::tstg::IStg> reopen(mem_storage_t& stg) {
  stg.storage->GetMetaPtr()->Flush(false, std::string());
  stg.storage->Close();
  return stglib::tstg::OpenStg4Read(layer_of(stg.file->Copy()), nullptr, nullptr, nullptr);
}

std::shared_ptr<stglib::tstg::IPatch> begin_patch(mem_storage_t& stg, const std::string& name, std::uint64_t size) {
  return stg.folder->BeginPatchWrite(name, std::make_shared<stglib::tstg::CIntFibSummary>("f", size, true, false),
                                     lz4_options());
}

class SbFibRecorderPatchTest : public stgtest::fresh_context_test_t {};

TEST_F(SbFibRecorderPatchTest, FibRestoresTheNewImageAndPatchOverItTheOld) {
  const struct {
    const char* what;
    std::string newer;
    bool sameStorage;
  } cases[] = {
      {"grown, patch in another storage", grown_b(), false},
      {"shrunk, patch in another storage", shrunk_b(), false},
      {"grown, patch relinked in the same storage", grown_b(), true},
      {"shrunk, patch relinked in the same storage", shrunk_b(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mem_storage_t stg;
    mem_storage_t rollback;
    stg.Put("f", image_a());
    const auto fib = stg.Begin("f");
    mem_storage_t& patchStg = c.sameStorage ? stg : rollback;
    const std::string patchName = c.sameStorage ? "f.patch" : "f";
    const auto patch = begin_patch(patchStg, patchName, image_a().size());
    CSbFibRecorder recorder(fib, patch, c.sameStorage, B);
    EXPECT_FALSE(recorder.IsDirectWrite());
    EXPECT_EQ(recorder.GetName(),
              "Synthetic backup of the FIB " + fib->GetDisplayName() + ". Patch: " + patch->GetDisplayName() + ".");
    // Block 1 is written twice in one update: the patch must keep A's block, not the first write.
    recorder.ProcessArea(data_area(1, text_of(99, B)));
    for (const auto& area : areas_of(image_a(), c.newer)) recorder.ProcessArea(area);
    recorder.Finalize(completed_port());

    const auto fibStg = reopen(stg);
    const auto fibLayer = fibStg->TryGetFileLayer(kFolder, "f");
    ASSERT_NE(fibLayer, nullptr);
    std::shared_ptr<stglib::shared::IFileLayer> patchLayer;
    std::shared_ptr<stglib::tstg::IStg> otherStg;
    if (c.sameStorage) {
      patchLayer = fibStg->TryGetFileLayer(kFolder, patchName);
    } else {
      otherStg = reopen(rollback);
      patchLayer = otherStg->TryGetFileLayer(kFolder, patchName);
    }
    ASSERT_NE(patchLayer, nullptr);
    EXPECT_TRUE(testsupport::same_bytes(restore({fibLayer}), c.newer));
    EXPECT_TRUE(testsupport::same_bytes(restore({patchLayer, fibLayer}), image_a()));
  }
}

// Counts the completions and failure notices of an internal FIB it hides.
class forwarding_fib_t : public rectest::forwarding_fib_t {
 public:
  using rectest::forwarding_fib_t::forwarding_fib_t;
  void OnUpdateFail(const std::shared_ptr<synch::i_completion_port>& port) override {
    ++failures;
    rectest::forwarding_fib_t::OnUpdateFail(port);
  }
  void Complete() override {
    ++completions;
    rectest::forwarding_fib_t::Complete();
  }

  int failures = 0;
  int completions = 0;
};

TEST_F(SbFibRecorderPatchTest, RelinkNeedsAnInternalFibAndIsRefusedAtTheFirstSavedBlock) {
  mem_storage_t stg;
  stg.Put("f", image_a());
  const auto fib = std::make_shared<forwarding_fib_t>(stg.Begin("f"));
  const auto patch = begin_patch(stg, "f.patch", image_a().size());
  CSbFibRecorder recorder(fib, patch, true, B);
  EXPECT_EQ(testsupport::first_msg_of([&] { recorder.ProcessArea(data_area(1, text_of(9, B))); }),
            "Blocks relink is impossible due to source FIB is not internal FIB.");
  EXPECT_TRUE(testsupport::same_bytes(bytes_of(*fib).substr(B, B), image_a().substr(B, B)))
      << "the block was not replaced";
  auto port = std::make_shared<synch::completion_port_t>();
  port->set_failed(std::runtime_error("the reader failed"));
  recorder.Finalize(port);
  EXPECT_EQ(fib->failures, 1);
  EXPECT_EQ(fib->completions, 0);
}

TEST_F(SbFibRecorderPatchTest, RelinkIntoAPatchOfAnotherStorageIsRefused) {
  mem_storage_t stg;
  mem_storage_t rollback;
  stg.Put("f", image_a());
  const auto fib = stg.Begin("f");
  CSbFibRecorder recorder(fib, begin_patch(rollback, "f", image_a().size()), true, B);
  const std::string message = testsupport::first_msg_of([&] { recorder.ProcessArea(data_area(1, text_of(9, B))); });
  EXPECT_NE(message.find("they lie in different storages"), std::string::npos) << message;
  EXPECT_TRUE(testsupport::same_bytes(bytes_of(*fib), image_a())) << "the FIB kept its block";
}

TEST_F(SbFibRecorderPatchTest, SparseRunGoesBlockByBlockAndSkipsBlocksAlreadySparse) {
  // Blocks 2 and 3 of the FIB are sparse already; the zero run over blocks 1 to 4 changes 1 and 4.
  const std::string older = text_of(1, B) + text_of(2, B) + std::string(2 * B, '\0') + text_of(5, 2 * B);
  mem_storage_t stg;
  mem_storage_t rollback;
  {
    const auto fib = stg.Begin("f");
    fib->AppendBlock(data_fib_block(0, block_of(older, 0)));
    fib->AppendBlock(data_fib_block(1, block_of(older, 1)));
    fib->AppendSparseArea(2, B);
    fib->AppendBlock(data_fib_block(4, block_of(older, 4)));
    fib->AppendBlock(data_fib_block(5, block_of(older, 5)));
    fib->Complete();
  }
  const auto fib = stg.Begin("f");
  const auto patch = begin_patch(rollback, "f", older.size());
  CSbFibRecorder recorder(fib, patch, false, B);
  recorder.ProcessArea(io::area::CFillerArea::CreateSparseShared(0, B, 4 * B, B, {}));
  recorder.ProcessArea(io::area::CFillerArea::CreateShared(0, 5 * B, B, B, {}));
  recorder.Finalize(completed_port());
  std::string newer = older;
  newer.replace(B, 4 * B, std::string(4 * B, '\0'));
  const auto fibStg = reopen(stg);
  const auto other = reopen(rollback);
  const auto fibLayer = fibStg->TryGetFileLayer(kFolder, "f");
  EXPECT_TRUE(testsupport::same_bytes(restore({fibLayer}), newer));
  EXPECT_TRUE(testsupport::same_bytes(restore({other->TryGetFileLayer(kFolder, "f"), fibLayer}), older));
}

}  // namespace
}  // namespace backup::recorder_patch_test
