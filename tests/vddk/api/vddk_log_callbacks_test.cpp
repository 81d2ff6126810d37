// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/api/vddk_log_callbacks.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/logging/log_capture.h"
#include "vddk/vddk_log_texts.h"

namespace disklib::vddk::api {
namespace {

// The library's side of a call: a printf format and its arguments.
void Call(vddk_log_callback_t callback, const char* format, ...) {
  va_list args;
  va_start(args, format);
  callback(format, args);
  va_end(args);
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The "[vddk]" and explanatory records of the captured text, in order.
std::vector<std::string> VddkRecords(const std::string& text) {
  std::vector<std::string> records;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    for (const char* marker : {"[vddk]", "Failed to load library from path", "Current working directory was"}) {
      const std::size_t at = line.find(marker);
      if (at != std::string::npos) {
        records.push_back(line.substr(at));
        break;
      }
    }
    start = end + 1;
  }
  return records;
}

struct message_t {
  vddk_log_callback_t callback;
  const char* text;
};

struct callback_case_t {
  const char* name;
  std::vector<message_t> messages;
  std::vector<std::string> records;
};

TEST(VddkLogCallbacks, MessagesFragmentsAndNoiseTable) {
  const std::string folder = std::filesystem::current_path().string();
  const std::string missingPlugins = "Failed to load library from path " + folder + ".";
  const callback_case_t cases[] = {
      {"line ends dropped", {{VddkLogCallback, "abc\r\n\r\n"}}, {"[vddk] abc"}},
      {"inner line break stays one record", {{VddkLogCallback, "a\r\nb\n"}}, {"[vddk] a"}},
      {"fragment waits for the next message",
       {{VddkLogCallback, "0x1f"}, {VddkLogCallback, "next"}},
       {"[vddk] 0x1f", "[vddk] next"}},
      {"fragments join", {{VddkLogCallback, "0x1"}, {VddkLogCallback, "0x2"}, {VddkLogCallback, "z"}},
       {"[vddk] 0x10x2", "[vddk] z"}},
      {"seven characters are no fragment", {{VddkLogCallback, "0x12345"}}, {"[vddk] 0x12345"}},
      {"capital X fragment", {{VddkLogCallback, "0X1f"}}, {}},
      {"only line breaks keep the fragment pending",
       {{VddkLogCallback, "0xab"}, {VddkLogCallback, "\r\n\n"}},
       {}},
      {"fragment held by a line-break message then logged",
       {{VddkLogCallback, "0xab"}, {VddkLogCallback, "\n"}, {VddkLogCallback, "m"}},
       {"[vddk] 0xab", "[vddk] m"}},
      {"noise dropped by the log callback", {{VddkLogCallback, "x Request completed y"}}, {}},
      {"noise keeps the fragment for later",
       {{VddkLogCallback, "0x1"}, {VddkLogCallback, "trivia"}, {VddkLogCallback, "m"}},
       {"[vddk] 0x1", "[vddk] m"}},
      {"noise logged by the warning callback",
       {{VddkWarnCallback, "x Request completed y"}},
       {"[vddk] warn x Request completed y"}},
      {"warning flushes a fragment", {{VddkLogCallback, "0x9"}, {VddkWarnCallback, "w"}},
       {"[vddk] warn 0x9", "[vddk] warn w"}},
      {"missing plugins after a fragment",
       {{VddkLogCallback, "0x7"}, {VddkLogCallback, "Could not load default plugins from /x"}},
       {"[vddk] 0x7", missingPlugins, "[vddk] Could not load default plugins from /x", missingPlugins}},
      {"panic names the folder",
       {{VddkPanicCallback, "boom\n"}},
       {"[vddk] Fatal VDDK error: boom", "Current working directory was " + folder + "."}},
      {"empty panic still names the folder", {{VddkPanicCallback, ""}}, {"Current working directory was " + folder + "."}},
      {"quiet callback logs nothing", {{VddkQuietCallback, "abc"}}, {}},
  };
  for (const callback_case_t& c : cases) {
    SCOPED_TRACE(c.name);
    log_capture_t capture;
    // Each case on a thread of its own: the fragments are held per thread.
    std::thread([&] {
      for (const message_t& m : c.messages) Call(m.callback, "%s", m.text);
    }).join();
    EXPECT_EQ(VddkRecords(capture.text()), c.records) << capture.text();
  }
}

TEST(VddkLogCallbacks, FormatsArgumentsLongerThanTheFirstBuffer) {
  log_capture_t capture;
  const std::string longText(1000, 'q');
  std::thread([&] { Call(VddkLogCallback, "%d-%s-%s", 42, "x", longText.c_str()); }).join();
  EXPECT_EQ(VddkRecords(capture.text()), std::vector<std::string>{"[vddk] 42-x-" + longText});
}

TEST(VddkLogCallbacks, FragmentsStayWithTheirThread) {
  log_capture_t capture;
  std::thread([] { Call(VddkLogCallback, "%s", "0xaa"); }).join();
  std::thread([] { Call(VddkLogCallback, "%s", "other"); }).join();
  EXPECT_EQ(VddkRecords(capture.text()), std::vector<std::string>{"[vddk] other"});
  EXPECT_EQ(Count(capture.text(), "0xaa"), 0u);
}

// The held fragments have room for 4096 characters: the fragment that would not fit has those
// before it logged first, and then waits for the next message alone.
TEST(VddkLogCallbacks, ARunOfFragmentsLongerThanTheHeldRoomIsLoggedBeforeItOverflows) {
  log_capture_t capture;
  constexpr int kFitting = 682;  // six characters each
  std::thread([] {
    for (int i = 0; i <= kFitting; ++i) Call(VddkLogCallback, "%s", "0x12ab");
    Call(VddkLogCallback, "%s", "z");
  }).join();
  std::string fitting;
  for (int i = 0; i < kFitting; ++i) fitting += "0x12ab";
  EXPECT_EQ(VddkRecords(capture.text()), (std::vector<std::string>{"[vddk] " + fitting, "[vddk] 0x12ab", "[vddk] z"}));
}

TEST(VddkLogTexts, NoiseAndTransportFailureLines) {
  for (const char* noise : {"trivia", "SSL_VerifyX509", "SSLVerifyIsEnabled", "[IncConnectionCount]",
                            "[PopPendingConnection]", "[DecConnectionCount]", "Request started", "Request completed",
                            "Received soap response from"}) {
    SCOPED_TRACE(noise);
    EXPECT_TRUE(IsVddkNoiseText(std::string("a ") + noise + " b"));
  }
  EXPECT_FALSE(IsVddkNoiseText("Trivia"));
  EXPECT_FALSE(IsVddkNoiseText("request completed"));
  EXPECT_TRUE(IsHotAddFailureText(
      "x using transport hotadd failed : Could not find virtual machine specified by name: vm (VCB-HELPER)"));
  EXPECT_FALSE(
      IsHotAddFailureText("using transport hotadd failed : Could not find virtual machine specified by name: vm"));
  EXPECT_TRUE(IsHotAddFailureText("Failed to hot-add SCSI targets: License not available to perform the operation"));
  EXPECT_TRUE(IsHotAddFailureText("hotadd failed : HotAdd is not licensed"));
  EXPECT_TRUE(IsHotAddFailureText("Cannot access a SAN/iSCSI LUN backing this virtual disk"));
  EXPECT_FALSE(IsHotAddFailureText("cannot access a san/iscsi lun backing this virtual disk"));
}

}  // namespace
}  // namespace disklib::vddk::api
