// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/io/in_out.h"

namespace io::area {
class CDataArea;
}

namespace progress {

// Draws whole percents on the console.
class IProgressIndicator {
 public:
  virtual void Start(std::uint64_t total) = 0;
  virtual void Update(std::int32_t percent) = 0;
  virtual ~IProgressIndicator() = default;
};

class CNoneProgressIndicator : public IProgressIndicator {
 public:
  void Start(std::uint64_t) override {}
  void Update(std::int32_t) override {}
};

// One line a call, for a controlling process: "--size: N", then the percents.
class CPercentPerLineIndicator : public IProgressIndicator {
 public:
  explicit CPercentPerLineIndicator(io::IInOut* console) : m_console(console) {}
  void Start(std::uint64_t total) override;
  void Update(std::int32_t percent) override;

 private:
  io::IInOut* m_console;
};

// A row of stars growing under a printed 0..100% scale; stars are never taken back.
class CLinearProgressIndicator : public IProgressIndicator {
 public:
  explicit CLinearProgressIndicator(io::IInOut* console) : m_console(console) {}
  void Start(std::uint64_t total) override;
  void Update(std::int32_t percent) override;

 private:
  const std::string m_scale = "0%======================50%======================100%";
  std::int32_t m_starsDrawn = 0;
  std::int32_t m_state = 0;  // 0 not started, 1 drawing, 2 finished
  io::IInOut* m_console;
};

class progress_base_t {
 public:
  virtual ~progress_base_t() = default;
  virtual void Advance(std::uint64_t count) = 0;
  virtual void AdvanceDelivered(std::uint64_t count, const std::shared_ptr<io::area::CDataArea>& buffer) = 0;
  virtual void Finish() = 0;
};

class null_progress_t : public progress_base_t {
 public:
  void Advance(std::uint64_t) override {}
  void AdvanceDelivered(std::uint64_t, const std::shared_ptr<io::area::CDataArea>&) override {}
  void Finish() override {}
};

// Told the byte offset up to which a job's output is done.
class offset_receiver_t {
 public:
  virtual void set_offset(std::uint64_t offset) = 0;
  virtual ~offset_receiver_t() = default;
};

// An offset receiver that can be asked for what it holds.
class offset_holder_t : public offset_receiver_t {
 public:
  virtual std::uint64_t get_offset() const = 0;
};

class IBaseStatHolder {
 public:
  virtual ~IBaseStatHolder() = default;
};

// The running count; several progress objects may share one.
class ICoutProgressHolder : public IBaseStatHolder {
 public:
  virtual std::uint64_t GetValue() = 0;
  virtual void SetValue(std::uint64_t value) = 0;
};

class CDefaultCoutProgressHolder : public ICoutProgressHolder {
 public:
  std::uint64_t GetValue() override { return m_value; }
  void SetValue(std::uint64_t value) override { m_value = value; }

 private:
  std::uint64_t m_value = 0;
};

// Turns a running byte count into whole percents for an indicator and,
// when asked, the log. Used by one thread at a time.
class cout_progress_t : public progress_base_t {
 public:
  cout_progress_t(std::uint64_t total, bool log, io::IInOut* console);
  cout_progress_t(std::uint64_t total, bool log, std::shared_ptr<IProgressIndicator> indicator);
  cout_progress_t(std::uint64_t total, bool log, io::IInOut* console, std::shared_ptr<ICoutProgressHolder> holder);

  void Advance(std::uint64_t count) override;
  void AdvanceDelivered(std::uint64_t count, const std::shared_ptr<io::area::CDataArea>& buffer) override;
  void Finish() override;
  void SetPosition(std::uint64_t value);
  void SetPercent(std::int32_t percent);

 private:
  void Start();
  void Move(std::uint64_t newValue, std::uint64_t before);
  void WritePercentLine() const;

  bool m_log;
  std::int32_t m_percent = -1;
  std::shared_ptr<ICoutProgressHolder> m_holder;
  std::uint64_t m_total;
  std::shared_ptr<IProgressIndicator> m_indicator;
};

// Kind 0 draws nothing (a null progress without log), 1 a line per percent,
// 2 the linear bar; any other kind only logs.
std::shared_ptr<progress_base_t> create_progress(std::uint64_t total, std::int32_t kind, bool log, io::IInOut* console);

// Writes "--quota_request:N" lines for a controlling process when a copy
// needs more storage quota than it was granted.
class CQuotaUsageProgress {
 public:
  CQuotaUsageProgress(io::IInOut* console, bool log);
  void SetQuota(std::uint64_t quota);
  std::uint64_t GetRequested() const;
  void Consume(std::uint64_t amount);

 private:
  void Request(std::uint64_t needed);

  io::IInOut* m_console;
  std::uint64_t m_remaining = 0;
  bool m_log;
  bool m_requestPending = false;
  std::uint64_t m_lastRequest = 0;
  std::uint64_t m_needed = 0;
};

}  // namespace progress
