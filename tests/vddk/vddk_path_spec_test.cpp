// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/vddk_path_spec.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/exception_text.h"

namespace disklib::vddk {
namespace {

using testsupport::first_msg_of;
using testsupport::what_of;

// Attributes of one element, by element name; an element mapped to "-" is left out.
using elements_t = std::map<std::string, std::string>;

const elements_t& FullElements() {
  static const elements_t elements = {
      {"viConn", R"(name="vc1" authdPort="902" vicPort="8443")"},
      {"vmxPath",
       R"(datacenterRef="dc-1" datacenterInventoryPath="/DC" snapshotRef="snapshot-7" datastoreName="ds0" )"
       R"(path="vm/vm.vmx" vmRef="vm-42" biosUuid="4211-aa")"},
      {"vmdkPath", R"(datastoreName="ds1" path="vm/vm.vmdk" datastoreBlockSizeMb="8")"},
      {"transports", R"(seq="san;hotadd;nbd" nbdCompressionType="zlib" asyncIo="true")"},
      {"readBuffer", R"(size="1048576")"},
  };
  return elements;
}

std::string PathText(const elements_t& changes = {}, const std::string& prefix = "vddk://") {
  elements_t elements = FullElements();
  for (const auto& [name, attrs] : changes) elements[name] = attrs;
  std::string text = prefix + "<vddkConnSpec>";
  for (const char* name : {"viConn", "vmxPath", "vmdkPath", "transports", "readBuffer"}) {
    if (elements[name] == "-") continue;
    text += std::string("<") + name + " " + elements[name] + " />";
  }
  return text + "</vddkConnSpec>";
}

TEST(VddkPathParse, ReadsEveryMemberAndIgnoresPrefixCase) {
  for (const std::string prefix : {"vddk://", "VDDK://", "VdDk://"}) {
    SCOPED_TRACE(prefix);
    const std::string text = PathText({}, prefix);
    ASSERT_TRUE(IsVddkPath(text));
    const vddk_path_spec_t spec = ParseVddkPath(text);
    EXPECT_EQ(spec.name, "vc1");
    EXPECT_EQ(spec.authdPort, 902);
    EXPECT_EQ(spec.vicPort, 8443);
    EXPECT_EQ(spec.vmx_path.datacenterRef, "dc-1");
    EXPECT_EQ(spec.vmx_path.datacenterInventoryPath, "/DC");
    EXPECT_EQ(spec.vmx_path.snapshotRef, "snapshot-7");
    EXPECT_EQ(spec.vmx_path.datastoreName, "ds0");
    EXPECT_EQ(spec.vmx_path.path, "vm/vm.vmx");
    EXPECT_EQ(spec.vmx_path.vmRef, "vm-42");
    EXPECT_EQ(spec.vmx_path.GetBiosUuid(), "4211-aa");
    EXPECT_EQ(spec.vmdk_datastore_name, "ds1");
    EXPECT_EQ(spec.GetVmdkPath(), "vm/vm.vmdk");
    EXPECT_EQ(spec.datastoreBlockSizeMb, 8);
    EXPECT_EQ(spec.GetTransports(), (std::vector<std::string>{"san", "hotadd", "nbd"}));
    EXPECT_EQ(spec.nbdCompressionType, "zlib");
    EXPECT_TRUE(spec.asyncIo);
    EXPECT_EQ(spec.read_buffer_size, 1048576);
    EXPECT_EQ(spec.ToString(), "vddk://[ds1] vm/vm.vmdk");
  }
}

struct member_case_t {
  const char* name;
  elements_t changes;
  std::vector<std::string> transports;
  std::int32_t vicPort;
  std::int32_t blockSizeMb;
  bool asyncIo;
  std::int64_t readBufferSize;
};

TEST(VddkPathParse, OptionalAttributesAndLooseValuesTable) {
  const std::vector<std::string> full = {"san", "hotadd", "nbd"};
  const member_case_t cases[] = {
      {"empty seq", {{"transports", R"(seq="")"}}, {}, 8443, 8, false, 1048576},
      {"empty piece kept", {{"transports", R"(seq="san;;nbd")"}}, {"san", "", "nbd"}, 8443, 8, false, 1048576},
      {"trailing separator", {{"transports", R"(seq="nbd;")"}}, {"nbd"}, 8443, 8, false, 1048576},
      {"lone separator", {{"transports", R"(seq=";")"}}, {""}, 8443, 8, false, 1048576},
      {"vicPort of letters", {{"viConn", R"(name="vc1" authdPort="902" vicPort="abc")"}}, full, 443, 8, true, 1048576},
      {"vicPort absent", {{"viConn", R"(name="vc1" authdPort="902")"}}, full, 443, 8, true, 1048576},
      {"block size absent", {{"vmdkPath", R"(datastoreName="ds1" path="vm/vm.vmdk")"}}, full, 8443, 0, true, 1048576},
      {"block size of letters",
       {{"vmdkPath", R"(datastoreName="ds1" path="vm/vm.vmdk" datastoreBlockSizeMb="x")"}},
       full, 8443, 0, true, 1048576},
      {"asyncIo yes", {{"transports", R"(seq="nbd" asyncIo="yes")"}}, {"nbd"}, 8443, 8, true, 1048576},
      {"asyncIo 0", {{"transports", R"(seq="nbd" asyncIo="0")"}}, {"nbd"}, 8443, 8, false, 1048576},
      {"asyncIo FALSE", {{"transports", R"(seq="nbd" asyncIo="FALSE")"}}, {"nbd"}, 8443, 8, false, 1048576},
      {"asyncIo TRUE", {{"transports", R"(seq="nbd" asyncIo="TRUE")"}}, {"nbd"}, 8443, 8, true, 1048576},
      {"size with blanks and a letter", {{"readBuffer", R"(size="  1048576x")"}}, full, 8443, 8, true, 1048576},
      {"negative size", {{"readBuffer", R"(size="-5")"}}, full, 8443, 8, true, -5},
      {"size above 32 bits clamps", {{"readBuffer", R"(size="99999999999")"}}, full, 8443, 8, true, 2147483647},
      {"size below 32 bits clamps", {{"readBuffer", R"(size="-99999999999")"}}, full, 8443, 8, true, -2147483648LL},
  };
  for (const member_case_t& c : cases) {
    SCOPED_TRACE(c.name);
    const vddk_path_spec_t spec = ParseVddkPath(PathText(c.changes));
    EXPECT_EQ(spec.transports, c.transports);
    EXPECT_EQ(spec.vicPort, c.vicPort);
    EXPECT_EQ(spec.datastoreBlockSizeMb, c.blockSizeMb);
    EXPECT_EQ(spec.asyncIo, c.asyncIo);
    EXPECT_EQ(spec.read_buffer_size, c.readBufferSize);
  }
}

TEST(VddkPathParse, BiosUuidAndCompressionDefaultToEmpty) {
  const vddk_path_spec_t spec = ParseVddkPath(PathText(
      {{"vmxPath", R"(datacenterRef="d" datacenterInventoryPath="i" snapshotRef="s" datastoreName="n" path="p" vmRef="v")"},
       {"transports", R"(seq="nbd")"}}));
  EXPECT_EQ(spec.vmx_path.biosUuid, "");
  EXPECT_EQ(spec.nbdCompressionType, "");
  EXPECT_FALSE(spec.asyncIo);
}

struct bad_case_t {
  const char* name;
  elements_t changes;
  const char* firstMessage;
  const char* elementLine;  // the context line of the element, or "" when the failure is outside one
};

TEST(VddkPathParse, DamagedDocumentsFailWithTheirLines) {
  const bad_case_t cases[] = {
      {"no readBuffer", {{"readBuffer", "-"}}, "There is no node with the specified name: [readBuffer].", ""},
      {"no viConn", {{"viConn", "-"}}, "There is no node with the specified name: [viConn].", ""},
      {"no name", {{"viConn", R"(authdPort="902")"}}, "Attribute value is not specified. Attribute: [name].",
       "XML element is not initialized."},
      {"no authdPort", {{"viConn", R"(name="vc1")"}}, "Attribute value is not specified. Attribute: [authdPort].",
       "XML element is not initialized."},
      {"authdPort of letters", {{"viConn", R"(name="vc1" authdPort="port")"}},
       "Unexpected type of the attribute. Attribute: [authdPort].", "XML element is not initialized."},
      {"no vmRef",
       {{"vmxPath", R"(datacenterRef="d" datacenterInventoryPath="i" snapshotRef="s" datastoreName="n" path="p")"}},
       "Attribute value is not specified. Attribute: [vmRef].", "Unable to parse VMX path."},
      {"no disk path", {{"vmdkPath", R"(datastoreName="ds1")"}}, "Attribute value is not specified. Attribute: [path].",
       "Unable to parse VMDK path."},
      {"no seq", {{"transports", R"(asyncIo="true")"}}, "Attribute value is not specified. Attribute: [seq].",
       "Unable to parse transports spec."},
      {"size without digits", {{"readBuffer", R"(size="  x1")"}},
       "Cannot convert string value to signed integer. Given string: [  x1].",
       "Unable to parse VDDK Read Buffer Size::"},
  };
  for (const bad_case_t& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = PathText(c.changes);
    EXPECT_EQ(first_msg_of([&] { ParseVddkPath(text); }), c.firstMessage);
    const std::string what = what_of([&] { ParseVddkPath(text); });
    EXPECT_NE(what.find(c.elementLine), std::string::npos) << what;
    const std::size_t elements = what.find("Failed to parse VDDK path elements.");
    const std::size_t whole = what.find("DiskLib: Failed to parse VDDK path: [" + text + "].");
    ASSERT_NE(elements, std::string::npos) << what;
    ASSERT_NE(whole, std::string::npos) << what;
    EXPECT_LT(elements, whole);
  }
}

TEST(VddkPathParse, WrongPrefixOrBrokenXmlFailsForTheWholeText) {
  for (const std::string& text : {std::string("nfc://<vddkConnSpec/>"), std::string("vddk:/"), std::string("")}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(IsVddkPath(text));
    EXPECT_EQ(first_msg_of([&] { ParseVddkPath(text); }), "Invalid VDDK path [" + text + "].");
    EXPECT_NE(what_of([&] { ParseVddkPath(text); }).find("DiskLib: Failed to parse VDDK path: [" + text + "]."),
              std::string::npos);
  }
  const std::string broken = "vddk://<vddkConnSpec><viConn name=\"a\"";
  EXPECT_NE(what_of([&] { ParseVddkPath(broken); }).find("DiskLib: Failed to parse VDDK path: [" + broken + "]."),
            std::string::npos);
  EXPECT_EQ(first_msg_of([&] { ParseVddkPath("vddk://<other/>"); }),
            "There is no node with the specified name: [vddkConnSpec].");
}

TEST(VddkPathText, DisplayFormAndHelpers) {
  vddk_path_spec_t spec;
  spec.vmdk_datastore_name = "ds1";
  spec.vmdk_path = "vm/vm.vmdk";
  EXPECT_EQ(spec.ToString(), "vddk://[ds1] vm/vm.vmdk");
  spec.vmdk_datastore_name.clear();
  EXPECT_EQ(spec.ToString(), "vddk://[] vm/vm.vmdk");
  EXPECT_EQ(FormatDatastorePath("a b", "c/d.vmdk"), "[a b] c/d.vmdk");
  EXPECT_EQ(JoinTransports({"san", "hotadd", "nbd"}), "san:hotadd:nbd");
  EXPECT_EQ(JoinTransports({"nbd"}), "nbd");
  EXPECT_EQ(JoinTransports({}), "");
  EXPECT_EQ(std::string(GetVddkPathPrefix()), "vddk://");
  const vddk_path_spec_t fresh;
  EXPECT_EQ(fresh.authdPort, 902);
  EXPECT_EQ(fresh.vicPort, 443);
}

TEST(HotAddPath, PrefixAnyCaseAndDevicePathUnchanged) {
  EXPECT_EQ(std::string(GetHotAddPathPrefix()), "hotadd://");
  for (const std::string prefix : {"hotadd://", "HotAdd://", "HOTADD://"}) {
    SCOPED_TRACE(prefix);
    EXPECT_TRUE(IsHotAddPath(prefix + "/dev/sdb"));
    EXPECT_EQ(ParseHotAddPath(prefix + "\\\\.\\PhysicalDrive2 "), "\\\\.\\PhysicalDrive2 ");
  }
  EXPECT_EQ(ParseHotAddPath("hotadd://"), "");
  EXPECT_FALSE(IsHotAddPath("hotadd:/x"));
  EXPECT_EQ(first_msg_of([] { ParseHotAddPath("vddk://x"); }), "Invalid HotAdd path [vddk://x].");
  EXPECT_NE(what_of([] { ParseHotAddPath("vddk://x"); }).find("DiskLib: Failed to parse HotAdd path: [vddk://x]."),
            std::string::npos);
}

}  // namespace
}  // namespace disklib::vddk
