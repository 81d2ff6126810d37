// SPDX-License-Identifier: GPL-3.0-or-later
// The disk service's objects, walked, mapped and taken offline over fake
// COM objects (wine has no disk service). Every test also checks that the
// wrappers give back each reference they were handed.
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/win/vds/vds_service.h"
#include "tests/core/core_log_capture.h"
#include "tests/core/win/vds/fake_vds.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using namespace test::vds;
using win::vds::CVdsDisk;
using win::vds::CVdsException;

// Fails the test when a fake outlives the scope.
class VdsObjects : public testing::Test {
 protected:
  // The count is compared with its value at the start and not with zero, so a leak in one test
  // does not fail the ones after it.
  void SetUp() override { m_before = live_fakes(); }
  void TearDown() override { EXPECT_EQ(live_fakes(), m_before) << "references were not released"; }

 private:
  int m_before = 0;
};

std::vector<std::wstring> Names(const win::vds::disk_list_t& disks) {
  std::vector<std::wstring> names;
  for (const auto& disk : disks) names.push_back(disk->GetName());
  return names;
}

TEST_F(VdsObjects, AWalkKeepsTheObjectsWithTheInterfaceInOrderAndLogsTheOthers) {
  test::core_log_capture_t log;
  {
    // The enumeration takes over the one reference each new object starts with, so the test keeps
    // none of the three.
    fake_enum_t* objects =
        new fake_enum_t({unknown(new fake_disk_t(L"first")), new fake_plain_t, unknown(new fake_disk_t(L"second"))});
    win::vds::disk_list_t disks;
    win::vds::EnumerateVdsObjects(objects, disks);
    // Released before the names are read: the wrappers have to hold references of their own by
    // now.
    objects->Release();
    EXPECT_THAT(Names(disks), ElementsAre(L"first", L"second"));
    // Providers and packs are asked for their own interfaces: a disk is neither.
    objects = new fake_enum_t({unknown(new fake_disk_t(L"disk")), unknown(new fake_sw_provider_t), new fake_pack_t});
    std::vector<std::shared_ptr<win::vds::CVdsSoftwareProvider>> providers;
    win::vds::EnumerateVdsObjects(objects, providers);
    objects->Release();
    EXPECT_EQ(providers.size(), 1u);
    objects = new fake_enum_t({unknown(new fake_disk_t(L"disk")), unknown(new fake_sw_provider_t), new fake_pack_t});
    std::vector<std::shared_ptr<win::vds::CVdsPack>> packs;
    win::vds::EnumerateVdsObjects(objects, packs);
    objects->Release();
    EXPECT_EQ(packs.size(), 1u);
  }
  const std::string skipped = "Object does not implement required interface. Error code: '0x80004002'.";
  // Five lines: the plain object in the first walk, then two objects of the wrong kind in each of
  // the other two walks. The code in the text is E_NOINTERFACE.
  EXPECT_THAT(log.lines(), ElementsAre(skipped, skipped, skipped, skipped, skipped));
}

TEST_F(VdsObjects, AFailedFetchThrowsAndAnEmptyAnswerEndsTheWalk) {
  fake_enum_t* objects = new fake_enum_t({unknown(new fake_disk_t(L"first")), unknown(new fake_disk_t(L"second"))});
  // Position 1 is the second object, so the walk gets one disk and then the error.
  objects->failAt = 1;
  objects->failure = E_ACCESSDENIED;
  win::vds::disk_list_t disks;
  try {
    win::vds::EnumerateVdsObjects(objects, disks);
    ADD_FAILURE() << "no exception";
  } catch (const CVdsException& e) {
    EXPECT_EQ(e.get_code(), static_cast<std::int32_t>(E_ACCESSDENIED));
    EXPECT_THAT(e.what(), HasSubstr("Failed to fetch next object."));
  }
  // The disk fetched before the failure stays in the caller's list.
  EXPECT_THAT(Names(disks), ElementsAre(L"first"));
  objects->Release();
  // A service answering S_OK without an object would otherwise be asked forever.
  objects = new fake_enum_t({});
  objects->endless = true;
  // Emptied so that the last check sees only what the second walk adds.
  disks.clear();
  win::vds::EnumerateVdsObjects(objects, disks);
  // One call is enough: S_OK with a fetched count of zero ends the walk just as S_FALSE does.
  EXPECT_EQ(objects->nextCalls, 1);
  EXPECT_TRUE(disks.empty());
  objects->Release();
}

