// SPDX-License-Identifier: GPL-3.0-or-later
// Differencing images over their parents, built by tests/fixtures/vhdx_builder.py
// and read by pyvhdi: reads and writes through the disk, the parent linkage,
// parent paths, loops and the depth of a chain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <random>
#include <thread>

#include "core/util/text_conv.h"
#include "disks/disk_path_dispatcher.h"
#include "disks/vhdx/vhdx_disk.h"
#include "io/filesys/filesys_browser_with_open_retries.h"
#include "io/filesys/host_file_browser.h"
#include "tests/disks/vhdx/vhdx_image_support.h"
#include "tests/disks/vhdx/vhdx_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_run.h"

namespace vhdx_chain_test {

using namespace disklib::vhdx;
using testing::HasSubstr;
using vhdx_image::kMiB;
using vhdx_test::error_of;

// Builds VHDX images with a Python script, opens them through CVhdxDisk and compares what is read
// with the raw contents the builder leaves beside each image. The description goes through build
// as JSON into a temporary folder, open_disk opens the result with a browser on that folder, and
// read_all collects the bytes. Tests that write apply the same change to a model string, and
// pyvhdi or qemu-img then look at the file once the disk is closed. Further tests cover linkage,
// parent paths, loops, depth, shadow specifications, resizing, threads and damaged metadata.
std::string q(const std::string& path) { return "'" + path + "'"; }

// The fatal check at the end leaves this function alone, not the calling test, which goes on and
// fails on the missing images. A second call in the same folder overwrites chain.json and images
// of the same name, and leaves the others.
void build(const testsupport::temp_dir_t& dir, const std::string& json) {
  testsupport::write_file(dir / "chain.json", json);
  // Starts as a failure, so a status that is not filled in cannot pass for success.
  int status = -1;
  const std::string output = vhdx_image::tool("/usr/bin/python3 '" + std::string(EXTRACT_SOURCE_DIR) +
                                                  "/tests/fixtures/vhdx_builder.py' " + q(dir / "chain.json") + " " +
                                                  q(dir.path()),
                                              &status);
  ASSERT_EQ(status, 0) << output;
}

// One attempt per file: the disk keeps a browser that already retries as it is.
filesys::filesys_browser_ptr_t browser_on(const std::string& folder, bool readOnly) {
  return filesys::filesys_browser_with_open_retries_t::create(
      std::make_shared<filesys::host_file_browser_t>(util::utf8_to_wstr(folder), readOnly, false), 1, 100);
}

// The browser covers the folder of this image, while the path handed to the disk is the full one.
// A failed open throws, so tests of refusals wrap the call in error_of.
std::shared_ptr<CVhdxDisk> open_disk(const std::string& path, bool readOnly) {
  auto disk = std::make_shared<CVhdxDisk>();
  disk->DiskOpen(browser_on(std::filesystem::path(path).parent_path().string(), readOnly), util::utf8_to_wstr(path));
  return disk;
}

// Meant for an image that no disk holds open for writing, as the tool reads the file by itself.
void tool_ok_check(const std::string& image) {
  int status = -1;
  const std::string output = vhdx_image::tool("qemu-img check -q " + q(image), &status);
  EXPECT_EQ(status, 0) << output;
}

std::string read_all(CVhdxDisk& disk) {
  // The filler 0x5A makes a byte that DiskRead leaves untouched show up as a difference, where
  // zeros could pass for an empty block.
  std::string bytes(disk.GetDiskSize(), '\x5A');
  // The odd sector in the step moves the start of each read through the blocks. For 8 MiB the
  // reads begin at 0, 3146240 and 6292480, and the last is cut to 2096128 bytes.
  for (std::uint64_t at = 0; at < bytes.size(); at += 3 * 1048576 + 512) {
    const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(3 * 1048576 + 512, bytes.size() - at));
    disk.DiskRead(at, bytes.data() + at, size);
  }
  return bytes;
}

// What pyvhdi reads of the image over its parents, the nearest first.
std::string pyvhdi_read(const testsupport::temp_dir_t& dir, const std::string& image,
                        const std::vector<std::string>& parents) {
  // The script opens the files child first and then links the pairs from the far end: for top, mid
  // and base it gives mid its parent base before top gets mid. Each parent thus has its own chain
  // when it is attached.
  std::string script = "import sys, pyvhdi\nfiles = []\nfor name in ['" + (dir / image) + "', ";
  for (const auto& name : parents) script += "'" + (dir / name) + "', ";
  script +=
      "]:\n    f = pyvhdi.file()\n    f.open(name)\n    files.append(f)\n"
      "for child, parent in reversed(list(zip(files, files[1:]))):\n    child.set_parent(parent)\n"
      "sys.stdout.buffer.write(files[0].read_buffer(files[0].get_media_size()))\n";
  testsupport::write_file(dir / "read.py", script);
  int status = -1;
  // The tool's output is the disk's raw contents, so its size limit has to exceed the images used
  // here.
  std::string bytes = testsupport::run_tool("/usr/bin/python3 " + q(dir / "read.py"), &status, {120, std::size_t{256} << 20, false});
  EXPECT_EQ(status, 0);
  return bytes;
}

