// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/api/impl/mta_vddk_apartment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/exc/rethrow.h"
#include "core/synch/mta_commands_queue.h"
#include "core/util/text_conv.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"
#include "tests/vddk/vddk_standin_control.h"
#include "vddk/api/impl/vddk_lib.h"
#include "vddk/api/impl/vddk_op_timeout.h"

namespace disklib::vddk::api::impl {
namespace {

using testsupport::first_msg_of;
using testsupport::what_of;
using testsupport::vddk::standin_control_t;

constexpr std::size_t kDiskSectors = 64;

class MtaVddkApartmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m_dir / std::string("ds1"));
    std::string bytes(kDiskSectors * 512, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i / 512);
    std::ofstream(m_dir / std::string("ds1/disk.vmdk"), std::ios::binary) << bytes;
    m_file = testsupport::vddk::InstallStandin(m_dir.path(), "vddk_6_7");
    m_control = std::make_unique<standin_control_t>(m_file);
    m_control->Reset(m_dir.path());
  }

  vddk_api_creator_t Creator() const {
    return std::bind(&CreateVddkLib67, std::wstring(), util::utf8_to_wstr(m_file), std::wstring(), false);
  }

  // Every recorded call's thread, with the calls' texts for messages.
  std::set<std::uint64_t> Threads(std::string& texts) {
    std::set<std::uint64_t> threads;
    for (const auto& call : m_control->Calls()) {
      threads.insert(call.thread);
      texts += call.text + "\n";
    }
    return threads;
  }

  testsupport::temp_dir_t m_dir;
  std::string m_file;
  std::unique_ptr<standin_control_t> m_control;
};

class counting_task_t : public io::disk::IAsyncIoTask {
 public:
  void OnCompleted() override { ++completed; }
  void OnFailed(const std::exception&) override { ++failed; }
  std::atomic<int> completed{0};
  std::atomic<int> failed{0};
};

TEST_F(MtaVddkApartmentTest, EveryCallCreatorAndExitRunOnTheOneWorker) {
  auto apartment = std::make_unique<CMtaVddkApartment>(Creator(), 30);
  const SVddkConnectParams params{"moref=vm-1", "", "vc", "u", "p", "AA", 443};
  apartment->PrepareForAccess(params, "job", 30);
  const vddk_connection_t connection = apartment->ConnectEx(params, true, "snapshot-1", "nbd");
  const vddk_disk_handle_t disk = apartment->Open(connection, "[ds1] disk.vmdk", 0);
  EXPECT_EQ(apartment->GetDiskSize(disk), kDiskSectors * 512);
  EXPECT_EQ(apartment->GetTransportMode(disk), "nbd");
  EXPECT_TRUE(apartment->IsAsyncIoEnabled(disk));
  EXPECT_EQ(apartment->GetAllocatedBlocks(disk, 0, 8, 8), (std::vector<vddk_extent_t>{{0, 8}}));
  std::vector<std::uint8_t> buffer(1024);
  apartment->Read(disk, 5, 2, buffer.data());
  EXPECT_EQ(buffer[0], 5);
  EXPECT_EQ(buffer[1023], 6);
  apartment->Write(disk, 9, 2, buffer.data());
  auto task = std::make_shared<counting_task_t>();
  m_control->SetAsyncStatus(0);
  apartment->ReadAsync(disk, 1, 1, buffer.data(), task);
  apartment->WriteAsync(disk, 1, 1, buffer.data(), task);
  EXPECT_EQ(task->completed.load(), 2);
  apartment->Close(disk);
  apartment->Disconnect(connection);
  apartment->EndAccess(params, "job");
  apartment->Cleanup(params);
  apartment.reset();

  std::string texts;
  const std::set<std::uint64_t> threads = Threads(texts);
  EXPECT_EQ(threads.size(), 1u) << texts;
  EXPECT_EQ(threads.count(m_control->ThreadId()), 0u) << texts;
  EXPECT_EQ(m_control->CallsOf("VixDiskLib_InitEx").size(), 1u);
  EXPECT_EQ(m_control->CallsOf("VixDiskLib_Exit").size(), 1u);
  EXPECT_EQ(m_control->Calls().back().text, "VixDiskLib_Exit ");
}

