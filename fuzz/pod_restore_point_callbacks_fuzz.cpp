// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds the blobs and counts of the service's restore-point and digest callbacks from arbitrary
// bytes. Input: one byte choosing the callback, a u32 count, then the blob. Every failure must be
// a program exception (no crash, no huge allocation); an accepted id map answers one byte per id.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "StgLib/stglib/remote/prov_file_restore_point.h"
#include "StgLib/stglib/remote/proxy_digests_recalc.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point_impl.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzzsupport::check;
using stglib::pod::protocol::CArgsContainer;
using stglib::pod::protocol::CFastBuffer;

class null_sink_t final : public stglib::shared::IDigestsRecalcSink {
 public:
  void PushBlockDigest(std::uint64_t, const digest::digest_bytes_t& digest) override { check(digest.size() == 16); }
  void OnFinished(std::uint64_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  fuzzsupport::input_t input(data, size);
  const std::uint8_t choice = input.byte() % 6;
  const std::uint32_t count = input.u32();
  const std::string bytes = input.rest();
  auto blob = std::make_shared<CFastBuffer>(bytes.size());
  if (!bytes.empty()) std::memcpy(blob->GetData(), bytes.data(), bytes.size());
  auto args = std::make_shared<CArgsContainer>();
  auto result = std::make_shared<CArgsContainer>();
  auto point = std::make_shared<stglib::shared::CFileRestorePoint>("file", 64 * 4096, 4096);
  stglib::pod::CProvFileRestorePoint provider(nullptr);
  provider.Init(point, nullptr);
  try {
    switch (choice) {
      case 0:
        args->SetArg("BlockId", std::uint64_t{count % 80});
        args->SetBlob("BlockDescriptor", blob);
        provider.Invoke("SetBlockDescriptor", args, result);
        break;
      case 1:
        args->SetBlob("FibInfo", blob);
        provider.Invoke("SetCompleted", args, result);
        break;
      case 2:
        args->SetBlob("Props", blob);
        provider.Invoke("SetProps", args, result);
        break;
      case 3:
        args->SetBlob("Descriptors", blob);
        provider.Invoke("SetBlocksDescriptors", args, result);
        break;
      case 4:
        // The top six bits shift the count far beyond the blob.
        args->SetBlob("MapFirst", blob);
        args->SetArg("Count", std::uint64_t{count & 0xFFFFFF} << (count >> 26));
        provider.Invoke("GetInitializedBlocksInfo", args, result);
        check(result->GetBlob("MapSecond")->GetSize() * 8 <= bytes.size());
        break;
      default: {
        stglib::pod::CStubDigestsRecalcSink stub;
        stub.Init(std::make_shared<null_sink_t>());
        args->SetBlob("DigestsData", blob);
        args->SetArg("Count", count);
        stub.Invoke("PushMultipleBlockDigests", args, result);
        break;
      }
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
