// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/api/impl/vddk_lib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/perf/perf_event.h"
#include "core/util/text_conv.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"
#include "tests/vddk/vddk_standin_control.h"

namespace disklib::vddk::api::impl {
namespace {

using testsupport::first_msg_of;
using testsupport::what_of;
using testsupport::vddk::standin_control_t;

using creator_t = std::shared_ptr<IVddkApi> (*)(const std::wstring&, const std::wstring&, const std::wstring&, bool);

// The connection-parameter layouts, offsets written down from the byte table.
struct release_t {
  const char* version;
  const char* folder;
  creator_t create;
  std::size_t size;
  bool hasThumbprint;
  std::size_t credentialType, userName, password, thirdCredential, port;
};

const release_t kReleases[] = {
    {"5.0", "vddk_5_0", &CreateVddkLib50, 48, false, 16, 20, 28, 36, 44},
    {"5.5", "vddk_5_5", &CreateVddkLib55, 64, true, 28, 32, 40, 48, 56},
    {"6.0", "vddk_6_0", &CreateVddkLib60, 64, true, 28, 32, 40, 48, 56},
    {"6.5", "vddk_6_5", &CreateVddkLib65, 72, true, 28, 32, 40, 48, 56},
    {"6.7", "vddk_6_7", &CreateVddkLib67, 116, true, 28, 32, 40, 48, 56},
};

void PutPointer(std::vector<std::uint8_t>& bytes, std::size_t offset, const std::string& text) {
  const std::uint64_t value = text.empty() ? 0 : reinterpret_cast<std::uintptr_t>(text.c_str());
  std::memcpy(bytes.data() + offset, &value, 8);
}

void PutU32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  std::memcpy(bytes.data() + offset, &value, 4);
}

std::vector<std::uint8_t> ExpectedBytes(const release_t& r, const SVddkConnectParams& p) {
  std::vector<std::uint8_t> bytes(r.size, 0);
  PutPointer(bytes, 0, p.vmxSpec);
  PutPointer(bytes, 8, p.serverName);
  if (r.hasThumbprint) PutPointer(bytes, 16, p.thumbPrint);
  PutU32(bytes, r.credentialType, 1);
  PutPointer(bytes, r.userName, p.userName);
  PutPointer(bytes, r.password, p.password);
  PutU32(bytes, r.port, p.port);
  return bytes;
}

// Hands a handle back to the binding however the test leaves the scope:
// the library's connections and disks are the test's to close.
class closer_t {
 public:
  explicit closer_t(std::function<void()> close) : m_close(std::move(close)) {}
  closer_t(const closer_t&) = delete;
  closer_t& operator=(const closer_t&) = delete;
  ~closer_t() {
    try {
      m_close();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }

 private:
  std::function<void()> m_close;
};

// Completion target that remembers how it was told.
class recording_task_t : public io::disk::IAsyncIoTask {
 public:
  void OnCompleted() override { Tell("completed"); }
  void OnFailed(const std::exception& error) override { Tell(std::string("failed: ") + error.what()); }
  // Empty when nothing arrived within the wait.
  std::string Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_told.wait_for(lock, std::chrono::seconds(10), [&] { return !m_outcome.empty(); });
    return m_outcome;
  }
  std::string Outcome() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outcome;
  }
  int Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
  }

 private:
  void Tell(const std::string& outcome) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outcome = outcome;
    ++m_count;
    m_told.notify_all();
  }
  std::mutex m_mutex;
  std::condition_variable m_told;
  std::string m_outcome;
  int m_count = 0;
};

class VddkLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m_dir / std::string("ds1"));
    WriteDisk("disk.vmdk", std::string(8 * 512, '\0'));
  }

  // A binding of the release over its own copy of the stand-in, with its control.
  std::shared_ptr<IVddkApi> Bind(const release_t& r, const std::wstring& folder = L"",
                                 const std::wstring& config = L"") {
    const std::string file = testsupport::vddk::InstallStandin(m_dir.path(), r.folder);
    m_control = std::make_unique<standin_control_t>(file);
    m_control->Reset(m_dir.path());
    return r.create(folder, util::utf8_to_wstr(file), config, false);
  }

  void WriteDisk(const std::string& name, const std::string& bytes) {
    std::ofstream(m_dir / ("ds1/" + name), std::ios::binary) << bytes;
  }

  testsupport::temp_dir_t m_dir;
  std::unique_ptr<standin_control_t> m_control;
};