TEST_F(MtaVddkApartmentTest, ManyCallersStressOneWorker) {
  CMtaVddkApartment apartment(Creator(), 60);
  const vddk_connection_t connection = apartment.ConnectEx({}, true, "", "");
  const vddk_disk_handle_t disk = apartment.Open(connection, "[ds1] disk.vmdk", 0);
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      std::vector<std::uint8_t> buffer(512);
      for (int i = 0; i < 40; ++i) {
        const std::uint64_t sector = static_cast<std::uint64_t>((t * 40 + i) % kDiskSectors);
        apartment.Read(disk, sector, 1, buffer.data());
        if (buffer[0] != sector || buffer[511] != sector) ++wrong;
        if (apartment.GetTransportMode(disk) != "nbd") ++wrong;
      }
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  apartment.Close(disk);
  apartment.Disconnect(connection);
  std::string texts;
  EXPECT_EQ(Threads(texts).size(), 1u);
}

TEST_F(MtaVddkApartmentTest, TimeOutFailsTheApartmentWithTheFirstCommandsName) {
  m_control->Block("VixDiskLib_Read");
  // Released, the stuck read ends with an error and never touches its handle.
  m_control->Fail("VixDiskLib_Read", 1, 5);
  auto apartment = std::make_unique<CMtaVddkApartment>(Creator(), 0);
  std::vector<std::uint8_t> buffer(512);
  const std::string what = what_of<fail::vddk_op_timeout_t>([&] { apartment->Read(nullptr, 0, 1, buffer.data()); });
  EXPECT_EQ(what.substr(0, what.find('\n')), "VDDK operation timed out: Read");
  EXPECT_NE(what.find("Failed to execute VDDK command 'Read'"), std::string::npos) << what;
  ASSERT_TRUE(m_control->WaitBlocked(10000));
  const std::size_t calls = m_control->Calls().size();
  EXPECT_EQ(first_msg_of<fail::vddk_op_timeout_t>([&] { apartment->Close(nullptr); }),
            "VDDK operation timed out: Read");
  EXPECT_NE(what_of([&] { apartment->Close(nullptr); }).find("Failed to execute VDDK command 'Close'"),
            std::string::npos);
  m_control->Release();
  apartment.reset();
  EXPECT_TRUE(m_control->CallsOf("VixDiskLib_Close").empty());
  EXPECT_EQ(m_control->CallsOf("VixDiskLib_Read").size(), 1u);
  EXPECT_GE(m_control->Calls().size(), calls);
  EXPECT_EQ(m_control->Calls().back().text, "VixDiskLib_Exit ");
}

std::vector<std::int32_t>* g_recordedWaits = nullptr;

// Records what the apartment asks for and waits long enough for the stand-in
// whatever that is: a wait of 0 ms would time out whenever the worker is slow
// to start, and leave its command running into the next test.
bool RecordingWait(synch::CMtaInvokeCtx& context, std::int32_t ms) {
  g_recordedWaits->push_back(ms);
  return context.WaitFor(10000);
}

TEST_F(MtaVddkApartmentTest, EndAccessAndPrepareForAccessWaitTheirOwnTimes) {
  std::vector<std::int32_t> waits;
  g_recordedWaits = &waits;
  const apartment_wait_t previous = SetApartmentWaitForTests(&RecordingWait);
  {
    CMtaVddkApartment apartment(Creator(), 5);
    apartment.EndAccess({}, "job");
    apartment.PrepareForAccess({}, "job", 7);
    apartment.Cleanup({});
    apartment.PrepareForAccess({}, "job", 4294967);
    apartment.PrepareForAccess({}, "job", -3);
  }
  SetApartmentWaitForTests(previous);
  g_recordedWaits = nullptr;
  EXPECT_EQ(waits, (std::vector<std::int32_t>{1200000, 7000, 5000, 2147483647, 0}));
}

// Reads give up at once; every other command waits as usual.
bool ReadsTimeOut(synch::CMtaInvokeCtx& context, std::int32_t ms) {
  if (context.GetCommand()->GetName() == "Read") return false;
  return context.WaitFor(ms);
}