// A base with data in several blocks, a child with partially and fully
// present blocks, and a grandchild over it: 8 MiB of 1 MiB blocks.
const char* const kChain = R"({"images": [
  {"name": "base.vhdx", "size": 8388608, "writes": [[0, 2048, 1], [5000, 3000, 2], [16000, 100, 3]]},
  {"name": "mid.vhdx", "size": 8388608, "parent": "base.vhdx",
   "writes": [[100, 50, 4], [4096, 2048, 5], [14000, 9, 8]], "full_blocks": [6]},
  {"name": "top.vhdx", "size": 8388608, "parent": "mid.vhdx", "writes": [[1, 1, 6], [6100, 300, 7]]}]})";

TEST(VhdxChain, ChildrenReadAsTheirFixtureSaysAndAsPyvhdiReadsThem) {
  testsupport::temp_dir_t dir;
  build(dir, kChain);
  const std::string expected = testsupport::read_file(dir / "top.vhdx.raw");
  // The builder's raw file is checked against pyvhdi before the disk is, so an error in the
  // fixture is not blamed on the disk. A plain EXPECT_TRUE keeps a mismatch from printing
  // megabytes of binary data.
  EXPECT_TRUE(pyvhdi_read(dir, "top.vhdx", {"mid.vhdx", "base.vhdx"}) == expected) << "the fixture as pyvhdi reads it";
  EXPECT_TRUE(pyvhdi_read(dir, "mid.vhdx", {"base.vhdx"}) == testsupport::read_file(dir / "mid.vhdx.raw"));
  for (const bool readOnly : {true, false}) {
    const auto disk = open_disk(dir / "top.vhdx", readOnly);
    EXPECT_EQ(disk->DiskType(), 3);
    // Fatal, because the lines below go through this pointer.
    ASSERT_NE(disk->GetParent(), nullptr);
    EXPECT_TRUE(disk->GetParent()->IsReadOnly()) << "parents open read-only";
    ASSERT_NE(disk->GetParent()->GetParent(), nullptr);
    // Ends the walk: top, mid and base, with nothing below base.
    EXPECT_EQ(disk->GetParent()->GetParent()->GetParent(), nullptr);
    EXPECT_EQ(disk->GetBaseName4Log(), "base.vhdx");
    EXPECT_TRUE(read_all(*disk) == expected) << "read-only " << readOnly;
    std::string got(expected.size(), '\x5A');
    std::vector<std::shared_ptr<vhdx_test::vhdx_parent_task_t>> tasks;
    // Steps of 1.5 MiB over blocks of 1 MiB make the full-sized reads cross a block boundary, such
    // as 0 to 1.5 and 1.5 to 3 MiB. The last one covers the remaining half MiB.
    for (std::uint64_t at = 0; at < got.size(); at += 1536 * 1024) {
      tasks.push_back(std::make_shared<vhdx_test::vhdx_parent_task_t>());
      disk->ReadAsync(at, std::min<std::uint64_t>(1536 * 1024, got.size() - at), got.data() + at, tasks.back());
    }
    // There is no wait before this, so the check counts on the reads having completed by the time
    // ReadAsync returns.
    for (const auto& task : tasks) EXPECT_EQ(task->Completed(), 1) << task->LastError();
    EXPECT_TRUE(got == expected) << "asynchronous, read-only " << readOnly;
  }
}

