// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/session/vddk_pause.h"

#include <mutex>
#include <thread>

namespace disklib::vddk {
namespace {

std::mutex g_mutex;
pause_fn_t g_pause;

}  // namespace

void Pause(std::chrono::milliseconds length) {
  pause_fn_t pause;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    pause = g_pause;
  }
  if (pause) {
    pause(length);
  } else {
    std::this_thread::sleep_for(length);
  }
}

pause_fn_t SetPauseForTests(pause_fn_t pause) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::swap(g_pause, pause);
  return pause;
}

}  // namespace disklib::vddk
