// SPDX-License-Identifier: GPL-3.0-or-later
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disks/vhd/dyn_vhd_unit.h"
#include "disks/vhd/fixed_vhd_unit.h"
#include "tests/disks/vhd/vhd_test_support.h"
#include "tests/support/exception_text.h"

namespace {

using namespace disklib::vhd;
using vhd_test::ReadThrough;
using vhd_test::W;

// Compares fixed-size VHD units byte for byte with a raw picture of the same disk. Images come
// from qemu-img, from the fixture builder or from CreateFixedVhd, and each is opened through
// OpenVhdUnitByFullPath. Buffers are filled with 0x5A before reading where a test must see which
// bytes the unit left alone. Resize and layout calls are made on the CFixedVhdUnit behind the
// opened unit, so those tests cast down to it. Every test works in its own temporary directory.
TEST(VhdFixedUnit, ImageMadeByQemuReadsEqualToItsRawBytes) {
  testsupport::temp_dir_t dir;
  const std::uint64_t capacity = 6 << 20;
  const std::string raw = vhd_test::random_runs(capacity, 3);
  testsupport::write_file(dir / "a.raw", raw);
  int status = -1;
  // force_size=on makes qemu keep the exact byte size; otherwise it may round to a disk geometry
  // and the size check below would not hold.
  const std::string out = vhd_test::run_tool("qemu-img convert -f raw -O vpc -o subformat=fixed,force_size=on '" +
                                                 (dir / "a.raw") + "' '" + (dir / "a.vhd") + "'",
                                             &status);
  ASSERT_EQ(status, 0) << out;
  auto unit = OpenVhdUnitByFullPath(W(dir / "a.vhd"));
  ASSERT_EQ(unit->GetSize(), capacity);
  EXPECT_EQ(unit->GetUnitInfo()->type, 2u);
  std::string whole;
  // The step is 12800 bytes, or 25 sectors, so the starts drift against 4 KiB boundaries. 491 full
  // steps reach 6284800, and min cuts the last read to 6656 bytes.
  for (std::uint64_t at = 0; at < capacity; at += 3 * 4096 + 512) {
    const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(3 * 4096 + 512, capacity - at));
    whole += ReadThrough(*unit, at, size);
  }
  EXPECT_TRUE(whole == raw);
  std::uint32_t got = 0;
  // 4096 bytes are asked for with 1024 left: the read is cut short, not refused, and the other
  // 3072 bytes of the buffer keep their fill.
  const std::string tail = ReadThrough(*unit, capacity - 1024, 4096, &got);
  EXPECT_EQ(got, 1024u);
  EXPECT_EQ(tail.substr(0, 1024), raw.substr(capacity - 1024));
  EXPECT_EQ(tail.substr(1024), std::string(3072, '\x5A')) << "nothing past the capacity";
  // A read that starts exactly at the capacity returns zero bytes instead of throwing.
  ReadThrough(*unit, capacity, 512, &got);
  EXPECT_EQ(got, 0u);
}

TEST(VhdFixedUnit, ReadLeavesSectorsTheMaskMarks) {
  testsupport::temp_dir_t dir;
  vhd_test::build_fixture(dir, R"([{"name":"a.vhd","type":"fixed","capacity":65536,"seed":4}])");
  const std::string raw = testsupport::read_file(dir / "a.vhd.raw");
  auto unit = OpenVhdUnitByFullPath(W(dir / "a.vhd"));
  std::string bytes(4096, '\x5A');
  // One bit for each 512-byte sector of the request, counted from the start of the request: bit 2
  // is disk sector 18, since 8192 / 512 = 16.
  detail::vs_unit_vhd_io_t mask(8);
  mask.Set(2);
  mask.Set(3);
  // The result counts the bytes read, not the bytes asked for: six of eight sectors, 6 * 512 =
  // 3072.
  EXPECT_EQ(unit->Read(8192, bytes.data(), 4096, &mask), 3072u);
  EXPECT_EQ(bytes.substr(0, 1024), raw.substr(8192, 1024));
  EXPECT_EQ(bytes.substr(1024, 1024), std::string(1024, '\x5A'));
  EXPECT_EQ(bytes.substr(2048), raw.substr(8192 + 2048, 2048));
  EXPECT_FALSE(mask.IsSet(0)) << "the last unit of a chain marks nothing";
}

