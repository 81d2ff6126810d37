// SPDX-License-Identifier: GPL-3.0-or-later
// An NFS version 3 directory listed across READDIRPLUS batches, with the
// LOOKUPs that complete entries which came without attributes or handle,
// against a server whose replies are the input. The server answers each
// procedure from a queue of its own and, once a queue is spent, with its
// last reply again: a server that keeps saying the same thing. A listing
// that never ends on that shows as a time-out.
//
// Input: a byte whose low bits pick an index to seek to before the listing
// (0: none), then records of a kind byte (0 READDIRPLUS, 1 LOOKUP), a
// big-endian 16-bit length and the results that follow the reply header.
//
// Invariants: every failure is a program exception; each item the listing
// hands out lies in the directory itself, its name neither empty nor "." nor
// ".." nor holding a "/" or "\"; positions never go back.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "fuzz/support/fuzz_support.h"
#include "nfs/v3/nfs3_records.h"
#include "nfs/fs/nfs_dir_iterator.h"
#include "nfs/nfs_path.h"
#include "nfs/rpc/rpc_message.h"
#include "nfs/rpc/rpc_queues.h"
#include "nfs/rpc/rpc_session.h"
#include "nfs/rpc/xdr.h"

namespace {

using fuzzsupport::check;

// xid 0, reply, accepted, an AUTH_NONE verifier, success.
const std::uint8_t kAcceptedHeader[] = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

class scripted_session_t : public nfs::IRpcSession {
 public:
  std::vector<std::string> readdir;
  std::vector<std::string> lookup;

  void SendRequestContext(const std::shared_ptr<nfs::CRpcRequestContext>& context) override {
    const std::uint32_t procedure = context->GetRequest()->GetData()->ReadUIntAt(nfs::kCallProcedureOffset);
    std::vector<std::string>* queue = procedure == nfs::kNfs3ReadDirPlus ? &readdir
                                      : procedure == nfs::kNfs3Lookup    ? &lookup
                                                                         : nullptr;
    std::size_t& next = queue == &readdir ? m_nextReaddir : m_nextLookup;
    if (queue == nullptr || queue->empty()) {
      context->Fail(exc::runtime_exc_t("The server does not answer procedure %1.", procedure));
      return;
    }
    const std::string& body = (*queue)[std::min(next, queue->size() - 1)];
    if (next < queue->size()) ++next;
    std::vector<std::uint8_t> reply(std::begin(kAcceptedHeader), std::end(kAcceptedHeader));
    reply.insert(reply.end(), body.begin(), body.end());
    std::shared_ptr<nfs::CRpcResponse> response;
    try {
      response = std::make_shared<nfs::CRpcResponse>(std::make_shared<CXDRReader>(std::move(reply)));
    } catch (const std::exception& e) {
      context->Fail(e);
      return;
    }
    context->Complete(response);
  }
  bool IsAlive() const override { return true; }
  std::string GetDescription() const override { return "Host: fuzz:2049, Local port: 7"; }

 private:
  std::size_t m_nextReaddir = 0;
  std::size_t m_nextLookup = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  fuzzsupport::use_singletons();
  fuzzsupport::input_t input(data, size);
  const std::uint8_t seek = input.byte() % 8;
  auto session = std::make_shared<scripted_session_t>();
  while (!input.empty()) {
    const std::uint8_t kind = input.byte();
    const std::size_t length = std::size_t{input.byte()} << 8 | input.byte();
    (kind % 2 == 0 ? session->readdir : session->lookup).push_back(input.bytes(length));
  }

  const auto dir = std::make_shared<nfs::CNfsViPath>("fuzz", "/vol/ds1", "dir", nfs::kNfsPrefixNfs3);
  nfs::CNfs3DirIterator listing(dir, nfs::nfs_fh3{1, 2, 3, 4, 5, 6, 7, 8}, session);
  try {
    if (seek != 0) {
      listing.Seek(seek);
      check(listing.GetPosition() <= seek);
    }
    for (std::uint64_t position = listing.GetPosition();;) {
      const auto item = listing.Next();
      check(listing.GetPosition() >= position);
      position = listing.GetPosition();
      if (!item) break;
      const std::string& path = item->GetPath()->GetPath();
      check(path.compare(0, 4, "dir/") == 0);
      const std::string name = path.substr(4);
      check(!name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos);
    }
    check(!listing.Next());
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