TEST_F(MtaVddkApartmentTest, AbandonedReadNeverWritesIntoTheCallersBuffer) {
  // The failed apartment refuses every later call, so the test keeps the
  // binding too and closes its disk and connection through it once the
  // worker has let go.
  std::shared_ptr<IVddkApi> binding;
  auto apartment = std::make_unique<CMtaVddkApartment>([&] { return binding = Creator()(); }, 30);
  const vddk_connection_t connection = apartment->ConnectEx({}, true, "", "");
  const vddk_disk_handle_t disk = apartment->Open(connection, "[ds1] disk.vmdk", 0);
  m_control->Block("VixDiskLib_Read");
  const apartment_wait_t previous = SetApartmentWaitForTests(&ReadsTimeOut);
  std::vector<std::uint8_t> buffer(2 * 512, 0xEE);
  EXPECT_EQ(first_msg_of<fail::vddk_op_timeout_t>([&] { apartment->Read(disk, 3, 2, buffer.data()); }),
            "VDDK operation timed out: Read");
  SetApartmentWaitForTests(previous);
  ASSERT_TRUE(m_control->WaitBlocked(10000));
  m_control->Release();
  // The deinitializer runs after the abandoned read has finished.
  apartment.reset();
  EXPECT_EQ(m_control->CallsOf("VixDiskLib_Read").size(), 1u);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(2 * 512, 0xEE));
  binding->Close(disk);
  binding->Disconnect(connection);
}

TEST_F(MtaVddkApartmentTest, LongWaitsOutlastAZeroOperationTimeOut) {
  m_control->Block("VixDiskLib_EndAccess");
  CMtaVddkApartment apartment(Creator(), 0);
  std::thread releaser([&] {
    if (m_control->WaitBlocked(10000)) m_control->Release();
  });
  EXPECT_NO_THROW(apartment.EndAccess({}, "job"));
  releaser.join();
  m_control->Block("VixDiskLib_PrepareForAccess");
  std::thread second([&] {
    if (m_control->WaitBlocked(10000)) m_control->Release();
  });
  EXPECT_NO_THROW(apartment.PrepareForAccess({}, "job", 60));
  second.join();
}

TEST_F(MtaVddkApartmentTest, FailuresOfTheLibraryKeepTheApartmentHealthy) {
  CMtaVddkApartment apartment(Creator(), 30);
  const vddk_connection_t connection = apartment.ConnectEx({}, true, "", "");
  m_control->Fail("VixDiskLib_Open", 1, 1);
  const std::string what = what_of([&] { apartment.Open(connection, "[ds1] disk.vmdk", 0); });
  EXPECT_EQ(what.substr(0, what.find('\n')), "VDDK error: 1. Value: 0x0000000000000001");
  EXPECT_NE(what.find("Failed to execute VDDK command 'Open'"), std::string::npos) << what;
  const vddk_disk_handle_t disk = apartment.Open(connection, "[ds1] disk.vmdk", 0);
  apartment.Close(disk);
  apartment.Disconnect(connection);
}

TEST_F(MtaVddkApartmentTest, ThrowingOrEmptyCreatorLeavesNoApartment) {
  const vddk_api_creator_t throwing = []() -> std::shared_ptr<IVddkApi> {
    throw exc::runtime_exc_t("no library here");
  };
  for (const vddk_api_creator_t& creator : {throwing, vddk_api_creator_t()}) {
    try {
      CMtaVddkApartment apartment(creator, 30);
      ADD_FAILURE() << "an apartment was made";
    } catch (const exc::exc_base_t& e) {
      EXPECT_NE(exc::get_user_text(e).find("Failed to initialize MTA VDDK apartment"), std::string::npos)
          << e.what();
    }
  }
  const std::string what = what_of([&] { CMtaVddkApartment apartment(throwing, 30); });
  EXPECT_NE(what.find("no library here"), std::string::npos) << what;
}

TEST_F(MtaVddkApartmentTest, CallAfterALongerPauseThanTheIdleLimitRunsOnTheSameWorker) {
  CMtaVddkApartment apartment(Creator(), 30, std::make_shared<synch::CMtaAwakeEvt>(50, 20));
  const vddk_connection_t connection = apartment.ConnectEx({}, true, "", "");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const vddk_disk_handle_t disk = apartment.Open(connection, "[ds1] disk.vmdk", 0);
  apartment.Close(disk);
  apartment.Disconnect(connection);
  std::string texts;
  EXPECT_EQ(Threads(texts).size(), 1u) << texts;
}

}  // namespace
}  // namespace disklib::vddk::api::impl