TEST(VhdFixedUnit, SplitUnitsOpenWhenTheirFilesAddUpToTheCapacity) {
  struct row_t {
    std::string name;
    // Entries of the fixture's split list: a size in bytes, a flag and, in one row, an id.
    std::string split;
    std::string expected;  // empty: opens and reads equal
  };
  // 3 MiB of the 4 MiB capacity. A further 1 MiB completes the disk, 2 MiB overshoots it, and no
  // second entry leaves the opener looking for a .v01 file.
  const std::string base = "[3145728,true]";
  const std::vector<row_t> rows = {
      {"data", base + ",[1048576,false]", ""},
      {"footer", base + ",[1048576,true]", ""},
      {"mismatch", base + ",[1048576,true,\"00000000-0000-0000-0000-000000000001\"]", "mismatch with base footer"},
      {"missing", base, "image extent file \"%D/missing.v01\" not found"},
      {"long", base + ",[2097152,true]", "disk size mismatch disk size in footer"},
      {"three", "[1048576,true],[1048576,false],[1048576,false],[1048576,true]", ""},
  };
  for (const auto& row : rows) {
    testsupport::temp_dir_t dir;
    vhd_test::build_fixture(dir, "[{\"name\":\"" + row.name +
                                     ".vhd\",\"type\":\"fixed\",\"capacity\":4194304,\"seed\":9,\"split\":[" + row.split +
                                     "]}]");
    const std::wstring path = W(dir / (row.name + ".vhd"));
    if (!row.expected.empty()) {
      std::string expected = row.expected;
      // %D stands for the temporary directory, whose path is known only at run time. Expected
      // texts without it stay as they are.
      if (const auto at = expected.find("%D"); at != std::string::npos) expected.replace(at, 2, dir.path());
      const std::string text = testsupport::what_of([&] { OpenVhdUnitByFullPath(path); });
      EXPECT_NE(text.find(expected), std::string::npos) << row.name << ": " << text;
      continue;
    }
    auto unit = OpenVhdUnitByFullPath(path);
    const std::string raw = testsupport::read_file(dir / (row.name + ".vhd.raw"));
    EXPECT_TRUE(ReadThrough(*unit, 0, 4194304) == raw) << row.name;
    // Crosses byte 3145728, where one extent ends and the next begins in each row that opens, with
    // 512 bytes taken from either side.
    EXPECT_EQ(ReadThrough(*unit, 3145728 - 512, 1024), raw.substr(3145728 - 512, 1024)) << row.name;
    auto* fixedUnit = dynamic_cast<fixed::CFixedVhdUnit*>(unit.get());
    EXPECT_EQ(testsupport::first_msg_of([&] { fixedUnit->ResizeUnit(8 << 20); }),
              "Resize operation is not supported for fixed VHD with multiple extents")
        << row.name;
  }
}

// The file exists and was built as a fixed image, so it is the name without an extension that gets
// it refused. The message must carry the full path.
TEST(VhdFixedUnit, PathWithoutExtensionIsRefused) {
  testsupport::temp_dir_t dir;
  vhd_test::build_fixture(dir, R"([{"name":"plain","type":"fixed","capacity":4096}])");
  const std::string text = testsupport::what_of([&] { OpenVhdUnitByFullPath(W(dir / "plain")); });
  EXPECT_NE(text.find("Fixed disk unit: \"" + (dir / "plain") + "\": invalid disk image filename"), std::string::npos)
      << text;
}

