// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the VDDK records target. The library's replies in the order the
// client asks (the disk information, the block list, the transport mode
// twice), with the records laid out from the binding's description: plain
// answers, a capacity no byte count holds, a block list longer than the
// query's chunks, a failing call with its error text. PE headers: whole,
// cut before each field, and with e_lfanew far past the bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/seeds/seed_registry.h"
#include "vddk/api/impl/vixdisklib_abi.h"

namespace fuzzseeds {
namespace {

std::string Le(std::uint64_t value, std::size_t width) {
  std::string out(width, '\0');
  for (std::size_t i = 0; i < width; ++i) out[i] = static_cast<char>(value >> (8 * i));
  return out;
}

std::string Reply(std::uint32_t status, const std::vector<std::string>& fields) {
  std::string body = Le(status, 4);
  for (const std::string& field : fields) body += Le(field.size(), 2) + field;
  return Le(body.size(), 2) + body;
}

std::string Info(std::uint64_t sectors) {
  return std::string(disklib::vddk::api::impl::abi::kInfoCapacityOffset, '\0') + Le(sectors, 8);
}

std::string Extents(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& extents) {
  std::string out;
  for (const auto& [offset, length] : extents) out += Le(offset, 8) + Le(length, 8);
  return out;
}

// The block query (start, count, chunk), then the replies.
std::string Work(std::uint16_t start, std::uint16_t count, std::uint32_t chunk) {
  return std::string(1, '\0') + Le(start, 2) + Le(count, 2) + Le(chunk, 4);
}

std::string Pe(std::uint32_t lfanew, std::uint16_t optionalSize, std::uint32_t checksum, std::size_t keep) {
  std::string image(0x200, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  image.replace(0x3C, 4, Le(lfanew, 4));
  if (lfanew != 0 && std::uint64_t{lfanew} + 92 <= image.size()) {
    image.replace(lfanew, 4, std::string("PE\0\0", 4));
    image.replace(lfanew + 4 + 16, 2, Le(optionalSize, 2));
    image.replace(lfanew + 4 + 20 + 64, 4, Le(checksum, 4));
  }
  return std::string(1, '\1') + image.substr(0, keep);
}

void vddk_records_seeds(const seeds_t& seeds) {
  const std::string mode = Reply(0, {std::string("nbdssl")});
  seeds.add("disk", Work(0, 16, 4) + Reply(0, {Info(16)}) + Reply(0, {Le(2, 4), Extents({{0, 4}, {8, 4}})}) + mode +
                        mode);
  seeds.add("capacity-past-bytes", Work(0, 16, 4) + Reply(0, {Info(~0ull / 256)}));
  seeds.add("blocks-beyond-chunks", Work(0, 16, 8) + Reply(0, {Info(16)}) +
                                        Reply(0, {Le(5, 4), Extents({{0, 1}, {2, 1}, {4, 1}, {6, 1}, {8, 1}})}));
  seeds.add("blocks-count-lies", Work(0, 1000, 1) + Reply(0, {Info(16)}) + Reply(0, {Le(900, 4), Extents({{0, 1}})}) +
                                     Reply(0, {std::string()}) + mode);
  seeds.add("info-fails", Work(0, 16, 4) + Reply(3, {}) + Reply(0, {std::string("not initialised")}));
  seeds.add("blocks-fail", Work(0, 16, 4) + Reply(0, {Info(16)}) + Reply(1, {}) + Reply(0, {std::string()}));
  seeds.add("pe", Pe(0x80, 240, 0x269B78, 0x200));
  seeds.add("pe-cut-at-checksum", Pe(0x80, 240, 0x269B78, 0x80 + 90));
  seeds.add("pe-cut-at-size", Pe(0x80, 240, 0x269B78, 0x80 + 21));
  seeds.add("pe-no-header", Pe(0, 240, 1, 0x40));
  seeds.add("pe-small-optional", Pe(0x80, 64, 1, 0x200));
  seeds.add("pe-far", Pe(0xFFFFFFF0, 240, 1, 0x40));
}

const registration_t registration{{"vddk_records_fuzz", vddk_records_seeds}};

}  // namespace
}  // namespace fuzzseeds
