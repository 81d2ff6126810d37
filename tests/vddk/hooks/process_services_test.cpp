// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/hooks/process_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/win_sys_exc.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace disklib::hook {
namespace {

using testing::HasSubstr;

// The 40 bytes the library reads: 8 zero bytes, the text in a 16-byte
// buffer padded with zeros, the length and the capacity 15 (little-endian).
std::vector<std::uint8_t> LibraryStringBytes(const std::string& text) {
  std::vector<std::uint8_t> bytes(40, 0);
  std::memcpy(bytes.data() + 8, text.data(), text.size());
  bytes[24] = static_cast<std::uint8_t>(text.size());
  bytes[32] = 15;
  return bytes;
}

std::vector<std::uint8_t> BytesOf(const vm_search_string_t& string) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&string);
  return std::vector<std::uint8_t>(bytes, bytes + sizeof(string));
}

struct vm_search_case_t {
  const char* spec;
  const char* search;
  const char* replacement;  // null: refused with the error line
  const char* error;
};

TEST(VmSearchPatch, ReferencesUpTo15CharactersReplaceTheUuidSearchOthersAreLogged) {
  const vm_search_case_t cases[] = {
      {"moref=vm-1234", "uuid:4211aabb", "moref:vm-1234", nullptr},
      {"MOREF=VM-12345", "UUID:4211ccdd", "MOREF:VM-12345", nullptr},
      {"moref=vm-123456", "uuid:15", "moref:vm-123456", nullptr},
      {"moref=vm-1234567", "uuid:16",
       nullptr, "Not implemented: VM reference 'moref=vm-1234567' cannot fit into internal buffer"},
      {"vm=moref-1", "uuid:x", nullptr, "Unexpected VM reference format: 'vm=moref-1'"},
      {"moref", "uuid:x", nullptr, "Unexpected VM reference format: 'moref'"},
      {"moref=vm-2", "name:vm-2", nullptr, "Unexpected VM uuid format: 'name:vm-2'"},
  };
  for (const vm_search_case_t& c : cases) {
    SCOPED_TRACE(c.spec);
    ClearVmSearchActive();
    const vm_search_patch_t before = GetVmSearchPatch();
    log_capture_t capture;
    SetVmSearchReplacement(c.spec, c.search);
    const vm_search_patch_t after = GetVmSearchPatch();
    if (c.replacement != nullptr) {
      EXPECT_TRUE(after.active);
      EXPECT_EQ(after.searchText, c.search);
      ASSERT_NE(after.replacement, nullptr);
      EXPECT_EQ(BytesOf(*after.replacement), LibraryStringBytes(c.replacement));
      EXPECT_THAT(capture.text(), testing::Not(HasSubstr("ERR |")));
    } else {
      // The earlier replacement stays, unarmed.
      EXPECT_FALSE(after.active);
      EXPECT_EQ(after.searchText, before.searchText);
      EXPECT_EQ(after.replacement, before.replacement);
      EXPECT_THAT(capture.text(), HasSubstr(std::string("ERR |") + c.error));
    }
  }
  // A new replacement leaves the one a reader still holds intact.
  SetVmSearchReplacement("moref=vm-1", "uuid:1");
  const vm_search_patch_t held = GetVmSearchPatch();
  SetVmSearchReplacement("moref=vm-22", "uuid:2");
  EXPECT_EQ(BytesOf(*held.replacement), LibraryStringBytes("moref:vm-1"));
  ClearVmSearchActive();
  EXPECT_FALSE(GetVmSearchPatch().active);
}

// Counts the sets made and removed through the factory seam.
struct adapters_probe_t {
  int made = 0;
  int removed = 0;
};

class factory_scope_t {
 public:
  explicit factory_scope_t(adapters_factory_t factory) : m_previous(SetAdaptersFactory(std::move(factory))) {}
  ~factory_scope_t() { SetAdaptersFactory(m_previous); }

 private:
  adapters_factory_t m_previous;
};

