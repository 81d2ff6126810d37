// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/hooks/startup_adaptations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/win/windows_api.h"
#include <imagehlp.h>

#include "core/util/text_conv.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/standin_path.h"
#include "tests/support/temp_dir.h"
#include "tests/vddk/hooks/startup_options.h"
#include "vddk/hooks/dll_check_list.h"
#include "vddk/hooks/module_checksum.h"
#include "vddk/hooks/process_services.h"

namespace disklib::hook {
namespace {

using test::LoadOptions;

// A stand-in loaded for the test's lifetime.
class module_t {
 public:
  explicit module_t(const std::string& path) : m_handle(::LoadLibraryW(util::utf8_to_wstr(path).c_str())) {
    if (!m_handle) ADD_FAILURE() << "cannot load " << path << ": " << ::GetLastError();
  }
  ~module_t() {
    if (m_handle) ::FreeLibrary(m_handle);
  }
  module_t(const module_t&) = delete;
  module_t& operator=(const module_t&) = delete;

  void* base() const { return m_handle; }
  std::uint8_t* at(std::uint64_t offset) const { return reinterpret_cast<std::uint8_t*>(m_handle) + offset; }
  int Call(const char* name) const {
    // Through void*: a cast from FARPROC to the export's own type would be one between
    // incompatible function types.
    auto* function = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(::GetProcAddress(m_handle, name)));
    if (!function) {
      ADD_FAILURE() << "no export " << name;
      return -1;
    }
    return function();
  }
  // The code the stand-ins hold, up to the last byte any of them places.
  std::vector<std::uint8_t> Code() const { return std::vector<std::uint8_t>(at(0x1000), at(0x122340)); }

 private:
  HMODULE m_handle;
};

std::uint32_t FileCheckSum(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> headers(0x400);
  in.read(headers.data(), static_cast<std::streamsize>(headers.size()));
  return GetModuleCheckSum(headers.data());
}

// Rewrites a stand-in file's CheckSum field, so it poses as another build.
void WriteCheckSum(const std::string& path, std::uint32_t checksum) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  std::uint32_t lfanew = 0;
  file.seekg(0x3C);
  file.read(reinterpret_cast<char*>(&lfanew), 4);
  file.seekp(lfanew + 4 + 20 + 64);
  file.write(reinterpret_cast<const char*>(&checksum), 4);
}

std::string CopyAs(const std::string& standin, const std::string& path, std::uint32_t checksum) {
  std::filesystem::copy_file(testsupport::standin_path(standin), path);
  WriteCheckSum(path, checksum);
  return path;
}

DWORD Protection(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  ::VirtualQuery(address, &info, sizeof(info));
  return info.Protect;
}

int g_protect_calls = 0;
int g_fail_protect_call = 0;  // 1 or 2: that call of PatchModule's pair fails
int CountingProtect(void* address, std::size_t size, unsigned long protection, unsigned long* previous) {
  ++g_protect_calls;
  if (g_protect_calls == g_fail_protect_call) {
    ::SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  DWORD old = 0;
  const BOOL done = ::VirtualProtect(address, size, protection, &old);
  *previous = old;
  return done;
}

class StartupAdaptations : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadOptions({});
    g_protect_calls = 0;
    g_fail_protect_call = 0;
    m_previous_protect = SetVirtualProtectForTest(&CountingProtect);
  }
  void TearDown() override {
    SetVirtualProtectForTest(m_previous_protect);
    LoadOptions({});
  }

  testsupport::temp_dir_t m_dir;
  virtual_protect_fn_t m_previous_protect = nullptr;
};

TEST_F(StartupAdaptations, ThePostLinkStepGaveEachStandinItsChecksum) {
  EXPECT_EQ(FileCheckSum(testsupport::standin_path("diskLibPlugin")), 0x269B78u);
  EXPECT_EQ(FileCheckSum(testsupport::standin_path("libcurl")), 0x7CA7Fu);
  // The one without a given value carries the image's own checksum, as the system computes it.
  DWORD header = 0, computed = 0;
  const std::wstring vim = util::utf8_to_wstr(testsupport::standin_path("vixDiskLibVim"));
  ASSERT_EQ(::MapFileAndCheckSumW(const_cast<wchar_t*>(vim.c_str()), &header, &computed), CHECKSUM_SUCCESS);
  EXPECT_EQ(header, computed);
  EXPECT_NE(computed, 0u);
}

