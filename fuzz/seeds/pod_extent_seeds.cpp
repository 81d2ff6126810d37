// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of an extent proxy's data connection: the messages that answer the three pending reads of
// pod_extent_message_fuzz (ids 1 to 3 of 8, 64 and 4096 bytes), written with the header writer
// this program has, in order, out of order, with a failed read, a refusal and the transfer's end.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "StgLib/stglib/pod/async_request_header.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"

namespace fuzzseeds {
namespace {

using stglib::pod::protocol::SAsyncRequestHeader;

constexpr std::uint32_t kSizes[] = {8, 64, 4096};

// Acknowledge, continuation 1, header and payload of read `id` (1 to 3).
std::string answer(std::uint64_t id, const char* error = nullptr) {
  const std::uint32_t size = kSizes[id - 1];
  return written([&](auto& out) {
    out.WriteValue(std::int32_t{-1});
    out.WriteValue(std::uint32_t{1});
    SAsyncRequestHeader(id, size, error ? std::make_shared<std::runtime_error>(error) : nullptr).Serialize(out);
    out.Write(std::string(size, static_cast<char>('a' + id)).data(), size);
  });
}

std::string end_of_transfer() {
  return written([](auto& out) {
    out.WriteValue(std::int32_t{-1});
    out.WriteValue(std::uint32_t{0});
  });
}

void pod_extent_message_seeds(const seeds_t& seeds) {
  seeds.add("in-order", answer(1) + answer(2) + answer(3));
  seeds.add("out-of-order-then-end", answer(3) + answer(1) + answer(2) + end_of_transfer());
  seeds.add("failed-read", answer(1) + answer(2, "read failed") + answer(3));
  seeds.add("end-with-reads-pending", answer(2) + end_of_transfer());
  seeds.add("refusal", written([](auto& out) {
              out.WriteValue(std::int32_t{-2});
              out.WriteString(std::string("service refused"));
            }));
}

const registration_t registration{{"pod_extent_message_fuzz", pod_extent_message_seeds}};

}  // namespace
}  // namespace fuzzseeds
