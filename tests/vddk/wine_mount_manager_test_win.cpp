// SPDX-License-Identifier: GPL-3.0-or-later
// Wine's mount manager answers the automount queries with
// ERROR_NOT_SUPPORTED, which would fail every hot-add open of the tests: the
// tests of this program meet a mount manager whose automount is already
// off, as on a prepared backup host. Tests of the switch put their own in.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "vddk/hooks/process_services.h"

namespace {

class automount_off_t : public disklib::hook::IMountManagerDevice {
 public:
  bool Control(std::uint32_t code, const void*, std::uint32_t, void* output, std::uint32_t outputSize,
               std::int32_t&) override {
    if (code == disklib::hook::kQueryAutoMountCode && outputSize == 4) std::memset(output, 0, 4);
    return true;
  }
};

class automount_off_environment_t : public testing::Environment {
 public:
  void SetUp() override {
    disklib::hook::SetMountManagerOpener([](std::uint32_t, std::int32_t&) {
      return std::unique_ptr<disklib::hook::IMountManagerDevice>(std::make_unique<automount_off_t>());
    });
  }
  void TearDown() override { disklib::hook::SetMountManagerOpener(nullptr); }
};

[[maybe_unused]] testing::Environment* const g_automountOff =
    testing::AddGlobalTestEnvironment(new automount_off_environment_t);

}  // namespace