adapters_factory_t CountingFactory(const std::shared_ptr<adapters_probe_t>& probe) {
  return [probe] {
    ++probe->made;
    return std::shared_ptr<void>(new int(0), [probe](void* set) {
      ++probe->removed;
      delete static_cast<int*>(set);
    });
  };
}

TEST(AdapterSubscription, TheSetLivesFromTheFirstSubscriptionToTheLastRelease) {
  auto probe = std::make_shared<adapters_probe_t>();
  factory_scope_t factory(CountingFactory(probe));
  log_capture_t capture;
  std::shared_ptr<CHookCookie> first = SubscribeForAdapters();
  std::shared_ptr<CHookCookie> second = SubscribeForAdapters();
  EXPECT_EQ(probe->made, 1);
  EXPECT_EQ(GetAdapterSubscriberCount(), 2);
  first.reset();
  EXPECT_TRUE(AreAdaptersInstalled());
  EXPECT_EQ(probe->removed, 0);
  second.reset();
  EXPECT_FALSE(AreAdaptersInstalled());
  EXPECT_EQ(probe->removed, 1);
  EXPECT_EQ(GetAdapterSubscriberCount(), 0);
  // A later subscription installs the set again.
  std::shared_ptr<CHookCookie> third = SubscribeForAdapters();
  EXPECT_EQ(probe->made, 2);
  third.reset();
  EXPECT_EQ(probe->removed, 2);
  const std::string text = capture.text();
  std::size_t subscribed = 0;
  std::size_t unsubscribed = 0;
  for (std::size_t at = text.find("Subscribing for adapters"); at != std::string::npos;
       at = text.find("Subscribing for adapters", at + 1))
    ++subscribed;
  for (std::size_t at = text.find("Unsubscribing from adapters"); at != std::string::npos;
       at = text.find("Unsubscribing from adapters", at + 1))
    ++unsubscribed;
  EXPECT_EQ(subscribed, 3u);
  EXPECT_EQ(unsubscribed, 3u);
}

TEST(AdapterSubscription, AFailedInstallationCountsNoSubscriber) {
  int attempts = 0;
  factory_scope_t factory([&attempts]() -> std::shared_ptr<void> {
    ++attempts;
    throw exc::runtime_exc_t("Failed to install WinAPI redirection");
  });
  EXPECT_EQ(testsupport::first_msg_of([] { SubscribeForAdapters(); }), "Failed to install WinAPI redirection");
  EXPECT_EQ(GetAdapterSubscriberCount(), 0);
  EXPECT_FALSE(AreAdaptersInstalled());
  // The next subscription tries again.
  EXPECT_THROW(SubscribeForAdapters(), exc::runtime_exc_t);
  EXPECT_EQ(attempts, 2);
}

TEST(RegistryKeySet, AHandleIsHeldOnceUntilRemoved) {
  int keys[2] = {};
  const void* first = &keys[0];
  const void* second = &keys[1];
  AddRegistryKey(first);
  AddRegistryKey(first);
  AddRegistryKey(second);
  EXPECT_TRUE(HasRegistryKey(first));
  RemoveRegistryKey(first);
  EXPECT_FALSE(HasRegistryKey(first));
  EXPECT_TRUE(HasRegistryKey(second));
  RemoveRegistryKey(first);
  RemoveRegistryKey(second);
  EXPECT_FALSE(HasRegistryKey(second));
}

// The mount manager as the test sets it up: its state, which call fails,
// and the calls it saw.
struct mount_manager_script_t {
  std::uint32_t state = 1;
  std::int32_t openError = 0;      // non-zero: the open fails
  std::uint32_t failingCode = 0;   // this control code fails with 50
  std::vector<std::uint32_t> accesses;
  std::vector<std::uint32_t> codes;
  std::vector<std::uint32_t> setValues;
  int closed = 0;
};

