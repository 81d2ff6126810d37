// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/ctk/ctk_spec.h"

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace ctk_spec_test {
namespace {

using namespace disklib::ctk::spec;
using testing::HasSubstr;

// A kind derived from a known one still answers its getter.
class derived_rct_params_t : public CHvRctParams {};

// With no parameters set, the four kind getters return null, and swapFilter is the one attribute
// written even at its default.
TEST(CtkSpec, TheDefaultSpecificationSaysNothing) {
  const auto spec = CreateDefaultCtkSpec();
  EXPECT_EQ(spec->GetName(), "ctk_spec_t");
  EXPECT_FALSE(spec->IsSwapFilterEnabled());
  EXPECT_FALSE(spec->HasAlignBlockSize());
  EXPECT_EQ(spec->GetAlignBlockSize(), 0u);
  EXPECT_EQ(spec->GetSpecStartOffset(), 0u);
  EXPECT_EQ(spec->GetHvDiskCtkParams(), nullptr);
  EXPECT_EQ(spec->GetViCtkDumpParams(), nullptr);
  EXPECT_EQ(spec->GetWinVolumeCtkParams(), nullptr);
  EXPECT_EQ(spec->GetHvRctParams(), nullptr);
  EXPECT_EQ(spec->ToString(), "<ctk swapFilter=\"false\" />");
}

// The hasAlignBlockSize flag, not the value, decides whether alignBlockSize is written: the first
// row holds 65536 with the flag clear and the text omits it. specStartOffset has no flag and
// appears once it is nonzero, with all its 64 bits, as 4294967296 shows.
TEST(CtkSpec, AttributesAreWrittenOnlyWhenSet) {
  struct case_t {
    bool swapFilter, hasAlign;
    std::uint64_t align, start;
    std::string text;
  };
  const case_t cases[] = {
      {false, false, 65536, 0, "<ctk swapFilter=\"false\" />"},
      {true, true, 65536, 0, "<ctk swapFilter=\"true\" alignBlockSize=\"65536\" />"},
      // Only the low 32 bits, as a signed number.
      {false, true, 0x1FFFFFFFFull, 0, "<ctk swapFilter=\"false\" alignBlockSize=\"-1\" />"},
      {false, false, 0, 0x100000000ull, "<ctk swapFilter=\"false\" specStartOffset=\"4294967296\" />"},
  };
  for (const case_t& c : cases) {
    ctk_spec_t spec;
    spec.swapFilter = c.swapFilter;
    spec.hasAlignBlockSize = c.hasAlign;
    spec.alignBlockSize = c.align;
    spec.specStartOffset = c.start;
    EXPECT_EQ(spec.ToString(), c.text);
    // The getter returns 0 while the flag is clear. When it is set the value comes back in full
    // width, so 0x1FFFFFFFF is returned whole although the same row's text says -1.
    EXPECT_EQ(spec.GetAlignBlockSize(), c.hasAlign ? c.align : 0u);
  }
}

// One params pointer holds whichever kind is in use, and each getter returns it only if the object
// is of its kind.
TEST(CtkSpec, GettersAnswerOnlyTheirKind) {
  struct case_t {
    std::shared_ptr<ICtkParams> params;
    const char* element;  // nullptr: cannot be serialised
    int getter;           // 0 none, 1 HV disk, 2 VI dump, 3 Windows volume, 4 RCT
  };
  // Serialising and answering a getter are independent. CViDiskCtkParams and CFileCtkParams have a
  // root element but no getter, while CWinVolumeCtkParams has a getter but no root element.
  const case_t cases[] = {
      {std::make_shared<CViDiskCtkParams>(), "params", 0},
      {std::make_shared<CHvDiskCtkParams>(), "hvDiskCtkParams", 1},
      {std::make_shared<CFileCtkParams>(), "kolvaCtp", 0},
      {std::make_shared<CViCtkDumpParams>(), "viCtkDump", 2},
      {std::make_shared<CWinVolumeCtkParams>(), nullptr, 3},
      {std::make_shared<CHvRctParams>(), "CHvRctParams", 4},
      {std::make_shared<derived_rct_params_t>(), "CHvRctParams", 4},
  };
  for (const case_t& c : cases) {
    ctk_spec_t spec;
    spec.params = c.params;
    // Comparing both sides as booleans checks two directions in one line: a getter must find its
    // own kind and must return null for the others.
    EXPECT_EQ(spec.GetHvDiskCtkParams().get() != nullptr, c.getter == 1);
    EXPECT_EQ(spec.GetViCtkDumpParams().get() != nullptr, c.getter == 2);
    EXPECT_EQ(spec.GetWinVolumeCtkParams().get() != nullptr, c.getter == 3);
    EXPECT_EQ(spec.GetHvRctParams().get() != nullptr, c.getter == 4);
    if (c.getter == 4) {
      EXPECT_EQ(spec.GetHvRctParams().get(), c.params.get()) << "shares the parameters";
    }
    if (c.element) {
      // Only the opening of the root element is compared, so the attributes that follow it are not
      // pinned here.
      EXPECT_THAT(spec.ToString(), HasSubstr(std::string("<") + c.element));
    } else {
      // Both the cause and the outer context must be in the exception text, so a rethrow that
      // replaces the inner message would fail.
      const std::string text = testsupport::what_of([&] { spec.ToString(); });
      EXPECT_THAT(text, HasSubstr("Type of the CTK parameters is unknown. Unable to define root node name."));
      EXPECT_THAT(text, HasSubstr("Failed to serialize change tracking specification."));
    }
  }
}

TEST(CtkSpec, AnUnknownSpecificationIsReplacedByTheDefault) {
  EXPECT_EQ(SpecOrDefault(nullptr)->ToString(), "<ctk swapFilter=\"false\" />");
  auto own = CreateDefaultCtkSpec();
  own->swapFilter = true;
  // The shared pointers themselves are compared, so a given specification must come back as the
  // same object and not as an equal copy.
  EXPECT_EQ(SpecOrDefault(own), own);
}

// The path is looked up first and the name is the fallback. A result is the stored entry itself,
// and null means that neither matched.
TEST(CtkSpec, FindDiskParamsPrefersThePathAndIgnoresCaseAndTheLongPathPrefix) {
  CHvDiskCtkParams params;
  EXPECT_EQ(params.FindDiskParams("a.vhdx", "C:\\a.vhdx"), nullptr) << "an empty list";
  // The path of this entry matches none of the lookups, so it can be found by name only; the other
  // entry's name is unrelated, so it can be found by path only.
  const auto byName = std::make_shared<SHvDiskParams>();
  byName->name = "Disk.VHDX";
  byName->path = "D:\\other\\disk.vhdx";
  const auto byPath = std::make_shared<SHvDiskParams>();
  byPath->name = "unrelated.vhdx";
  byPath->path = "C:\\VMs\\Disk.vhdx";
  // The name entry stands first on purpose for the next lookup: "disk.vhdx" matches it too, yet
  // the later entry with the matching path has to win.
  params.disks = {byName, byPath};
  log_capture_t log;
  EXPECT_EQ(params.FindDiskParams("disk.vhdx", "\\\\?\\c:\\vms\\DISK.VHDX"), byPath);
  // The logged path has lost its prefix but keeps the caller's letter case, so case is ignored in
  // the comparison and not folded in the text.
  EXPECT_THAT(log.text(), HasSubstr("Found HV disk parameters by path: [c:\\vms\\DISK.VHDX]."));
  EXPECT_EQ(params.FindDiskParams("DISK.vhdx", "E:\\nowhere.vhdx"), byName);
  EXPECT_THAT(log.text(), HasSubstr("Found HV disk parameters by name: [DISK.vhdx]."));
  EXPECT_EQ(params.FindDiskParams("x.vhdx", "\\\\?\\E:\\nowhere.vhdx"), nullptr);
  // Only the exact prefix is dropped.
  EXPECT_EQ(params.FindDiskParams("x", "\\\\.\\C:\\VMs\\Disk.vhdx"), nullptr);
}

TEST(CtkSpec, CtkDisabledUnitsAreMatchedWithoutCase) {
  CHvDiskCtkParams params;
  params.ctkDisabledUnits = {"Unit-1.AVHD"};
  EXPECT_TRUE(params.IsCtkDisabledForUnit("unit-1.avhd"));
  EXPECT_FALSE(params.IsCtkDisabledForUnit("unit-2.avhd"));
}

}  // namespace
}  // namespace ctk_spec_test