TEST(VhdxChain, WritesIntoAChildLeaveItsParentsAloneAndReadBackByPyvhdiAsTheModel) {
  testsupport::temp_dir_t dir;
  build(dir, kChain);
  // Whole copies of the parents' files, compared byte for byte at the end, so a changed header
  // would be noticed as well as changed data.
  const std::string base = testsupport::read_file(dir / "base.vhdx");
  const std::string mid = testsupport::read_file(dir / "mid.vhdx");
  std::string model = testsupport::read_file(dir / "top.vhdx.raw");
  {
    const auto disk = open_disk(dir / "top.vhdx", false);
    // The fixed seed repeats the same writes in each run.
    std::mt19937_64 random(5);
    for (int i = 0; i < 40; ++i) {
      const std::uint64_t first = random() % (model.size() / 512);
      // The start is below the disk's last sector or on it, so at least one sector is left. Up to
      // 3000 sectors, nearly 1.5 MiB, are cut at the end of the disk, and a long write spans more
      // than one block.
      const std::uint64_t length = std::min<std::uint64_t>(model.size() / 512 - first, 1 + random() % 3000) * 512;
      std::string bytes(length, '\0');
      for (auto& b : bytes) b = static_cast<char>(random());
      disk->DiskWrite(first * 512, bytes.data(), static_cast<std::uint32_t>(length));
      model.replace(first * 512, length, bytes);
    }
    // Read through the disk that wrote, while its sector bitmaps may still be ahead of the file.
    EXPECT_TRUE(read_all(*disk) == model);
  }
  // The disk was destroyed at the end of the scope above, so its cached sector bitmaps have been
  // written back before pyvhdi opens the file.
  EXPECT_TRUE(pyvhdi_read(dir, "top.vhdx", {"mid.vhdx", "base.vhdx"}) == model);
  EXPECT_TRUE(testsupport::read_file(dir / "base.vhdx") == base);
  EXPECT_TRUE(testsupport::read_file(dir / "mid.vhdx") == mid);
  EXPECT_TRUE(read_all(*open_disk(dir / "top.vhdx", true)) == model) << "and by the disk after a new open";
}

TEST(VhdxChain, TheLinkageAndTheParentPathsDecideWhetherAChainOpens) {
  // This one is given to base.vhdx as its data identifier; a row links mid.vhdx to it, or to the
  // other one, or to none.
  const std::string baseGuid = "{11111111-2222-4333-8444-555555555555}";
  const std::string otherGuid = "{99999999-2222-4333-8444-555555555555}";
  struct row_t {
    const char* name;
    // A piece of JSON put into the locator of mid.vhdx. The doubled backslash in the raw strings
    // is JSON's escape, so the stored path has one.
    std::string midLocator;
    std::string error;  // empty: opens
    std::string logged;
  };
  const row_t rows[] = {
      {"parent_linkage2 names the parent",
       R"("parent_linkage": ")" + otherGuid + R"(", "parent_linkage2": ")" + baseGuid + R"(")", "", ""},
      {"neither linkage names the parent",
       R"("parent_linkage": ")" + otherGuid + R"(", "parent_linkage2": ")" + otherGuid + R"(")",
       "Virtual disks chain is corrupted (parent and child <DataWriteGuid> fields are different, first invalid disk in "
       "chain is [base.vhdx]).",
       "Bad disks linkage: Parent.GUID = " + baseGuid},
      {"no linkage at all", R"("parent_linkage": null)", "Virtual disks chain is corrupted", ""},
      {"a blank relative path", R"("relative_path": " \t\r\n")", "",
       "using relative path. Trying to open with absolute path."},
      {"a relative path to nothing", R"("relative_path": ".\\nothing.vhdx")", "",
       "using relative path. Trying to open with absolute path."},
      {"both paths to nothing",
       R"("relative_path": ".\\nothing.vhdx", "absolute_win32_path": "/nonexistent/nothing.vhdx")", "nothing.vhdx",
       ""},
  };
  for (const auto& row : rows) {
    testsupport::temp_dir_t dir;
    // The altered link is between mid and base, while the test opens top. A refusal therefore has
    // to come up from the second level of parents.
    build(dir, std::string(R"({"images": [{"name": "base.vhdx", "size": 4194304, "data_guid": ")") + baseGuid +
                   R"(", "writes": [[0, 100, 1]]},
          {"name": "mid.vhdx", "size": 4194304, "parent": "base.vhdx", "locator": {)" + row.midLocator +
                   R"(}, "writes": [[50, 100, 2]]},
          {"name": "top.vhdx", "size": 4194304, "parent": "mid.vhdx", "writes": [[120, 10, 3]]}]})");
    // Starts after the build, so it holds the messages of this row's open.
    log_capture_t log;
    const std::string error = error_of([&] {
      const auto disk = open_disk(dir / "top.vhdx", true);
      // Read inside error_of, so that a chain that opens on a fallback path must also deliver the
      // data of the right parent.
      EXPECT_TRUE(read_all(*disk) == testsupport::read_file(dir / "top.vhdx.raw")) << row.name;
    });
    if (row.error.empty())
      EXPECT_EQ(error, "no failure") << row.name;
    else
      EXPECT_THAT(error, HasSubstr(row.error)) << row.name;
    EXPECT_THAT(log.text(), HasSubstr(row.logged)) << row.name;
  }
}

