// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/blob/blob_file.h"

#include <lz4.h>

#include <cstdio>

#include "compression/lz4_compression_alg.h"
#include "core/exc/exceptions.h"
#include "core/posix/posix_file.h"
#include "core/util/crc32c_fast.h"
#include "core/util/format.h"

namespace fslib::blobfs {

namespace {

using header_t = alglib::compress::SLz4BlockHeader;
// Packs a run of record bytes into a blob file and unpacks it again, checking it on the way.
// Writing compresses into a scratch buffer behind room left for the header, then stores both with
// one write. Reading bounds the file size, loads the file whole and passes it to DecodeBlobFile,
// which checks the header before it allocates the output, and the length and checksum after
// decompressing.
static_assert(header_t::kSize == blob_file_layout_t::kHeaderSize);

std::string Hex(std::uint32_t value, bool padded) {
  char text[16];
  std::snprintf(text, sizeof(text), padded ? "%08x" : "%x", value);
  return text;
}

}  // namespace

void WriteBlobFile(const char* bytes, std::uint64_t size, const std::string& path, std::vector<char>& scratch) {
  header_t header;
  header.tag = header_t::kTag;
  header.crc = util::crc32c_update_fast(0, bytes, size);
  // The cast loses nothing for sizes that get past the LZ4_MAX_INPUT_SIZE check below, which come
  // before anything is written.
  header.length = static_cast<std::uint32_t>(size);

  // LZ4 needs at most size + size / 255 + 16 bytes, and this leaves more: 1000 bytes get 1120,
  // where 1019 would do.
  const auto capacity = static_cast<std::uint64_t>(static_cast<double>(size) * 1.1 + 20);
  if (size > static_cast<std::uint64_t>(LZ4_MAX_INPUT_SIZE))
    throw exc::runtime_exc_t("Lz4 compression has failed, error code '%1', data size '%2'.", util::to_str(0), size);
  // The buffer only grows, so after a large blob the smaller ones reuse it without allocating.
  if (scratch.size() < header_t::kSize + capacity) scratch.resize(header_t::kSize + capacity);
  // LZ4 takes the capacity as an int. Near the largest input, 1.1 times the size exceeds
  // INT32_MAX, hence the clamp.
  const int packed = LZ4_compress_default(bytes, scratch.data() + header_t::kSize, static_cast<int>(size),
                                          static_cast<int>(std::min<std::uint64_t>(capacity, INT32_MAX)));
  if (packed <= 0)
    throw exc::runtime_exc_t("Lz4 compression has failed, error code '%1', data size '%2'.", util::to_str(packed),
                             size);
  header.Write(reinterpret_cast<std::uint8_t*>(scratch.data()));

  const std::uint64_t total = header_t::kSize + static_cast<std::uint64_t>(packed);
  // Sized to exactly the new content: an existing longer file is cut.
  auto file = posix::posix_file_t::CreateNew(path, total);
  file->write(static_cast<std::int64_t>(total), scratch.data());
}

void WriteBlobFile(const cnt::array_t<char>& bytes, const std::string& path) {
  std::vector<char> scratch;
  WriteBlobFile(bytes.data(), bytes.size(), path, scratch);
}

// Throws unless the data decompresses to exactly the length in the header.
cnt::array_t<char> DecodeBlobFile(const char* file, std::uint64_t size, const std::string& name) {
  if (size < header_t::kSize)
    throw exc::runtime_exc_t("Blob file [%1] is shorter than its 12-byte header (%2 bytes).", name, size);
  const header_t header = header_t::Read(reinterpret_cast<const std::uint8_t*>(file));
  if (!header.IsValid()) throw exc::runtime_exc_t("Failed to decompress LZ4 block: incorrect block header.");
  const std::uint64_t packed = size - header_t::kSize;
  // Both bounds hold before the output is allocated: the fixed cap, and what the compressed bytes
  // could expand to. With no bytes after the header, for instance, a length above 16 is refused.
  if (header.length > blob_file_layout_t::kMaxBlobBytes ||
      header.length > packed * alglib::compress::CLz4CompressionAlg::kMaxExpansion + 16)
    throw exc::runtime_exc_t("Blob file [%1]: uncompressed length %2 cannot come from %3 compressed bytes.", name,
                             header.length, packed);

  cnt::array_t<char> output(header.length);
  // LZ4 takes the compressed size as an int; a larger one becomes -1 and fails in the check below
  // like any decoding error.
  const int result = packed > static_cast<std::uint64_t>(INT32_MAX)
                         ? -1
                         : LZ4_decompress_safe(file + header_t::kSize, output.data(), static_cast<int>(packed),
                                               static_cast<int>(header.length));
  if (result < 0 || static_cast<std::uint64_t>(result) != header.length)
    throw exc::runtime_exc_t(
        "Failed to decompress LZ4 block: Incorrect decompression result or length (result: '%1', expected length: "
        "'%2').",
        util::to_str(result), header.length);
  // The checksum covers the uncompressed bytes, so it can only be compared after decompression; a
  // header without the CRC flag skips it.
  if (header.HasCrc()) {
    const std::uint32_t crc = util::crc32c_update_fast(0, output.data(), output.size());
    if (crc != header.crc)
      throw exc::runtime_exc_t("Failed to decompress LZ4 block: Bad crc (original crc: " + Hex(header.crc, true) +
                               ", current crc: " + Hex(crc, false) + ").");
  }
  return output;
}

cnt::array_t<char> ReadBlobFile(const std::string& path) {
  auto file = posix::posix_file_t::Open4Read(path);
  // The limit below is the 128 MiB cap plus the header and LZ4's worst growth for incompressible
  // data: 134217728 + 12 + 526344 + 16 = 134744100 bytes.
  const std::uint64_t size = file->get_size();
  // The header and length bounds are checked before the payload is read,
  // so a damaged header never sizes a buffer by itself.
  if (size > blob_file_layout_t::kMaxBlobBytes + header_t::kSize + blob_file_layout_t::kMaxBlobBytes / 255 + 16)
    throw exc::runtime_exc_t("Blob file [%1] is too large to be a blob (%2 bytes).", path, size);
  cnt::array_t<char> bytes(size);
  const std::int64_t got = file->read(bytes.data(), static_cast<std::int64_t>(size));
  // A short read counts as failure, because the compressed length is derived from the file size
  // and missing bytes would be decoded as data.
  if (got < 0 || static_cast<std::uint64_t>(got) != size)
    throw exc::runtime_exc_t("Blob file [%1]: read %2 of %3 bytes.", path, got, size);
  return DecodeBlobFile(bytes.data(), size, path);
}

}  // namespace fslib::blobfs
