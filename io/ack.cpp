// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/ack.h"

#include <mutex>

#include "core/exc/rethrow.h"
#include "core/util/process.h"
#include "logging/channels.h"

namespace io {

namespace {

std::mutex& sleep_mutex() {
  static std::mutex mutex;
  return mutex;
}

ack_sleep_t& sleep_hook() {
  static ack_sleep_t hook;
  return hook;
}

void wait_after_refusal() {
  ack_sleep_t hook;
  {
    std::lock_guard lock(sleep_mutex());
    hook = sleep_hook();
  }
  if (hook)
    hook(kNegativeAckWaitMs);
  else
    util::sleep_ms(kNegativeAckWaitMs);
}

void write_refusal(ack_stream_t& stream, std::int32_t code, const std::string& text) {
  stream.WriteValue(code);
  stream.WriteString(text);
}

void write_refusal_with_code(ack_stream_t& stream, const std::string& text, std::int32_t errorCode) {
  stream.WriteValue(kAckNegativeWithCode);
  stream.WriteValue(errorCode);
  stream.WriteString(text);
}

void log_failed_refusal(const std::exception& e) noexcept {
  logging::channels::general().error_exc("Failed to send negative acknowledge.", e);
}

std::string unknown_code_text(const std::string& code) {
  return util::str_format("Unknown acknowledge code: [%1].", code);
}

// Reads what follows a refusal code; nullptr for a code that is not one.
std::shared_ptr<exc::exc_base_t> read_refusal(ack_stream_t& stream, std::int32_t code) {
  std::string text;
  switch (code) {
    case kAckNegative:
      stream.ReadString(text);
      return std::make_shared<exc::CRemoteExc>(text);
    case kAckAlreadyExists:
      stream.ReadString(text);
      return std::make_shared<exc::CAlreadyExistsExc>(text);
    case kAckNegativeWithCode: {
      const auto errorCode = stream.ReadValue<std::int32_t>();
      stream.ReadString(text);
      return std::make_shared<exc::CRemoteExc>(text, errorCode);
    }
    default:
      return nullptr;
  }
}

}  // namespace

ack_sleep_t set_ack_sleep(ack_sleep_t sleep) {
  std::lock_guard lock(sleep_mutex());
  ack_sleep_t previous = std::move(sleep_hook());
  sleep_hook() = std::move(sleep);
  return previous;
}

void send_positive_ack(ack_stream_t& stream) {
  try {
    stream.WriteValue(kAckPositive);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to send positive acknowledge.", e);
  }
}

void send_negative_ack(ack_stream_t& stream, const std::string& text) {
  try {
    write_refusal(stream, kAckNegative, text);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to send negative acknowledge.", e);
  }
}

void send_negative_ack_and_wait(ack_stream_t& stream, const std::string& text) {
  try {
    write_refusal(stream, kAckNegative, text);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to send negative acknowledge.", e);
  }
  wait_after_refusal();
}

void try_send_negative_ack(ack_stream_t& stream, const std::string& text) noexcept {
  try {
    write_refusal(stream, kAckNegative, text);
  } catch (const std::exception& e) {
    log_failed_refusal(e);
    return;
  }
  wait_after_refusal();
}

void try_send_negative_ack_with_code(ack_stream_t& stream, const std::string& text, std::int32_t code) noexcept {
  try {
    write_refusal_with_code(stream, text, code);
  } catch (const std::exception& e) {
    log_failed_refusal(e);
    return;
  }
  wait_after_refusal();
}

void send_already_exists_ack(ack_stream_t& stream, const std::string& path) {
  try {
    write_refusal(stream, kAckAlreadyExists, path);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to send negative acknowledge.", e);
  }
}

void receive_ack(ack_stream_t& stream) {
  const auto code = stream.ReadValue<std::int32_t>();
  // Thrown by class here: rethrow() through the base pointer would slice them.
  std::string text;
  switch (code) {
    case kAckPositive:
      return;
    case kAckNegative:
      stream.ReadString(text);
      throw exc::CRemoteExc(text);
    case kAckAlreadyExists:
      stream.ReadString(text);
      throw exc::CAlreadyExistsExc(text);
    case kAckNegativeWithCode: {
      const auto errorCode = stream.ReadValue<std::int32_t>();
      stream.ReadString(text);
      throw exc::CRemoteExc(text, errorCode);
    }
    default:
      throw exc::runtime_exc_t(unknown_code_text(util::to_str(code)));
  }
}

bool try_receive_ack(ack_stream_t& stream, std::shared_ptr<exc::exc_base_t>& error) {
  const auto code = stream.ReadValue<std::int32_t>();
  if (code == kAckPositive) return true;
  if (auto refusal = read_refusal(stream, code)) {
    error = std::move(refusal);
    return false;
  }
  throw exc::runtime_exc_t(unknown_code_text(util::to_str(static_cast<std::uint32_t>(code))));
}

bool receive_ack_text(ack_stream_t& stream, std::string& text, std::int32_t& errorCode) {
  const auto code = stream.ReadValue<std::int32_t>();
  switch (code) {
    case kAckPositive:
      return true;
    case kAckNegative:
    case kAckAlreadyExists:
      text.clear();
      stream.ReadString(text);
      return false;
    case kAckNegativeWithCode:
      errorCode = stream.ReadValue<std::int32_t>();
      text.clear();
      stream.ReadString(text);
      return false;
    default:
      text = unknown_code_text(util::to_str(code));
      return false;
  }
}

}  // namespace io