// An absolute parent path that is a bare name lies beside the child, never
// in the working folder; the relative path is tried first and leads nowhere.
TEST(VhdxChain, ABareAbsoluteParentNameIsLookedForBesideTheChild) {
  struct row_t {
    const char* name;
    const char* parentFolder;  // under the test's folder; the working folder is "cwd"
    bool opens;
  };
  const row_t rows[] = {{"the parent beside the child", "vm", true},
                        {"the parent only in the working folder", "cwd", false}};
  // The child's relative path leads nowhere, which leaves the bare name base.vhdx as the absolute
  // path. The second row puts a base.vhdx into the working folder as bait.
  for (const auto& row : rows) {
    testsupport::temp_dir_t dir;
    build(dir, R"({"images": [{"name": "base.vhdx", "size": 4194304, "writes": [[0, 100, 1]]},
          {"name": "child.vhdx", "size": 4194304, "parent": "base.vhdx",
           "locator": {"relative_path": ".\\nothing.vhdx", "absolute_win32_path": "base.vhdx"},
           "writes": [[50, 100, 2]]}]})");
    std::filesystem::create_directories(dir / "vm");
    std::filesystem::create_directories(dir / "cwd");
    // The images are built side by side and moved afterwards, so the builder finds the parent
    // while the stored paths stay as written.
    std::filesystem::rename(dir / "child.vhdx", dir / "vm/child.vhdx");
    std::filesystem::rename(dir / "base.vhdx", dir / row.parentFolder + "/base.vhdx");
    // Declared after the temporary folder and so destroyed before it.
    testsupport::working_folder_t moved(dir / "cwd");
    const std::string error = error_of([&] {
      const auto disk = open_disk(dir / "vm/child.vhdx", true);
      // The raw file was not moved and still lies in the test's own folder.
      EXPECT_TRUE(read_all(*disk) == testsupport::read_file(dir / "child.vhdx.raw")) << row.name;
    });
    if (row.opens)
      EXPECT_EQ(error, "no failure") << row.name;
    else
      EXPECT_THAT(error, HasSubstr(dir / "vm/base.vhdx")) << row.name;
  }
}

// Refused with the path that closes the loop, before the stack is gone.
TEST(VhdxChain, AParentThatLeadsBackIntoTheChainIsRefused) {
  testsupport::temp_dir_t dir;
  // Fixed identifiers keep the link from a to b valid when b is written a second time. With a new
  // one the open would stop at the linkage and not reach the loop.
  const std::string guidA = "{aaaaaaaa-2222-4333-8444-555555555555}";
  const std::string guidB = "{bbbbbbbb-2222-4333-8444-555555555555}";
  // b is written twice: first as a base for a, then as a child of a.
  build(dir, R"({"images": [{"name": "b.vhdx", "size": 2097152, "data_guid": ")" + guidB + R"("},
      {"name": "a.vhdx", "size": 2097152, "parent": "b.vhdx", "data_guid": ")" + guidA + R"("},
      {"name": "b.vhdx", "size": 2097152, "parent": "a.vhdx", "data_guid": ")" + guidB + R"("}]})");
  // Made here and not by open_disk, since the object is examined and used again after its failed
  // open.
  CVhdxDisk disk;
  const std::string error = error_of([&] {
    disk.DiskOpen(browser_on(dir.path(), true), util::utf8_to_wstr(dir / "a.vhdx"));
  });
  // The walk goes from a to b and back to a; the message names a, the path met for the second
  // time.
  EXPECT_THAT(error, HasSubstr("VHDX image '" + (dir / "a.vhdx") + "' is already in the chain."));
  EXPECT_FALSE(disk.IsOpened());
  EXPECT_EQ(disk.GetParent(), nullptr) << "a failed open keeps nothing open";
  // The same object opens a sound image afterwards.
  build(dir, R"({"images": [{"name": "c.vhdx", "size": 2097152, "writes": [[0, 1, 9]]}]})");
  disk.DiskOpen(browser_on(dir.path(), true), util::utf8_to_wstr(dir / "c.vhdx"));
  EXPECT_TRUE(read_all(disk) == testsupport::read_file(dir / "c.vhdx.raw"));
}

// A parent whose name is not ASCII: the chain check compared the paths
// through the standard library's conversion, which under the C locale
// throws its own error ("Cannot convert character sequence") for any such
// character, so that the chain did not open.
TEST(VhdxChain, AParentWhoseNameIsNotAsciiOpensAndReadsThroughTheChild) {
  testsupport::temp_dir_t dir;
  // The escapes stand in a raw string, so it is the JSON reader that turns them into the two
  // letters, and this source stays ASCII.
  build(dir, R"({"images": [{"name": "b\u00e4se-\u0416.vhdx", "size": 2097152, "writes": [[0, 2, 1], [40, 1, 2]]},
      {"name": "top.vhdx", "size": 2097152, "parent": "b\u00e4se-\u0416.vhdx", "writes": [[1, 1, 3]]}]})");
  const auto disk = open_disk(dir / "top.vhdx", true);
  ASSERT_NE(disk->GetParent(), nullptr);
  EXPECT_TRUE(read_all(*disk) == testsupport::read_file(dir / "top.vhdx.raw"));
}

