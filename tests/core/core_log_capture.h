// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log/line_sink.h"
#include "core/synch/thread_id.h"
#include "core/synch/thread_registrar.h"
#include "core/util/format.h"

namespace test {

// Takes what core hands to the log while it lives: the lines, the
// failure-only trace scopes and the thread registrations, in place of the
// installed sink and registrar. Each becomes one record: lines as the
// channel's tag ("cli| "), the level's mark ("WARN|", "ERR |"; none for
// trace and info) and the text, the rest as written below.
class core_log_capture_t {
 public:
  core_log_capture_t()
      : m_recorder(std::make_shared<recorder_t>()),
        m_previousSink(logging::set_line_sink(m_recorder)),
        m_previousRegistrar(synch::set_thread_registrar(m_recorder)) {}
  ~core_log_capture_t() {
    synch::set_thread_registrar(m_previousRegistrar);
    logging::set_line_sink(m_previousSink);
  }
  core_log_capture_t(const core_log_capture_t&) = delete;
  core_log_capture_t& operator=(const core_log_capture_t&) = delete;

  std::vector<std::string> lines() const { return m_recorder->records(); }
  // Every record followed by "\n".
  std::string text() const {
    std::string all;
    for (const std::string& record : lines()) all += record + "\n";
    return all;
  }

 private:
  // Scopes and registrations keep the recorder: a thread may end after the capture.
  class recorder_t : public logging::i_line_sink_t,
                     public synch::i_thread_registrar_t,
                     public std::enable_shared_from_this<recorder_t> {
   public:
    void write(logging::core_channel_t channel, logging::core_level_t level, const std::string& text) override {
      std::string record = channel == logging::core_channel_t::kCli ? "cli| " : "";
      if (level == logging::core_level_t::kWarning) record += "WARN|";
      if (level == logging::core_level_t::kError) record += "ERR |";
      add(record + text);
    }

    // "Trace: <text>" when opened, "Trace failed: <text>" when it fails or
    // ends unfinished.
    std::unique_ptr<logging::i_trace_t> open_fail_trace(logging::core_channel_t, const std::string& text) override {
      add("Trace: " + text);
      return std::make_unique<trace_t>(shared_from_this(), text);
    }

    // "Registered: thread <id>, parent <id>, role <role>" on the new thread,
    // "Unregistered: role <role>" when its body has ended.
    std::unique_ptr<i_registration_t> register_thread(const std::string& role, std::uint64_t parentThreadId) override {
      add(util::str_format("Registered: thread %1, parent %2, role %3", synch::get_current_thread_id(), parentThreadId,
                           role));
      return std::make_unique<registration_t>(shared_from_this(), role);
    }

    std::vector<std::string> records() const {
      std::lock_guard<std::mutex> guard(m_lock);
      return m_records;
    }

   private:
    class trace_t : public logging::i_trace_t {
     public:
      trace_t(std::shared_ptr<recorder_t> recorder, std::string text)
          : m_recorder(std::move(recorder)), m_text(std::move(text)) {}
      ~trace_t() override { finish_failed(); }
      void finish_quietly() override { m_finished = true; }
      void finish_ok() override { m_finished = true; }
      void finish_failed() override {
        if (m_finished) return;
        m_finished = true;
        m_recorder->add("Trace failed: " + m_text);
      }

     private:
      std::shared_ptr<recorder_t> m_recorder;
      std::string m_text;
      bool m_finished = false;
    };

    class registration_t : public i_registration_t {
     public:
      registration_t(std::shared_ptr<recorder_t> recorder, std::string role)
          : m_recorder(std::move(recorder)), m_role(std::move(role)) {}
      ~registration_t() override { m_recorder->add("Unregistered: role " + m_role); }

     private:
      std::shared_ptr<recorder_t> m_recorder;
      std::string m_role;
    };

    void add(const std::string& record) {
      std::lock_guard<std::mutex> guard(m_lock);
      m_records.push_back(record);
    }

    mutable std::mutex m_lock;
    std::vector<std::string> m_records;
  };

  std::shared_ptr<recorder_t> m_recorder;
  std::shared_ptr<logging::i_line_sink_t> m_previousSink;
  std::shared_ptr<synch::i_thread_registrar_t> m_previousRegistrar;
};

}  // namespace test
