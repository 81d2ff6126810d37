// SPDX-License-Identifier: GPL-3.0-or-later
// The S3 disk benchmark of s3_disk_bench.cpp in the Windows program, by hand
// under wine: wine cannot start the npm S3 server, so it runs on the Linux
// side with the bucket "bench" and EXTRACT_BENCH_S3_ENDPOINT names it, e.g.
/*
  node tests/fixtures/cloud/s3rver_peer.js $PWD/build-win/s3rver /tmp/data bench
  EXTRACT_BENCH_S3_ENDPOINT=http://127.0.0.1:<port> build-win/wine-run \
    build-win/bench/extract_win_bench.exe --benchmark_filter=S3
*/
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/s3_disk_bench.h"
#include "core/util/singleton_manager.h"

namespace s3_disk_bench {

server_t* Server() {
  // The Windows benchmark program's main (the library's) makes no singleton
  // manager; the disk's buffer pool lives in one. Made first, gone last.
  static const util::CSingletonManagerHolder singletons;
  static std::unique_ptr<server_t> server = [] {
    const char* endpoint = std::getenv("EXTRACT_BENCH_S3_ENDPOINT");
    if (!endpoint || !*endpoint)
      throw std::runtime_error("EXTRACT_BENCH_S3_ENDPOINT names no S3 server with the bucket \"bench\"");
    auto made = std::make_unique<server_t>();
    made->clientId = util::guid_t::create_new();
    amazon_rest::s3::RegisterS3Client(amazon_rest::s3::GetS3ClientRegistry(), made->clientId, endpoint, "us-east-1",
                                      "S3RVER", "S3RVER", "", {}, amazon_rest::s3::EAddressingStyle::PathStyle);
    try {
      Prepare(*made);
    } catch (const std::exception& error) {
      // A benchmark's failure would end the program without a word.
      std::fprintf(stderr, "S3 disk benchmark set-up failed: %s\n", error.what());
      std::exit(1);
    }
    return made;
  }();
  return server.get();
}

BENCHMARK(BM_S3DiskAreaWriter1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_S3ClientUploadParts1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace s3_disk_bench
