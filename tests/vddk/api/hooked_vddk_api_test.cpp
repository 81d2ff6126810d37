// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/api/impl/hooked_vddk_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/util/process_env.h"
#include "core/util/text_conv.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/map_options.h"
#include "vddk/hooks/process_services.h"
#include "vddk/hooks/redirection_rules.h"
#ifdef _WIN32
#include "vddk/hooks/process_services_win.h"
#endif

namespace disklib::vddk::api::impl {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// The process as the test sees it: every call in order, the failure of a
// chosen step, and the registry redirection's state.
struct process_record_t {
  std::vector<std::string> events;
  std::string failingStep;
  bool regRedirection = false;
  bool stdinRedirected = false;
  bool transportLocked = false;

  void Step(const std::string& event) {
    events.push_back(event);
    if (event == failingStep) throw exc::runtime_exc_t("step failed: %1", event);
  }
};

class fake_process_t : public IHookedProcess {
 public:
  explicit fake_process_t(std::shared_ptr<process_record_t> record) : m_record(std::move(record)) {}

  std::shared_ptr<void> RedirectStdin() override {
    m_record->Step("stdin");
    m_record->stdinRedirected = true;
    auto record = m_record;
    return std::shared_ptr<void>(new int(0), [record](void* p) {
      record->stdinRedirected = false;
      record->events.push_back("stdin back");
      delete static_cast<int*>(p);
    });
  }
  void CleanAgentTempFolder() override { m_record->Step("clean temp"); }
  void SetCurrentFolder(const std::wstring& folder) override {
    m_record->Step("current folder");
    // The system's call: a folder that does not exist fails here.
    win::ChangeCurrentDirectory(folder);
  }
  void SetDllFolder(const std::wstring&) override { m_record->Step("dll folder"); }
  void RegisterLibraryFolder(const std::wstring&) override { m_record->Step("register folder"); }
  void InitLibraryDns() override { m_record->Step("dns"); }
  void EnableRegRedirection(bool enabled) override {
    m_record->Step(enabled ? "reg on" : "reg off");
    m_record->regRedirection = enabled;
  }
  void SetVicPort(std::uint32_t port) override { m_record->Step("vic port " + std::to_string(port)); }
  void DisableAutoMount() override { m_record->Step("automount off"); }
  std::shared_ptr<void> LockAdvancedTransport() override {
    m_record->Step("lock");
    m_record->transportLocked = true;
    auto record = m_record;
#ifdef _WIN32
    // The machine-wide mutex itself, with its release line.
    std::shared_ptr<hook::CAdvancedTransportLock> lock = hook::LockAdvancedTransport();
#else
    std::shared_ptr<void> lock;
#endif
    return std::shared_ptr<void>(new int(0), [record, lock](void* p) mutable {
      lock.reset();
      record->transportLocked = false;
      record->events.push_back("unlock");
      delete static_cast<int*>(p);
    });
  }
  std::uint32_t CurrentThreadId() override { return 4242; }
  std::uint32_t TickCount() override { return 777; }

 private:
  std::shared_ptr<process_record_t> m_record;
};

// The binding: records the process's state as each call finds it.
class fake_binding_t : public IVddkApi {
 public:
  explicit fake_binding_t(std::shared_ptr<process_record_t> record) : m_record(std::move(record)) {}
  ~fake_binding_t() override {
    m_record->events.push_back(std::string("binding gone") + (hook::AreAdaptersInstalled() ? ", adapted" : "") +
                               (m_record->stdinRedirected ? ", stdin redirected" : ""));
  }