// A parent's path is registered with the runtime context while the parent
// is open, once however many children hold it; each open used to add an
// entry for ever, which every later path resolution walked.
TEST(VhdxChain, AnOpenParentsPathIsRegisteredOnceAndOnlyWhileItIsOpen) {
  testsupport::temp_dir_t dir;
  build(dir, R"({"images": [{"name": "base.vhdx", "size": 1048576},
      {"name": "top.vhdx", "size": 1048576, "parent": "base.vhdx"}]})");
  log_capture_t log;
  // Stops at the opening brace, because what follows it is not known to the test.
  const std::string line = "Setting path [" + (dir / "base.vhdx") + "] for prefix [dummy://{";
  // Counts in the whole log each time, so the result adds up over the test and does not say how
  // many paths are registered now.
  const auto registrations = [&] {
    std::size_t count = 0;
    const std::string text = log.text();
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
  };
  {
    const auto first = open_disk(dir / "top.vhdx", true);
    // The second child finds the base already registered by the first, so the count stays at 1.
    const auto second = open_disk(dir / "top.vhdx", true);
    EXPECT_EQ(registrations(), 1u);
  }
  const auto again = open_disk(dir / "top.vhdx", true);
  // One registration from the scope above and one from this open. A count of 1 would mean that the
  // path had outlived its disks.
  EXPECT_EQ(registrations(), 2u) << "released with the disks, registered again";
}

// i0 (a base) up to i<images - 1>, each image holding one sector of its own.
std::string deep_chain(const testsupport::temp_dir_t& dir, std::size_t images) {
  std::string json = R"({"images": [{"name": "i0.vhdx", "size": 1048576, "writes": [[0, 1, 1]]})";
  // Image i writes sector i, so each level owns one sector of the top image's contents. 1 MiB has
  // 2048 sectors, enough for the 257 levels used here.
  for (std::size_t i = 1; i < images; ++i)
    json += R"(, {"name": "i)" + std::to_string(i) + R"(.vhdx", "size": 1048576, "parent": "i)" +
            std::to_string(i - 1) + R"(.vhdx", "writes": [[)" + std::to_string(i) + ", 1, " + std::to_string(i + 1) +
            "]]}";
  build(dir, json + "]}");
  // Counting starts at 0, so a chain of 257 images ends in i256.vhdx.
  return dir / ("i" + std::to_string(images - 1) + ".vhdx");
}

TEST(VhdxChain, ChainsDeeperThan256ImagesAreRefusedNamingThePath) {
  testsupport::temp_dir_t dir;
  // One image over the limit. The walk starts at i256 and meets the 257th image at i0, which is
  // the path the message names.
  const std::string top = deep_chain(dir, 257);
  EXPECT_THAT(error_of([&] { open_disk(top, true); }),
              HasSubstr("VHDX chain is deeper than 256 images at '" + (dir / "i0.vhdx") + "'."));
}

TEST(VhdxChainSlow, AChainOf256ImagesOpens) {
  testsupport::temp_dir_t dir;
  const std::string top = deep_chain(dir, 256);
  // Reading everything makes each of the 256 levels deliver its sector, which opening alone would
  // not show.
  EXPECT_TRUE(read_all(*open_disk(top, true)) == testsupport::read_file(top + ".raw"));
}

TEST(VhdxDiskPath, VhdxPathsOpenThroughTheDispatcherWithTheirCaseKept) {
  testsupport::temp_dir_t dir;
  build(dir, kChain);
  const std::string expected = testsupport::read_file(dir / "top.vhdx.raw");
  EXPECT_TRUE(IsVhdxDiskPath("vhdx://" + (dir / "top.vhdx")));
  // The scheme is compared with its case, so the dispatcher refuses the same spelling at the end
  // of this test.
  EXPECT_FALSE(IsVhdxDiskPath("VHDX://" + (dir / "top.vhdx")));
  // A prefix cut short, which is shorter than the scheme being looked for.
  EXPECT_FALSE(IsVhdxDiskPath("vhdx:/"));
  const auto disk = disklib::CreateDiskByPath("vhdx://" + (dir / "top.vhdx"), true, nullptr);
  std::string got(disk->GetDiskSize(), '\0');
  disk->Read(0, got.size(), got.data());
  EXPECT_TRUE(got == expected);
  // The dispatcher returns a general disk pointer; callers that want asynchronous reads find them
  // by this cast.
  EXPECT_NE(std::dynamic_pointer_cast<io::disk::IAsyncIoDisk>(disk), nullptr);
  EXPECT_THAT(error_of([&] { disklib::CreateDiskByPath("VHDX://" + (dir / "top.vhdx"), true, nullptr); }),
              HasSubstr("Unrecognized disk path"));
}

