// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/openssl/pbkdf2_sha1_lanes.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "crypto/openssl/pbkdf2_sha1.h"

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define EXTRACT_PBKDF2_WIDE_KERNELS 1
#endif

namespace crypto::openssl {
namespace {

using v4_t = std::uint32_t __attribute__((vector_size(16)));
using v8_t = std::uint32_t __attribute__((vector_size(32)));
using v16_t = std::uint32_t __attribute__((vector_size(64)));

// One output block of one request: its start, then its running XOR of every U.
struct lane_job_t {
  pbkdf2_block_start_t start;
  std::uint32_t t[5];
  std::uint32_t iterations;
  unsigned char* out;
  std::size_t size;
};

// A macro, not a function: vectors wider than the baseline never pass by value.
#define EXTRACT_PBKDF2_ROTL(x, s) (((x) << (s)) | ((x) >> (32 - (s))))

// The SHA-1 block function over every lane: h += F(h, w).
template <typename V>
[[gnu::always_inline]] inline void Compress(V (&h)[5], V (&w)[16]) {
  V a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
#pragma GCC unroll 80
  for (int t = 0; t < 80; ++t) {
    if (t >= 16) w[t & 15] = EXTRACT_PBKDF2_ROTL(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
    V f;
    std::uint32_t k;
    if (t < 20) {
      f = d ^ (b & (c ^ d));
      k = 0x5A827999u;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (t < 60) {
      f = (b & c) | (d & (b | c));
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    const V next = EXTRACT_PBKDF2_ROTL(a, 5) + f + e + k + w[t & 15];
    e = d;
    d = c;
    c = EXTRACT_PBKDF2_ROTL(b, 30);
    b = a;
    a = next;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

// The message of every HMAC step after the first: a 20-byte digest after a
// keyed block, padded to one block whose bit count is (64 + 20) * 8.
template <typename V>
[[gnu::always_inline]] inline void DigestMessage(const V (&digest)[5], V (&w)[16]) {
  for (int i = 0; i < 5; ++i) w[i] = digest[i];
  w[5] = V{} + 0x80000000u;
  for (int i = 6; i < 15; ++i) w[i] = V{};
  w[15] = V{} + static_cast<std::uint32_t>((64 + 20) * 8);
}

// Iterations 2..n of N jobs with one iteration count, lane i for jobs[i].
template <typename V, int N>
[[gnu::always_inline]] inline void RunGroup(lane_job_t* const* jobs) {
  V inner[5], outer[5], u[5], t[5], s[5], w[16];
  for (int r = 0; r < 5; ++r)
    for (int i = 0; i < N; ++i) {
      inner[r][i] = jobs[i]->start.inner[r];
      outer[r][i] = jobs[i]->start.outer[r];
      u[r][i] = jobs[i]->start.u[r];
    }
  for (int r = 0; r < 5; ++r) t[r] = u[r];
  for (std::uint32_t n = jobs[0]->iterations; n > 1; --n) {
    DigestMessage(u, w);
    for (int r = 0; r < 5; ++r) s[r] = inner[r];
    Compress(s, w);
    DigestMessage(s, w);
    for (int r = 0; r < 5; ++r) u[r] = outer[r];
    Compress(u, w);
    for (int r = 0; r < 5; ++r) t[r] ^= u[r];
  }
  for (int r = 0; r < 5; ++r)
    for (int i = 0; i < N; ++i) jobs[i]->t[r] = t[r][i];
  OPENSSL_cleanse(inner, sizeof(inner));
  OPENSSL_cleanse(outer, sizeof(outer));
  OPENSSL_cleanse(u, sizeof(u));
  OPENSSL_cleanse(t, sizeof(t));
  OPENSSL_cleanse(s, sizeof(s));
  OPENSSL_cleanse(w, sizeof(w));
}

void RunGroup4(lane_job_t* const* jobs) { RunGroup<v4_t, 4>(jobs); }

#if defined(EXTRACT_PBKDF2_WIDE_KERNELS)
__attribute__((target("avx2"))) void RunGroup8(lane_job_t* const* jobs) { RunGroup<v8_t, 8>(jobs); }
__attribute__((target("avx512f"))) void RunGroup16(lane_job_t* const* jobs) { RunGroup<v16_t, 16>(jobs); }

std::uint32_t DetectLanes() {
  __builtin_cpu_init();
  // These also ask whether the system saves the wider registers.
  if (__builtin_cpu_supports("avx512f")) return 16;
  if (__builtin_cpu_supports("avx2")) return 8;
  return 4;
}
#else
std::uint32_t DetectLanes() { return 4; }
#endif

void RunGroupOf(std::uint32_t width, lane_job_t* const* jobs) {
#if defined(EXTRACT_PBKDF2_WIDE_KERNELS)
  if (width == 16) return RunGroup16(jobs);
  if (width == 8) return RunGroup8(jobs);
#endif
  RunGroup4(jobs);
}

void PutBigEndian(const std::uint32_t (&t)[5], unsigned char* out, std::size_t size) {
  unsigned char bytes[20];
  for (int r = 0; r < 5; ++r) {
    bytes[4 * r] = static_cast<unsigned char>(t[r] >> 24);
    bytes[4 * r + 1] = static_cast<unsigned char>(t[r] >> 16);
    bytes[4 * r + 2] = static_cast<unsigned char>(t[r] >> 8);
    bytes[4 * r + 3] = static_cast<unsigned char>(t[r]);
  }
  std::memcpy(out, bytes, size);
  OPENSSL_cleanse(bytes, sizeof(bytes));
}

// Wipes the jobs' secrets on every way out.
struct wiped_jobs_t {
  std::vector<lane_job_t> jobs;
  ~wiped_jobs_t() {
    if (!jobs.empty()) OPENSSL_cleanse(jobs.data(), jobs.size() * sizeof(lane_job_t));
  }
};

}  // namespace

std::uint32_t Pbkdf2HmacSha1LaneCount() {
  static const std::uint32_t lanes = DetectLanes();
  return lanes;
}

void Pbkdf2HmacSha1Several(const pbkdf2_request_t* requests, std::size_t count, std::uint32_t lanes) {
  if (lanes == 1) {
    for (std::size_t i = 0; i < count; ++i) {
      const pbkdf2_request_t& r = requests[i];
      Pbkdf2HmacSha1Keyed(r.password, r.passwordSize, r.salt, r.saltSize, r.iterations, r.out, r.length);
    }
    return;
  }
  const std::uint32_t best = Pbkdf2HmacSha1LaneCount();
  std::uint32_t widest = best;
  while (lanes != 0 && widest > 4 && lanes < widest) widest /= 2;
  wiped_jobs_t work;
  std::size_t blocks = 0;
  for (std::size_t i = 0; i < count; ++i) blocks += (requests[i].length + 19) / 20;
  work.jobs.reserve(blocks);
  for (std::size_t i = 0; i < count; ++i) {
    const pbkdf2_request_t& r = requests[i];
    std::size_t done = 0;
    for (std::uint32_t index = 1; done < r.length; ++index) {
      lane_job_t& job = work.jobs.emplace_back();
      Pbkdf2HmacSha1BlockStart(r.password, r.passwordSize, r.salt, r.saltSize, index, job.start);
      job.iterations = r.iterations;
      job.out = r.out + done;
      job.size = std::min<std::size_t>(20, r.length - done);
      done += job.size;
    }
  }
  // A group shares one iteration count; the blocks of a batch normally all do.
  std::vector<lane_job_t*> order(work.jobs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = &work.jobs[i];
  std::stable_sort(order.begin(), order.end(),
                   [](const lane_job_t* a, const lane_job_t* b) { return a->iterations < b->iterations; });
  for (std::size_t first = 0; first < order.size();) {
    std::size_t same = first;
    while (same < order.size() && order[same]->iterations == order[first]->iterations) ++same;
    while (first < same) {
      const std::size_t left = same - first;
      // The narrowest width that is not mostly empty lanes.
      std::uint32_t width = widest;
      while (width > 4 && left <= width / 2) width /= 2;
      lane_job_t* group[16];
      for (std::uint32_t i = 0; i < width; ++i) group[i] = order[first + std::min<std::size_t>(i, left - 1)];
      RunGroupOf(width, group);
      first += std::min<std::size_t>(width, left);
    }
  }
  for (lane_job_t& job : work.jobs) PutBigEndian(job.t, job.out, job.size);
}

}  // namespace crypto::openssl

#undef EXTRACT_PBKDF2_ROTL
#undef EXTRACT_PBKDF2_WIDE_KERNELS
