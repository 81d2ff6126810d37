// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows halves of core: ids, GUIDs, UTF-16 text, thread names and
// ends, events and the stop events' waitable object.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "core/exc/win_sys_exc.h"
#include "core/synch/event.h"
#include "core/synch/locks.h"
#include "core/synch/stop_evt.h"
#include "core/synch/thread.h"
#include "core/util/guid.h"
#include "core/util/process.h"
#include "core/util/text_conv.h"
#include "core/win/windows_api.h"
#include "tests/support/time_bounds.h"

#include <rpc.h>

namespace core_win_test {

// Checks the parts of core that rest on Windows calls, mostly by comparing them with the system's
// own answer. RunFunction lets a thread_t run a std::function: the argument is a pointer to it, so
// the function must live until the thread has ended. Eventually polls for a state that another
// thread brings about. The tests share no state and can run in any order.
void RunFunction(void* argument) { (*static_cast<std::function<void()>*>(argument))(); }

// Returns false once the bound has passed, so a thread that never gets going fails the test
// instead of blocking it.
bool Eventually(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + testsupport::seconds_bound(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(CoreWin, IdsAreTheSystemsOwn) {
  EXPECT_EQ(util::get_process_id(), static_cast<std::int32_t>(GetCurrentProcessId()));
  EXPECT_EQ(util::get_thread_id(), GetCurrentThreadId());
  // An exception keeps the id of the thread that created it, here the test's own.
  EXPECT_EQ(exc::runtime_exc_t("x").get_thread_id(), GetCurrentThreadId());
}

TEST(CoreWin, GuidsAreMadePrintedAndParsed) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const util::guid_t guid = util::guid_t::create_new();
    EXPECT_FALSE(guid.is_null());
    const std::string text = util::guid_to_astr(guid);
    // 36 characters of digits and hyphens plus the two braces.
    ASSERT_EQ(text.size(), 38u);
    EXPECT_EQ(text.find_first_of("ABCDEF"), std::string::npos) << text;
    EXPECT_EQ(util::guid_t(text), guid);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 20u);
  // The system's own form of a known value, field by field.
  GUID known{};
  // The system's parser takes the text without braces and through a pointer to non-const unsigned
  // characters, hence the two casts.
  ASSERT_EQ(UuidFromStringA(reinterpret_cast<RPC_CSTR>(const_cast<char*>("00112233-4455-6677-8899-aabbccddeeff")),
                            &known),
            RPC_S_OK);
  const util::guid_t parsed("{00112233-4455-6677-8899-AABBCCDDEEFF}");
  // Data1 and Data2 are integers in the Windows structure, so a mistake in byte order shows here
  // even if the printed text looks right.
  EXPECT_EQ(parsed.to_windows_layout().Data1, known.Data1);
  EXPECT_EQ(parsed.to_windows_layout().Data2, known.Data2);
  // The input had capital letters; printing gives small ones.
  EXPECT_EQ(util::guid_to_astr(parsed), "{00112233-4455-6677-8899-aabbccddeeff}");
  EXPECT_EQ(util::guid_to_wstr(parsed), L"{00112233-4455-6677-8899-aabbccddeeff}");
}

TEST(CoreWin, TextThatIsNoGuidFailsWithTheSystemsCode) {
  // In turn: a last digit that isn't hexadecimal, nothing between the braces, and an x where the
  // first hyphen belongs.
  for (const std::string text : {"{00112233-4455-6677-8899-aabbccddeefg}", "{}", "00112233x4455-6677-8899-aabbccddeeff"}) {
    util::guid_t target;
    try {
      util::astr_to_guid(text, target);
      ADD_FAILURE() << text;
    } catch (const exc::win_sys_exc_t& e) {
      EXPECT_EQ(e.get_code(), RPC_S_INVALID_STRING_UUID) << text;
      ASSERT_EQ(e.get_lines().size(), 4u);
      EXPECT_EQ(e.get_lines()[1].text, "Failed to convert string [" + text + "] to UUID.");
      EXPECT_EQ(e.get_lines()[3].text, "Failed to convert GUID to AString.");
    }
    // The target must still be null after the failure, with no half-parsed value in it.
    EXPECT_TRUE(target.is_null());
  }
}

TEST(CoreWin, CharactersBeyondTheBmpAreSurrogatePairs) {
  const std::string utf8 = "\xF0\x9F\x98\x80";  // U+1F600
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give D83D and its lower ten, 0x200,
  // give DE00.
  const std::wstring utf16 = L"\xD83D\xDE00";
  EXPECT_EQ(util::utf8_to_wstr(utf8), utf16);
  EXPECT_EQ(util::wstr_to_utf8(utf16), utf8);
  // Covers UTF-8 sequences of one, two, three and four bytes in one text.
  EXPECT_EQ(util::utf8_to_wstr("a\xC3\xA9\xE2\x82\xAC" + utf8), L"a\u00E9\u20AC" + utf16);
  // The length is passed because a string built from the bare literal would end at the first null.
  EXPECT_EQ(util::wstr_to_utf8(std::wstring(L"a\0b", 3)), std::string("a\0b", 3)) << "inner nulls are kept";
}

TEST(CoreWin, InvalidUtf8FailsWithTheSystemsCodeAndTheSource) {
  // In turn: a continuation byte alone, a two-byte and a three-byte sequence cut short, a lead
  // byte followed by a plain character, a byte that UTF-8 never uses, and an overlong null.
  for (const std::string bad : {"\x80", "a\xC3", "\xE2\x82", "\xC3(", "\xFF", "\xC0\x80"}) {
    try {
      util::utf8_to_wstr(bad);
      ADD_FAILURE() << "accepted";
    } catch (const exc::win_sys_exc_t& e) {
      EXPECT_EQ(e.get_code(), ERROR_NO_UNICODE_TRANSLATION);
      ASSERT_EQ(e.get_lines().size(), 3u);
      EXPECT_EQ(e.get_lines()[1].text,
                "Multibyte UTF8 string cannot be converted to unicode string. Source string: [" + bad + "].");
    }
  }
  // The safe form doesn't throw but returns a text that tells of the failure.
  EXPECT_EQ(util::utf8_to_wstr_safe("\xFF"), L"UTF8 -> UTF16 failed. Raw: ??");
}

TEST(CoreWin, AThreadIsNamedAfterItsRole) {
  using get_description_t = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // Looked up at run time, so a system without the function fails the check below rather than the
  // loading of the program.
  const auto getDescription = reinterpret_cast<get_description_t>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  ASSERT_NE(getDescription, nullptr);
  std::wstring name;
  // Reads the name from inside the thread, because GetCurrentThread stands for whichever thread
  // calls it.
  std::function<void()> body = [&] {
    PWSTR description = nullptr;
    if (SUCCEEDED(getDescription(GetCurrentThread(), &description)) && description != nullptr) {
      name = description;
      // The system allocates the description and leaves it to the caller to free.
      LocalFree(description);
    }
  };
  synch::thread_t thread(&RunFunction, &body, "area reader : disk \xC3\xA9");
  // The join must come before `name` is read, as the thread writes it without a lock.
  thread.join(testsupport::bound_ms(5));
  EXPECT_EQ(name, L"area reader : disk \u00E9");
  EXPECT_FALSE(thread.is_failed());
}

TEST(CoreWin, ATerminatedThreadCountsAsFinished) {
  std::atomic<bool> started{false};
  std::function<void()> body = [&] {
    started = true;
    // Never returns, so nothing but terminate can end this thread.
    for (;;) Sleep(1000);
  };
  synch::thread_t thread(&RunFunction, &body, "endless");
  ASSERT_TRUE(Eventually([&] { return started.load(); }));
  thread.terminate();
  EXPECT_FALSE(thread.is_running());
  // A limit of 0 leaves no time to wait, so this passes only if the thread already counts as
  // ended.
  EXPECT_NO_THROW(thread.join(0));
  EXPECT_NO_THROW(thread.terminate()) << "nothing left to end";
}

TEST(CoreWin, EventLimitsMapOntoTheSystemsWait) {
  EXPECT_EQ(win::manual_reset_event_t::wait_limit_ms(-1), INFINITE);
  // -1 alone means no limit. Other negative values become 0, a mere look at the state, so they
  // can't turn into a huge unsigned wait.
  EXPECT_EQ(win::manual_reset_event_t::wait_limit_ms(-5), 0u);
  EXPECT_EQ(win::manual_reset_event_t::wait_limit_ms(1500), 1500u);
  synch::posix_event_t event(false);
  EXPECT_FALSE(event.wait(-5));
  event.set();
  // An endless wait is harmless here because the event is already set.
  EXPECT_TRUE(event.wait(-1));
}

TEST(CoreWin, ASignalledStopEventSetsItsWaitableHandle) {
  synch::CStopEvt evt("Job is being terminated.");
  const HANDLE handle = evt.GetWaitableEvent()->GetHandle();
  // With a limit of 0 this only looks at the handle, which must not be set before Signal.
  EXPECT_EQ(WaitForSingleObject(handle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  std::thread signaller([&] { evt.Signal(); });
  EXPECT_EQ(WaitForSingleObject(handle, static_cast<DWORD>(testsupport::bound_ms(5))), WAIT_OBJECT_0);
  signaller.join();
  EXPECT_TRUE(evt.GetWaitableEvent()->IsSignaled());
}

TEST(CoreWin, CriticalSectionIsRecursive) {
  auto lock = synch::create_critical_section();
  {
    WSynchronize outer(lock);
    // The same thread takes the lock again, this time through the reading scope; a lock that isn't
    // recursive would block here for good.
    RSynchronize inner(lock);
  }
  std::atomic<bool> entered{false};
  std::thread other([&] {
    // Another thread gets in only if both scopes gave the lock back, one release for each entry.
    WSynchronize scope(lock);
    entered = true;
  });
  other.join();
  EXPECT_TRUE(entered) << "free again after the outer scope";
}

}  // namespace core_win_test