TEST_F(VdsObjects, MappingKeepsDisksAndVirtualDisksByNumberAndALaterDuplicateWins) {
  struct answer_t {
    bool known;
    std::uint32_t type;
    std::uint32_t number;
  };
  const std::map<std::wstring, answer_t> answers = {
      {L"disk", {true, 7, 1}},      {L"virtual", {true, 36, 2}}, {L"cd", {true, 2, 3}},
      {L"duplicate", {true, 7, 1}}, {L"gone", {false, 0, 0}},
  };
  const win::vds::device_number_query_t query = [&](const std::wstring& path, std::uint32_t& type,
                                                    std::uint32_t& number) {
    // at() throws for a path that is not in the table, so a query for an unexpected name fails the
    // test.
    const answer_t& answer = answers.at(path);
    type = answer.type;
    number = answer.number;
    return answer.known;
  };
  test::core_log_capture_t log;
  {
    win::vds::disk_list_t disks;
    for (const wchar_t* name : {L"disk", L"virtual", L"cd", L"duplicate", L"gone"}) {
      // The wrapper takes over the reference from new and releases it when the list goes.
      disks.push_back(std::make_shared<CVdsDisk>(new fake_disk_t(name)));
    }
    win::vds::disk_map_t map;
    win::vds::MapDisksByDeviceNumber(disks, map, query);
    // Five disks leave two entries: "cd" has a type that is not kept, "gone" has no answer, and
    // "disk" and "duplicate" share number 1, where the later one replaces the earlier.
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(1)->GetName(), L"duplicate");
    EXPECT_EQ(map.at(2)->GetName(), L"virtual");
  }
  // The log has a line for each disk in list order, including those left out of the map.
  EXPECT_THAT(log.lines(),
              ElementsAre("[disk] type 7, number 1", "[virtual] type 36, number 2", "[cd] type 2, number 3",
                          "[duplicate] type 7, number 1", "[gone] unable to get type"));
}

TEST_F(VdsObjects, PhysicalDrivesAreTheUnallocatedDisksAndThoseInTheProvidersPacks) {
  test::core_log_capture_t log;
  {
    auto* service = new fake_service_t;
    // The same path is given to an unallocated disk and to one in a pack. No query is passed in,
    // so the numbers come from the system, which must have a drive 0 and no drive 4711.
    service->unallocated = {unknown(new fake_disk_t(L"\\\\.\\PhysicalDrive0"))};
    auto* pack = new fake_pack_t;
    pack->disks = {unknown(new fake_disk_t(L"\\\\.\\PhysicalDrive0")), new fake_plain_t,
                   unknown(new fake_disk_t(L"\\\\.\\PhysicalDrive4711"))};
    auto* provider = new fake_sw_provider_t;
    // The second pack is empty, so the walk also meets an enumeration that ends at once.
    provider->packs = {pack, new fake_pack_t};
    service->providers = {unknown(provider)};
    win::vds::CVdsService vds(service);
    win::vds::disk_map_t packDisks;
    win::vds::disk_map_t unallocated;
    vds.EnumeratePhysicalDrives(packDisks, unallocated);
    EXPECT_THAT(service->providerMasks, ElementsAre(static_cast<DWORD>(VDS_QUERY_SOFTWARE_PROVIDERS)));
    // Of the pack's three objects, the plain one has no disk interface and drive 4711 has no
    // device number, which leaves drive 0.
    ASSERT_EQ(packDisks.size(), 1u);
    ASSERT_EQ(unallocated.size(), 1u);
    EXPECT_EQ(packDisks.at(0)->GetName(), L"\\\\.\\PhysicalDrive0");
    // Both maps have an entry under number 0, but for two separate disk objects; one does not
    // stand in for the other.
    EXPECT_NE(packDisks.at(0), unallocated.at(0));
    // The disks outlive the service.
    packDisks.at(0)->TakeOffline();
  }
  const std::string text = log.text();
  EXPECT_THAT(text, HasSubstr("Enumerating physical drives\n"));
  EXPECT_THAT(text, HasSubstr("[\\\\.\\PhysicalDrive0] type 7, number 0\n"));
  EXPECT_THAT(text, HasSubstr("[\\\\.\\PhysicalDrive4711] unable to get type\n"));
}

