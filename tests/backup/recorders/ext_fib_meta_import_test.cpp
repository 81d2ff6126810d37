// SPDX-License-Identifier: GPL-3.0-or-later
// External FIB metadata brought into the backup folder, in one call or part by part: what a
// restart finds after each step.
#include "backup/recorders/ext_fib_meta_import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/extfs/relative_fib_path.h"
#include "StgLib/stglib/tstg/fib_summary.h"
#include "backup/recorders/fib_recording_item.h"
#include "backup/recorders/synth_target.h"
#include "io/cnt/props_dictionary.h"
#include "io/digest/digests_array.h"
#include "tests/StgLib/recorder/recorder_test_support.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/ext_fib_test_support.h"
#include "tests/StgLib/tstg/stg_internal_test_support.h"

namespace backup::ext_meta_import_test {
namespace {

using extfibtest::identity_of;
using extfibtest::md5;
using extfibtest::pattern;
using rectest::kBlock;
using strings = std::vector<std::string>;
using bytes_t = std::vector<std::uint8_t>;

// 65536 bytes, as the expected texts below show: the offset B + 1 is printed as 65537.
const std::uint64_t B = kBlock;

// The digest of every block of `file`, from block `first` on, `count` of them.
std::shared_ptr<digest::digests_array_t> digests_of(const bytes_t& file, std::uint64_t first, std::uint64_t count) {
  auto digests = std::make_shared<digest::digests_array_t>(16, count);
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t offset = (first + k) * B;
    // The last block may be short: for a file of 4 * B + 1234 bytes, first 2 and count 3, k = 2
    // gives the offset 4 * B and a length of 1234. A requested block has to start inside the file,
    // because file.size() - offset is unsigned and would wrap instead of going negative.
    const bytes_t digest = md5(file, offset, std::min<std::uint64_t>(B, file.size() - offset));
    digests->SetElement(k, digest.data(), digest.size());
  }
  return digests;
}

// A backup storage in memory whose replicated files live in memory too.
struct ext_stg_t {
  // Members are built in the order of their declaration, so file and fs have to stay declared
  // ahead of storage, which is created over both.
  ext_stg_t()
      : file(std::make_shared<storetest::fault_stg_file_t>()),
        fs(std::make_shared<extfibtest::memory_ext_fs_t>()),
        storage(stglib::tstg::CreateStg(rectest::layer_of(file), fs, nullptr, B, 3)) {}

  // The callback holds this, so the target must not be used after the ext_stg_t is gone.
  // CreateFolder is called again for a folder BeginUpdate has already made and has to give that
  // one back, or the import would not find the FIB begun there.
  SSynthTarget Target() {
    SSynthTarget target;
    target.storage = storage;
    target.openFolder = [this] { return storage->CreateFolder("vm"); };
    return target;
  }
  // The storage as a restart finds it: its committed bytes.
  std::shared_ptr<stglib::tstg::IFolder> Reopened() {
    // A new copy is taken on each call, so one test can look both before and after Finish. The
    // opened storage is kept in the vector because the caller receives just its folder.
    reopened.push_back(stglib::tstg::OpenStg4Read(rectest::layer_of(file->Copy()), fs, nullptr, nullptr));
    return reopened.back()->OpenFolder("vm");
  }

