// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/file/hosted_file_dev.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/io/binary_stream.h"
#ifdef _WIN32
#include "core/exc/win_sys_exc.h"
#else
#include "core/posix/errno_exc.h"
#endif
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace {

using io::file::ECreateAlways;
using io::file::ECreateNew;
using io::file::EFileCreateMode;
using io::file::EOpenAlways;
using io::file::EOpenExisting;
using io::file::file_io_dev_ptr_t;
using io::file::file_io_dev_redirector_t;
using io::file::file_template_t;
using io::file::hosted_file_dev_t;
using io::file::hosted_file_factory_t;
using testing::HasSubstr;
using testsupport::read_file;
using testsupport::temp_dir_t;
using testsupport::write_file;

using testsupport::what_of;

// Drives file devices on the host file system from creation through reading, writing, seeking and
// growth checks, then through the factory, redirectors and a binary stream layered on top. The
// helper here turns a negative template size into no template, and most tests create their device
// with it inside a temporary folder. A table of cases covers how each creation mode treats
// existing and missing files. Several tests change state of the whole process, such as the current
// folder or the file-size limit, and must put it back before checking results.
file_io_dev_ptr_t Create(const std::string& path, bool readOnly, EFileCreateMode mode, std::int64_t templateSize) {
  auto fileTemplate = templateSize < 0 ? nullptr : std::make_shared<file_template_t>(templateSize);
  return hosted_file_dev_t::Create(path, readOnly, mode, fileTemplate);
}

// Rewinds first, so it works from any position, and leaves the device at its end. The buffer has
// 16 bytes to spare, so a device that delivered more than its reported size would show up in the
// result instead of being cut off.
std::string ReadAll(io::file::file_io_dev_t& device) {
  device.Seek(0, io::file::file_io_dev_t::kFromBegin);
  std::string bytes(static_cast<std::size_t>(device.GetSize()) + 16, '\0');
  bytes.resize(static_cast<std::size_t>(device.Read(bytes.data(), bytes.size())));
  return bytes;
}

// What each creation mode does with an existing file ("old content") and a
// missing one. An empty `failure` means the device opens; the file then
// holds `content`. A template of -1 means none.
struct mode_case_t {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // and underscores.
  const char* name;
  bool exists;
  bool readOnly;
  EFileCreateMode mode;
  // Zero is a real template asking for an empty file. Only negative values mean no template.
  std::int64_t templateSize;
  std::string content;  // after the call; "<missing>" when no file is left
  std::string failure;  // a line of what(), or empty
};

class CreationModes : public testing::TestWithParam<mode_case_t> {};

TEST_P(CreationModes, OpenCreateOrRefuseAsTheModeSays) {
  const mode_case_t& c = GetParam();
  temp_dir_t dir;
  const std::string path = dir / "file.bin";
  if (c.exists) write_file(path, "old content");

  if (c.failure.empty()) {
    file_io_dev_ptr_t device = Create(path, c.readOnly, c.mode, c.templateSize);
    ASSERT_TRUE(device);
    EXPECT_EQ(ReadAll(*device), c.content);
    // A move by zero from the current place just reports the position. ReadAll has read
    // everything, so it must equal the content's length.
    EXPECT_EQ(device->Seek(0, io::file::file_io_dev_t::kFromCurrent), c.content.size());
  } else {
    EXPECT_THAT(what_of([&] { Create(path, c.readOnly, c.mode, c.templateSize); }), HasSubstr(c.failure));
  }
  // Checked after refusals too, to show that a failed call neither changed an existing file nor
  // left a new one. The device has already gone out of scope here.
  EXPECT_EQ(testsupport::exists(path) ? read_file(path) : "<missing>", c.content);
}

// Must stay equal to the text the test writes for existing files.
const std::string kOld = "old content";
#ifdef _WIN32
const std::string kReadOpenFailure = "Failed to open file [";
#else
const std::string kReadOpenFailure = "POSIX: Failed to open file [";
#endif
// Built by count, since a literal of zero bytes would convert to an empty string.
const std::string kZeros4 = std::string(4, '\0');

// The less obvious rules are these: read-only access accepts only EOpenExisting, and a writable
// EOpenExisting creates a missing file rather than failing. A template sizes only files that are
// newly made or replaced, so the 11 old bytes survive a template of 100. The value 7 is no known
// mode and must be refused before a file appears.
INSTANTIATE_TEST_SUITE_P(
    HostFileDevice, CreationModes,
    testing::Values(
        mode_case_t{"ReadOnlyExisting", true, true, EOpenExisting, -1, kOld, ""},
        mode_case_t{"ReadOnlyMissing", false, true, EOpenExisting, -1, "<missing>", kReadOpenFailure},
        mode_case_t{"ReadOnlyOpenAlways", true, true, EOpenAlways, 4, kOld,
                    "Unsupported disposition mode for read-only file access."},
        mode_case_t{"ReadOnlyCreateNewMissing", false, true, ECreateNew, 4, "<missing>",
                    "Unsupported disposition mode for read-only file access."},
        mode_case_t{"OpenExistingKeepsContent", true, false, EOpenExisting, 4, kOld, ""},
        mode_case_t{"OpenExistingCreatesMissing", false, false, EOpenExisting, 4, kZeros4, ""},
        mode_case_t{"OpenAlwaysKeepsContentWhateverTheTemplate", true, false, EOpenAlways, 100, kOld, ""},
        mode_case_t{"OpenAlwaysCreatesMissing", false, false, EOpenAlways, 4, kZeros4, ""},
        mode_case_t{"OpenAlwaysWithoutTemplateCreatesEmpty", false, false, EOpenAlways, -1, "", ""},
        mode_case_t{"CreateAlwaysReplacesExisting", true, false, ECreateAlways, 4, kZeros4, ""},
        mode_case_t{"CreateAlwaysCreatesMissing", false, false, ECreateAlways, 4, kZeros4, ""},
        mode_case_t{"CreateNewCreatesMissing", false, false, ECreateNew, 4, kZeros4, ""},
        mode_case_t{"CreateNewRefusesExisting", true, false, ECreateNew, 4, kOld, "File already exists. File path: ["},
        mode_case_t{"UnknownModeRefused", false, false, static_cast<EFileCreateMode>(7), 4, "<missing>",
                    "Unsupported disposition mode: [EFileCreateMode: 7]."}),
    [](const testing::TestParamInfo<mode_case_t>& info) { return std::string(info.param.name); });

TEST(HostFileDevice, FailedCreationNamesPathModesAndTemplate) {
  temp_dir_t dir;
  const std::string path = dir / "a";
  write_file(path, "x");
  // The whole text is compared: the cause first, then a line starting with "--tr:" that adds the
  // context of the call. Without a template its brackets stay empty.
  EXPECT_EQ(what_of([&] { Create(path, true, EOpenAlways, -1); }),
            "Unsupported disposition mode for read-only file access.\n--tr:Failed to create file. File path: [" + path +
                "]. Read only mode: [true]. Disposition mode: [EOpenAlways]. Template parameters: [].");
  // The template's size is grouped by thousands in the message.
  EXPECT_EQ(what_of([&] { Create(path, false, ECreateNew, 1234567); }),
            "File already exists. File path: [" + path +
                "]. Disposition mode: [ECreateNew].\n--tr:Failed to create file. File path: [" + path +
                "]. Read only mode: [false]. Disposition mode: [ECreateNew]. Template parameters: [file size: "
                "1,234,567].");
}

#ifndef _WIN32
// Links, inode numbers and the file-size limit are the Linux build's.
TEST(HostFileDevice, CreateNewLeavesAnExistingFileUntouched) {
  temp_dir_t dir;
  const std::string path = dir / "keep";
  write_file(path, "precious");
  chmod(path.c_str(), 0640);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  // Tried with an empty and with a 1 MiB template, since either truncating or sizing the existing
  // file would destroy it.
  EXPECT_THROW(Create(path, false, ECreateNew, 0), exc::runtime_exc_t);
  EXPECT_THROW(Create(path, false, ECreateNew, 1 << 20), exc::runtime_exc_t);
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(read_file(path), "precious");
  // The same inode shows the file was not swapped for a new one with equal content.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  // The modification time is compared down to nanoseconds, which would also expose a rewrite of
  // the same bytes.
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// A link whose target is missing does not "exist", but creating a new file
// through it would create a file elsewhere: the new file is made only where
// nothing stands.
TEST(HostFileDevice, CreateNewRefusesADanglingLinkAndCreatesNothingBehindIt) {
  temp_dir_t dir;
  const std::string link = dir / "link";
  const std::string target = dir / "target";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_THAT(what_of([&] { Create(link, false, ECreateNew, 8); }), HasSubstr("File already exists. File path: ["));
  EXPECT_FALSE(testsupport::exists(target));
}

// A file we created but could not size is removed again, so that the next
// attempt with ECreateNew does not find a stray empty file.
TEST(HostFileDevice, FileThatCannotBeSizedIsNotLeftBehind) {
  temp_dir_t dir;
  const std::string path = dir / "limited";
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Growing a file past the limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the system call returns an error that the device can report.
  auto* previousHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  // Only the soft limit is lowered. Raising it again up to the untouched hard limit needs no
  // privilege. The 64 KiB allowed are well below the 1 MiB requested.
  limited.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The result is kept as text so that the limit and the signal handler, which apply to the whole
  // process, are restored before any check runs.
  const std::string what = what_of([&] { Create(path, false, ECreateNew, 1 << 20); });
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previousHandler);
  EXPECT_THAT(what, HasSubstr("set_size failed. File: [" + path + "]. New size: [1048576]"));
  EXPECT_FALSE(testsupport::exists(path));
}
#endif

TEST(HostFileDevice, MissingFreeSpaceRefusesCreationBeforeAnythingIsCreated) {
  temp_dir_t dir;
  const std::string path = dir / "big";
  // 2 to the power of 62 still fits a signed 64-bit size, so the request is valid and fails only
  // for lack of space.
  const std::uint64_t huge = std::uint64_t{1} << 62;
  const std::string what = what_of([&] { Create(path, false, ECreateNew, static_cast<std::int64_t>(huge)); });
  EXPECT_THAT(what, HasSubstr("Insufficient disk space. Folder: [" + dir.path() + "/]. Requested space: [" +
                              "4,611,686,018,427,387,904]. Available free space: ["));
  // The inner message groups the digits while the added line prints the same number plain.
  EXPECT_THAT(what, HasSubstr("\n--tr:Insufficient disk space. Cannot create file [" + path +
                              "]. Required disk space [4611686018427387904]."));
  EXPECT_FALSE(testsupport::exists(path));
}

// The free-space check of a bare name asks about the current folder, not
// about the file that is yet to be made.
TEST(HostFileDevice, BareNameIsCreatedInTheCurrentFolder) {
  temp_dir_t dir;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // The exception, if there is one, is turned into text, so the previous folder is restored in
  // either case and before the temporary one is removed.
  const std::string what = what_of([] { Create("bare.bin", false, ECreateNew, 16); });
  std::filesystem::current_path(previous);
  // This is the text what_of gives when nothing was thrown.
  EXPECT_EQ(what, "<no exception>");
  EXPECT_EQ(read_file(dir / "bare.bin"), std::string(16, '\0'));
}

TEST(HostFileDevice, ReadWriteSeekAndSize) {
  temp_dir_t dir;
  file_io_dev_ptr_t device = Create(dir / "rw", false, ECreateNew, -1);
  const std::string data = "0123456789";
  EXPECT_EQ(device->Write(data.data(), data.size()), data.size());
  EXPECT_EQ(device->GetSize(), 10u);
  EXPECT_EQ(device->Seek(0, io::file::file_io_dev_t::kFromEnd), 10u);
  // The offset is added to the end, 10 - 4 = 6, and the next move goes on from there to 4.
  EXPECT_EQ(device->Seek(-4, io::file::file_io_dev_t::kFromEnd), 6u);
  EXPECT_EQ(device->Seek(-2, io::file::file_io_dev_t::kFromCurrent), 4u);
  char buffer[16] = {};
  EXPECT_EQ(device->Read(buffer, sizeof(buffer)), 6u);  // short only at the end of the file
  EXPECT_EQ(std::string(buffer, 6), "456789");
  // Reading at the end returns zero rather than throwing.
  EXPECT_EQ(device->Read(buffer, sizeof(buffer)), 0u);
  EXPECT_EQ(device->Seek(3, io::file::file_io_dev_t::kFromBegin), 3u);
  // A method outside the three known ones is refused by the device itself, with its own message.
  EXPECT_EQ(what_of([&] { device->Seek(0, 3); }), "HostFS: Invalid move method: [3]. File path: [" + dir / "rw" + "].");
#ifdef _WIN32
  // A target before the start of the file is left to the system to refuse, hence the platform's
  // error.
  EXPECT_THROW(device->Seek(-1, io::file::file_io_dev_t::kFromBegin), exc::win_sys_exc_t);
#else
  EXPECT_THAT(what_of([&] { device->Seek(-1, io::file::file_io_dev_t::kFromBegin); }),
              HasSubstr("POSIX: Seek operation has failed."));
#endif
  device->Flush();
  // The file is read back while the device is still open, after the flush.
  EXPECT_EQ(read_file(dir / "rw"), data);
}

// Sizing a new file to its template leaves the device at the start, in both
// builds: the Windows file's own sizing leaves its pointer at the end.
TEST(HostFileDevice, ANewFileOfTheTemplatesSizeIsWrittenFromItsStart) {
  temp_dir_t dir;
  file_io_dev_ptr_t device = Create(dir / "sized", false, ECreateNew, 8);
  EXPECT_EQ(device->Seek(0, io::file::file_io_dev_t::kFromCurrent), 0u);
  device->Write("ab", 2);
  // Releasing the last reference closes the device before the file is read back.
  device.reset();
  // Two bytes replace the first zeroes and the size stays at 8.
  EXPECT_EQ(read_file(dir / "sized"), std::string("ab") + std::string(6, '\0'));
}

TEST(HostFileDevice, ReadOnlyDeviceRefusesWrites) {
  temp_dir_t dir;
  write_file(dir / "ro", "abc");
  // Opening works; the refusal comes from the system at the first write.
  file_io_dev_ptr_t device = Create(dir / "ro", true, EOpenExisting, -1);
  #ifdef _WIN32
  EXPECT_THROW(device->Write("x", 1), exc::win_sys_exc_t);
#else
  EXPECT_THROW(device->Write("x", 1), posix::errno_exc_t);
#endif
  EXPECT_EQ(read_file(dir / "ro"), "abc");
}

// Growth within the current size needs no answer from the file system: it
// succeeds even after the file's folder is gone.
TEST(HostFileDevice, GrowthCheckAsksTheFileSystemOnlyForGrowth) {
  temp_dir_t dir;
  const std::string folder = dir / "sub";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::string path = folder + "/f";
  file_io_dev_ptr_t device = Create(path, false, ECreateNew, 100);
  EXPECT_NO_THROW(device->ChkCanGrow(1));
  EXPECT_NO_THROW(device->ChkCanGrow(100));
  // Going from 100 to 4096 bytes is real growth, so free space is looked up and has to suffice.
  // The two calls before stay within the current size.
  EXPECT_NO_THROW(device->ChkCanGrow(4096));

  const std::string what = what_of([&] { device->ChkCanGrow(std::uint64_t{1} << 62); });
  EXPECT_THAT(what, HasSubstr("Insufficient disk space. Folder: [" + folder + "/]."));
  EXPECT_THAT(what, HasSubstr("\n--tr:Insufficient disk space. Cannot store data in backup file [" + path +
                              "]. Current size: [100]. Required size: [4611686018427387904]. Free space available: ["));

#ifndef _WIN32
  // The Windows build cannot remove a file it holds open.
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(rmdir(folder.c_str()), 0);
  EXPECT_NO_THROW(device->ChkCanGrow(100));
  // One byte more needs the folder's free space, and that lookup now fails. The kind of exception
  // is left open.
  EXPECT_ANY_THROW(device->ChkCanGrow(101));
#endif
}

TEST(HostFileDevice, ModeAndTemplateTexts) {
  EXPECT_EQ(to_str(EOpenExisting), "EOpenExisting");
  EXPECT_EQ(to_str(EOpenAlways), "EOpenAlways");
  EXPECT_EQ(to_str(ECreateAlways), "ECreateAlways");
  EXPECT_EQ(to_str(ECreateNew), "ECreateNew");
  // Unknown values print as signed numbers instead of failing, which the refusal of an unknown
  // mode relies on for its message.
  EXPECT_EQ(to_str(static_cast<EFileCreateMode>(7)), "EFileCreateMode: 7");
  EXPECT_EQ(to_str(static_cast<EFileCreateMode>(-2)), "EFileCreateMode: -2");
  EXPECT_EQ(to_str(file_template_t(1234567)), "file size: 1,234,567");
  EXPECT_EQ(to_str(file_template_t(1048576)), "file size: 1,048,576");
  // A missing template gives empty text, the empty brackets seen in the creation error.
  EXPECT_EQ(to_str(io::file::file_template_ptr_t()), "");
}

TEST(HostFileFactory, PathOperations) {
  hosted_file_factory_t factory;
  // A separator alone does not make a path qualified: "./a/b" is not, while the relative "a/b" is.
  // Drive and root paths count as qualified on both platforms.
  for (const auto& [path, qualified] : std::vector<std::pair<std::string, bool>>{{"", false},
                                                                                 {"./a/b", false},
                                                                                 {".", false},
                                                                                 {"name", false},
                                                                                 {"a/b", true},
                                                                                 {"C:\\x", true},
                                                                                 {"/abs", true}}) {
    EXPECT_EQ(factory.IsQualifiedPath(path), qualified) << path;
  }
  std::string folder, name;
  factory.SplitPath("/a/b/c.txt", folder, name);
  EXPECT_EQ(folder, "/a/b");
  EXPECT_EQ(name, "c.txt");
  factory.SplitPath("c.txt", folder, name);
  // The folder from the call before must be cleared, since both output strings are reused.
  EXPECT_EQ(folder, "");
  EXPECT_EQ(name, "c.txt");
  EXPECT_EQ(factory.CombinePath("/a/b", "c"), "/a/b/c");
  // A separator already at the end is not doubled.
  EXPECT_EQ(factory.CombinePath("/a/b/", "c"), "/a/b/c");
  // The separator follows the style of the folder, so a path written with backslashes gets a
  // backslash.
  EXPECT_EQ(factory.CombinePath("C:\\a", "c"), "C:\\a\\c");
}

TEST(HostFileFactory, CreatesHostDevices) {
  temp_dir_t dir;
  write_file(dir / "perf.log", "data");
  hosted_file_factory_t factory;
  file_io_dev_ptr_t device = factory.Create(dir / "perf.log", true, EOpenExisting, nullptr);
  // The factory returns the general device type, so the cast is what shows that a host device is
  // behind it.
  ASSERT_TRUE(std::dynamic_pointer_cast<hosted_file_dev_t>(device));
  EXPECT_EQ(ReadAll(*device), "data");
}

TEST(FileDeviceRedirector, ChainOfRedirectorsReturnsTheHostDevicesResults) {
  temp_dir_t dir;
  file_io_dev_ptr_t host = Create(dir / "chain", false, ECreateNew, -1);
  auto inner = std::make_shared<file_io_dev_redirector_t>(host);
  file_io_dev_redirector_t outer(inner);
  EXPECT_EQ(outer.get_device(), inner);
  EXPECT_EQ(inner->get_device(), host);

  EXPECT_EQ(outer.Write("abcdef", 6), 6u);
  EXPECT_EQ(outer.GetPosition(), 6u);
  // Asking the host directly shows that the write through two redirectors moved the host's own
  // position.
  EXPECT_EQ(host->Seek(0, 1), 6u);
  EXPECT_EQ(outer.GetSize(), 6u);
  EXPECT_EQ(outer.Seek(2, 0), 2u);
  char buffer[8] = {};
  // Two of the six bytes lie before the position, so four remain and the short count comes back
  // through both layers.
  EXPECT_EQ(outer.Read(buffer, 8), 4u);
  EXPECT_EQ(std::string(buffer, 4), "cdef");
  EXPECT_NO_THROW(outer.Flush());
  EXPECT_NO_THROW(outer.ChkCanGrow(3));
  // The host's error must pass through the chain with its text unchanged.
  EXPECT_EQ(what_of([&] { outer.Seek(0, 5); }),
            "HostFS: Invalid move method: [5]. File path: [" + dir / "chain" + "].");
  EXPECT_EQ(read_file(dir / "chain"), "abcdef");
  // A redirector needs a device to forward to, so null is refused at construction rather than at
  // first use.
  EXPECT_THROW(file_io_dev_redirector_t(nullptr), exc::runtime_exc_t);
}

TEST(FileDeviceRedirector, BinaryStreamOverAFileWritesLittleEndianValues) {
  temp_dir_t dir;
  using file_stream_t = io::basic_binary_stream_tt<file_io_dev_redirector_t>;
  {
    file_stream_t stream(Create(dir / "stream", false, ECreateNew, -1));
    stream.WriteValue<std::uint32_t>(0x04030201);
    stream.WriteString("hi");
    // Four bytes for the number, four for the string's length and two for its characters.
    EXPECT_EQ(stream.GetPosition(), 10u);
  }
  // The lowest byte comes first. The string's length is stored as a 32-bit 2 without a closing
  // zero, and the explicit 10 keeps the embedded zero bytes in the expected text.
  EXPECT_EQ(read_file(dir / "stream"), std::string("\x01\x02\x03\x04\x02\x00\x00\x00hi", 10));

  file_stream_t stream(Create(dir / "stream", true, EOpenExisting, -1));
  EXPECT_EQ(stream.ReadValue<std::uint32_t>(), 0x04030201u);
  std::string text;
  stream.ReadString(text);
  EXPECT_EQ(text, "hi");
  // All ten bytes are consumed, so the device returns a count of 0. The stream turns that short
  // count into an exception instead of handing out an unset value.
  EXPECT_EQ(testsupport::what_of<exc::runtime_exc_t>([&] { stream.ReadValue<std::uint8_t>(); }),
            "Failed to retrieve value from the binary stream: received less bytes (0) than expected (1).");
}

}  // namespace
