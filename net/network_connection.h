// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// One byte stream to a host, plain TCP or TLS over TCP; callers hold it
// through this interface only. A connection is connected from the end of its
// constructor to its destructor and is never reconnected. One thread uses a
// connection at a time, except Shutdown, which any thread may call.
namespace net {

class network_connection_t {
 public:
  network_connection_t() = default;
  network_connection_t(const network_connection_t&) = delete;
  network_connection_t& operator=(const network_connection_t&) = delete;
  virtual ~network_connection_t() = default;

  // At most `size` bytes: the count read (1 or more), 0 when the peer ended
  // the stream, -1 when nothing can be read without blocking (then wait with
  // Wait4AnyDataRecv and read again). Other failures are thrown.
  virtual int Read(void* buffer, int size) = 0;
  // At most `size` bytes: the count written, or -1 when nothing can be
  // written without blocking (then Wait4Ready2Send and write again).
  virtual int Write(const void* data, int size) = 0;
  // Return once the socket can take data or has data (or an end of stream);
  // after `timeoutMs` milliseconds without that, throw net_timeout_exc_t.
  virtual void Wait4Ready2Send(int timeoutMs) = 0;
  virtual void Wait4AnyDataRecv(int timeoutMs) = 0;
  // The host name the TCP connection was made for, as given.
  virtual std::string GetHostName() const = 0;
  // Shuts the socket down in both directions without releasing it: a thread
  // waiting on it wakes, reads then see the end of the stream and writes
  // fail. The descriptor stays held until the connection is destroyed, so it
  // is never reused under a thread still inside a call.
  virtual void Shutdown() = 0;
};

}  // namespace net
