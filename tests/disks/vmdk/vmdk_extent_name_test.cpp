// SPDX-License-Identifier: GPL-3.0-or-later
// The extent name of a descriptor is the descriptor's word, not the user's:
// it may only name a file right beside the descriptor, on either build.
#include <string>

#include <gtest/gtest.h>

#include "core/util/text_conv.h"
#include "disks/vmdk/monolithic_flat_vmdk.h"
#include "tests/support/exception_text.h"

namespace {

TEST(VmdkExtentName, OnlyAFileNameOfTheDescriptorsOwnFolderIsAccepted) {
  const std::wstring descriptor = L"/vms/web/disk.vmdk";
  const char* const accepted[] = {
      "disk-flat.vmdk",  "a b.vmdk",      "..disk-flat.vmdk", "disk..flat",
      "disk-flat.vmdk.", "con-disk.vmdk", "comx.vmdk",        "\xc3\xa9t\xc3\xa9-flat.vmdk"};
  for (const char* name : accepted) {
    SCOPED_TRACE(name);
    EXPECT_EQ(
        testsupport::first_msg_of([&] { disklib::vmdk::CheckExtentFileName(descriptor, util::utf8_to_wstr(name)); }),
        testsupport::kNoException);
  }
  // clang-format off
  const char* const refused[] = {
      // Separators of either build, up and absolute.
      "../../outside/secret.bin", "..\\..\\outside\\secret.bin", "sub/disk-flat.vmdk", "sub\\disk-flat.vmdk",
      "/etc/passwd", "\\etc\\passwd", "\\\\server\\share\\x.vmdk",
      // Drives and streams.
      "C:\\x.vmdk", "C:x.vmdk", "disk.vmdk:stream",
      // Names of the folder itself, or of nothing.
      "..", ".", "", " ", ". .",
      // Devices, which a Windows path names whatever the folder.
      "NUL", "con.vmdk", "Com1", "lpt9.flat.vmdk", "aux ", "CONOUT$",
      // A control character.
      "disk\x01.vmdk",
  };
  // clang-format on
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(
        testsupport::first_msg_of([&] { disklib::vmdk::CheckExtentFileName(descriptor, util::utf8_to_wstr(name)); }),
        std::string("Failed to open Monolithic Flat VMDK file '/vms/web/disk.vmdk': the extent file name \"") + name +
            "\" does not name a file in the descriptor's folder");
  }
}

}  // namespace