  std::shared_ptr<storetest::fault_stg_file_t> file;
  std::shared_ptr<extfibtest::memory_ext_fs_t> fs;
  std::shared_ptr<stglib::tstg::IStg> storage;
  std::vector<std::shared_ptr<stglib::tstg::IStg>> reopened;
};

// Copied into plain vectors so that EXPECT_EQ compares the digests by value and not the shared
// pointers by address.
std::vector<std::vector<char>> elements(const digest::digests_array_t& digests) {
  std::vector<std::vector<char>> out(digests.GetCount());
  for (std::uint64_t i = 0; i < out.size(); ++i) digests.GetElement(i, out[i]);
  return out;
}

// The digests the storage keeps for the external FIB, without opening its replicated file.
std::shared_ptr<digest::digests_array_t> exported_digests(stglib::tstg::IFolder& folder, const std::string& name) {
  std::uint64_t size = 0;
  std::shared_ptr<cnt::CPropsDictionary> props;
  std::shared_ptr<digest::digests_array_t> digests;
  folder.ExportExtFibMeta(name, size, props, digests);
  return digests;
}

class ExtFibMetaImportTest : public stgtest::fresh_context_test_t {
 protected:
  // An external FIB whose update the backup start has begun, over a new replicated file.
  void BeginUpdate(const std::string& name) {
    stglib::tstg::SExtFibAttachSpec spec;
    spec.identity = std::make_shared<stglib::shared::CExtFibIdentity>(identity_of("/replica/" + name));
    // The write handle is dropped at once: what matters is the entry left in the folder, which the
    // import looks up by name. Without such an entry it is refused, as the FIB [missing] shows
    // below.
    m_stg.storage->CreateFolder("vm")->BeginExtFIBWrite(name, spec);
  }