TEST_F(StartupAdaptations, TheSataRowNopsItsBuildOnceAndRestoresTheProtection) {
  module_t plugin(testsupport::standin_path("diskLibPlugin"));
  ASSERT_EQ(plugin.Call("standin_sata_check"), 0);
  const DWORD protection = Protection(plugin.at(0xE1E2E));

  OnDiskLibPluginLoaded(plugin.base());
  EXPECT_EQ(plugin.Call("standin_sata_check"), 1);
  EXPECT_EQ(std::vector<std::uint8_t>(plugin.at(0xE1E2E), plugin.at(0xE1E34)), std::vector<std::uint8_t>(6, 0x90));
  EXPECT_EQ(Protection(plugin.at(0xE1E2E)), protection);
  EXPECT_EQ(g_protect_calls, 2);

  // The bytes are in place: no protection change, nothing written.
  const auto code = plugin.Code();
  OnDiskLibPluginLoaded(plugin.base());
  EXPECT_EQ(g_protect_calls, 2);
  EXPECT_EQ(plugin.Code(), code);
}

TEST_F(StartupAdaptations, BuildsNoTableKnowsAreLeftAsTheyAre) {
  LoadOptions({{"VddkNonUniqueUuidPatch", 1}, {"VddkAioPatchEnabled", 1}, {"VddkAsyncNfcBlocked", 1},
               {"WorkaroundPollDefaultCallbackWorkCrash", 1}});
  module_t plugin(CopyAs("diskLibPlugin", m_dir / "plugin_unknown.dll", 0x12345));
  module_t vim(testsupport::standin_path("vixDiskLibVim"));
  const auto plugin_code = plugin.Code();
  const auto vim_code = vim.Code();

  OnDiskLibPluginLoaded(plugin.base());
  OnVixDiskLibLoaded(plugin.base());
  OnVixDiskLibVimLoaded(vim.base());
  EXPECT_EQ(plugin.Code(), plugin_code);
  EXPECT_EQ(vim.Code(), vim_code);
  EXPECT_EQ(plugin.Call("standin_sata_check"), 0);
  EXPECT_EQ(g_protect_calls, 0);
}

TEST_F(StartupAdaptations, TheAsynchronousIoRowsApplyTogetherOnlyWhenEnabled) {
  module_t lib(CopyAs("diskLibPlugin", m_dir / "aio_build.dll", 0x1A6EE2));
  OnVixDiskLibLoaded(lib.base());
  EXPECT_EQ(lib.Call("standin_aio_check"), 0);

  LoadOptions({{"VddkAioPatchEnabled", 1}});
  OnVixDiskLibLoaded(lib.base());
  EXPECT_EQ(lib.Call("standin_aio_check"), 3);  // both jumps gone
  EXPECT_EQ(lib.Call("standin_sata_check"), 0);
}

TEST_F(StartupAdaptations, AFailedProtectionChangeNamesTheStepAndTheOffset) {
  struct failure_case_t {
    int failing_call;
    const char* first_line;
    bool written;
  };
  for (const failure_case_t c : {failure_case_t{1, "Unable to prepare virtual memory for update.", false},
                                 failure_case_t{2, "Unable to commit virtual memory for update.", true}}) {
    SCOPED_TRACE(c.failing_call);
    module_t plugin(testsupport::standin_path("diskLibPlugin"));
    g_protect_calls = 0;
    g_fail_protect_call = c.failing_call;
    const std::string text = testsupport::what_of([&] { OnDiskLibPluginLoaded(plugin.base()); });
    EXPECT_NE(text.find(c.first_line), std::string::npos) << text;
    EXPECT_NE(text.find("Failed to update module at offset '0x00000000000e1e2e'."), std::string::npos) << text;
    EXPECT_NE(text.find("Failed to update hot-add for SATA."), std::string::npos) << text;
    EXPECT_EQ(plugin.Call("standin_sata_check"), c.written ? 1 : 0);
    if (c.failing_call == 2) {
      DWORD ignored = 0;
      ::VirtualProtect(plugin.at(0xE1E2E), 6, PAGE_EXECUTE_READ, &ignored);
    }
  }
}

