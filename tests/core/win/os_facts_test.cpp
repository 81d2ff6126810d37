// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/os_facts.h"

#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/win/windows_api.h"
#include "tests/core/core_log_capture.h"

namespace {

// Checks how Windows version facts become codes, numbers, families and display text, first from
// hand-built records and then from the running system. The builder below puts one architecture
// into both the native and the system field, and the table test then sets product type, service
// pack or server flags on top where a row needs them. The Compute functions work on these records
// alone, so the table does not depend on the machine. The last test calls the Get functions, and
// its expected answers are those of the table's first row, workstation build 18362.
win::os_facts_t Facts(std::uint32_t major, std::uint32_t minor, std::uint32_t build, bool workstation,
                      std::uint16_t architecture = PROCESSOR_ARCHITECTURE_AMD64) {
  win::os_facts_t facts;
  facts.major = major;
  facts.minor = minor;
  facts.build = build;
  facts.workstation = workstation;
  facts.nativeArchitecture = architecture;
  facts.systemArchitecture = architecture;
  return facts;
}

TEST(OsFacts, VersionNumbersAndNamesFollowTheReleaseTables) {
  win::os_facts_t core2016 = Facts(10, 0, 14393, false);
  // Raw type 7 named "Server Core" maps to 13, as the next test's table shows. This adds ", Core"
  // to the text, while code and number stay those of the plain Server 2016 row.
  core2016.productType = win::MapServerCoreProductType(7, "Server Core");
  win::os_facts_t seven = Facts(6, 1, 7601, true, PROCESSOR_ARCHITECTURE_INTEL);
  seven.servicePackMajor = 1;
  win::os_facts_t sp = Facts(6, 0, 6002, false);
  // With a minor part the text ends in "Service Pack 2.1"; the Windows 7 record leaves the minor
  // part unset and ends in "Service Pack 1".
  sp.servicePackMajor = 2;
  sp.servicePackMinor = 1;
  win::os_facts_t homeServer = Facts(5, 2, 3790, false, PROCESSOR_ARCHITECTURE_INTEL);
  // The server records of 5.2.3790 differ in number only through their flags: 522 for this one,
  // 523 with serverR2, 521 with neither. The code is 0x50200 for all three.
  homeServer.homeServer = true;
  win::os_facts_t r2 = Facts(5, 2, 3790, false);
  r2.serverR2 = true;
  win::os_facts_t nano = Facts(10, 0, 14393, false);
  // Set directly, without the mapping call; the text then says Nano where the mapped core type
  // says Core.
  nano.productType = 143;

  // Several rows sit at the edges of the release table. Build 10200 gets no release name, while
  // 10240 is 1507. Build 22000 stays with the last entry, 2003, marked as a preview. Major 11
  // keeps that entry's code and number, but its text becomes "Unknown Windows".
  const struct {
    const char* label;
    win::os_facts_t facts;
    // Read in hexadecimal: major, then two digits for the minor or the Windows 10 release step,
    // then two digits that are 01 for servers from 6.0 on. So 6.3 as a server is 0x60301, while
    // the 5.2 servers still end in 00.
    std::uint32_t code;
    // The same parts in decimal: 6.3 as a server is 631, and release step 7 of Windows 10 is
    // 10070. Version 4.0 has no number of its own and gives 999999999.
    std::uint32_t number;
    // The number without its release or product part: 10070 gives 10000, 631 gives 630, and the
    // unknown 999999999 gives 0.
    std::uint32_t family;
    const char* text;
  } cases[] = {
      {"wine's Windows 10", Facts(10, 0, 18362, true), 0xA0700, 10070, 10000,
       "Microsoft Windows 10 (1903, 64-bit) (10.0.18362)"},
      {"19041 workstation", Facts(10, 0, 19041, true), 0xA0900, 10090, 10000,
       "Microsoft Windows 10 (2003, 64-bit, Technical Preview) (10.0.19041)"},
      {"19041 server", Facts(10, 0, 19041, false), 0xA0901, 10091, 10000,
       "Microsoft Windows Server 2019 (2003, 64-bit, Technical Preview) (10.0.19041)"},
      {"Server 2019", Facts(10, 0, 17763, false), 0xA0601, 10061, 10000,
       "Microsoft Windows Server 2019 (1809, 64-bit) (10.0.17763)"},
      {"Server 2016", Facts(10, 0, 14393, false), 0xA0201, 10021, 10000,
       "Microsoft Windows Server 2016 (1607, 64-bit) (10.0.14393)"},
      {"Server Core 2016", core2016, 0xA0201, 10021, 10000,
       "Microsoft Windows Server 2016 (1607, 64-bit, Core) (10.0.14393)"},
      {"Nano Server", nano, 0xA0201, 10021, 10000, "Microsoft Windows Server 2016 (1607, 64-bit, Nano) (10.0.14393)"},
      {"between preview and release", Facts(10, 0, 10200, true), 0xA0000, 10000, 10000,
       "Microsoft Windows 10 (64-bit) (10.0.10200)"},
      {"first release", Facts(10, 0, 10240, true), 0xA0000, 10000, 10000,
       "Microsoft Windows 10 (1507, 64-bit) (10.0.10240)"},
      {"6.4 preview", Facts(6, 4, 9841, true), 0xA0000, 10000, 10000,
       "Microsoft Windows 10 (1507, 64-bit, Technical Preview) (6.4.9841)"},
      {"1909", Facts(10, 0, 18363, true), 0xA0800, 10080, 10000, "Microsoft Windows 10 (1909, 64-bit) (10.0.18363)"},
      {"Windows 11", Facts(10, 0, 22000, true), 0xA0900, 10090, 10000,
       "Microsoft Windows 10 (2003, 64-bit, Technical Preview) (10.0.22000)"},
      {"major 11", Facts(11, 0, 22000, true), 0xA0900, 10090, 10000, "Unknown Windows 11.0 (11.0.22000)"},
      {"Windows 7 SP1", seven, 0x60100, 610, 610, "Microsoft Windows 7 (32-bit) (6.1.7601) Service Pack 1"},
      {"Server 2008 SP2.1", sp, 0x60001, 601, 600, "Microsoft Windows Server 2008 (64-bit) (6.0.6002) Service Pack 2.1"},
      {"Server 2012 R2", Facts(6, 3, 9600, false), 0x60301, 631, 630,
       "Microsoft Windows Server 2012 R2 (64-bit) (6.3.9600)"},
      {"XP x64", Facts(5, 2, 3790, true), 0x50200, 520, 520,
       "Microsoft Windows XP Professional x64 Edition (5.2.3790)"},
      {"Home Server", homeServer, 0x50200, 522, 520, "Microsoft Windows Home Server (5.2.3790)"},
      {"Server 2003 R2", r2, 0x50200, 523, 520, "Microsoft Windows Server 2003 R2 (64-bit) (5.2.3790)"},
      {"Server 2003", Facts(5, 2, 3790, false, PROCESSOR_ARCHITECTURE_INTEL), 0x50200, 521, 520,
       "Microsoft Windows Server 2003 (32-bit) (5.2.3790)"},
      {"XP", Facts(5, 1, 2600, true), 0x50100, 510, 510, "Microsoft Windows XP (5.1.2600)"},
      {"4.0", Facts(4, 0, 1381, true), 0x40000, 999999999, 0, "Unknown Windows 4.0 (4.0.1381)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win::ComputeOsVersionCode(c.facts), c.code) << c.label;
    EXPECT_EQ(win::ComputeOsVersionNumber(c.facts), c.number) << c.label;
    // The family is derived from the computed number, not from the facts, so a wrong number can
    // fail this line too.
    EXPECT_EQ(win::ComputeOsFamily(win::ComputeOsVersionNumber(c.facts)), c.family) << c.label;
    EXPECT_EQ(win::ComputeOsVersionText(c.facts), c.text) << c.label;
  }
}

TEST(OsFacts, ServerCoreTypesAndArchitectureCodes) {
  // Pairs of raw type and core type. The last two, 48 and 0, have no core counterpart and must
  // come back unchanged.
  const std::pair<std::uint32_t, std::uint32_t> core[] = {{7, 13},  {8, 12},  {10, 14}, {17, 29}, {20, 43},
                                                          {21, 44}, {22, 45}, {23, 46}, {25, 63}, {36, 40},
                                                          {37, 39}, {38, 41}, {48, 48}, {0, 0}};
  for (const auto& [raw, mapped] : core) {
    EXPECT_EQ(win::MapServerCoreProductType(raw, "Server Core"), mapped) << raw;
    // The second half lets 48 and 0 through; for the other pairs the types differ, so the mapped
    // one has to count as a core edition.
    EXPECT_TRUE(win::IsCoreEdition(mapped) || mapped == raw) << raw;
    // Only the exact name "Server Core" triggers the mapping; another name, or the same one in
    // lower case, leaves the raw type.
    EXPECT_EQ(win::MapServerCoreProductType(raw, "Server"), raw) << raw;
    EXPECT_EQ(win::MapServerCoreProductType(raw, "server core"), raw) << raw;
  }
  for (std::uint32_t type : {145u, 148u}) EXPECT_TRUE(win::IsCoreEdition(type)) << type;
  // Raw type 7 is not a core edition until it has been mapped to 13; 144 and 149 lie just outside
  // the accepted 145 and 148.
  for (std::uint32_t type : {7u, 144u, 149u}) EXPECT_FALSE(win::IsCoreEdition(type)) << type;

  test::core_log_capture_t log;
  const std::pair<std::uint16_t, std::uint32_t> architectures[] = {{0, 1}, {9, 2}, {6, 3}, {5, 4}, {12, 0}};
  for (const auto& [native, code] : architectures) EXPECT_EQ(win::ComputeProcessorArchitecture(native), code);
  // The list must match exactly: the four known architectures log nothing, and only 12, which
  // gives code 0, leaves a warning.
  EXPECT_THAT(log.lines(), testing::ElementsAre("WARN|Unexpected processor architecture: '12'."));
}

TEST(OsFacts, TheRunningSystemIsWineAsWindows10) {
  // Without a manifest the old call answers 6.2.9200, as Windows does;
  // the numbers come from RtlGetVersion.
  OSVERSIONINFOA old = {};
  // The call reads this size to tell which structure it was given, and fails when it is not set.
  old.dwOSVersionInfoSize = sizeof(old);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  ASSERT_TRUE(GetVersionExA(&old));
#pragma GCC diagnostic pop
  // Major and minor in one comparison: 6 * 100 + 2 = 602.
  EXPECT_EQ(old.dwMajorVersion * 100 + old.dwMinorVersion, 602u);

  // The caches are filled by whichever thread comes first.
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and the vector never moves
  // under them.
  std::vector<std::string> texts(8);
  for (std::size_t i = 0; i < texts.size(); ++i) threads.emplace_back([&, i] { texts[i] = win::GetOsVersionText(); });
  for (std::thread& t : threads) t.join();
  for (const std::string& text : texts) EXPECT_EQ(text, "Microsoft Windows 10 (1903, 64-bit) (10.0.18362)");

  EXPECT_EQ(win::GetOsMajor(), 10u);
  EXPECT_EQ(win::GetOsMinor(), 0u);
  EXPECT_EQ(win::GetOsBuild(), 18362u);
  EXPECT_EQ(win::GetOsVersionCode(), 0xA0700u);
  EXPECT_EQ(win::GetOsVersionNumber(), 10070u);
  EXPECT_EQ(win::GetOsFamily(), 10000u);
  EXPECT_EQ(win::GetOsName(), "Microsoft Windows 10 (1903, 64-bit)");
  EXPECT_TRUE(win::IsWorkstation());
  EXPECT_TRUE(win::Is64BitSystem());
  EXPECT_FALSE(win::Is32BitSystem());
  EXPECT_EQ(win::GetProcessorArchitecture(), 2u);
  EXPECT_FALSE(win::IsMsiexecMissing());
}

}  // namespace
