// SPDX-License-Identifier: GPL-3.0-or-later
// The folder proxy against tests/fixtures/pod_service.py: each carried operation's method, argument
// names and type tags, the proxies it hands back, and the operations it refuses without sending.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/remote/proxy_fib.h"
#include "StgLib/stglib/remote/proxy_folder.h"
#include "StgLib/stglib/remote/proxy_increment.h"
#include "StgLib/stglib/remote/proxy_patch.h"
#include "StgLib/stglib/remote/serialized_fib_summary.h"
#include "StgLib/stglib/shared/extfs/fib_src_restore_info.h"
#include "StgLib/stglib/tstg/ext_fib_importer.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/increment.h"
#include "StgLib/stglib/tstg/patch.h"
#include "io/cnt/props_dictionary.h"
#include "tests/StgLib/remote/remote_stg_session.h"
#include "tests/support/exception_text.h"

namespace proxy_folder_test {

using remote_stg_test::describe;
using remote_stg_test::hex_of;
using remote_stg_test::run_typed_cases;
using remote_stg_test::session_t;
using remote_stg_test::typed_case_t;
using stglib::pod::CProxyFolder;
using stglib::tstg::IFolder;
using stglib::tstg::SStgItemInfo;
using testing::HasSubstr;
using testing::Not;
using testsupport::first_msg_of;

constexpr std::uint64_t kFolderId = 20;
constexpr std::uint64_t kEmptyFolderId = 22;

std::shared_ptr<stglib::tstg::SFibRecordOptions> options() {
  auto options = std::make_shared<stglib::tstg::SFibRecordOptions>();
  options->InitialSize = 0x1234;
  return options;
}

std::string options_hex() {
  stglib::pod::protocol::CFastBufferStream stream;
  options()->Serialize(stream);
  const auto buffer = stream.GetBuffer();
  return hex_of(buffer->GetData(), buffer->GetSize());
}

// The props BeginNewIncrementWrite sends below, in their own form.
std::string answer_props_hex() {
  cnt::CPropsDictionary props;
  props.SetUInt64("Answer", 42);
  const auto buffer = stglib::pod::SerializeToBlob(props);
  return hex_of(buffer->GetData(), buffer->GetSize());
}

TEST(ProxyFolder, CarriedOperationsSendTheirMethodAndArgumentTypesAndReadTheirResults) {
  session_t s;
  auto folder = s.proxy<IFolder, CProxyFolder>(kFolderId);
  const std::string opts = options_hex();
  // TYPED lines name the arguments with their tags: 1 text, 9 u64, 13 blob.
  const std::vector<typed_case_t> cases = {
      {[&] { EXPECT_EQ(folder->GetStgStdBlockSize(), 1u << 20); }, "TYPED Folder.GetStgStdBlockSize \n", ""},
      {[&] {
         std::vector<SStgItemInfo> items{{0, "mine", 9}};
         folder->EnumItems(items);
         EXPECT_EQ(describe(items), "0:mine:9;1:sub:0;3:disk.vmdk:4096;");
       },
       "TYPED Folder.EnumItems \n", ""},
      {[&] { EXPECT_EQ(folder->GetPath().ToString(), "HostFS:///data/vm.ksf[vm/disks]"); }, "TYPED Folder.GetPath \n",
       ""},
      {[&] { EXPECT_NE(std::dynamic_pointer_cast<CProxyFolder>(folder->GetSubfolder("sub")), nullptr); },
       "TYPED Folder.GetSubfolder Name:1\n", "MethodName=GetSubfolder Name=sub ObjId=20\n"},
      {[&] { EXPECT_NE(std::dynamic_pointer_cast<CProxyFolder>(folder->CreateSubfolder("new")), nullptr); },
       "TYPED Folder.CreateSubfolder Name:1\n", "MethodName=CreateSubfolder Name=new ObjId=20\n"},
      // Without a restore info: two arguments.
      {[&] {
         auto fib = folder->BeginIntFIBWrite("plain", nullptr, options());
         EXPECT_NE(std::dynamic_pointer_cast<stglib::pod::CProxyFib>(fib), nullptr);
       },
       "TYPED Folder.BeginIntFIBWrite FibName:1 RecordOptions:13\n",
       "FibName=plain MethodName=BeginIntFIBWrite ObjId=20 RecordOptions=" + opts + "\n"},
      // With one: three, the restore info in its own form (u32 0: no undir meta-data).
      {[&] { folder->BeginIntFIBWrite("copy", stglib::shared::CFibSrcRestoreInfo::Create(), options()); },
       "TYPED Folder.BeginIntFIBWrite FibName:1 RecordOptions:13 RestoreInfo:13\n",
       "RecordOptions=" + opts + " RestoreInfo=00000000\n"},
      {[&] {
         auto summary = std::make_shared<stglib::pod::CSerializedFibSummary>(true, true, "a", 4096);
         auto patch = folder->BeginPatchWrite("p", summary, options());
         EXPECT_NE(std::dynamic_pointer_cast<stglib::pod::CProxyPatch>(patch), nullptr);
       },
       "TYPED Folder.BeginPatchWrite FibSummary:13 PatchName:1 RecordOptions:13\n",
       "FibSummary=0100000001000000010000000100000061"
       "0010000000000000"
       " MethodName=BeginPatchWrite ObjId=20 PatchName=p"},
      // An empty summary still goes, in its form for none.
      {[&] { folder->BeginPatchWrite("q", nullptr, options()); },
       "TYPED Folder.BeginPatchWrite FibSummary:13 PatchName:1 RecordOptions:13\n",
       "FibSummary=00000000 MethodName=BeginPatchWrite ObjId=20 PatchName=q"},
      {[&] {
         auto increment = folder->BeginIncrementWrite("i", options());
         EXPECT_NE(std::dynamic_pointer_cast<stglib::pod::CProxyIncrement>(increment), nullptr);
       },
       "TYPED Folder.BeginIncrementWrite IncrementName:1 Options:13\n",
       "IncrementName=i MethodName=BeginIncrementWrite ObjId=20 Options=" + opts + "\n"},
      {[&] {
         auto props = std::make_shared<cnt::CPropsDictionary>();
         props->SetUInt64("Answer", 42);
         folder->BeginNewIncrementWrite("n", 0x10000000A, props, options());
       },
       "TYPED Folder.BeginNewIncrementWrite FibSize:9 IncrementName:1 Options:13 Props:13\n",
       "FibSize=4294967306 IncrementName=n MethodName=BeginNewIncrementWrite ObjId=20 Options=" + opts +
           " Props=" + answer_props_hex() + "\n"},
      {[&] { EXPECT_TRUE(folder->IsContainItem("disk.vmdk")); }, "TYPED Folder.IsContainItem ItemName:1\n",
       "ItemName=disk.vmdk MethodName=IsContainItem ObjId=20\n"},
      {[&] {
         const auto summary = folder->FindFib("disk.vmdk");
         ASSERT_NE(summary, nullptr);
         EXPECT_EQ(summary->GetName(), "disk.vmdk");
         EXPECT_EQ(summary->GetFibSize(), 4096u);
         EXPECT_TRUE(summary->IsIntFib());
         EXPECT_EQ(folder->FindFib("none"), nullptr);
       },
       "TYPED Folder.FindFib FibName:1\n", "FibName=disk.vmdk MethodName=FindFib ObjId=20\n"},
      {[&] { EXPECT_NE(folder->FindPatch("found"), nullptr); }, "TYPED Folder.FindPatch PatchName:1\n",
       "MethodName=FindPatch ObjId=20 PatchName=found\n"},
      {[&] { folder->SetIntFibUndirInfo("bare", nullptr); }, "TYPED Folder.SetIntFibUndirInfo ItemName:1\n",
       "ItemName=bare MethodName=SetIntFibUndirInfo ObjId=20\n"},
      {[&] { folder->SetIntFibUndirInfo("full", stglib::shared::CFibSrcRestoreInfo::Create()); },
       "TYPED Folder.SetIntFibUndirInfo FibInfo:13 ItemName:1\n", "FibInfo=00000000 ItemName=full"},
      {[&] { folder->TransformIncrementToIntFIB("i"); }, "TYPED Folder.TransformIncrementToIntFIB ItemName:1\n",
       "ItemName=i MethodName=TransformIncrementToIntFIB ObjId=20\n"},
      {[&] { folder->DeleteItems(); }, "TYPED Folder.DeleteItems \n", ""},
      {[&] { folder->Delete("x"); }, "TYPED Folder.Delete Name:1\n", "MethodName=Delete Name=x ObjId=20\n"},
      {[&] { folder->RenameItem("x", "y"); }, "TYPED Folder.RenameItem ItemName:1 NewItemName:1\n",
       "ItemName=x MethodName=RenameItem NewItemName=y"},
  };
  const std::string out = run_typed_cases(s, cases, [&] { folder.reset(); });
  // Each new proxy was confirmed with its own class, and released.
  for (const char* line :
       {"CheckPodObject ClassName=Folder ObjId=23", "CheckPodObject ClassName=Fib ObjId=60",
        "CheckPodObject ClassName=Patch ObjId=70", "CheckPodObject ClassName=Increment ObjId=91",
        "DeletePodObject ClassName=Fib ObjId=60", "DeletePodObject ClassName=Folder ObjId=20"})
    EXPECT_THAT(out, HasSubstr(line));
}

TEST(ProxyFolder, PatchNotFoundAndEmptyListingsMakeNoFurtherCall) {
  session_t s;
  auto folder = s.proxy<IFolder, CProxyFolder>(kEmptyFolderId);
  EXPECT_EQ(folder->FindPatch("absent"), nullptr);
  std::vector<SStgItemInfo> items{{0, "mine", 9}};
  folder->EnumItems(items);
  EXPECT_EQ(describe(items), "0:mine:9;");
  folder.reset();
  const std::string out = s.finish();
  // After the two calls only the release follows: no object was checked or made.
  EXPECT_THAT(out, Not(HasSubstr("CheckPodObject ClassName=Patch")));
  EXPECT_THAT(out, HasSubstr("TYPED Folder.EnumItems \nRECV 0 DeletePodObject ClassName=Folder ObjId=22\n"));
}

TEST(ProxyFolder, OperationsNotCarriedThrowTheirOwnTextAndSendNothing) {
  session_t s;
  auto folder = s.proxy<IFolder, CProxyFolder>(kFolderId);
  std::uint64_t size = 0;
  std::shared_ptr<cnt::CPropsDictionary> props;
  std::shared_ptr<digest::digests_array_t> digests;
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"BeginExtFIBWrite", [&] { folder->BeginExtFIBWrite("x", stglib::tstg::SExtFibAttachSpec{}); }},
      {"SyncExtFibContent", [&] { folder->SyncExtFibContent("x"); }},
      {"ImportAsExtFib", [&] { folder->ImportAsExtFib("x", nullptr, 0, nullptr); }},
      {"ImportExtFibMeta", [&] { folder->ImportExtFibMeta("x", nullptr, nullptr, 0, nullptr); }},
      {"BeginExtFibMetaImport", [&] { folder->BeginExtFibMetaImport("x"); }},
      {"ImportToIntFib", [&] { folder->ImportToIntFib("x", nullptr, 0, nullptr); }},
      {"ExportExtFibMeta", [&] { folder->ExportExtFibMeta("x", size, props, digests); }},
      {"EraseExtFibMeta", [&] { folder->EraseExtFibMeta("x"); }},
      {"TryOpenFileLayer", [&] { folder->TryOpenFileLayer("x", true); }},
      {"OpenExtFibByName", [&] { folder->OpenExtFibByName("x", true); }},
  };
  for (const auto& [name, call] : cases)
    EXPECT_EQ(first_msg_of(call), "CProxyFolder::" + name + " is not implemented.") << name;
  folder.reset();
  EXPECT_THAT(s.finish(), Not(HasSubstr("TYPED Folder.")));
}

TEST(ProxyFolder, BlockSizeSentAsThirtyTwoBitsIsRefused) {
  session_t s;
  auto folder = s.proxy<IFolder, CProxyFolder>(21);
  EXPECT_THAT(first_msg_of([&] { folder->GetStgStdBlockSize(); }),
              testing::StartsWith("Invalid argument type. Expected type: ["));
  folder.reset();
  s.finish();
}

}  // namespace proxy_folder_test
