// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"

#include <gtest/gtest.h>

#include <sstream>

#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_host_file.h"
#include "StgLib/stglib/shared/util/meta_dump.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace stglib::shared {
namespace {

// Checks the partition layer that serves metadata and data from a single storage file. The tests
// compare the pointers it hands out, write through the data partition and look at the file's
// bytes, and check the error for an empty file and the text of the dump.
TEST(StgPartitionLayerTest, BothPartitionsAreTheOneStorageFile) {
  // The length 4 is given because the literal alone would end at its first zero byte.
  const auto file = std::make_shared<stgtest::memory_stg_file_t>(std::string("\x07\0\0\0", 4), "/data/l.ksf");
  CNormalStgPartitionLayer layer(file, nullptr);
  EXPECT_EQ(layer.GetMetaPartition(), file);
  EXPECT_EQ(layer.GetDataPartition()->GetFile(), file);
  EXPECT_EQ(layer.GetStgPath().ToString(), "HostFS:///data/l.ksf");
  EXPECT_EQ(layer.GetPathText(), "/data/l.ksf");
  EXPECT_EQ(layer.GetStgVersion(), 5u);

  // Writes through the data partition reach the file.
  layer.GetDataPartition()->Write(4, "data", 4);
  // The file held four bytes, so the write at offset 4 appended and everything from there on is
  // the new data.
  EXPECT_EQ(file->bytes.substr(4), "data");
}

TEST(StgPartitionLayerTest, AnEmptyStorageFileIsNotInitialized) {
  testsupport::temp_dir_t dir;
  const std::string path = dir / "empty.ksf";
  testsupport::write_file(path, "");
  CNormalStgPartitionLayer layer(std::make_shared<CHtStgFile>(CStgPath(path), hostio::OpenRead(path)), nullptr);
  EXPECT_EQ(testsupport::first_msg_of([&] { layer.GetStgVersion(); }), "Storage not initialized.");
}

TEST(StgPartitionLayerTest, DumpWritesItsLineAtTheIndentation) {
  CNormalStgPartitionLayer layer(std::make_shared<stgtest::memory_stg_file_t>(), nullptr);
  std::ostringstream stream;
  EXPECT_EQ(&layer.Dump(stglib::tstg::CDumpIndent(2), stream), &stream);
  // Indentation 2 gives eight spaces, four for each level.
  EXPECT_EQ(stream.str(), "        Normal storage partition layer.\n");
}

}  // namespace
}  // namespace stglib::shared