TEST_F(VddkLibTest, ConnectParametersFollowEachReleasesLayout) {
  SVddkConnectParams params;
  params.vmxSpec = "moref=vm-42";
  params.serverName = "vc.example";
  params.userName = "admin";
  params.password = "secret";
  params.thumbPrint = "AA:BB";
  params.port = 902;
  SVddkConnectParams bare;
  bare.serverName = "esx";
  bare.port = 443;
  for (const release_t& r : kReleases) {
    SCOPED_TRACE(r.version);
    auto api = Bind(r);
    const vddk_connection_t connection = api->ConnectEx(params, true, "snapshot-1", "nbd:san");
    const closer_t disconnect([&] { api->Disconnect(connection); });
    api->PrepareForAccess(bare, "job", 30);
    api->EndAccess(params, "job");
    api->Cleanup(bare);
    const auto connect = m_control->CallsOf("VixDiskLib_ConnectEx");
    ASSERT_EQ(connect.size(), 1u);
    EXPECT_EQ(connect[0].text, "VixDiskLib_ConnectEx 1 'snapshot-1' 'nbd:san'");
    EXPECT_EQ(connect[0].params, ExpectedBytes(r, params));
    EXPECT_EQ(m_control->CallsOf("VixDiskLib_PrepareForAccess").at(0).params, ExpectedBytes(r, bare));
    EXPECT_EQ(m_control->CallsOf("VixDiskLib_EndAccess").at(0).params, ExpectedBytes(r, params));
    const auto cleanup = m_control->CallsOf("VixDiskLib_Cleanup");
    EXPECT_EQ(cleanup.at(0).text, "VixDiskLib_Cleanup <null> <null>");
    EXPECT_EQ(cleanup.at(0).params, ExpectedBytes(r, bare));
    EXPECT_EQ(m_control->CallsOf("VixDiskLib_InitEx").at(0).text,
              std::string("VixDiskLib_InitEx ") + r.version + " <null> <null>");
  }
}

TEST_F(VddkLibTest, FolderAndConfigurationReachInitAndExitRunsAtDestruction) {
  auto api = Bind(kReleases[2], L"/opt/lib dir", L"/etc/vddk.conf");
  EXPECT_EQ(m_control->CallsOf("VixDiskLib_InitEx").at(0).text,
            "VixDiskLib_InitEx 6.0 '/opt/lib dir' '/etc/vddk.conf'");
  EXPECT_EQ(m_control->CallsOf("VixDiskLib_ListTransportModes").size(), 1u);
  EXPECT_TRUE(m_control->CallsOf("VixDiskLib_Exit").empty());
  api.reset();
  EXPECT_EQ(m_control->CallsOf("VixDiskLib_Exit").size(), 1u);
}

TEST_F(VddkLibTest, LibraryLackingOneBaseNameCannotBeBound) {
  const std::string file = testsupport::vddk::InstallStandin(m_dir.path(), "vddk_6_0", "vddk_partial");
  const std::string what =
      what_of([&] { CreateVddkLib60(L"", util::utf8_to_wstr(file), L"", false); });
  EXPECT_NE(what.find("VixDiskLib_FreeErrorText"), std::string::npos) << what;
  EXPECT_NE(what.find("Failed to load VDDK library. Version: 6.0, directory: '', module: '" + file +
                      "', config file: ''"),
            std::string::npos)
      << what;
  // Nothing was initialised, so nothing is shut down.
  standin_control_t control(file);
  EXPECT_TRUE(control.CallsOf("VixDiskLib_InitEx").empty());
}

TEST_F(VddkLibTest, FailedInitialisationCarriesTheLibraryError) {
  const std::string file = testsupport::vddk::InstallStandin(m_dir.path(), "vddk_6_7");
  standin_control_t control(file);
  control.Reset(m_dir.path());
  control.Fail("VixDiskLib_InitEx", 1, 3);
  control.SetErrorText(3, "not initialised");
  const std::string what = what_of([&] { CreateVddkLib67(L"", util::utf8_to_wstr(file), L"", false); });
  EXPECT_NE(what.find("VDDK error: 3 (not initialised). Value: 0x0000000000000003"), std::string::npos) << what;
  EXPECT_NE(what.find("Failed to load VDDK library. Version: 6.7"), std::string::npos) << what;
  EXPECT_TRUE(control.CallsOf("VixDiskLib_Exit").empty());
}