TEST(VhdFixedUnit, NewImagesWritesResizeAndLayoutChange) {
  testsupport::temp_dir_t dir;
  SVhdSpec spec;
  spec.isFixed = true;
  // With no capacity the file consists of the 512-byte footer alone, and it still opens, with size
  // 0.
  spec.capacity = 0;
  fixed::CreateFixedVhd(W(dir / "empty.vhd"), spec, nullptr);
  EXPECT_EQ(testsupport::read_file(dir / "empty.vhd").size(), 512u);
  EXPECT_EQ(OpenVhdUnitByFullPath(W(dir / "empty.vhd"))->GetSize(), 0u);

  spec.capacity = 3 << 20;
  // A known id lets the checks below tell a resize that keeps the identity from one that replaces
  // it.
  spec.id = util::guid_t::create_new();
  fixed::CreateFixedVhd(W(dir / "a.vhd"), spec, nullptr);
  // The expected content, starting as zeros; each write below that is accepted is repeated here.
  std::string model(3 << 20, '\0');
  {
    // The unit lives only in this scope, so it is released before the file is measured, compared
    // and opened again.
    auto unit = OpenVhdUnitByFullPath(W(dir / "a.vhd"));
    EXPECT_EQ(unit->GetSpec().id, spec.id);
    const std::string data = vhd_test::random_runs(4096, 5);
    // Only 512 bytes remain before the capacity, so 512 of the 4096 are stored, and the model
    // takes the same 512.
    EXPECT_EQ(unit->Write((3 << 20) - 512, data.data(), 4096), 512u);
    model.replace((3 << 20) - 512, 512, data.substr(0, 512));
    EXPECT_EQ(unit->Write(3 << 20, data.data(), 4096), 0u);
    // Neither the offset nor the length is a multiple of 512; the unit takes such a write whole.
    EXPECT_EQ(unit->Write(12345, data.data(), 1000), 1000u);
    model.replace(12345, 1000, data.substr(0, 1000));
    auto* fixedUnit = dynamic_cast<fixed::CFixedVhdUnit*>(unit.get());
    // A layout with a smaller capacity is accepted but does not shrink the disk: the size stays at
    // 3 MiB.
    auto smaller = std::make_shared<detail::vhd_scheme_t>();
    smaller->spec = unit->GetSpec();
    smaller->spec.capacity = 1 << 20;
    fixedUnit->ChangeLayout(smaller);
    EXPECT_EQ(unit->GetSize(), 3u << 20);
    smaller->spec.isFixed = false;
    const std::string dynamicText = testsupport::what_of([&] { fixedUnit->ChangeLayout(smaller); });
    EXPECT_NE(dynamicText.find("Failed to change layout of the fixed disk to dynamic."), std::string::npos);
    fixedUnit->ResizeUnit(3 << 20);
    EXPECT_EQ(unit->GetSpec().id, spec.id) << "a resize to the same size changes nothing";
    // 4000000 / 512 = 7812.5, so the size goes up to 7813 sectors, 4000256 bytes. A real change of
    // size also gives the disk a new id.
    fixedUnit->ResizeUnit(4000000);
    EXPECT_EQ(unit->GetSize(), 4000256u);
    EXPECT_NE(unit->GetSpec().id, spec.id);
    unit->WriteBack();
  }
  // The space gained by the resize must read as zeros.
  model.resize(4000256, '\0');
  EXPECT_EQ(testsupport::read_file(dir / "a.vhd").size(), 4000256u + 512);
  testsupport::write_file(dir / "a.raw", model);
  int status = -1;
  // A second reader, independent of this library, has to agree; qemu-img compare exits with 0 when
  // the contents match.
  const std::string out = vhd_test::run_tool(
      "qemu-img compare -f vpc -F raw '" + (dir / "a.vhd") + "' '" + (dir / "a.raw") + "'", &status);
  EXPECT_EQ(status, 0) << out;
  auto unit = OpenVhdUnitByFullPath(W(dir / "a.vhd"));
  EXPECT_EQ(unit->GetSize(), 4000256u);
  EXPECT_TRUE(ReadThrough(*unit, 0, 4000256) == model);
}

TEST(VhdFixedUnit, DumpLines) {
  testsupport::temp_dir_t dir;
  vhd_test::build_fixture(dir, R"([{"name":"a.vhd","type":"fixed","capacity":1048576}])");
  const std::string text = OpenVhdUnitByFullPath(W(dir / "a.vhd"))->Dump();
  const std::string dashes(79, '-');
  // Only the part before the id is pinned word for word. If the id line were missing, find would
  // give npos and the whole dump would be compared, which fails too.
  EXPECT_EQ(text.substr(0, text.find(" Disk ID")), dashes + "\n Info\n" + dashes +
                                                       "\n Disk type                : Fixed\n"
                                                       " Disk block size          : 1048576\n"
                                                       " Disk logical sector size : 512\n");
  EXPECT_NE(text.find(" Disk creator application : tst \n"), std::string::npos) << text;
}

}  // namespace