TEST_F(StartupAdaptations, LibCurlDnsFollowsTheChosenMethod) {
  {
    log_capture_t capture;
    InitLibCurlDns();
    EXPECT_NE(capture.text().find("libcurl.dll is not loaded"), std::string::npos) << capture.text();
  }
  struct method_case_t {
    std::int64_t method;
    std::uint32_t checksum;
    int network_params;  // 1 as built, 2 rewritten
    int registry;        // 1 as built, 0 rewritten
    const char* line;    // nullptr: nothing logged
  };
  const method_case_t cases[] = {
      {1, 0x7CA7F, 2, 1, "Initializing DNS from network params"},
      {2, 0x7CA7F, 1, 0, "Initializing DNS from registry"},
      {0, 0x7CA7F, 1, 1, "Using default libCurl DNS initialization method"},
      {1, 0x80A08, 2, 1, "Initializing DNS from network params"},
      {1, 0x7CA80, 1, 1, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    SCOPED_TRACE(c.checksum);
    LoadOptions({{"VddkLibCurlDnsInitMethod", c.method}});
    // Loaded by its own name from a folder of the case's own, so each case starts from the file.
    const std::string folder = m_dir / std::to_string(n++);
    std::filesystem::create_directories(folder);
    const std::string path = CopyAs("libcurl", folder + "/libcurl.dll", c.checksum);
    module_t curl(path);
    log_capture_t capture;
    InitLibCurlDns();
    EXPECT_EQ(curl.Call("standin_dns_network_params"), c.network_params);
    EXPECT_EQ(curl.Call("standin_dns_registry"), c.registry);
    for (const char* line : {"Initializing DNS", "Using default libCurl"}) {
      const bool expected = c.line && std::string(c.line).find(line) == 0;
      EXPECT_EQ(capture.text().find(line) != std::string::npos, expected) << capture.text();
    }
    if (c.line) {
      EXPECT_NE(capture.text().find(c.line), std::string::npos) << capture.text();
    }
  }
}

TEST_F(StartupAdaptations, TheLibraryFolderListsItsDllsWhateverTheirCase) {
  const std::string folder = m_dir / "vddk_8_0";
  std::filesystem::create_directories(folder);
  for (const char* name : {"VixDiskLib.DLL", "libcurl.dll", "readme.txt"}) {
    std::ofstream(folder + "/" + name) << "x";
  }
  const std::string windows_folder = util::wstr_to_mbstr(std::filesystem::path(folder).make_preferred().wstring());
  SetVddkLibFolder(windows_folder);
  EXPECT_EQ(ResolveCheckListDll(std::string("VIXDISKLIB.dll")), windows_folder + "\\vixdisklib.dll");
  EXPECT_EQ(ResolveCheckListDll(std::wstring(L"LibCurl.dll")), util::mbstr_to_wstr(windows_folder) + L"\\libcurl.dll");
  EXPECT_EQ(ResolveCheckListDll(std::string("readme.txt")), "");

  // A folder that does not exist adds nothing, but takes the listed names.
  SetVddkLibFolder(windows_folder + "\\missing");
  EXPECT_EQ(ResolveCheckListDll(std::string("libcurl.dll")), windows_folder + "\\missing\\libcurl.dll");
}

// The armed search the tests' source answers for.
const std::string kArmedText = "uuid:4207a5c3-1b2e-9d4f-00aa-1234567890ab";
SVcp90x64StringLayout g_replacement{};
const void* TestVmSearch(const char* text, std::size_t length) {
  return std::string(text, length) == kArmedText ? &g_replacement : nullptr;
}

// A string in the pointer form (capacity 16 and more) or inline.
SVcp90x64StringLayout SearchString(const std::string& text) {
  SVcp90x64StringLayout s{};
  s.length = text.size();
  if (text.size() < 16) {
    s.capacity = 15;
    std::memcpy(s.text, text.c_str(), text.size() + 1);
  } else {
    s.capacity = text.size();
    const char* characters = text.c_str();
    std::memcpy(s.text, &characters, sizeof(characters));
  }
  return s;
}

TEST_F(StartupAdaptations, TheVmSearchBreakPointHandsTheArmedReplacementToItsBuild) {
  // Switched off: nothing planted.
  LoadOptions({{"VddkVmSearchPatch", 0}});
  module_t off(CopyAs("diskLibPlugin", m_dir / "vm_search_off.dll", kVmSearchBuildChecksum));
  const auto code = off.Code();
  OnDiskLibPluginLoaded(off.base());
  EXPECT_EQ(off.Code(), code);
  EXPECT_EQ(GetVmSearchBreakpoint(), nullptr);

  LoadOptions({});
  module_t plugin(CopyAs("diskLibPlugin", m_dir / "vm_search_build.dll", kVmSearchBuildChecksum));
  OnDiskLibPluginLoaded(plugin.base());
  EXPECT_EQ(GetVmSearchBreakpoint(), plugin.at(kVmSearchFunctionOffset));
  EXPECT_EQ(std::vector<std::uint8_t>(plugin.at(0x122330), plugin.at(0x122333)),
            (std::vector<std::uint8_t>{0xCC, 0x90, 0x90}));

  using search_fn_t = const void* (*)(void*, const void*);
  // Through void*: a cast from FARPROC to the export's own type would be one between
  // incompatible function types.
  auto* search = reinterpret_cast<search_fn_t>(
      reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(plugin.base()), "standin_vm_search")));
  ASSERT_NE(search, nullptr);
  const std::string other = "uuid:4207a5c3-1b2e-9d4f-00aa-1234567890ac";
  const std::string short_armed = "uuid:4207a5c3";
  SetVmSearchSource(&TestVmSearch);
  struct search_case_t {
    const std::string* text;
    bool replaced;
  };
  for (const search_case_t c : {search_case_t{&kArmedText, true}, search_case_t{&other, false},
                                search_case_t{&short_armed, false}}) {
    SCOPED_TRACE(*c.text);
    const SVcp90x64StringLayout searched = SearchString(*c.text);
    EXPECT_EQ(search(nullptr, &searched), c.replaced ? static_cast<const void*>(&g_replacement) : &searched);
  }
  // The hooked interface's patch, once armed for this search and until an open clears it.
  SetVmSearchSource(nullptr);
  ClearVmSearchActive();
  const SVcp90x64StringLayout armed = SearchString(kArmedText);
  EXPECT_EQ(search(nullptr, &armed), &armed);
  SetVmSearchReplacement("moref=vm-42", kArmedText);
  const auto* replaced = static_cast<const SVcp90x64StringLayout*>(search(nullptr, &armed));
  ASSERT_NE(replaced, &armed);
  EXPECT_EQ(std::string(replaced->text, replaced->length), "moref:vm-42");
  EXPECT_EQ(replaced->capacity, 15u);
  ClearVmSearchActive();
  EXPECT_EQ(search(nullptr, &armed), &armed);

  // Other exceptions, and break points elsewhere, go on to the next handler.
  CONTEXT context{};
  EXCEPTION_RECORD record{};
  EXCEPTION_POINTERS pointers{&record, &context};
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  record.ExceptionAddress = plugin.at(kVmSearchFunctionOffset);
  EXPECT_EQ(VmSearchBreakpointHandler(&pointers), EXCEPTION_CONTINUE_SEARCH);
  record.ExceptionCode = EXCEPTION_BREAKPOINT;
  record.ExceptionAddress = plugin.at(kVmSearchFunctionOffset + 1);
  EXPECT_EQ(VmSearchBreakpointHandler(&pointers), EXCEPTION_CONTINUE_SEARCH);
  EXPECT_EQ(context.Rip, 0u);
}

TEST(StartupAdaptationTexts, FileNamesForFailureLines) {
  EXPECT_EQ(ToLogUtf8(static_cast<const char*>(nullptr)), "<null>");
  EXPECT_EQ(ToLogUtf8(static_cast<const wchar_t*>(nullptr)), "[null]");
  EXPECT_EQ(ToLogUtf8("vixDiskLib.dll"), "vixDiskLib.dll");
  EXPECT_EQ(ToLogUtf8(L"C:\\\u00e9t\u00e9\\libcurl.dll"), "C:\\\xc3\xa9t\xc3\xa9\\libcurl.dll");
}

}  // namespace
}  // namespace disklib::hook