TEST_F(VddkLibTest, DiskSizeReadWriteAndTransportMode) {
  std::filesystem::resize_file(m_dir / "ds1/disk.vmdk", 2097152ull * 512);
  auto api = Bind(kReleases[2]);
  m_control->SetTransport("hotadd");
  const vddk_connection_t connection = api->ConnectEx({}, false, "", "");
  const vddk_disk_handle_t disk = api->Open(connection, "[ds1] disk.vmdk", 4);
  EXPECT_EQ(api->GetDiskSize(disk), 1073741824ull);
  EXPECT_EQ(api->GetTransportMode(disk), "hotadd");
  std::vector<std::uint8_t> written(1024);
  for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<std::uint8_t>(i * 7);
  api->Write(disk, 3, 2, written.data());
  std::vector<std::uint8_t> read(1024);
  api->Read(disk, 3, 2, read.data());
  EXPECT_EQ(read, written);
  EXPECT_FALSE(api->IsAsyncIoEnabled(disk));
  EXPECT_TRUE(m_control->CallsOf("VixDiskLib_GetTransportMode").size() == 1u);
  api->Close(disk);
  api->Disconnect(connection);
  EXPECT_EQ(m_control->CallsOf("VixDiskLib_FreeInfo").size(), 1u);
  EXPECT_EQ(m_control->CallsOf("VixDiskLib_Open").at(0).text, "VixDiskLib_Open '[ds1] disk.vmdk' 4");
}

TEST_F(VddkLibTest, LibraryErrorsBecomeTextsWithTheirTraceLines) {
  auto api = Bind(kReleases[1]);
  const vddk_connection_t connection = api->ConnectEx({}, false, "", "");
  const closer_t disconnect([&] { api->Disconnect(connection); });
  m_control->Fail("VixDiskLib_Open", 1, 1);
  m_control->Fail("VixDiskLib_Open", 2, 0x0010000000000005ull);
  m_control->SetErrorText(0x0010000000000005ull, "disk locked");
  EXPECT_EQ(first_msg_of([&] { api->Open(connection, "[ds1] disk.vmdk", 1); }),
            "VDDK error: 1. Value: 0x0000000000000001");
  const std::string what = what_of([&] { api->Open(connection, "[ds1] disk.vmdk", 1); });
  EXPECT_EQ(what.substr(0, what.find('\n')), "VDDK error: 5 (disk locked). Value: 0x0010000000000005");
  EXPECT_NE(what.find("Failed to open virtual disk [ds1] disk.vmdk (flags: 1)"), std::string::npos) << what;
  // The text is fetched and freed once per failure that has one.
  EXPECT_EQ(m_control->CallsOf("VixDiskLib_GetErrorText").size(), 2u);
  EXPECT_EQ(m_control->CallsOf("VixDiskLib_FreeErrorText").size(), 1u);
  m_control->Fail("VixDiskLib_GetInfo", 1, 2);
  const vddk_disk_handle_t disk = api->Open(connection, "[ds1] disk.vmdk", 1);
  const closer_t close([&] { api->Close(disk); });
  EXPECT_NE(what_of([&] { api->GetDiskSize(disk); }).find("Failed to retrieve information about a virtual disk"),
            std::string::npos);
  EXPECT_TRUE(m_control->CallsOf("VixDiskLib_FreeInfo").empty());
  m_control->Fail("VixDiskLib_Read", 1, 2);
  std::vector<std::uint8_t> buffer(512);
  EXPECT_NE(what_of([&] { api->Read(disk, 6, 1, buffer.data()); })
                .find("Failed to read from a virtual disk. Start sector: 6, length: 1"),
            std::string::npos);
}