  void PrepareForAccess(const SVddkConnectParams&, const std::string&, std::int32_t) override {
    m_record->Step(std::string("prepare") + (hook::IsPrepareForAccess() ? ", growing counter" : ""));
  }
  vddk_connection_t ConnectEx(const SVddkConnectParams&, bool, const std::string&, const std::string& modes) override {
    m_record->Step("connect " + modes + (m_record->regRedirection ? ", reg on" : "") +
                   (hook::IsRegRedirectionEnabled() ? ", registry redirected" : ""));
    return &m_connection;
  }
  vddk_disk_handle_t Open(vddk_connection_t connection, const std::string&, std::uint32_t) override {
    EXPECT_EQ(connection, &m_connection);
    const hook::vm_search_patch_t patch = hook::GetVmSearchPatch();
    std::string event = "open";
    if (hook::IsOpenActive()) event += ", open switch";
    if (hook::GetOpenThreadId() == 4242 && hook::GetOpenStartTick() == 777) event += ", watched";
    if (patch.active) event += ", searching " + patch.searchText;
    if (m_record->transportLocked) event += ", locked";
    m_record->Step(event);
    return &m_disk;
  }
  std::uint64_t GetDiskSize(vddk_disk_handle_t) override { return 4096; }
  std::vector<vddk_extent_t> GetAllocatedBlocks(vddk_disk_handle_t, std::uint64_t, std::uint64_t,
                                                std::uint64_t) override {
    return {};
  }
  std::string GetTransportMode(vddk_disk_handle_t) override { return "nbd"; }
  void Read(vddk_disk_handle_t, std::uint64_t, std::uint64_t, std::uint8_t*) override {}
  void Write(vddk_disk_handle_t, std::uint64_t, std::uint64_t, const std::uint8_t*) override {}
  void ReadAsync(vddk_disk_handle_t, std::uint64_t, std::uint64_t, std::uint8_t*,
                 std::shared_ptr<io::disk::IAsyncIoTask>) override {}
  void WriteAsync(vddk_disk_handle_t, std::uint64_t, std::uint64_t, const std::uint8_t*,
                  std::shared_ptr<io::disk::IAsyncIoTask>) override {}
  bool IsAsyncIoEnabled(vddk_disk_handle_t) override { return false; }
  void Close(vddk_disk_handle_t) override {}
  void Disconnect(vddk_connection_t connection) override {
    EXPECT_EQ(connection, &m_connection);
    m_record->Step("disconnect");
  }
  void EndAccess(const SVddkConnectParams&, const std::string&) override { m_record->Step("end access"); }
  void Cleanup(const SVddkConnectParams&) override {}

 private:
  std::shared_ptr<process_record_t> m_record;
  int m_connection = 0;
  int m_disk = 0;
};

// A redirection set that only counts, through the subscription's seam.
class adapters_scope_t {
 public:
  adapters_scope_t()
      : m_previous(hook::SetAdaptersFactory([] { return std::shared_ptr<void>(new int(0), [](void* p) {
          delete static_cast<int*>(p);
        }); })) {}
  ~adapters_scope_t() { hook::SetAdaptersFactory(m_previous); }

 private:
  hook::adapters_factory_t m_previous;
};

// The flag at the value for the test, then back at the other.
class option_scope_t : public testsupport::options_scope_t {
 public:
  option_scope_t(const char* key, bool value) : options_scope_t({{key, value ? 1 : 0}}, {{key, value ? 0 : 1}}) {}
};

class HookedVddkApi : public testing::Test {
 protected:
  HookedVddkApi() : m_record(std::make_shared<process_record_t>()), m_folder(std::filesystem::current_path()) {}
  ~HookedVddkApi() override { std::filesystem::current_path(m_folder); }

  std::shared_ptr<CHookedVddkApi> Make(bool libraryCreation = true) {
    auto record = m_record;
    return std::make_shared<CHookedVddkApi>(
        [record]() -> std::shared_ptr<IVddkApi> {
          record->Step(std::string("create") + (hook::IsLibraryCreation() ? ", folding names" : ""));
          return std::make_shared<fake_binding_t>(record);
        },
        m_folder.wstring(), libraryCreation, std::make_shared<fake_process_t>(record));
  }

  std::vector<std::string> Events() {
    std::vector<std::string> events;
    events.swap(m_record->events);
    return events;
  }