TEST(VhdxDiskPath, AShadowSpecificationMapsTheChainAndMarksItsAutoRecoveryImagesIgnoringCase) {
  testsupport::temp_dir_t dir;
  build(dir, kChain);
  // The path is the name the image goes by in the specification, and the shadow is where its file
  // really lies, here in the test's folder.
  auto extent = [&](const std::string& path, const std::string& shadow, const char* autoRecovery) {
    return "<extent path=\"" + path + "\" shadow=\"" + (dir / shadow) + "\" isAutoRecovery=\"" + autoRecovery + "\"/>";
  };
  // The top image is listed twice, in names that differ by case, first marked as auto-recovery and
  // later not. The mark is expected to hold, and the order of the extents does not follow the
  // chain.
  const std::string spec = "vhdx://<shadowSpec>" + extent("C:\\VMs\\base.vhdx", "base.vhdx", "false") +
                           extent("C:\\VMs\\TOP.VHDX", "top.vhdx", "true") +
                           extent("C:\\VMs\\mid.vhdx", "mid.vhdx", "false") +
                           extent("C:\\VMs\\top.vhdx", "top.vhdx", "false") + "</shadowSpec>";
  log_capture_t log;
  const auto disk = CreateVhdxDiskByPath(spec, true);
  EXPECT_TRUE(read_all(*disk) == testsupport::read_file(dir / "top.vhdx.raw"));
  // The mark belongs to a single image; neither parent may take it over from the top.
  EXPECT_TRUE(disk->IsAutoRecoveryExtent());
  ASSERT_NE(disk->GetParent(), nullptr);
  EXPECT_FALSE(disk->GetParent()->IsAutoRecoveryExtent());
  ASSERT_NE(disk->GetParent()->GetParent(), nullptr);
  EXPECT_FALSE(disk->GetParent()->GetParent()->IsAutoRecoveryExtent());
  EXPECT_THAT(log.text(), HasSubstr("Auto-recovery disk extent: [top.vhdx]."));
}

}  // namespace vhdx_chain_test

