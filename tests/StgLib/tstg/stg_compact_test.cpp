// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/copy_progress.h"
#include "StgLib/stglib/tstg/data_block_stat_accessor.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/increment_object.h"
#include "StgLib/stglib/tstg/int_fib_object.h"
#include "StgLib/stglib/tstg/int_fib_open.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/increment_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/patch_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/records/block_location.h"
#include "StgLib/stglib/tstg/meta_only_stg_clone.h"
#include "StgLib/stglib/tstg/patch_object.h"
#include "StgLib/stglib/tstg/stg_clone.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "StgLib/stglib/tstg/stg_object.h"
#include "core/io/in_out.h"
#include "core/posix/posix_file.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/cout_multiplexor.h"
#include "logging/progress.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/int_fib_object_test_support.h"
#include "tests/StgLib/tstg/item_layer_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace stgcompacttest {
namespace {

using namespace stglib::tstg;
using itemlayertest::data_fib_block;
using itemlayertest::kBlock;
using itemlayertest::sparse_fib_block;
using itemlayertest::text_of;
using stginttest::lines_of;
using testing::HasSubstr;

constexpr std::uint64_t kFibs = 6;
constexpr std::uint64_t kShortTail = 5000;
constexpr std::uint64_t kOlderSize = 3 * kBlock + kShortTail;

SFibRecordOptions dedup_options() {
  SFibRecordOptions options;
  options.Dedup = true;
  return options;
}

// FIB n: two blocks of its own, a block every FIB shares (deduplicated into one storage block)
// and a short tail.
std::vector<std::string> fib_blocks(std::uint64_t n) {
  return {text_of(100 + 10 * n, kBlock), text_of(101 + 10 * n, kBlock), text_of(999, kBlock),
          text_of(103 + 10 * n, kShortTail)};
}

std::string joined(const std::vector<std::string>& blocks) {
  std::string out;
  for (const auto& block : blocks) out += block;
  return out;
}

std::string fib_file(std::uint64_t n) { return joined(fib_blocks(n)); }

// The file before FIB n's backup, as its patch keeps it.
std::string older_file(std::uint64_t n) {
  std::string out = fib_file(n);
  out.replace(kBlock, kBlock, text_of(500 + n, kBlock));
  out.replace(3 * kBlock, kShortTail, text_of(600 + n, kShortTail));
  return out;
}

// The file after FIB n's backup, as its increment keeps it: block 0 changed, one block added.
std::string newer_file(std::uint64_t n) {
  std::string out = fib_file(n);
  out.replace(0, kBlock, text_of(700 + n, kBlock));
  out.resize(3 * kBlock);
  return out + text_of(800 + n, kBlock) + text_of(900 + n, 300);
}

std::string small_file() { return text_of(7, kBlock) + std::string(300, '\0'); }

// What the layers restore, exported from the newest to the oldest.
std::string restore(const std::vector<std::shared_ptr<stglib::shared::IFileLayer>>& layers) {
  const auto point = std::make_shared<stgtest::test_restore_point_t>("file", 0, kBlock);
  for (const auto& layer : layers) {
    if (!layer) return "<missing layer>";
    layer->ExportFileBase(point, false);
  }
  point->SetCompleted(nullptr);
  return point->Restore();
}

// A storage file in memory, or a host file (whose blocks a delayed-load copy clones).
class backing_t {
 public:
  backing_t() : m_memory(std::make_shared<stginttest::fault_stg_file_t>()), m_file(m_memory) {}
  explicit backing_t(const std::string& path)
      : m_path(path),
        m_file(std::make_shared<stglib::shared::CHtStgFile>(stglib::CStgPath(path),
                                                            posix::posix_file_t::CreateNew(path, 0))) {}

  const std::shared_ptr<stglib::shared::IStgFile>& file() const { return m_file; }
  std::uint64_t size() const { return m_file->GetFileSize(); }
  // The file as a later opening reads it, in a file of its own.
  std::shared_ptr<stglib::shared::IStgFile> reopen() const {
    if (m_memory) return stginttest::file_of(std::string(m_memory->bytes.begin(), m_memory->bytes.end()));
    return std::make_shared<stglib::shared::CHtStgFile>(stglib::CStgPath(m_path),
                                                        posix::posix_file_t::Open4Read(m_path));
  }

