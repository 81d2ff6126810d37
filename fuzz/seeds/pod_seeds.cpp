// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the remote-object protocol: argument containers, packets of each kind and the headers
// of asynchronous read answers, as this program writes them.
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "StgLib/stglib/pod/args_container.h"
#include "StgLib/stglib/pod/async_request_header.h"
#include "StgLib/stglib/pod/packet.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"

namespace fuzzseeds {
namespace {

using namespace stglib::pod::protocol;

// Builds remote-object protocol values in memory and lets their own serialisers produce the seeds
// of three targets. The argument set made here is used twice: alone as a container seed and inside
// the request packet, so changing it changes both. Containers and asynchronous headers serialise
// straight into the stream that the written helper supplies, while packets go through a small
// wrapper because they need the device beneath it. The registration at the end ties each target
// name to its function.
std::shared_ptr<CArgsContainer> call_args() {
  auto args = std::make_shared<CArgsContainer>();
  args->SetArg("ObjId", std::uint64_t{5});
  args->SetArg("ClassName", "Patch");
  args->SetArg("MethodName", "IsFlushNeeded");
  args->SetArg("Flag", true);
  args->SetArg("Port", std::int32_t{-7});
  args->SetArg("Count", std::uint32_t{3});
  args->SetArg("Short", std::uint16_t{9});
  args->SetArg("Id", util::guid_t());
  // Six bytes are the five characters and the newline; the literal's terminating zero is left out.
  auto blob = std::make_shared<CFastBuffer>(6);
  std::memcpy(blob->GetData(), "blob!\n", 6);
  args->SetBlob("Data", blob);
  return args;
}

std::string packet(const std::shared_ptr<CPacket>& p) {
  return written([&](io::binary_stream_tt& out) {
    // The packet writes to a device; the seed helper gives a stream over one.
    p->Write(out.get_stream_device());
  });
}

void pod_args_container_seeds(const seeds_t& seeds) {
  seeds.add("empty", written([](auto& out) { CArgsContainer().Serialize(out); }));
  // The temporary shared pointer lives until the end of the full expression, so the container
  // outlasts its serialisation.
  seeds.add("call", written([](auto& out) { call_args()->Serialize(out); }));
}

void pod_packet_seeds(const seeds_t& seeds) {
  seeds.add("request", packet(CPacket::CreateRequest("InvokePodObject", call_args())));
  seeds.add("reply", packet(CPacket::CreateReply(std::make_shared<CArgsContainer>())));
  seeds.add("exception-runtime", packet(CPacket::CreateException(std::runtime_error("failed"))));
  // Unlike the seed before it, this one passes one of the program's own exception types, so
  // packets made from both a standard and a program exception are covered.
  seeds.add("exception-not-upgraded", packet(CPacket::CreateException(stglib::tstg::CTStgNotUpgraded(7))));
}

void pod_async_header_seeds(const seeds_t& seeds) {
  // A null error pointer makes this the success form; the next seed passes an exception object
  // instead.
  seeds.add("success", written([](auto& out) { SAsyncRequestHeader(1, 4096, nullptr).Serialize(out); }));
  seeds.add("error", written([](auto& out) {
              SAsyncRequestHeader(2, 512, std::make_shared<std::runtime_error>("read failed")).Serialize(out);
            }));
}

// The constructor runs during static initialisation. If a target name is already taken, the first
// writer stays and the name is noted as a duplicate instead of throwing.
const registration_t registration{{"pod_args_container_fuzz", pod_args_container_seeds},
                                  {"pod_packet_fuzz", pod_packet_seeds},
                                  {"pod_async_header_fuzz", pod_async_header_seeds}};

}  // namespace
}  // namespace fuzzseeds
