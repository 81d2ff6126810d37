#include "cloud/s3/task_container.h"

#include <utility>

namespace pplx_utils {

namespace {

// Waiting on an ended task observes it: a failed one throws here.
bool HasEnded(const pplx::task<void>& task) {
  if (!task.is_done()) return false;
  task.wait();
  return true;
}

}  // namespace

void RemoveDoneTasks(std::vector<pplx::task<void>>& tasks) {
  // Running tasks gather at the front; every task is tested once.
  auto front = tasks.begin();
  auto back = tasks.end();
  while (front != back) {
    if (!HasEnded(*front)) {
      ++front;
      continue;
    }
    do {
      --back;
    } while (back != front && HasEnded(*back));
    if (back == front) break;
    std::swap(*front, *back);
    ++front;
  }
  tasks.erase(front, tasks.end());
}

}  // namespace pplx_utils
