// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "net/socket_handle.h"

namespace kolvavi::detail {

// After the SOAP library's read gave nothing: whether the peer has ended the
// stream (or the socket failed), as against a wait that only ran out. Reads
// nothing from the stream.
bool stream_ended(net::sock::handle_t socket);

}  // namespace kolvavi::detail
