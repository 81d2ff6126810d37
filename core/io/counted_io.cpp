#include "core/io/counted_io.h"

#include <algorithm>

#include "core/io/binary_stream.h"
#include "core/io/mem_stream.h"

namespace io {
namespace {

template <class Bytes>
void ReadBody(io_dev_t& device, std::uint32_t count, Bytes& out) {
  out.clear();
  if (count == 0) return;
  const std::optional<std::uint64_t> remaining = known_remaining(device);
  if (remaining && *remaining < count) throw_short_string_read(*remaining, count);
  std::uint64_t have = 0;
  std::uint64_t want = std::min<std::uint64_t>(count, kCountedReadChunk);
  for (;;) {
    out.resize(static_cast<std::size_t>(want));
    const std::uint64_t asked = want - have;
    const std::uint64_t received = device.Read(reinterpret_cast<char*>(out.data()) + have, asked);
    if (received != asked) {
      out.clear();
      throw_short_string_read(have + std::min(received, asked), count);
    }
    have = want;
    if (have == count) return;
    want = std::min<std::uint64_t>(count, want * 2);
  }
}

}  // namespace

std::optional<std::uint64_t> known_remaining(io_dev_t& device) {
  io_dev_t* current = &device;
  // Redirectors may be stacked; a cycle cannot be built through their constructors.
  for (int depth = 0; depth < 64 && current != nullptr; ++depth) {
    if (auto* memory = dynamic_cast<mem_dev_tt<>*>(current)) return memory->get_remaining();
    auto* redirector = dynamic_cast<io_dev_redirector_t*>(current);
    if (redirector == nullptr) break;
    current = redirector->get_device().get();
  }
  return std::nullopt;
}

void write_u32(io_dev_t& device, std::uint32_t value) { write_exact(device, &value, sizeof(value)); }
void write_u64(io_dev_t& device, std::uint64_t value) { write_exact(device, &value, sizeof(value)); }

std::uint32_t read_u32(io_dev_t& device) {
  std::uint32_t value = 0;
  read_exact(device, &value, sizeof(value));
  return value;
}

std::uint64_t read_u64(io_dev_t& device) {
  std::uint64_t value = 0;
  read_exact(device, &value, sizeof(value));
  return value;
}

void write_counted(io_dev_t& device, const void* data, std::uint64_t size) {
  const auto count = util::checked_cast<std::uint32_t>(size);
  write_u32(device, count);
  if (count != 0) write_exact(device, data, count);
}

void read_counted(io_dev_t& device, std::string& out) { read_counted_body(device, read_u32(device), out); }

void read_counted_body(io_dev_t& device, std::uint32_t count, std::string& out) { ReadBody(device, count, out); }
void read_counted_body(io_dev_t& device, std::uint32_t count, std::vector<std::uint8_t>& out) {
  ReadBody(device, count, out);
}

}  // namespace io