 private:
  std::string m_path;
  std::shared_ptr<stginttest::fault_stg_file_t> m_memory;
  std::shared_ptr<stglib::shared::IStgFile> m_file;
};

// The replicated file of the external FIB "mirror", for the checks.
std::shared_ptr<intfibtest::mem_ext_fs_t> mirror_fs() {
  auto fs = std::make_shared<intfibtest::mem_ext_fs_t>();
  fs->files["/replica/mirror.vmdk"] = std::make_shared<intfibtest::mem_ext_file_t>(std::string());
  return fs;
}

std::shared_ptr<IStg> open_read(const backing_t& backing) {
  return OpenStg4Read(stginttest::layer_of(backing.reopen()), mirror_fs(), nullptr, nullptr);
}

// A storage made by the creating entry point: in "folder" six internal FIBs, patches of
// FIBs 0 and 4, increments of FIBs 2 and 3, an external FIB "mirror", and "sub/small"; committed.
struct source_t {
  explicit source_t(backing_t file = backing_t())
      : backing(std::move(file)),
        storage(CreateStg(stginttest::layer_of(backing.file()), nullptr, nullptr, kBlock, 3)),
        internals(std::dynamic_pointer_cast<CTStg>(storage)->GetInternals()) {}

  std::shared_ptr<CFolderMeta> folder(const std::vector<std::string>& path) {
    return internals->GetMeta().GetDir()->GetFolder(path);
  }

  void fill() {
    storage->CreateFolder("folder/sub");
    const auto records = folder({"folder"});
    bool opened = false;
    for (std::uint64_t n = 0; n < kFibs; ++n) {
      const auto fib = OpenIntFibForUpdate("folder", records->CreateIntFib("fib" + std::to_string(n), nullptr, opened),
                                           internals, dedup_options());
      const auto blocks = fib_blocks(n);
      for (std::uint64_t i = 0; i < blocks.size(); ++i) fib->AppendBlock(data_fib_block(i, blocks[i]));
      fib->Complete();
    }
    for (const std::uint64_t n : {0, 4}) {
      const auto patch =
          OpenPatchForUpdate("folder", records->CreatePatch("fib" + std::to_string(n) + ".patch", kOlderSize, opened),
                             internals, dedup_options());
      patch->WriteBlock(data_fib_block(1, text_of(500 + n, kBlock)));
      patch->WriteBlock(data_fib_block(3, text_of(600 + n, kShortTail)));
      patch->Complete();
    }
    for (const std::uint64_t n : {2, 3}) {
      const auto increment = OpenIncrementForUpdate(
          "folder", records->CreateIncrement("fib" + std::to_string(n) + ".inc", opened), internals, dedup_options());
      increment->WriteBlock(data_fib_block(0, text_of(700 + n, kBlock)));
      increment->WriteBlock(data_fib_block(3, text_of(800 + n, kBlock)));
      increment->WriteBlock(data_fib_block(4, text_of(900 + n, 300)));
      increment->Complete(newer_file(n).size());
    }
    stglib::shared::CExtFibIdentity identity;
    identity.SetAbsPath("/replica/mirror.vmdk");
    records->CreateExtFib("mirror", identity);

    const auto small = OpenIntFibForUpdate(
        "folder/sub", folder({"folder", "sub"})->CreateIntFib("small", nullptr, opened), internals, dedup_options());
    small->AppendBlock(data_fib_block(0, text_of(7, kBlock)));
    small->AppendBlock(sparse_fib_block(1, 300));
    small->Complete();
    commit();
  }

  // Half the items go with the blocks only they used: FIBs 1, 3 and 5, the patch of FIB 4 and
  // the increment of FIB 3. Their space stays in the file, free.
  void delete_half() {
    const auto records = folder({"folder"});
    for (const std::uint64_t n : {1, 3, 5}) {
      const std::string name = "fib" + std::to_string(n);
      ReleaseIntFibBlocks(std::dynamic_pointer_cast<CIntFibMeta>(records->FindItem(name)), internals);
      records->DeleteItem(name);
    }
    ReleasePatchBlocks(std::dynamic_pointer_cast<CPatchMeta>(records->FindItem("fib4.patch")), internals);
    records->DeleteItem("fib4.patch");
    ReleaseIncrementBlocks(*std::dynamic_pointer_cast<CIncrementMeta>(records->FindItem("fib3.inc")), internals);
    records->DeleteItem("fib3.inc");
    commit();
  }