namespace vhdx_chain_test {

TEST(VhdxDiskResize, ABaseImageGrowsCleanForQemuImgAndKeepsItsData) {
  testsupport::temp_dir_t dir;
  const std::string image = dir / "image.vhdx";
  build(dir, R"({"images": [{"name": "image.vhdx", "size": 16777216, "writes": [[0, 4096, 1], [30000, 100, 2]]}]})");
  std::string model = testsupport::read_file(dir / "image.vhdx.raw");
  {
    const auto disk = open_disk(image, false);
    // Resizing to the present size must be accepted and leave the image as it is.
    disk->Resize(disk->DiskSize());
    // An open refuses a disk of no bytes, so no resize leaves one.
    EXPECT_THAT(error_of([&] { disk->Resize(0); }), HasSubstr("VHDx:CVhdxDisk.Resize: Disk size cannot be 0"));
    disk->Resize(200ull << 30);
    EXPECT_EQ(disk->DiskSize(), 200ull << 30) << "the cached size follows";
    // 200 GiB in blocks of 1 MiB. At 8 bytes each the entries need more than 1.5 MiB, so the table
    // has to grow past 1 MiB.
    EXPECT_EQ(disk->DiskDataBlockCount(), 204800u);
    const std::string tail(8192, 'T');
    // The last 8 KiB of the new size use the last block, and with it the far end of the grown
    // table.
    disk->DiskWrite((200ull << 30) - 8192, tail.data(), 8192);
    std::string head(model.size(), '\0');
    disk->DiskRead(0, head.data(), static_cast<std::uint32_t>(head.size()));
    EXPECT_TRUE(head == model);
  }
  // The disk above is gone by now, so the tool sees the file as closing left it.
  tool_ok_check(image);
  // Opened anew, so the size and the data come from the file and not from what the resizing disk
  // remembered.
  const auto disk = open_disk(image, true);
  EXPECT_EQ(disk->GetDiskSize(), 200ull << 30);
  std::string head(model.size(), '\0');
  disk->DiskRead(0, head.data(), static_cast<std::uint32_t>(head.size()));
  EXPECT_TRUE(head == model);
  std::string tail(8192, '\0');
  disk->DiskRead((200ull << 30) - 8192, tail.data(), 8192);
  EXPECT_EQ(tail, std::string(8192, 'T'));
}

// The table's growth moves the child's sector bitmap block, which the cache
// holds: written back at its old place it would land inside the new table.
TEST(VhdxDiskResize, AChildsCachedSectorBitmapFollowsTheBlockTheTableGrowthMoves) {
  testsupport::temp_dir_t dir;
  build(dir, R"({"images": [{"name": "base.vhdx", "size": 8388608, "writes": [[0, 16384, 1]]},
      {"name": "top.vhdx", "size": 8388608, "parent": "base.vhdx", "writes": [[10, 20, 2]]}]})");
  std::string model = testsupport::read_file(dir / "top.vhdx.raw");
  // 307200 blocks of 1 MiB need over 2.3 MiB of entries, enough to push the table into the blocks
  // that follow it.
  const std::uint64_t grown = 300ull << 30;
  {
    const auto disk = open_disk(dir / "top.vhdx", false);
    std::string head(model.size(), '\0');
    // This read brings the child's sector bitmap into the cache. Without it the resize would have
    // no cached block to carry along.
    disk->DiskRead(0, head.data(), static_cast<std::uint32_t>(head.size()));
    ASSERT_TRUE(head == model);
    const std::uint64_t batBefore = disk->IRBatLength();
    disk->Resize(grown);
    EXPECT_GT(disk->IRBatLength(), batBefore + kMiB) << "the table takes the blocks' place";
    const std::string bytes(1024, 'W');
    // Sectors 3 and 4 lie in the first block, of which the child holds sectors 10 to 29. The write
    // has to mark them in the cached bitmap, which must then reach the block's new place.
    disk->DiskWrite(3 * 512, bytes.data(), 1024);
    model.replace(3 * 512, 1024, bytes);
  }
  const auto disk = open_disk(dir / "top.vhdx", true);
  EXPECT_EQ(disk->GetDiskSize(), grown);
  std::string head(model.size(), '\0');
  disk->DiskRead(0, head.data(), static_cast<std::uint32_t>(head.size()));
  // Were the bitmap written to its old place, sectors 3 and 4 would come from the base again or
  // the table would be damaged.
  EXPECT_TRUE(head == model);
  std::string far(4096, 'x');
  // The base ends at 8 MiB, so there is no parent data here and the read must fill the buffer with
  // zeros over the filler.
  disk->DiskRead(grown - 4096, far.data(), 4096);
  EXPECT_EQ(far, std::string(4096, '\0')) << "beyond the parent's end";
}

}  // namespace vhdx_chain_test

namespace vhdx_chain_test {

// Four threads, each in its own quarter of a child over a base: writes,
// reads, asynchronous reads and flushes of one disk at once.
TEST(VhdxDiskStress, ThreadsSharingAChildDiskEachReadBackTheirOwnWrites) {
  testsupport::temp_dir_t dir;
  build(dir, R"({"images": [{"name": "base.vhdx", "size": 33554432, "writes": [[0, 20000, 1], [40000, 9000, 2]]},
      {"name": "top.vhdx", "size": 33554432, "parent": "base.vhdx",
       "writes": [[100, 300, 3], [17000, 4000, 4], [50000, 100, 5]]}]})");
  // Shared by the threads without a lock: each one reads and changes just its own quarter, and the
  // string's size stays the same.
  std::string model = testsupport::read_file(dir / "top.vhdx.raw");
  const auto disk = open_disk(dir / "top.vhdx", false);
  constexpr int kThreads = 4;
  const std::uint64_t quarter = model.size() / kThreads;
  // One slot per thread, looked at by the main thread after the join.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::mt19937_64 random(100 + t);
      const std::uint64_t base = t * quarter;
      try {
        for (int i = 0; i < 120 && failures[t].empty(); ++i) {
          const std::uint64_t first = random() % (quarter / 512);
          // At most 512 sectors, cut at the end of the quarter, so that no access reaches a
          // neighbour's range.
          const std::uint64_t length = std::min<std::uint64_t>(quarter / 512 - first, 1 + random() % 512) * 512;
          const std::uint64_t at = base + first * 512;
          // About half of the steps write; the other half is split between plain and asynchronous
          // reads.
          if (random() % 2 == 0) {
            // The filler tells threads apart: thread 0 uses 1 to 50, thread 1 uses 51 to 100, and
            // so on up to 200. Bytes that stray into another quarter are therefore recognised.
            std::string bytes(length, static_cast<char>(t * 50 + i % 50 + 1));
            disk->DiskWrite(at, bytes.data(), static_cast<std::uint32_t>(length));
            // Follows the write, so if DiskWrite throws, the model keeps the old bytes.
            std::memcpy(model.data() + at, bytes.data(), length);
          } else if (random() % 2 == 0) {
            std::string bytes(length, '\0');
            disk->DiskRead(at, bytes.data(), static_cast<std::uint32_t>(length));
            if (bytes.compare(0, length, model, at, length) != 0) failures[t] = "read at " + std::to_string(at);
          } else {
            std::string bytes(length, '\0');
            auto task = std::make_shared<vhdx_test::vhdx_parent_task_t>();
            disk->ReadAsync(at, length, bytes.data(), task);
            // Completion is expected by the time ReadAsync returns; the buffer is local and goes
            // away at the end of this branch.
            if (task->Completed() != 1 || bytes.compare(0, length, model, at, length) != 0)
              failures[t] = "asynchronous read at " + std::to_string(at) + ": " + task->LastError();
          }
          // Comes after steps 39, 79 and 119, while the other threads may be in the middle of
          // theirs.
          if (i % 40 == 39) disk->Flush();
        }
      } catch (const std::exception& e) {
        // An exception that left the thread's function would end the whole program, so it is kept
        // as text.
        failures[t] = e.what();
      }
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  // Closed before the file is opened again and read by pyvhdi, so both see the finished image.
  disk->DiskClose();
  EXPECT_TRUE(read_all(*open_disk(dir / "top.vhdx", true)) == model);
  EXPECT_TRUE(pyvhdi_read(dir, "top.vhdx", {"base.vhdx"}) == model);
}

}  // namespace vhdx_chain_test