  adapters_scope_t m_adapters;
  std::shared_ptr<process_record_t> m_record;
  const std::filesystem::path m_folder;
};

TEST_F(HookedVddkApi, TheProcessIsPreparedBeforeTheBindingAndTheBindingGoesFirst) {
  std::shared_ptr<CHookedVddkApi> api = Make();
  EXPECT_THAT(Events(), ElementsAre("stdin", "clean temp", "current folder", "dll folder", "register folder",
                                    "create, folding names", "dns"));
  EXPECT_EQ(hook::GetAdapterSubscriberCount(), 1);
  EXPECT_FALSE(hook::IsLibraryCreation());
  api.reset();
  // The library shuts down while still adapted; then the adaptations go.
  EXPECT_THAT(Events(), ElementsAre("binding gone, adapted, stdin redirected", "stdin back"));
  EXPECT_EQ(hook::GetAdapterSubscriberCount(), 0);
}

TEST_F(HookedVddkApi, WithoutTheLibraryCreationFlagNamesAreNotFolded) {
  std::shared_ptr<CHookedVddkApi> api = Make(false);
  EXPECT_THAT(Events(), testing::Contains("create"));
}

TEST_F(HookedVddkApi, AFailedStepUndoesWhatWasMadeAndTheCreationFlagIsCleared) {
  for (const char* step : {"clean temp", "current folder", "dll folder", "register folder", "create, folding names",
                           "dns"}) {
    SCOPED_TRACE(step);
    m_record->failingStep = step;
    EXPECT_EQ(testsupport::first_msg_of([&] { Make(); }), std::string("step failed: ") + step);
    std::vector<std::string> events = Events();
    const auto failed = std::find(events.begin(), events.end(), step);
    ASSERT_NE(failed, events.end());
    // Nothing after the failing step but the undoing.
    for (auto it = failed + 1; it != events.end(); ++it)
      EXPECT_TRUE(*it == "stdin back" || it->rfind("binding gone", 0) == 0) << *it;
    EXPECT_EQ(events.back(), "stdin back");
    EXPECT_FALSE(hook::IsLibraryCreation());
    EXPECT_EQ(hook::GetAdapterSubscriberCount(), 0);
    EXPECT_FALSE(hook::AreAdaptersInstalled());
  }
}

TEST_F(HookedVddkApi, AMissingLibraryFolderFailsAtTheCurrentFolderStep) {
  const std::filesystem::path missing = m_folder / "no such vddk folder";
  auto record = m_record;
  std::string what;
  try {
    CHookedVddkApi api([]() -> std::shared_ptr<IVddkApi> { return nullptr; }, missing.wstring(), true,
                       std::make_shared<fake_process_t>(record));
  } catch (const std::exception& e) {
    what = e.what();
  }
  EXPECT_THAT(what, HasSubstr("SetCurrentDirectory(" + missing.string() + ") function call failed."));
  EXPECT_THAT(Events(), ElementsAre("stdin", "clean temp", "current folder", "stdin back"));
}

TEST_F(HookedVddkApi, AnEmptyCreatorIsABadFunctionCall) {
  EXPECT_THROW(CHookedVddkApi(CHookedVddkApi::creator_t(), m_folder.wstring(), true,
                              std::make_shared<fake_process_t>(m_record)),
               std::bad_function_call);
  EXPECT_FALSE(hook::IsLibraryCreation());
}

struct transport_case_t {
  const char* modes;
  const char* vmSearch;
  std::vector<std::string> connect;  // events of ConnectEx
  std::vector<std::string> open;     // events of Open
};

TEST_F(HookedVddkApi, TransportModesDecideRegistryRedirectionMutexSearchPatchAndAutomount) {
  const transport_case_t cases[] = {
      {"nbdssl:nbd", "uuid:4211", {"vic port 902", "connect nbdssl:nbd"}, {"open, open switch, watched"}},
      {"san",
       "uuid:4211",
       {"reg on", "vic port 902", "connect san, reg on", "reg off"},
       {"lock", "open, open switch, watched, searching uuid:4211, locked", "unlock"}},
      {"san", "", {"reg on", "vic port 902", "connect san, reg on", "reg off"},
       {"lock", "open, open switch, watched, locked", "unlock"}},
      {"hotadd", "uuid:4211", {"vic port 902", "connect hotadd"},
       {"automount off", "lock", "open, open switch, watched, locked", "unlock"}},
      {"san:hotadd:nbd",
       "uuid:4211",
       {"reg on", "vic port 902", "connect san:hotadd:nbd, reg on", "reg off"},
       {"automount off", "lock", "open, open switch, watched, searching uuid:4211, locked", "unlock"}},
      // Plain substring tests of the modes text.
      {"SAN:HotAdd", "uuid:4211", {"vic port 902", "connect SAN:HotAdd"}, {"open, open switch, watched"}},
  };
  std::shared_ptr<CHookedVddkApi> api = Make();
  SVddkConnectParams params;
  params.vmxSpec = "moref=vm-42";
  params.port = 902;
  for (const transport_case_t& c : cases) {
    SCOPED_TRACE(c.modes);
    params.vmSearch = c.vmSearch;
    Events();
    log_capture_t capture;
    vddk_connection_t connection = api->ConnectEx(params, true, "", c.modes);
    EXPECT_EQ(Events(), c.connect);
    EXPECT_NE(api->Open(connection, "[ds] vm/vm.vmdk", 0), nullptr);
    EXPECT_EQ(Events(), c.open);
    const bool searched = std::string(c.modes).find("san") != std::string::npos && *c.vmSearch != '\0';
    EXPECT_EQ(capture.text().find("VM search: replacing uuid:4211 with moref=vm-42") != std::string::npos, searched);
#ifdef _WIN32
    const bool locked = std::find(c.open.begin(), c.open.end(), "lock") != c.open.end();
    EXPECT_EQ(capture.text().find("Hot-Add mutex was released.") != std::string::npos, locked);
#endif
    EXPECT_FALSE(hook::IsOpenActive());
    EXPECT_EQ(hook::GetOpenThreadId(), 0u);
    EXPECT_FALSE(hook::GetVmSearchPatch().active);
    api->Disconnect(connection);
  }
}

TEST_F(HookedVddkApi, WithTheGlobalUuidPatchTheRegistryRedirectionStaysOnForTheInterfacesLife) {
  option_scope_t option("VddkGlobalUuidPatch", true);
  std::shared_ptr<CHookedVddkApi> api = Make();
  EXPECT_THAT(Events(), testing::Contains("reg on"));
  SVddkConnectParams params;
  params.port = 443;
  vddk_connection_t connection = api->ConnectEx(params, true, "", "san");
  EXPECT_THAT(Events(), ElementsAre("vic port 443", "connect san, reg on"));
  api->Disconnect(connection);
  api.reset();
  EXPECT_THAT(Events(), testing::Contains("reg off"));
  EXPECT_FALSE(m_record->regRedirection);
}

TEST_F(HookedVddkApi, WithoutTheAutomountOptionAHotAddOpenLeavesAutomountAlone) {
  option_scope_t option("VMwareSetAutomountDisable", false);
  std::shared_ptr<CHookedVddkApi> api = Make();
  vddk_connection_t connection = api->ConnectEx(SVddkConnectParams(), true, "", "hotadd");
  Events();
  api->Open(connection, "d", 0);
  EXPECT_THAT(Events(), testing::Not(testing::Contains("automount off")));
  api->Disconnect(connection);
}

TEST_F(HookedVddkApi, AFailedOpenReleasesTheMutexAndResetsTheSwitchesFirst) {
  std::shared_ptr<CHookedVddkApi> api = Make();
  SVddkConnectParams params;
  params.vmxSpec = "moref=vm-7";
  params.vmSearch = "uuid:77";
  vddk_connection_t connection = api->ConnectEx(params, true, "", "san:hotadd");
  for (const char* step : {"open, open switch, watched, searching uuid:77, locked", "lock", "automount off"}) {
    SCOPED_TRACE(step);
    m_record->failingStep = step;
    Events();
    log_capture_t capture;
    EXPECT_EQ(testsupport::first_msg_of([&] { api->Open(connection, "d", 0); }), std::string("step failed: ") + step);
    const std::vector<std::string> events = Events();
    const bool locked = std::string(step).rfind("open", 0) == 0;
    EXPECT_EQ(std::find(events.begin(), events.end(), "unlock") != events.end(), locked);
#ifdef _WIN32
    EXPECT_EQ(capture.text().find("Hot-Add mutex was released.") != std::string::npos, locked);
#endif
    EXPECT_FALSE(hook::IsOpenActive());
    EXPECT_EQ(hook::GetOpenThreadId(), 0u);
    EXPECT_FALSE(hook::GetVmSearchPatch().active);
  }
  m_record->failingStep.clear();
  api->Disconnect(connection);
}

TEST_F(HookedVddkApi, PrepareConnectAndEndAccessSetTheVicPortAndPrepareGrowsTheCounter) {
  std::shared_ptr<CHookedVddkApi> api = Make();
  SVddkConnectParams params;
  params.port = 8443;
  Events();
  api->PrepareForAccess(params, "id", 30);
  api->EndAccess(params, "id");
  EXPECT_THAT(Events(), ElementsAre("vic port 8443", "prepare, growing counter", "vic port 8443", "end access"));
  m_record->failingStep = "prepare, growing counter";
  EXPECT_THROW(api->PrepareForAccess(params, "id", 30), exc::runtime_exc_t);
  EXPECT_FALSE(hook::IsPrepareForAccess());
}

TEST_F(HookedVddkApi, AFailedDisconnectKeepsTheConnectionHandle) {
  std::shared_ptr<CHookedVddkApi> api = Make();
  vddk_connection_t connection = api->ConnectEx(SVddkConnectParams(), true, "", "nbd");
  m_record->failingStep = "disconnect";
  EXPECT_THROW(api->Disconnect(connection), exc::runtime_exc_t);
  m_record->failingStep.clear();
  Events();
  api->Open(connection, "d", 0);
  api->Disconnect(connection);
  EXPECT_THAT(Events(), ElementsAre("open, open switch, watched", "disconnect"));
  EXPECT_THROW(api->Open(nullptr, "d", 0), exc::runtime_exc_t);
}

#ifdef _WIN32
TEST_F(HookedVddkApi, OverTheProcessItselfASanConnectRedirectsTheRegistryOnlyMeanwhile) {
  // The real redirection set and the process's own calls.
  const hook::adapters_factory_t counting = hook::SetAdaptersFactory(nullptr);
  {
    auto record = m_record;
    CHookedVddkApi api([record]() -> std::shared_ptr<IVddkApi> { return std::make_shared<fake_binding_t>(record); },
                       m_folder.wstring(), true);
    EXPECT_TRUE(hook::AreAdaptersInstalled());
    Events();
    SVddkConnectParams params;
    params.port = 8443;
    vddk_connection_t san = api.ConnectEx(params, true, "", "san");
    vddk_connection_t nbd = api.ConnectEx(params, true, "", "nbd");
    EXPECT_THAT(Events(), ElementsAre("connect san, registry redirected", "connect nbd"));
    EXPECT_FALSE(hook::IsRegRedirectionEnabled());
    EXPECT_EQ(hook::GetVicPort(), 8443u);
    api.Disconnect(san);
    api.Disconnect(nbd);
  }
  EXPECT_FALSE(hook::AreAdaptersInstalled());
  hook::SetAdaptersFactory(counting);
}
#endif

}  // namespace
}  // namespace disklib::vddk::api::impl