  void commit() { internals->GetMeta().Flush(false, std::string()); }

  std::uint64_t used_blocks() {
    const auto blocks = internals->GetMeta().GetBlocksStoreMeta();
    std::uint64_t used = 0;
    for (std::uint64_t id = 0; id < blocks->GetDescriptorsCount(); ++id)
      if (blocks->OpenDescriptor(id).Get().IsUsed()) ++used;
    return used;
  }

  backing_t backing;
  std::shared_ptr<IStg> storage;
  std::shared_ptr<CStgInternal> internals;
};

// The remaining items and what each restores, by (folder, layers newest first).
struct remaining_t {
  std::vector<std::string> layers;  // "folder/name" of each layer, newest first
  std::string content;
};

std::vector<remaining_t> remaining_items() {
  return {{{"folder/fib0"}, fib_file(0)},
          {{"folder/fib2"}, fib_file(2)},
          {{"folder/fib4"}, fib_file(4)},
          {{"folder/fib0.patch", "folder/fib0"}, older_file(0)},
          {{"folder/fib2.inc", "folder/fib2"}, newer_file(2)},
          {{"folder/sub/small"}, small_file()}};
}

std::string restore_item(IStg& storage, const remaining_t& item) {
  std::vector<std::shared_ptr<stglib::shared::IFileLayer>> layers;
  for (const auto& path : item.layers) {
    const auto slash = path.rfind('/');
    layers.push_back(storage.TryGetFileLayer(path.substr(0, slash), path.substr(slash + 1)));
  }
  return restore(layers);
}

class counting_progress_t : public progress::progress_base_t {
 public:
  void Advance(std::uint64_t count) override { steps += count; }
  void AdvanceDelivered(std::uint64_t, const std::shared_ptr<io::area::CDataArea>&) override {}
  void Finish() override {}
  std::uint64_t steps = 0;
};

class counting_factory_t : public ICopyProgressFactory {
 public:
  copy_progress_ptr_t CreateCopyProgress(std::uint64_t blocksCount) override {
    totals.push_back(blocksCount);
    return progress;
  }
  std::vector<std::uint64_t> totals;
  std::shared_ptr<counting_progress_t> progress = std::make_shared<counting_progress_t>();
};

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// What the check of a storage prints on the console: nothing when the storage is healthy.
std::string check_output(IStg& storage, std::int32_t level) {
  std::ostringstream console;
  std::istringstream none;
  const auto redirector = std::make_shared<io::CStdInOut>(&none, &console);
  const auto multiplexor = CCommonLibCtx::Instance()->GetCoutMultiplexor();
  multiplexor->Register(redirector);
  const std::vector<std::string> lines = lines_of([&] { storage.Check(level); });
  multiplexor->Remove(redirector);
  return lines == std::vector<std::string>{testsupport::kNoException} ? console.str() : lines.front();
}

std::shared_ptr<CStgInternal> internals_of(const std::shared_ptr<IMetaOnlyStgClone>& clone) {
  return std::dynamic_pointer_cast<CMetaOnlyStgClone>(clone)->GetInternals();
}

class StgCompactTest : public stgtest::fresh_context_test_t {};

// (through the storage object rather than the clone, no commit per item, delayed source reads)
class StgCompactionTest : public stgtest::fresh_context_test_t,
                          public testing::WithParamInterface<std::tuple<bool, bool, bool>> {};

TEST_P(StgCompactionTest, ACompactedStorageIsSmallerAndItsRemainingItemsRestoreAsBefore) {
  const auto [throughStorageObject, noCommitPerItem, copyItems] = GetParam();
  // Blocks read with delayed loading are copied by cloning their bytes between host files.
  testsupport::temp_dir_t dir;
  source_t source(copyItems ? backing_t(dir.path() + "/source.ksf") : backing_t());
  source.fill();
  const std::uint64_t fullSize = source.backing.size();
  source.delete_half();
  ASSERT_EQ(source.backing.size(), fullSize) << "deleting frees blocks but keeps their space";
  const std::uint64_t used = source.used_blocks();
  const std::uint64_t descriptors = source.internals->GetMeta().GetBlocksStoreMeta()->GetDescriptorsCount();

  const backing_t target = copyItems ? backing_t(dir.path() + "/target.ksf") : backing_t();
  const auto clone = CloneStgMeta(source.storage, stginttest::layer_of(target.file()), nullptr, nullptr, true);
  const auto factory = std::make_shared<counting_factory_t>();
  log_capture_t log;
  if (throughStorageObject)
    std::make_shared<CTStg>(internals_of(clone))
        ->CopyCompactedBlockStore(source.storage, factory, copyItems, noCommitPerItem);
  else
    clone->CopyCompactedBlockStore(source.storage, factory, copyItems, noCommitPerItem);

  EXPECT_EQ(factory->totals, std::vector<std::uint64_t>{descriptors});
  EXPECT_EQ(factory->progress->steps, used) << "every block in use copied once, the shared one too";
  EXPECT_LT(target.size(), source.backing.size());

  const std::string text = log.text();
  EXPECT_THAT(text, HasSubstr("Performing storage [" + source.storage->GetPath().GetEffectivePath() + "] compact..."));
  EXPECT_THAT(text, HasSubstr("Compacting items in folder [/folder/sub]..."));
  EXPECT_THAT(text, HasSubstr("Performing block store compact for item [/folder/fib2.inc]."));
  EXPECT_THAT(text, HasSubstr("Skipping external FIB [mirror]."));
  EXPECT_EQ(count_of(text, "Reason: [item compact finished]"), noCommitPerItem ? 0u : 6u);
  EXPECT_EQ(count_of(text, "Reason: [Storage compact finished]"), 1u);

  const auto compacted = open_read(target);
  for (const auto& item : remaining_items()) {
    SCOPED_TRACE(item.layers.front());
    EXPECT_TRUE(testsupport::same_bytes(restore_item(*compacted, item), item.content));
    EXPECT_TRUE(testsupport::same_bytes(restore_item(*source.storage, item), item.content));
  }
  EXPECT_EQ(compacted->TryGetFileLayer("folder", "fib1"), nullptr);
  EXPECT_EQ(check_output(*compacted, 3), "") << "every block in use reads back with its digest";
}

INSTANTIATE_TEST_SUITE_P(Variants, StgCompactionTest,
                         testing::Values(std::make_tuple(false, false, false), std::make_tuple(true, true, true),
                                         std::make_tuple(false, true, true), std::make_tuple(true, false, false)));

// Compaction rewrites the whole storage: items the access filter hides from callers (a denied
// subfolder, a denied item beside allowed ones) keep their blocks like every other item. Before
// the mend they were skipped, and their reads from the compacted storage failed.
TEST_P(StgCompactionTest, ItemsTheAccessFilterHidesKeepTheirBlocks) {
  const auto [throughStorageObject, noCommitPerItem, copyItems] = GetParam();
  testsupport::temp_dir_t dir;
  source_t source(copyItems ? backing_t(dir.path() + "/source.ksf") : backing_t());
  source.fill();
  source.delete_half();
  const auto context = stglib::CStgLibContext::Get();
  context->EnableInternalPathPermissions();
  context->AllowInternalPath("folder", false);
  for (const char* visible : {"folder/fib0", "folder/fib2", "folder/fib4", "folder/fib0.patch", "folder/mirror"})
    context->AllowInternalPath(visible, false);

  const backing_t target = copyItems ? backing_t(dir.path() + "/target.ksf") : backing_t();
  const auto clone = CloneStgMeta(source.storage, stginttest::layer_of(target.file()), nullptr, nullptr, true);
  if (throughStorageObject)
    std::make_shared<CTStg>(internals_of(clone))
        ->CopyCompactedBlockStore(source.storage, nullptr, copyItems, noCommitPerItem);
  else
    clone->CopyCompactedBlockStore(source.storage, nullptr, copyItems, noCommitPerItem);

  const auto compacted = open_read(target);
  EXPECT_EQ(check_output(*compacted, 3), "") << "every block in use reads back with its digest";
  context->AllowInternalPath("folder/sub", true);
  context->AllowInternalPath("folder/fib2.inc", false);
  for (const auto& item : remaining_items()) {
    SCOPED_TRACE(item.layers.front());
    EXPECT_TRUE(testsupport::same_bytes(restore_item(*compacted, item), item.content));
  }
}

TEST_F(StgCompactTest, AnEmptyStorageCompactsWithOneCommit) {
  source_t source;
  const auto target = std::make_shared<stginttest::fault_stg_file_t>();
  const auto clone = CloneStgMeta(source.storage, stginttest::layer_of(target), nullptr, nullptr, true);
  const auto factory = std::make_shared<counting_factory_t>();
  log_capture_t log;
  clone->CopyCompactedBlockStore(source.storage, factory, false, false);
  EXPECT_EQ(factory->totals, std::vector<std::uint64_t>{0});
  EXPECT_EQ(count_of(log.text(), "Metadata were committed."), 1u) << log.text();
  EXPECT_EQ(count_of(log.text(), "Reason: [Storage compact finished]"), 1u);
  EXPECT_EQ(count_of(log.text(), "Compacting items in folder [/]..."), 1u);
}

TEST_F(StgCompactTest, AnEmptyProgressFactoryCountsNothingAndTheCopyStillHappens) {
  source_t source;
  source.fill();
  const auto target = std::make_shared<stginttest::fault_stg_file_t>();
  const auto clone = CloneStgMeta(source.storage, stginttest::layer_of(target), nullptr, nullptr, true);
  clone->CopyCompactedBlockStore(source.storage, nullptr, false, true);
  const auto compacted = std::make_shared<CTStg>(internals_of(clone));
  EXPECT_TRUE(restore_item(*compacted, remaining_items().front()) == fib_file(0));
}

// A clone whose folder holds an item of that name made after the clone.
std::vector<std::string> compaction_lines(source_t& source, const std::function<void(CFolderMeta&)>& change) {
  const auto target = std::make_shared<stginttest::fault_stg_file_t>();
  const auto clone = CloneStgMeta(source.storage, stginttest::layer_of(target), nullptr, nullptr, true);
  change(*internals_of(clone)->GetMeta().GetDir()->GetFolder({"folder"}));
  return lines_of([&] { clone->CopyCompactedBlockStore(source.storage, nullptr, false, false); });
}

TEST_F(StgCompactTest, AnItemTheSourceLacksOrHoldsAsAnotherKindFailsTheCompaction) {
  source_t source;
  source.fill();
  bool opened = false;
  const std::vector<std::string> missing =
      compaction_lines(source, [&](CFolderMeta& folder) { folder.CreateIntFib("extra", nullptr, opened); });
  ASSERT_GE(missing.size(), 2u);
  EXPECT_EQ(missing.front(), "Source item [extra] was not found.");
  EXPECT_EQ(missing.back(), "tr:Failed to copy compacted block store.");

  const std::vector<std::string> kind = compaction_lines(source, [&](CFolderMeta& folder) {
    folder.DeleteItem("fib0.patch");
    folder.CreateIntFib("fib0.patch", nullptr, opened);
  });
  ASSERT_GE(kind.size(), 2u);
  EXPECT_EQ(kind.front(), "Source item has wrong type.");
  EXPECT_EQ(kind.back(), "tr:Failed to copy compacted block store.");
}

TEST_F(StgCompactTest, AFailedCompactionKeepsWhatEarlierItemsCommitted) {
  source_t source;
  source.fill();
  const auto target = std::make_shared<stginttest::fault_stg_file_t>();
  const auto clone = CloneStgMeta(source.storage, stginttest::layer_of(target), nullptr, nullptr, true);
  bool opened = false;
  // Listed after the FIBs and patches, so these are compacted and committed first.
  internals_of(clone)->GetMeta().GetDir()->GetFolder({"folder"})->CreateIntFib("extra", nullptr, opened);
  log_capture_t log;
  EXPECT_FALSE(lines_of([&] { clone->CopyCompactedBlockStore(source.storage, nullptr, false, false); }).empty());
  EXPECT_THAT(log.text(), HasSubstr("Performing block store compact for item [/folder/extra]. Failed."));
  EXPECT_THAT(log.text(), testing::ContainsRegex("Performing storage \\[.*\\] compact\\.\\.\\. Failed\\."));
  EXPECT_EQ(count_of(log.text(), "Reason: [Storage compact finished]"), 0u);

  const auto reopened =
      OpenStg4Read(stginttest::layer_of(stginttest::file_of(std::string(target->bytes.begin(), target->bytes.end()))),
                   mirror_fs(), nullptr, nullptr);
  EXPECT_TRUE(restore_item(*reopened, remaining_items().front()) == fib_file(0));
}

}  // namespace
}  // namespace stgcompacttest