TEST_F(VddkLibTest, AsyncIoEnabledOnlyForNetworkModesOf67) {
  const struct {
    const char* mode;
    bool enabled;
  } cases[] = {{"nbd", true}, {"nbdssl", true}, {"hotadd", false}, {"san", false}, {"NBD", false}, {"NBDSSL", false},
               {"", false}};
  for (const release_t& r : kReleases) {
    SCOPED_TRACE(r.version);
    auto api = Bind(r);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.mode);
      m_control->SetTransport(c.mode);
      const vddk_connection_t connection = api->ConnectEx({}, false, "", "");
      const vddk_disk_handle_t disk = api->Open(connection, "[ds1] disk.vmdk", 0);
      EXPECT_EQ(api->IsAsyncIoEnabled(disk), c.enabled && std::string(r.version) == "6.7");
      api->Close(disk);
      api->Disconnect(connection);
    }
    const bool asks = std::string(r.version) == "6.7";
    EXPECT_EQ(m_control->CallsOf("VixDiskLib_GetTransportMode").empty(), !asks);
  }
}

TEST_F(VddkLibTest, AsyncReadsCompleteLaterOrAtOnceAndOlderReleasesRefuse) {
  WriteDisk("disk.vmdk", std::string(512, 'a') + std::string(512, 'b') + std::string(6 * 512, '\0'));
  for (const release_t& r : kReleases) {
    SCOPED_TRACE(r.version);
    auto api = Bind(r);
    const vddk_connection_t connection = api->ConnectEx({}, false, "", "");
    const closer_t disconnect([&] { api->Disconnect(connection); });
    const vddk_disk_handle_t disk = api->Open(connection, "[ds1] disk.vmdk", 0);
    const closer_t close([&] { api->Close(disk); });
    std::vector<std::uint8_t> buffer(512);
    auto task = std::make_shared<recording_task_t>();
    const bool supported = std::string(r.version) >= "6.5";
    if (!supported) {
      EXPECT_EQ(first_msg_of([&] { api->ReadAsync(disk, 1, 1, buffer.data(), task); }),
                std::string("Async Read is not supported for VDDK ") + r.version);
      EXPECT_EQ(first_msg_of([&] { api->WriteAsync(disk, 1, 1, buffer.data(), task); }),
                std::string("Async Write is not supported for VDDK ") + r.version);
      EXPECT_EQ(task->Count(), 0);
      EXPECT_EQ(task.use_count(), 1);
      continue;
    }
    api->ReadAsync(disk, 1, 1, buffer.data(), task);
    EXPECT_EQ(task->Wait(), "completed");
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(512, 'b'));

    m_control->SetAsyncStatus(7);
    auto failing = std::make_shared<recording_task_t>();
    EXPECT_NO_THROW(api->ReadAsync(disk, 1, 1, buffer.data(), failing));
    EXPECT_EQ(failing->Outcome(), "failed: VDDK async operation error: 7. Value: 0x0000000000000007");
    auto done = std::make_shared<recording_task_t>();
    m_control->SetAsyncStatus(0);
    api->WriteAsync(disk, 2, 1, buffer.data(), done);
    EXPECT_EQ(done->Outcome(), "completed");
    EXPECT_EQ(failing->Count(), 1);
  }
}

TEST_F(VddkLibTest, AllocatedBlocksOnlyFrom67) {
  WriteDisk("disk.vmdk", std::string(2 * 512, '\0') + std::string(512, 'x') + std::string(3 * 512, '\0') +
                             std::string(2 * 512, 'y'));
  for (const release_t& r : kReleases) {
    SCOPED_TRACE(r.version);
    auto api = Bind(r);
    const vddk_connection_t connection = api->ConnectEx({}, false, "", "");
    const closer_t disconnect([&] { api->Disconnect(connection); });
    const vddk_disk_handle_t disk = api->Open(connection, "[ds1] disk.vmdk", 0);
    const closer_t close([&] { api->Close(disk); });
    if (std::string(r.version) != "6.7") {
      EXPECT_EQ(first_msg_of([&] { api->GetAllocatedBlocks(disk, 0, 8, 2); }),
                std::string("GetAllocatedBlocks is not supported for VDDK ") + r.version);
      EXPECT_TRUE(m_control->CallsOf("VixDiskLib_QueryAllocatedBlocks").empty());
      continue;
    }
    EXPECT_EQ(api->GetAllocatedBlocks(disk, 0, 8, 2), (std::vector<vddk_extent_t>{{2, 2}, {6, 2}}));
    EXPECT_EQ(api->GetAllocatedBlocks(disk, 0, 4, 4), (std::vector<vddk_extent_t>{{0, 4}}));
    EXPECT_EQ(m_control->CallsOf("VixDiskLib_FreeBlockList").size(), 2u);
    m_control->Fail("VixDiskLib_QueryAllocatedBlocks", 3, 9);
    EXPECT_NE(what_of([&] { api->GetAllocatedBlocks(disk, 0, 8, 2); })
                  .find("Failed to get allocated blocks list for a virtual disk"),
              std::string::npos);
    EXPECT_EQ(m_control->CallsOf("VixDiskLib_FreeBlockList").size(), 2u);
  }
}