namespace vhdx_chain_test {

// The builder puts the metadata items at 2 MiB + 64 KiB, one per 4 KiB:
// file parameters, virtual disk size, Page 83, logical and physical sector size.
TEST(VhdxDiskOpen, DamagedMetadataValuesAreRefusedBeforeTheTablesAreSizedFromThem) {
  struct row_t {
    const char* name;
    // Position in the list above, counted from 0: item 3, the logical sector size, starts 12288
    // bytes after the first.
    std::size_t item;
    std::uint64_t value;
    // The number of bytes overwritten: 8 for the disk size, 4 for the block and sector sizes.
    int width;
    const char* error;
  };
  const row_t rows[] = {
      {"a size beyond 64 TiB", 1, 1ull << 60, 8, "Virtual disk size [1152921504606846976] is larger than the format allows"},
      {"a size of all ones", 1, ~0ull, 8, "is larger than the format allows"},
      {"a size of 0", 1, 0, 8, "VHDx:CVhdxDisk.DiskOpen: Virtual disk size is 0"},
      {"a block size of 3 MiB", 0, 3 * kMiB, 4, "Block size [3145728] is not a power of two from 1 Mb to 256 Mb"},
      {"a block size of 0", 0, 0, 4, "Block size [0] is not a power of two"},
      {"a block size of 512 MiB", 0, 512 * kMiB, 4, "is not a power of two from 1 Mb to 256 Mb"},
      {"a sector size of 1000", 3, 1000, 4, "Logical sector size [1000] is not supported"},
      {"a size off the sector grid", 1, 4 * kMiB + 100, 8, "is not a multiple of the sector size [512]"},
  };
  for (const auto& row : rows) {
    testsupport::temp_dir_t dir;
    build(dir, R"({"images": [{"name": "image.vhdx", "size": 4194304, "writes": [[0, 8, 1]]}]})");
    std::string bytes = testsupport::read_file(dir / "image.vhdx");
    const std::size_t at = 2 * kMiB + 65536 + 4096 * row.item;
    // Lowest byte first: 3 MiB is 0x300000 and is stored as 00 00 30 00.
    for (int i = 0; i < row.width; ++i) bytes[at + i] = static_cast<char>(row.value >> (8 * i));
    testsupport::write_file(dir / "image.vhdx", bytes);
    // Both ways of opening have to refuse the value with the same message.
    for (const bool readOnly : {true, false}) {
      // Lives outside the lambda, so that its state can be checked after the open has thrown.
      CVhdxDisk disk;
      EXPECT_THAT(error_of([&] { disk.DiskOpen(browser_on(dir.path(), readOnly), util::utf8_to_wstr(dir / "image.vhdx")); }),
                  HasSubstr(row.error))
          << row.name << ", read-only " << readOnly;
      EXPECT_FALSE(disk.IsOpened());
    }
  }
}

}  // namespace vhdx_chain_test