class fake_mount_manager_t : public IMountManagerDevice {
 public:
  explicit fake_mount_manager_t(mount_manager_script_t& script) : m_script(script) {}
  ~fake_mount_manager_t() override { ++m_script.closed; }
  bool Control(std::uint32_t code, const void* input, std::uint32_t inputSize, void* output,
               std::uint32_t outputSize, std::int32_t& error) override {
    m_script.codes.push_back(code);
    if (code == m_script.failingCode) {
      error = 50;
      return false;
    }
    if (code == kQueryAutoMountCode && outputSize == 4 && inputSize == 0) std::memcpy(output, &m_script.state, 4);
    if (code == kSetAutoMountCode && inputSize == 4 && outputSize == 0) {
      std::uint32_t value = 0;
      std::memcpy(&value, input, 4);
      m_script.setValues.push_back(value);
    }
    return true;
  }

 private:
  mount_manager_script_t& m_script;
};

class mount_manager_scope_t {
 public:
  explicit mount_manager_scope_t(mount_manager_script_t& script)
      : m_previous(SetMountManagerOpener([&script](std::uint32_t access, std::int32_t& error) {
          script.accesses.push_back(access);
          if (script.openError != 0) {
            error = script.openError;
            return std::unique_ptr<IMountManagerDevice>();
          }
          return std::unique_ptr<IMountManagerDevice>(std::make_unique<fake_mount_manager_t>(script));
        })) {}
  ~mount_manager_scope_t() { SetMountManagerOpener(m_previous); }

 private:
  mount_manager_opener_t m_previous;
};

TEST(AutoMount, DisablingQueriesFirstAndChangesOnlyAnEnabledState) {
  {
    mount_manager_script_t script;
    script.state = 1;
    mount_manager_scope_t scope(script);
    log_capture_t capture;
    DisableAutoMount();
    EXPECT_EQ(script.codes, (std::vector<std::uint32_t>{kQueryAutoMountCode, kSetAutoMountCode}));
    EXPECT_EQ(script.setValues, std::vector<std::uint32_t>{0});
    EXPECT_EQ(script.accesses, (std::vector<std::uint32_t>{0xC0000000u, 0xC0000000u}));
    EXPECT_EQ(script.closed, 2);
    EXPECT_THAT(capture.text(), HasSubstr("vdl| Disabling automatic mounting of new volumes"));
  }
  {
    mount_manager_script_t script;
    script.state = 0;
    mount_manager_scope_t scope(script);
    log_capture_t capture;
    DisableAutoMount();
    EXPECT_EQ(script.codes, std::vector<std::uint32_t>{kQueryAutoMountCode});
    EXPECT_THAT(capture.text(), HasSubstr("vdl| Automatic mounting of new volumes is already disabled"));
  }
}

struct mount_failure_case_t {
  const char* name;
  std::int32_t openError;
  std::uint32_t failingCode;
  std::vector<std::string> lines;  // in what(), innermost first
  int closed;                      // devices opened and closed again
};

TEST(AutoMount, EachFailureNamesItsStepAndTheDisabling) {
  const mount_failure_case_t cases[] = {
      {"open refused",
       5,
       0,
       {"Failed to open MountPointManager device. Desired access: [0xc0000000]", "Failed to query auto-mount state",
        "Failed to disable automatic mounting of new volumes"},
       0},
      {"query refused",
       0,
       kQueryAutoMountCode,
       {"Failed to query auto-mount", "Failed to query auto-mount state",
        "Failed to disable automatic mounting of new volumes"},
       1},
      {"change refused",
       0,
       kSetAutoMountCode,
       {"Failed to set auto-mount", "Failed to change auto-mount state. Value: [0]",
        "Failed to disable automatic mounting of new volumes"},
       2},
  };
  for (const mount_failure_case_t& c : cases) {
    SCOPED_TRACE(c.name);
    mount_manager_script_t script;
    script.openError = c.openError;
    script.failingCode = c.failingCode;
    mount_manager_scope_t scope(script);
    std::int32_t code = 0;
    std::string what;
    try {
      DisableAutoMount();
    } catch (const exc::win_sys_exc_t& e) {
      code = e.get_code();
      what = e.what();
    }
    EXPECT_EQ(code, c.openError != 0 ? c.openError : 50);
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      const std::size_t found = what.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << " in " << what;
      at = found + line.size();
    }
    EXPECT_EQ(script.closed, c.closed);
  }
}

}  // namespace
}  // namespace disklib::hook