  ext_stg_t m_stg;
};

TEST_F(ExtFibMetaImportTest, TwoPartsEndingUnalignedAtTheFibSizeCompleteTheFibOnlyAtFinish) {
  BeginUpdate("disk.vmdk");
  // Four full blocks and a tail of 1234 bytes, five digests in all. The first part covers blocks 0
  // and 1, the second blocks 2 to 4 with 2 * B + 1234 = 132306 bytes; its unaligned end is
  // accepted because the FIB ends there.
  bytes_t file = pattern(4 * B + 1234, 5);
  std::fill(file.begin() + 2 * B, file.begin() + 3 * B, 0);  // a zero block among the parts
  const auto handle = BeginSynthExtFibMetaImport(m_stg.Target(), "disk.vmdk");
  handle->ImportPart(0, 2 * B, digests_of(file, 0, 2));
  handle->ImportPart(2 * B, file.size() - 2 * B, digests_of(file, 2, 3));
  {
    // The test itself never flushes, so both this unfinished entry and the completed one after
    // Finish reached the file through the calls under test.
    const auto summary = m_stg.Reopened()->FindFib("disk.vmdk");
    ASSERT_TRUE(summary);
    EXPECT_FALSE(summary->IsUpdateCompleted()) << "the parts alone do not finish the FIB";
  }
  handle->Finish();
  const auto folder = m_stg.Reopened();
  const auto summary = folder->FindFib("disk.vmdk");
  ASSERT_TRUE(summary);
  EXPECT_TRUE(summary->IsUpdateCompleted()) << "Finish made the completion durable";
  EXPECT_EQ(summary->GetFibSize(), file.size());
  EXPECT_EQ(elements(*exported_digests(*folder, "disk.vmdk")), elements(*digests_of(file, 0, 5)));
}

TEST_F(ExtFibMetaImportTest, FailuresCarryThePartOrTheFibTheyBelongTo) {
  BeginUpdate("disk.vmdk");
  const bytes_t file = pattern(3 * B, 7);
  const auto handle = BeginSynthExtFibMetaImport(m_stg.Target(), "disk.vmdk");
  // The offset 65537 leaves a remainder of 1 over the block size. The expected lines run from the
  // cause outwards, the outer one naming the part by offset and size.
  EXPECT_EQ(stginttest::lines_of([&] { handle->ImportPart(B + 1, B, digests_of(file, 1, 1)); }),
            (strings{"Metadata part is not block-aligned. Part offset: [65537]",
                     "tr:Failed to import file metadata part. Part offset: [65537]. Part size: [65536]."}));
  // The refusal above leaves the handle usable. This part brings the FIB to 3 * B = 196608 bytes,
  // so the next one, ending at 32768, has a short tail inside the FIB and not at its end, which is
  // refused.
  handle->ImportPart(0, 3 * B, digests_of(file, 0, 3));
  EXPECT_EQ(stginttest::lines_of([&] { handle->ImportPart(0, B / 2, digests_of(file, 0, 1)); }),
            (strings{"Metadata part is not block-aligned. Part tail: [32768], FIB size: [196608]",
                     "tr:Failed to import file metadata part. Part offset: [0]. Part size: [32768]."}));
  EXPECT_EQ(stginttest::lines_of([&] { BeginSynthExtFibMetaImport(m_stg.Target(), "missing"); }),
            (strings{"There is not FIB [missing] metadata in storage.",
                     "tr:Failed to begin external FIB [missing] metadata import.",
                     "tr:Failed to start external FIB [missing] metadata import."}));
}

TEST_F(ExtFibMetaImportTest, OneCallImportNamesTheReplicatedFileByTheItemWhenItHasNoExternalInformation) {
  const bytes_t file = pattern(2 * B + 10, 9);
  auto props = std::make_shared<cnt::CPropsDictionary>();
  props->SetMbs("origin", "replica");
  SFibRecordingItem plain;
  plain.name = "plain.vmdk";
  // Unlike the plain item, whose missing extFib makes the import fall back on the item's name,
  // this one carries an identity, and that identity wins over the name.
  SFibRecordingItem attached;
  attached.name = "attached.vmdk";
  attached.extFib = std::make_shared<stglib::tstg::SExtFibAttachSpec>();
  attached.extFib->identity = std::make_shared<stglib::shared::CExtFibIdentity>(identity_of("/replica/a.vmdk"));
  for (const auto* item : {&plain, &attached})
    ImportSynthExtFibMeta(m_stg.Target(), *item, props, file.size(), digests_of(file, 0, 3));
  // The import is made durable by the test here, since Reopened sees nothing that is not yet in
  // the file's bytes.
  m_stg.storage->GetMetaPtr()->Flush(false, std::string());

  const auto folder = m_stg.Reopened();
  std::string path;
  const auto plainSummary = std::dynamic_pointer_cast<stglib::tstg::CExtFibSummary>(folder->FindFib("plain.vmdk"));
  ASSERT_TRUE(plainSummary);
  ASSERT_TRUE(stglib::shared::GetRelativePath(*plainSummary->GetExtFibIdentity(), path));
  EXPECT_EQ(path, "plain.vmdk");
  const auto attachedSummary =
      std::dynamic_pointer_cast<stglib::tstg::CExtFibSummary>(folder->FindFib("attached.vmdk"));
  ASSERT_TRUE(attachedSummary);
  EXPECT_EQ(attachedSummary->GetExtFibIdentity()->ToString(), identity_of("/replica/a.vmdk").ToString());
  for (const char* name : {"plain.vmdk", "attached.vmdk"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(folder->FindFib(name)->GetFibSize(), file.size());
    EXPECT_EQ(elements(*exported_digests(*folder, name)), elements(*digests_of(file, 0, 3)));
  }

  SFibRecordingItem broken = attached;
  broken.name = "broken.vmdk";
  // A new spec is assigned because the copied item shares its pointer with attached. A spec
  // without an identity is an error and does not fall back on the name as a null extFib does.
  broken.extFib = std::make_shared<stglib::tstg::SExtFibAttachSpec>();
  const strings lines = stginttest::lines_of(
      [&] { ImportSynthExtFibMeta(m_stg.Target(), broken, props, file.size(), digests_of(file, 0, 3)); });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "No replicated file is given for the external FIB [broken.vmdk].");
  EXPECT_EQ(lines.back(), "tr:Failed to import FIB [broken.vmdk] metadata. FIB size: [" + std::to_string(file.size()) +
                              "]. Digests count: [3].");
}

}  // namespace
}  // namespace backup::ext_meta_import_test