TEST_F(VdsObjects, EachFailedQueryOfTheEnumerationThrowsItsOwnText) {
  enum class failing_t { kUnallocated, kProviders, kPacks, kDisks };
  const struct {
    failing_t failing;
    const char* message;
  } cases[] = {
      {failing_t::kUnallocated, "Failed to retrieve an enumeration of the unallocated disks."},
      {failing_t::kProviders, "Failed to retrieve an enumeration of the specified providers."},
      {failing_t::kPacks, "Failed to retrieve an enumeration of the pack objects."},
      {failing_t::kDisks, "Failed to retrieve an enumeration of the disk objects."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    test::core_log_capture_t log;
    {
      auto* service = new fake_service_t;
      auto* pack = new fake_pack_t;
      auto* provider = new fake_sw_provider_t;
      provider->packs = {pack};
      service->providers = {unknown(provider)};
      // Just one of the four queries fails in each round. The others succeed, so the enumeration
      // gets as far as the failing one.
      service->queryUnallocatedResult = c.failing == failing_t::kUnallocated ? E_OUTOFMEMORY : S_OK;
      service->queryProvidersResult = c.failing == failing_t::kProviders ? E_OUTOFMEMORY : S_OK;
      provider->queryPacksResult = c.failing == failing_t::kPacks ? E_OUTOFMEMORY : S_OK;
      pack->queryDisksResult = c.failing == failing_t::kDisks ? E_OUTOFMEMORY : S_OK;
      win::vds::CVdsService vds(service);
      win::vds::disk_map_t packDisks;
      win::vds::disk_map_t unallocated;
      try {
        vds.EnumeratePhysicalDrives(packDisks, unallocated);
        ADD_FAILURE() << "no exception";
      } catch (const CVdsException& e) {
        EXPECT_EQ(e.get_code(), static_cast<std::int32_t>(E_OUTOFMEMORY));
        EXPECT_THAT(e.what(), HasSubstr(c.message));
      }
    }
    // A failed provider query is logged as well as thrown; the other three failures are only
    // thrown.
    const bool logged = log.text().find("Failed to enumerate software providers.\n") != std::string::npos;
    EXPECT_EQ(logged, c.failing == failing_t::kProviders);
  }
}

TEST_F(VdsObjects, TakingOfflineUsesTheSanModeAndFallsBackToTheOnlineInterface) {
  // E_NOINTERFACE from SetSANMode is the one answer that leads on to IVdsDiskOnline. Another
  // failure, such as E_ACCESSDENIED, is thrown at once, and so is a missing IVdsDisk2, even where
  // the online interface is there.
  const struct {
    const char* name;
    bool hasDisk2;
    HRESULT sanMode;
    bool hasOnline;
    HRESULT offline;
    HRESULT code;  // S_OK: no exception
    const char* message;
    int offlineCalls;
  } cases[] = {
      {"san mode", true, S_OK, true, S_OK, S_OK, "", 0},
      {"fallback", true, E_NOINTERFACE, true, S_OK, S_OK, "", 1},
      {"fallback fails", true, E_NOINTERFACE, true, E_FAIL, E_FAIL, "Failed to take disk offline.", 1},
      {"neither", true, E_NOINTERFACE, false, S_OK, E_NOINTERFACE,
       "Neither IVdsDIskOnline nor IVdsDisk2 are supported.", 0},
      {"san mode fails", true, E_ACCESSDENIED, true, S_OK, E_ACCESSDENIED,
       "Failed to take disk offline via IVdsDisk2::SetSANMode", 0},
      {"no disk2", false, S_OK, true, S_OK, E_NOINTERFACE, "IVdsDisk2 is not implemented.", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* fake = new fake_disk_t(L"disk");
    fake->hasDisk2 = c.hasDisk2;
    fake->sanModeResult = c.sanMode;
    fake->hasOnline = c.hasOnline;
    fake->offlineResult = c.offline;
    // The wrapper takes over the reference, and the bare pointer stays usable for the checks below
    // as long as the wrapper lives.
    CVdsDisk disk(fake);
    try {
      disk.TakeOffline();
      // Reached only when nothing was thrown, so a case that expects an error code fails here.
      EXPECT_EQ(c.code, S_OK) << "no exception";
    } catch (const CVdsException& e) {
      EXPECT_EQ(e.get_code(), static_cast<std::int32_t>(c.code));
      EXPECT_THAT(e.what(), HasSubstr(c.message));
      // Wine has no "vdsutil.dll": the generic text stands in for the service's.
      EXPECT_THAT(e.what(), HasSubstr(exc::com_error_line(c.code)));
      EXPECT_THAT(e.what(), testing::Not(HasSubstr("VDS error code")));
    }
    // One request with FALSE is expected wherever IVdsDisk2 is there, even when it fails, and none
    // where it is missing.
    EXPECT_EQ(fake->sanModes, c.hasDisk2 ? std::vector<BOOL>{FALSE} : std::vector<BOOL>{});
    EXPECT_EQ(fake->offlineCalls, c.offlineCalls);
  }
}

TEST_F(VdsObjects, PropertiesAreReadAfreshAndAMissingNameIsEmpty) {
  auto* fake = new fake_disk_t(L"\\\\?\\PhysicalDrive3");
  CVdsDisk disk(fake);
  // Set after the wrapper was made, so the value can only come from a read at the time of the
  // call.
  fake->status = VDS_DS_OFFLINE;
  fake->flags = VDS_DF_READ_ONLY;
  EXPECT_EQ(disk.GetProperties().status, VDS_DS_OFFLINE);
  fake->status = VDS_DS_ONLINE;
  const VDS_DISK_PROP& properties = disk.GetProperties();
  EXPECT_EQ(properties.status, VDS_DS_ONLINE);
  EXPECT_EQ(properties.ulFlags, static_cast<ULONG>(VDS_DF_READ_ONLY));
  EXPECT_EQ(disk.GetName(), L"\\\\?\\PhysicalDrive3");
  // Two calls of GetProperties and one of GetName: the name is read from the service each time
  // too.
  EXPECT_EQ(fake->propertyReads, 3);
  // From here the fake leaves pwszName null, and the wrapper has to turn that into an empty text.
  fake->named = false;
  EXPECT_EQ(disk.GetName(), L"");
  fake->propertiesResult = E_FAIL;
  try {
    disk.GetProperties();
    ADD_FAILURE() << "no exception";
  } catch (const CVdsException& e) {
    EXPECT_EQ(e.get_code(), static_cast<std::int32_t>(E_FAIL));
    EXPECT_THAT(e.what(), HasSubstr("Failed to retrieve disk properties."));
  }
}

TEST_F(VdsObjects, AProviderWithoutTheProviderInterfaceIsRefusedAndReleased) {
  auto* fake = new fake_sw_provider_t;
  fake->hasProvider = false;
  fake->AddRef();  // kept by the test to look at after the refusal
  try {
    win::vds::CVdsSoftwareProvider provider(fake);
    ADD_FAILURE() << "no exception";
  } catch (const CVdsException& e) {
    EXPECT_EQ(e.get_code(), static_cast<std::int32_t>(E_NOINTERFACE));
    EXPECT_THAT(e.what(), HasSubstr("IVdsProvider is not implemented."));
  }
  // The extra reference made the count two. Zero here shows that the refused wrapper gave back the
  // one it was handed: had it kept it, the answer would be 1.
  EXPECT_EQ(fake->Release(), 0u);
}

}  // namespace
