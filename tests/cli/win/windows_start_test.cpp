// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows program's start-up installs the back-ends this build has; a
// path of one it does not have yet fails by its prefix, clearly.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli/driver.h"
#include "core/exc/exceptions.h"
#include "fs/path_factory.h"
#include "tests/support/exception_text.h"

namespace {

TEST(WindowsStartUp, PathsOfBackEndsNotInTheWindowsBuildYetFailByTheirPrefix) {
  InstallRuntimeServices();
  // Each row goes once its folder joins the Windows build.
  for (const auto& [path, name] : std::vector<std::pair<std::string, std::string>>{
           {"nfc://esx1/datastore1/job.ksf", "NFC"},
           {"AmazonS3RestApiFs://bucket/job.ksf", "Amazon S3"},
           {"AmazonGlacierRestApiFs://vault/job.ksf", "Amazon Glacier"}}) {
    EXPECT_EQ(testsupport::first_msg_of([&] { (void)fslib::GetFsOperations(path, nullptr); }),
              name + " file system is not available in this build.")
        << path;
  }
}

}  // namespace
