// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"
#include "core/io/binary_stream.h"

// Acknowledgements of a request on a binary stream (little-endian):
//   -1 positive                      FF FF FF FF
//   -2 refused, reason text          FE FF FF FF, u32 count, bytes
//   -3 already exists, path text     FD FF FF FF, u32 count, bytes
//   -4 refused with an error code    FC FF FF FF, i32 code, u32 count, bytes
// A receiver consumes exactly these fields and nothing more.
namespace io {

using ack_stream_t = basic_binary_stream_tt<io_dev_redirector_t>;

inline constexpr std::int32_t kAckPositive = -1;
inline constexpr std::int32_t kAckNegative = -2;
inline constexpr std::int32_t kAckAlreadyExists = -3;
inline constexpr std::int32_t kAckNegativeWithCode = -4;
// How long a refusing sender waits after the refusal went out, so that the
// peer reads it before the connection is dropped.
inline constexpr std::int32_t kNegativeAckWaitMs = 2000;

void send_positive_ack(ack_stream_t& stream);
void send_negative_ack(ack_stream_t& stream, const std::string& text);
void send_negative_ack_and_wait(ack_stream_t& stream, const std::string& text);
// Never throw: a failed write is logged and the caller goes on.
void try_send_negative_ack(ack_stream_t& stream, const std::string& text) noexcept;
void try_send_negative_ack_with_code(ack_stream_t& stream, const std::string& text, std::int32_t code) noexcept;
void send_already_exists_ack(ack_stream_t& stream, const std::string& path);

// Returns on a positive acknowledgement; throws CRemoteExc (-2, -4) or
// CAlreadyExistsExc (-3) for a refusal.
void receive_ack(ack_stream_t& stream);
// True when positive; for a refusal stores its exception and returns false.
bool try_receive_ack(ack_stream_t& stream, std::shared_ptr<exc::exc_base_t>& error);
// True when positive (text and code untouched); false with the refusal's
// text (and code for -4), or with the unknown-code message for other codes.
bool receive_ack_text(ack_stream_t& stream, std::string& text, std::int32_t& errorCode);

// The wait after a refusal; tests replace it. An empty function restores
// the default (util::sleep_ms). Returns the one installed before.
using ack_sleep_t = std::function<void(std::int32_t ms)>;
ack_sleep_t set_ack_sleep(ack_sleep_t sleep);

}  // namespace io
