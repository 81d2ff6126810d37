// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "core/exc/exceptions.h"
#include "core/synch/trigger.h"

namespace synch {

// How a piece of asynchronous work ended: not yet, completed, or failed with
// an exception that any thread may later throw again.
class i_completion_port {
 public:
  virtual ~i_completion_port() = default;
  virtual bool is_completed() const = 0;
  virtual void set_completed() = 0;
  virtual void set_failed(const std::exception& e) = 0;
  // As set_failed, with `text` added to the stored copy as a trace line.
  virtual void set_failed_with_msg(const std::string& text, const std::exception& e) = 0;
  // Throws the stored failure again, typed as it was stored; else returns.
  virtual void throw_if_failed() const = 0;
  virtual std::shared_ptr<exc::exc_base_t> get_exception() const = 0;
  virtual std::string get_error_text() const = 0;
  virtual bool is_failed() const = 0;
  virtual void subscribe_completed(std::shared_ptr<trigger_sink_t> sink) = 0;
  virtual void subscribe_failed(std::shared_ptr<trigger_sink_t> sink) = 0;
  virtual std::string get_first_error_msg() const = 0;
};

// Open -> completed, or -> completed and failed; never back. The first
// failure stays stored; later ones are dropped. A failure sets
// the completed trigger first, then the failed one. Every operation is safe
// from any thread; sinks run under the port's mutex and must not call back
// into the port.
class completion_port_t : public i_completion_port {
 public:
  completion_port_t() = default;
  completion_port_t(const completion_port_t&) = delete;
  completion_port_t& operator=(const completion_port_t&) = delete;

  bool is_completed() const override;
  void set_completed() override;
  void set_failed(const std::exception& e) override;
  void set_failed_with_msg(const std::string& text, const std::exception& e) override;
  void throw_if_failed() const override;
  std::shared_ptr<exc::exc_base_t> get_exception() const override;
  std::string get_error_text() const override;
  bool is_failed() const override;
  void subscribe_completed(std::shared_ptr<trigger_sink_t> sink) override;
  void subscribe_failed(std::shared_ptr<trigger_sink_t> sink) override;
  std::string get_first_error_msg() const override;

 private:
  void store_failure(std::shared_ptr<exc::exc_base_t> error);

  mutable std::mutex m_mutex;
  std::shared_ptr<exc::exc_base_t> m_error;
  trigger_t m_completed{false};
  trigger_t m_failed{false};
};

// A private copy of `e` for another thread. Program exceptions keep their
// lines, attributes and class (an errno exception its error number); any
// other std::exception becomes exc::runtime_exc_t with its what() text.
std::shared_ptr<exc::exc_base_t> clone_for_port(const std::exception& e);

}  // namespace synch
