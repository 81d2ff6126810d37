// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/complete_after.h"

#include <pplx/threadpool.h>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>

namespace pplx_utils {

namespace {

// A cancelled wait ends normally; its cancellation must still be observed,
// or the task library ends the process when the task goes.
void Observe(pplx::task<void>& waited) {
  try {
    waited.get();
  } catch (const pplx::task_canceled&) {
  }
}

}  // namespace

pplx::task<void> complete_after(unsigned int delayMs, const pplx::cancellation_token& token) {
  auto timer = std::make_shared<boost::asio::steady_timer>(crossplat::threadpool::shared_instance().service());
  timer->expires_after(std::chrono::milliseconds(delayMs));
  pplx::task_completion_event<void> completion;
  timer->async_wait([completion](const boost::system::error_code& error) {
    if (error == boost::asio::error::operation_aborted) {
      completion.set_exception(std::make_exception_ptr(pplx::task_canceled()));
    } else {
      completion.set();
    }
  });
  if (token.is_cancelable()) {
    // The timer is touched only from the pool's own threads, never at the
    // same moment as its handler runs there.
    const auto registration =
        token.register_callback([timer] { boost::asio::post(timer->get_executor(), [timer] { timer->cancel(); }); });
    return pplx::create_task(completion).then([token, registration, timer](pplx::task<void> waited) {
      token.deregister_callback(registration);
      Observe(waited);
    });
  }
  return pplx::create_task(completion).then([timer](pplx::task<void> waited) { Observe(waited); });
}

}  // namespace pplx_utils
