// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pplx/pplxtasks.h>

namespace pplx_utils {

// The task, with its failure observed even when nobody ever waits on it:
// the task library ends the process when a failure is dropped unobserved,
// and a caller may drop a request's task (a bounded wait that gave up, an
// operation that failed on another branch first). The failure still
// reaches every continuation and every wait on the task.
template <class T>
pplx::task<T> Observed(pplx::task<T> task) {
  task.then([](const pplx::task<T>& ended) {
    try {
      ended.wait();
    } catch (...) {
    }
  });
  return task;
}

}  // namespace pplx_utils
