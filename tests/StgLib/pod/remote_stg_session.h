#pragma once

// A session with tests/fixtures/pod_service.py for the remote storage object proxies: each call on
// those classes prints "TYPED <class>.<method> <name>:<tag> ..." (tags: 1 text, 3 bool, 7 u32,
// 9 u64, 13 blob) before the usual "RECV" line with the values.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StgLib/stglib/pod/remote_call.h"
#include "tests/support/pod_test_connector.h"

namespace remote_stg_test {

struct session_t {
  session_t()
      : peer(testsupport::start_pod_service()),
        invoker(testsupport::pod_test_connector_t(peer->port(), {}).Connect()) {}
  // A service started with `serviceArgs` (TLS, say), reached with `options`.
  session_t(std::vector<std::string> serviceArgs, testsupport::pod_test_connector_t::options_t options)
      : peer(testsupport::start_pod_service(std::move(serviceArgs))),
        invoker(testsupport::pod_test_connector_t(peer->port(), std::move(options)).Connect()) {}

  // Ends the session and returns everything the fixture printed.
  std::string finish() {
    invoker->Disconnect();
    EXPECT_TRUE(peer->wait_for("DISCONNECT", 10)) << peer->output();
    return peer->output();
  }

  template <class I, class P>
  std::shared_ptr<I> proxy(std::uint64_t objId) {
    return stglib::pod::CreateExtentProxyObject<I, P>(invoker, objId);
  }

  std::unique_ptr<testsupport::peer_process_t> peer;
  std::shared_ptr<stglib::pod::CPodInvoker> invoker;
};

inline std::string hex_of(const void* data, std::size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<const unsigned char*>(data)[i];
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string hex_of(const std::string& bytes) { return hex_of(bytes.data(), bytes.size()); }

}  // namespace remote_stg_test
