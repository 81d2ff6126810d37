// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The S3 disk benchmark's two runs, for the Linux and the Windows program:
// 1 GiB through the S3 disk's area writer, and the same bytes as plain
// UploadPart calls of the same part size and concurrency through the S3
// client. The includer defines s3_disk_bench::Server(), a server with a
// registered client id and the bucket "bench".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "cloud/s3/s3_client.h"
#include "cloud/s3/s3_client_registry.h"
#include "cloud/s3disk/s3_disk.h"
#include "cloud/s3disk/s3_disk_backend.h"
#include "cloud/s3disk/s3_disk_path.h"
#include "cloud/s3disk/s3_write_stream.h"
#include "core/synch/completion_port.h"
#include "core/util/guid.h"
#include "disks/disk_path_dispatcher.h"
#include "io/area/area_read_dev.h"
#include "io/throttling.h"
#include "logging/options/options.h"

namespace s3_disk_bench {

constexpr std::uint64_t kObjectSize = std::uint64_t{1} << 30;
// The area size a restore hands over.
constexpr std::uint64_t kAreaSize = std::uint64_t{1} << 20;

struct server_t {
  util::guid_t clientId;
  std::shared_ptr<amazon_rest::s3::CAmazonS3RestApiClient> client;
  std::vector<char> bytes;
};

server_t* Server();

// The object's bytes and the disk back-end, once the client id is registered.
inline void Prepare(server_t& server) {
  server.client = amazon_rest::s3::CreateS3Client(amazon_rest::s3::GetS3ClientRegistry(), server.clientId,
                                                  std::make_shared<io::CNetworkTrottlingCtx>());
  server.bytes.resize(kObjectSize);
  for (std::size_t i = 0; i < server.bytes.size(); ++i) server.bytes[i] = static_cast<char>(i * 31 >> 7);
  disklib::amazon_s3::InstallS3DiskBackend();
}

inline void BM_S3DiskAreaWriter1GiB(benchmark::State& state) {
  server_t* server = Server();
  const std::string path = disklib::amazon_s3::MakeAmazonS3DiskPath({server->clientId, "bench", "disk"});
  try {
    for (auto _ : state) {
      auto disk = disklib::CreateDiskByPath(path, false, std::make_shared<io::CNetworkTrottlingCtx>());
      disk->Resize(kObjectSize);
      auto writer = disk->TryCreateAreaWriter();
      auto reader = io::area::baseimpl::CreateBasicAreaReaderFromMemory(kAreaSize, server->bytes.data(), kObjectSize);
      while (auto area = reader->ReadArea()) writer->ProcessArea(area);
      writer->Finalize(std::make_shared<synch::completion_port_t>());
    }
  } catch (const std::exception& error) {
    // A failure would otherwise end the program without a word.
    state.SkipWithError(error.what());
    return;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kObjectSize));
}

// The same parts as the disk's stream cuts them, as many in flight as its pool
// allows, each copied into its own buffer as the stream does.
inline void BM_S3ClientUploadParts1GiB(benchmark::State& state) {
  server_t* server = Server();
  const auto plan = disklib::amazon_s3::PlanS3Parts(kObjectSize, CAgentOptions::Instance().GetS3MultipartUploadMinParts());
  try {
    for (auto _ : state) {
      auto& client = *server->client;
      const std::string uploadId =
          client.MultipartUploadInit("bench", "plain", amazon_rest::s3::EObjectStorageClass::Standard).get().UploadId;
      amazon_rest::s3::SUploadResultList parts;
      std::vector<pplx::task<amazon_rest::s3::SUploadResult>> inFlight;
      std::uint64_t number = 1;
      for (std::uint64_t offset = 0; offset < kObjectSize; offset += plan.partSize, ++number) {
        if (inFlight.size() >= plan.concurrentParts) {
          parts.Parts.push_back(inFlight.front().get());
          inFlight.erase(inFlight.begin());
        }
        const std::uint64_t size = std::min(plan.partSize, kObjectSize - offset);
        auto part = std::make_shared<cnt::array_t<char>>(server->bytes.begin() + offset,
                                                         server->bytes.begin() + offset + size);
        inFlight.push_back(client.UploadPart("bench", "plain", uploadId, number, part));
      }
      for (auto& task : inFlight) parts.Parts.push_back(task.get());
      client.MultipartUploadFinish("bench", "plain", uploadId, parts).get();
    }
  } catch (const std::exception& error) {
    // A failure would otherwise end the program without a word.
    state.SkipWithError(error.what());
    return;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kObjectSize));
}

}  // namespace s3_disk_bench
