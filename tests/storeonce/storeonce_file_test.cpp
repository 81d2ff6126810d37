// SPDX-License-Identifier: GPL-3.0-or-later
// The StoreOnce file over the stand-in library, whose call record shows the
// seeks the file sends: one per change of transfer kind or offset, work in
// progress only at the end, the bounded clone parents, flushes and the
// final flush of a read/write file.
#include "storeonce/storeonce_file.h"

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storeonce/storeonce_creds.h"
#include "storeonce/storeonce_path.h"
#include "tests/storeonce/storeonce_command_fixture.h"
#include "tests/support/shell_helpers.h"

namespace {

using testing::ElementsAreArray;
using testing::HasSubstr;

std::shared_ptr<storeonce::CStoreOncePath> PathOf(const std::wstring& objectPath) {
  return storeonce::CStoreOncePath::Create(L"h", L"S", objectPath);
}

class StoreOnceFile : public sotest::StoreOnceCommand {
 protected:
  void SetUp() override {
    StoreOnceCommand::SetUp();
    Store("S");
    ServerProperties();
    // At most two clone parents.
    std::vector<std::uint8_t> p(storeonce::OSCMN_sServerPropertiesType::kSize);
    util::store_le<std::uint64_t>(p.data() + storeonce::sdk::kServerMaxOpenParents, 2);
    m_standin.Call<void (*)(const char*, const void*)>("standin_storeonce_set_server_properties")("h", p.data());
    Credentials();
    for (const char* key : {"|f", "|B", "|c", "|a"}) Object("S", key);
  }
  std::shared_ptr<storeonce::IStoreOnceFile> OpenFile() {
    return storeonce::OpenForReadWrite(PathOf(L"/f"), storeonce::CStoreOnceLibCtx::Instance()->GetCredentials(L"h", L"S"),
                                       false);
  }
  // The data calls after the mark, each as its name and first value.
  std::vector<std::string> DataCallsSince(std::size_t mark) {
    std::vector<std::string> calls;
    const auto lines = testsupport::text_lines(m_standin.Calls());
    for (std::size_t i = mark; i < lines.size(); ++i) {
      if (lines[i].rfind("osCltData_", 0) != 0) continue;
      std::istringstream in(lines[i].substr(std::string("osCltData_").size()));
      std::string name, number, first;
      in >> name >> number >> first;
      calls.push_back(first.empty() ? name : name + " " + first);
    }
    return calls;
  }
  std::size_t Mark() { return testsupport::text_lines(m_standin.Calls()).size(); }
};

TEST_F(StoreOnceFile, TheFileSeeksOnlyWhenTheKindOfTransferOrTheOffsetChanges) {
  struct row_t {
    const char* name;
    std::function<void(storeonce::IStoreOnceFile&)> action;
    std::vector<std::string> calls;
    std::uint64_t size;
  };
  char buffer[256] = {};
  const std::string bytes(200, 'x');
  const std::vector<row_t> rows = {
      {"two adjacent writes",
       [&](storeonce::IStoreOnceFile& f) {
         f.Write(0, 100, bytes.data());
         f.Write(100, 100, bytes.data());
       },
       {"SeekToWriteBytes offset=0", "WriteBytes at=0", "WriteBytes at=100"},
       200},
      {"a read after a write",
       [&](storeonce::IStoreOnceFile& f) {
         f.Write(0, 4, "abcd");
         EXPECT_EQ(f.Read(0, buffer, 4), 4u);
       },
       {"SeekToWriteBytes offset=0", "WriteBytes at=0", "SeekToReadBytes offset=0", "ReadBytes at=0"},
       4},
      {"a read of nothing", [&](storeonce::IStoreOnceFile& f) { EXPECT_EQ(f.Read(2, buffer, 0), 0u); },
       {"SeekToReadBytes offset=2"}, 4},
      {"work in progress at the end, then a write at the new end",
       [&](storeonce::IStoreOnceFile& f) {
         f.InsertWIP(4, 100);
         EXPECT_EQ(f.GetSize(), 104u);
         f.Write(104, 3, "abc");
       },
       {"SeekToWriteBytes offset=4", "InsertWIPExtent offset=4", "SeekToWriteBytes offset=104", "WriteBytes at=104"},
       107},
      {"work in progress elsewhere", [&](storeonce::IStoreOnceFile& f) { f.InsertWIP(2, 10); }, {}, 4},
      {"a size set where the write position stands",
       [&](storeonce::IStoreOnceFile& f) {
         f.Write(0, 2, "ab");
         f.SetSize(2);
       },
       {"SeekToWriteBytes offset=0", "WriteBytes at=0"},
       2},
      {"a size set elsewhere",
       [&](storeonce::IStoreOnceFile& f) { f.SetSize(10); },
       {"SeekToWriteBytes offset=10"},
       10},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.name);
    Object("S", "|f");
    const auto file = OpenFile();
    const std::size_t mark = Mark();
    row.action(*file);
    EXPECT_THAT(DataCallsSince(mark), ElementsAreArray(row.calls));
    EXPECT_EQ(file->GetSize(), row.size);
  }
  EXPECT_THAT(m_log->text(), HasSubstr("Trying to read zero bytes. File: [[h] S:/f:"));
  EXPECT_THAT(m_log->text(), HasSubstr("Trying to insert WIP to [storeonce://h:S@/f] on offset [2], size [10]. Skip operation."));
}

