// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

// A build of one of the virtual disk library's modules is known by the
// CheckSum field of its PE optional header.
namespace disklib::hook {

// Builds the start-up adaptations know beyond the correction tables.
constexpr std::uint32_t kVmSearchBuildChecksum = 0x272FCB;  // diskLibPlugin.dll
constexpr std::uint64_t kVmSearchFunctionOffset = 0x122330;
constexpr std::uint32_t kLibCurlBuildChecksums[] = {0x7CA7F, 0x80A08};
constexpr std::uint64_t kLibCurlNetworkParamsOffset = 0x4822F;
constexpr std::uint64_t kLibCurlRegistryOffset = 0x48DB0;

// The CheckSum field of the PE image at `base`, a module as loaded: the
// loader has checked that its headers lie within the image. "PE header is
// missing." when e_lfanew is 0, "Invalid size of the optional header: '%1'."
// when the optional header has 64 bytes or less. The signatures are not
// checked: the system loaded the module.
std::uint32_t GetModuleCheckSum(const void* base);
// The same over the first `size` bytes of an image file, which nothing has
// checked: a field beyond them is refused ("The PE header of an image lies
// beyond its first %1 bytes.") before it is read.
std::uint32_t GetModuleCheckSum(const void* base, std::size_t size);

}  // namespace disklib::hook