TEST_F(VddkLibTest, CompletionRecordWithWrongSignatureTouchesNothing) {
  log_capture_t capture;
  auto task = std::make_shared<recording_task_t>();
  SAsyncIoCallbackData record{task, 0x12345678};
  VddkAsyncIoCallback(&record, 0);
  EXPECT_EQ(task->Count(), 0);
  EXPECT_EQ(record.task, task);
  EXPECT_NE(capture.text().find("Invalid VDDK async io callback data signature: 305419896"), std::string::npos)
      << capture.text();
}

TEST_F(VddkLibTest, LibraryLogCallbacksReachTheLog) {
  auto api = Bind(kReleases[4]);
  log_capture_t capture;
  m_control->DriveLog(0, "hello\n");
  m_control->DriveLog(1, "careful");
  m_control->DriveLog(2, "broken");
  const std::string text = capture.text();
  EXPECT_NE(text.find("[vddk] hello"), std::string::npos) << text;
  EXPECT_NE(text.find("[vddk] warn careful"), std::string::npos) << text;
  EXPECT_NE(text.find("[vddk] Fatal VDDK error: broken"), std::string::npos) << text;
}

}  // namespace
}  // namespace disklib::vddk::api::impl

namespace disklib::vddk::api::impl {
namespace {

// Keeps every event with its payload.
class recording_perf_sink_t : public perf::i_perf_event_sink_t {
 public:
  bool IsStarted() const override { return true; }
  bool IsEnabled(std::int32_t) const override { return true; }
  bool IsGroupEnabled(std::int32_t) const override { return true; }
  void WriteEvent(std::int32_t id, std::uint64_t size, const void* payload) override {
    std::lock_guard<std::mutex> lock(mutex);
    const auto* bytes = static_cast<const std::uint8_t*>(payload);
    events.emplace_back(id, std::vector<std::uint8_t>(bytes, bytes + size));
  }
  void Flush() override {}
  std::mutex mutex;
  std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> events;
};

template <class T>
std::vector<std::uint8_t> LeBytes(T value) {
  std::vector<std::uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

// The values' bytes appear in the payload in this order.
bool HoldsInOrder(const std::vector<std::uint8_t>& payload, const std::vector<std::vector<std::uint8_t>>& values) {
  auto at = payload.begin();
  for (const auto& value : values) {
    at = std::search(at, payload.end(), value.begin(), value.end());
    if (at == payload.end()) return false;
    at += static_cast<std::ptrdiff_t>(value.size());
  }
  return true;
}

TEST_F(VddkLibTest, LibraryCallsAreBracketedByPerformanceEvents) {
  auto api = Bind(kReleases[2]);
  const vddk_connection_t connection = api->ConnectEx({}, false, "", "");
  const vddk_disk_handle_t disk = api->Open(connection, "[ds1] disk.vmdk", 0);
  auto sink = std::make_shared<recording_perf_sink_t>();
  const auto previous = perf::SetPerfEventSink(sink);
  api->GetDiskSize(disk);
  std::vector<std::uint8_t> buffer(1024);
  api->Read(disk, 6, 2, buffer.data());
  perf::SetPerfEventSink(previous);
  const auto& events = sink->events;
  ASSERT_EQ(events.size(), 6u);
  const std::int32_t ids[] = {1795, 1796, 1795, 1796, 1795, 1796};
  const std::int32_t codes[] = {10, 10, 11, 11, 14, 14};
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].first, ids[i]);
    std::vector<std::vector<std::uint8_t>> values = {LeBytes<std::int32_t>(codes[i])};
    if (codes[i] == 14) {
      values.push_back(LeBytes<std::uint64_t>(2));
      values.push_back(LeBytes<std::uint64_t>(6));
    }
    EXPECT_TRUE(HoldsInOrder(events[i].second, values));
  }
  api->Close(disk);
  api->Disconnect(connection);
}

}  // namespace
}  // namespace disklib::vddk::api::impl