TEST_F(StoreOnceFile, CloneParentsStayWithinTheLimitAndCloseFirstInKeyOrder) {
  const auto file = OpenFile();
  file->WriteSynthetic(0, PathOf(L"/B"), 0, 2);
  file->WriteSynthetic(2, PathOf(L"/c"), 0, 2);
  std::size_t mark = Mark();
  file->WriteSynthetic(4, PathOf(L"/a"), 0, 2);
  EXPECT_THAT(DataCallsSince(mark), ElementsAreArray({"Flush size=4", "SeekToCloneExtents offset=4", "CloseParent parent=|B",
                                                      "OpenParent parent=|a", "CheckParentWIPManifest parent=|a",
                                                      "CloneExtent source=|a"}));
  mark = Mark();
  file->WriteSynthetic(6, PathOf(L"/C"), 2, 2);
  EXPECT_THAT(DataCallsSince(mark), ElementsAreArray({"CloneExtent source=|C"}));
  EXPECT_EQ(file->GetSize(), 8u);

  mark = Mark();
  file->Flush();
  EXPECT_THAT(DataCallsSince(mark), ElementsAreArray({"SeekToWriteBytes offset=8", "Flush size=8",
                                                      "SeekToCloneExtents offset=8", "CloseParent parent=|a",
                                                      "CloseParent parent=|c"}));
  std::ifstream in(m_standin.Servers() + "/h/S/%7Cf", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "dadadata");
}

TEST_F(StoreOnceFile, AReadWriteFileFlushesAtItsEndAndAFailingFlushIsLogged) {
  std::size_t mark = Mark();
  OpenFile()->Write(0, 2, "zz");
  EXPECT_THAT(DataCallsSince(mark), testing::IsSupersetOf({"Flush size=4", "CloseObjectDataSession"}));

  std::vector<std::int32_t> script(sotest::CountCalls(m_standin.Calls(), "osCltData_Flush") + 1, 0);
  script.back() = -9;
  m_standin.Script("osCltData_Flush", script);
  mark = Mark();
  OpenFile()->Write(0, 2, "yy");
  EXPECT_THAT(m_log->text(), HasSubstr("Failed to perform final file flush."));
  EXPECT_EQ(DataCallsSince(mark).back(), "CloseObjectDataSession");

  // A read-only file is never flushed.
  mark = Mark();
  storeonce::OpenForRead(PathOf(L"/f"), storeonce::CStoreOnceLibCtx::Instance()->GetCredentials(L"h", L"S")).reset();
  EXPECT_THAT(DataCallsSince(mark), testing::Not(testing::Contains(testing::StartsWith("Flush"))));
}

}  // namespace
