// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/auto_close_dev.h"

#include <gtest/gtest.h>

#include <string>

#include "core/exc/exceptions.h"
#include "io/closeable_dev.h"
#include "tests/core/io/test_devices.h"
#include "tests/logging/log_test_support.h"

namespace {

// Checks what a holder of a shared device does with it on Close, on Reset and at the end of its
// scope. The device here counts a Close call before it can throw, so failed tries are counted too.
// Each test keeps its own shared_ptr outside the holder's scope, so the counter and the use count
// can still be read once the holder is gone.
class closeable_dev_t : public test::scripted_dev_t, public io::closeable_dev_t {
 public:
  void Close() override {
    ++closes;
    if (fail) throw exc::runtime_exc_t("close failed");
  }
  int closes = 0;
  bool fail = false;
};

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count: "aa" is found
  // twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(AutoCloseDevice, ClosesACloseableDeviceOnceAndDropsIt) {
  auto device = std::make_shared<closeable_dev_t>();
  {
    io::auto_close_dev_t holder(device);
    holder.Close();
    EXPECT_EQ(device->closes, 1);
    EXPECT_EQ(holder.get(), nullptr);
  }
  EXPECT_EQ(device->closes, 1);
  // Only the test's own pointer is left, so the holder kept no reference.
  EXPECT_EQ(device.use_count(), 1);
}

TEST(AutoCloseDevice, EachCopyClosesAtItsEnd) {
  auto device = std::make_shared<closeable_dev_t>();
  {
    io::auto_close_dev_t holder(device);
    io::auto_close_dev_t copy(holder);
  }
  EXPECT_EQ(device->closes, 2);
}

TEST(AutoCloseDevice, DeviceThatCannotCloseIsLoggedOnCloseAndAgainAtTheEnd) {
  logtest::process_log_capture_t log;
  auto device = std::make_shared<test::scripted_dev_t>();
  {
    io::auto_close_dev_t holder(device);
    holder.Close();
    EXPECT_EQ(holder.get(), device);
  }
  EXPECT_EQ(count(log.text(), "IO device does not support close method."), 2u);
  EXPECT_EQ(device.use_count(), 1);
}

TEST(AutoCloseDevice, ResetAndEmptyHoldersCloseAndLogNothing) {
  logtest::process_log_capture_t log;
  auto device = std::make_shared<closeable_dev_t>();
  {
    io::auto_close_dev_t holder(device);
    // Reset lets go of the device without closing it, unlike Close, so the counter stays at 0.
    holder.Reset();
    io::auto_close_dev_t empty(nullptr);
    empty.Close();
  }
  EXPECT_EQ(device->closes, 0);
  EXPECT_EQ(log.text(), "");
}

TEST(AutoCloseDevice, FailingCloseIsThrownByCloseAndLoggedByTheDestructor) {
  logtest::process_log_capture_t log;
  auto device = std::make_shared<closeable_dev_t>();
  device->fail = true;
  {
    io::auto_close_dev_t holder(device);
    EXPECT_THROW(holder.Close(), exc::runtime_exc_t);
    EXPECT_EQ(holder.get(), device);  // kept: the destructor tries again
  }
  EXPECT_EQ(device->closes, 2);
  // Two tries but one log entry: the explicit Close reports by throwing, and only the destructor
  // logs.
  EXPECT_EQ(count(log.text(), "close failed"), 1u);
  EXPECT_EQ(device.use_count(), 1);
}

}  // namespace
