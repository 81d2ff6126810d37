// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What back-ends handed out by the path factory answer alike: the fresh
// record of a path they know nothing of, the answers of those that read
// whole disks as files, and the refusal table each back-end's test fills
// with its own texts.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "fs/fs_operations.h"
#include "tests/support/exception_text.h"

namespace fstest {

struct refusal_t {
  const char* operation;
  std::function<void(fslib::fs_operations_t&)> call;
  std::string text;
};

// Each row's call fails with its text, and what the interface leaves to
// its defaults stays unimplemented at `path`.
inline void ExpectRefusals(fslib::fs_operations_t& fs, const std::vector<refusal_t>& rows, const std::string& path) {
  for (const auto& row : rows) {
    EXPECT_EQ(testsupport::first_msg_of<exc::runtime_exc_t>([&] { row.call(fs); }), row.text) << row.operation;
  }
  EXPECT_EQ(testsupport::first_msg_of<exc::CNotImplExc>([&] { fs.RemoveDirRecursive(path); }),
            "Method fs_operations_t::RemoveDirRecursive is not implemented.");
  EXPECT_EQ(testsupport::first_msg_of<exc::CNotImplExc>([&] { fs.OpenFileItem4Read(path); }),
            "Method fs_operations_t::OpenFileItem4Read is not implemented.");
}

// No link at `path`, and its metadata the fresh record.
inline void ExpectNothingKnownOf(fslib::fs_operations_t& fs, const std::string& path) {
  std::string target = "untouched";
  EXPECT_FALSE(fs.TryGetSymLinkInfo(path, target));
  EXPECT_EQ(target, "untouched");
  const auto info = fs.GetFileMetadata(path);
  EXPECT_FALSE(info.type.present);
  EXPECT_EQ(info.type.value, util::file_type_t::unknown);
  EXPECT_FALSE(info.size.present);
  EXPECT_FALSE(info.name.present);
}

// A back-end that reads whole disks as files: any path of its scheme (`any`)
// is a file, its root a folder, nothing is renamed, metadata set is taken,
// and it has no backup media.
inline void ExpectDiskFileAnswers(fslib::fs_operations_t& fs, const std::string& root, const std::string& any) {
  EXPECT_TRUE(fs.IsFileExist(any));
  EXPECT_TRUE(fs.IsDirExist(root));
  EXPECT_FALSE(fs.IsRenameSupported());
  EXPECT_TRUE(fs.IsAvailable());
  EXPECT_EQ(fs.GetBackupMedia(), nullptr);
  EXPECT_TRUE(fs.SetFileMetadata(util::file_info_t(), root).IsComplete());
  ExpectNothingKnownOf(fs, root);
}

}  // namespace fstest
