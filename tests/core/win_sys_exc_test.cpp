// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exc/win_sys_exc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/buf_reader.h"
#include "core/util/buf_writer.h"
#include "core/util/str_helpers.h"

namespace {

// Builds exceptions from system error codes and NT status codes and checks which lines they hold,
// in which order, and what survives copying and the binary form. The lines are flattened by
// texts(), which puts "--tr:" before a trace line, so one comparison covers order, wording and
// kind. The binary form goes from serialize() through a buffer copy into a reader, from which a
// new or a used exception is filled. A last test covers the trimming of line ends.
std::vector<std::string> texts(const exc::exc_base_t& e) {
  std::vector<std::string> lines;
  for (const auto& line : e.get_lines()) lines.push_back((line.trace ? "--tr:" : "") + line.text);
  return lines;
}

TEST(WinSysExc, SystemTextThenMessageThenTheCodeAsTraceLine) {
  // The arguments fill %1 and %2 in order, and the error code comes last.
  const exc::win_sys_exc_t e("Cannot open [%1] with [%2].", "C:\\a", "read", 5);
  EXPECT_EQ(texts(e), (std::vector<std::string>{exc::win_error_text(5), "Cannot open [C:\\a] with [read].",
                                                "--tr:Error code: 5"}));
  EXPECT_EQ(e.get_code(), 5);
  // The plain text joins every line with a newline, the trace line included and without a mark of
  // its kind.
  EXPECT_EQ(e.get_plain_text(), exc::win_error_text(5) + "\nCannot open [C:\\a] with [read].\nError code: 5");
  const exc::win_sys_exc_t bare(87);
  EXPECT_EQ(texts(bare), (std::vector<std::string>{exc::win_error_text(87), "--tr:Error code: 87"}));
}

TEST(WinSysExc, BinaryFormKeepsLinesAndCode) {
  exc::win_sys_exc_t e("Failed to lock semaphore", 6);
  // A line added after construction has to make the round trip as well.
  e.add_msg("Failed to open the storage.");
  cnt::CBufWriter writer;
  e.serialize(writer);
  CBufReader reader(writer.GetDataCopy());
  const exc::win_sys_exc_t back(reader);
  EXPECT_EQ(back.get_code(), 6);
  EXPECT_EQ(texts(back), texts(e));
  EXPECT_STREQ(back.what(), e.what());

  // Reading into a used exception replaces what it held.
  exc::win_sys_exc_t reused("Something else", 1);
  // A second reader starts at the beginning of the same bytes; the first one has already been
  // read.
  CBufReader again(writer.GetDataCopy());
  reused.deserialize(again);
  EXPECT_EQ(texts(reused), texts(e));
  EXPECT_EQ(reused.get_code(), 6);
}

TEST(WinSysExc, CopiesAcrossThreadsKeepTheClassAndCode) {
  const exc::win_sys_exc_t e("Failed to unlock semaphore", 288);
  const auto copy = e.clone();
  // The clone is held through a base pointer, so the cast shows that its real class was copied and
  // not just the base part.
  const auto* same = dynamic_cast<const exc::win_sys_exc_t*>(copy.get());
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->get_code(), 288);
  EXPECT_STREQ(same->what(), e.what());
  try {
    // rethrow() must throw the real class. An object cut down to its base would miss the handler
    // below and leave the test as an unexpected exception.
    copy->rethrow();
  } catch (const exc::win_sys_exc_t& again) {
    EXPECT_EQ(again.get_code(), 288);
  }
}

TEST(NtStatusExc, StatusInUnsignedDecimalThenItsTextThenTheMessage) {
  // The top bit of 0xC000000D is set, so a signed 32-bit print would show -1073741811 instead of
  // 3221225485. Unlike win_sys_exc_t, the number comes first here and is no trace line.
  const exc::CNtStatusExc e("Failed to query volume [%1].", "C:", 0xC000000Du);
  EXPECT_EQ(texts(e), (std::vector<std::string>{"NT status code: 3221225485", exc::nt_status_text(0xC000000Du),
                                                "Failed to query volume [C:]."}));
  EXPECT_EQ(e.get_status(), 0xC000000Du);
  const auto copy = e.clone();
  ASSERT_NE(dynamic_cast<const exc::CNtStatusExc*>(copy.get()), nullptr);
  EXPECT_EQ(dynamic_cast<const exc::CNtStatusExc*>(copy.get())->get_status(), 0xC000000Du);
}

TEST(NtStatusExc, OnlyTheLinesTravelInTheBinaryForm) {
  const exc::CNtStatusExc e("Failed to set file information.", 0xC0000022u);
  cnt::CBufWriter writer;
  e.serialize(writer);
  CBufReader reader(writer.GetDataCopy());
  // Read back as the base class, because the stream holds the lines and not the status.
  const exc::exc_base_t back(reader);
  EXPECT_EQ(texts(back), texts(e));
}

TEST(TrimNewline, RemovesOneTrailingCrLfOnly) {
  // Just the exact pair CR LF is cut, and once: "two\r\n\r\n" keeps one pair, while a lone CR or
  // LF stays.
  const struct {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"Access denied.\r\n", "Access denied."},
      {"Access denied.", "Access denied."},
      {"Access denied.\n", "Access denied.\n"},
      {"Access denied.\r", "Access denied.\r"},
      {"two\r\n\r\n", "two\r\n"},
      {"\r\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(util::TrimNewline(c.text), c.trimmed) << c.text;
}

}  // namespace
