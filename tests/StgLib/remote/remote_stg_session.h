// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A session with tests/fixtures/pod_service.py for the remote storage object proxies: each call on
// those classes prints "TYPED <class>.<method> <name>:<tag> ..." (tags: 1 text, 3 bool, 7 u32,
// 9 u64, 13 blob) before the usual "RECV" line with the values.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/pod/remote_call.h"
#include "StgLib/stglib/stg_item_info.h"
#include "crypto/keyset.h"
#include "io/digest/digests_array.h"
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

// How often `what` occurs in `text`, overlapping matches included.
inline std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Keeps each digest handed over, in order, as (index, hex).
class digest_recorder_t : public digest::IEditableDigestsArray {
 public:
  void SetElement(std::uint64_t index, const digest::digest_bytes_t& digest) override {
    entries.emplace_back(index, hex_of(digest.data(), digest.size()));
  }
  std::vector<std::pair<std::uint64_t, std::string>> entries;
};

// One carried operation of a proxy: the call, the TYPED line it must make the service print (with
// its "\n") and, where the values matter, a piece of its RECV line.
struct typed_case_t {
  std::function<void()> call;
  std::string typed;
  std::string values;
};

// Runs the cases in order, each waiting for its TYPED line; then `release` lets the proxies go, the
// session ends and every case's lines must stand in what the service printed, which is returned.
inline std::string run_typed_cases(session_t& s, const std::vector<typed_case_t>& cases,
                                   const std::function<void()>& release) {
  for (const typed_case_t& c : cases) {
    EXPECT_NO_THROW(c.call()) << c.typed;
    EXPECT_TRUE(s.peer->wait_for(c.typed.substr(0, c.typed.size() - 1), 10)) << c.typed;
  }
  release();
  const std::string out = s.finish();
  for (const typed_case_t& c : cases) {
    EXPECT_THAT(out, testing::HasSubstr(c.typed));
    if (!c.values.empty()) {
      EXPECT_THAT(out, testing::HasSubstr(c.values));
    }
  }
  return out;
}

// "kind:name:size;" per item.
inline std::string describe(const std::vector<stglib::tstg::SStgItemInfo>& items) {
  std::string out;
  for (const auto& item : items)
    out += std::to_string(item.kind) + ":" + item.name + ":" + std::to_string(item.size) + ";";
  return out;
}

// The first id byte in hex per key set.
inline std::string describe(const std::vector<std::shared_ptr<crypto::CKeySet>>& keySets) {
  std::string out;
  for (const auto& keySet : keySets) out += keySet->GetId()->ToString().substr(0, 2) + ";";
  return out;
}

// A key set without keys as the fixture writes them: algorithm 1, role 2, the id 16 bytes of
// `seed`, the creation time's low word the seed.
inline std::shared_ptr<crypto::CKeySet> keyset(std::uint8_t seed, const std::wstring& hint) {
  crypto::CKeySetId::raw_t raw;
  raw.fill(seed);
  return std::make_shared<crypto::CKeySet>(crypto::CKeySetId::MakeShared(crypto::CKeySetId(raw)), 1, hint, 2,
                                           crypto::key_list_t{}, crypto::repair_rec_list_t{}, FILETIME{seed, 0});
}

}  // namespace remote_stg_test
