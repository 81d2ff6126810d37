// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The MD5 block function over several independent messages at once, for the
// batch engine (compression/md5_batch_engine.h). Each kernel runs the same
// number of 64-byte blocks on every lane; the caller splits messages into
// runs of whole blocks and builds their padded last blocks.

#include <cstdint>

namespace alglib::calc::md5lanes {

constexpr std::uint32_t kBlockSize = 64;
// The four state words of an empty message, in the order a, b, c, d.
constexpr std::uint32_t kInitialState[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// Lanes of the vector kernels.
constexpr std::uint32_t kAvx2Lanes = 8;
constexpr std::uint32_t kAvx512Lanes = 16;

// One message: state[0..3] = a, b, c, d; reads blocks * 64 bytes from data.
void RunBlocks1(std::uint32_t state[4], const std::uint8_t* data, std::uint64_t blocks);
// Two messages, as two calls of RunBlocks1 and in less time than they take.
void RunBlocks2(std::uint32_t first[4], std::uint32_t second[4], const std::uint8_t* data, const std::uint8_t* data2,
                std::uint64_t blocks);

// Whether this build holds the vector kernels (x86-64 only). Whether the
// processor runs them is the caller's question.
bool HasVectorKernels();

// Lane i's state word r is state[r * lanes + i]; lane i reads blocks * 64
// bytes from data[i]. Lanes may share a pointer. Only on a processor with
// AVX2, or with AVX-512F and AVX-512BW, respectively; in a build without
// the vector kernels they must not be called.
void RunBlocksAvx2(std::uint32_t state[4 * kAvx2Lanes], const std::uint8_t* const data[kAvx2Lanes],
                   std::uint64_t blocks);
void RunBlocksAvx512(std::uint32_t state[4 * kAvx512Lanes], const std::uint8_t* const data[kAvx512Lanes],
                     std::uint64_t blocks);

}  // namespace alglib::calc::md5lanes
