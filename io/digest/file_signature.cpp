// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/digest/file_signature.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/binary_stream.h"
#include "core/io/mem_stream.h"
#include "core/util/checked_cast.h"
#include "core/util/readable.h"
#include "core/util/zlib_util.h"
#include "io/block/zero_block_digest.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/digest/digests_array.h"
#include "io/digest/sparse_digests_set.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace digest {

namespace {

// Creates, edits, compares and stores signatures that hold one digest per block of a file. The
// constructor guarantees a nonzero block size and a digests array, and the functions below divide
// and dereference on the strength of that. Comparing functions walk two arrays by block index;
// editing functions either build a new array and install it at the end or set elements in place.
// Storage has two forms, a plain one led by 12 bytes and a blob led by a 40-byte header, and both
// carry the digests array's own serialised form. Nothing here takes a lock on a signature, so a
// change must not overlap with other use of it.
const logging::channel_t& log() { return logging::channels::general(); }

// Copies through memcpy because the header's 64-bit fields start at offsets such as 4 and 12,
// where a direct store through a wider pointer could be misaligned. The bytes keep the machine's
// own order, which matches the documented layout on a little-endian machine.
template <class T>
void put(std::uint8_t* out, const T& value) {
  std::memcpy(out, &value, sizeof(T));
}

// Counterpart of put. T has to be named by the caller, since it decides how many bytes are read.
template <class T>
T get(const std::uint8_t* in) {
  T value;
  std::memcpy(&value, in, sizeof(T));
  return value;
}

// The message GetElement gives for the first index an array lacks.
[[noreturn]] void throw_missing_element(const digests_array_t& digests) {
  // The element count is one past the last valid index, so this call is expected to throw. The
  // throw after it keeps the promise of [[noreturn]] should GetElement ever return.
  digest_bytes_t unused;
  digests.GetElement(digests.GetCount(), unused);
  throw exc::runtime_exc_t("Digests array element is missing.");
}

// Both branches write the header before the body. The plain body can go straight to the device,
// but a compressed one has to be finished in memory first, because the header in front of it
// carries its length.
void write_blob(const file_signature_t& signature, const std::shared_ptr<io::io_dev_t>& device, bool compress) {
  const std::shared_ptr<digests_array_t> digests = signature.GetDigests();
  signature_blob_header_t header;
  header.fileSize = signature.GetFileSize();
  header.blockSize = signature.GetBlockSize();
  // This is the uncompressed size in both cases; the reader uses it to bound and check the
  // decompressed output. With 3 digests of 16 bytes it is 8 + 48 = 56.
  header.digestsDataSize = digests->GetSerializedSize();
  std::uint8_t headerBytes[signature_blob_header_t::kSize];
  if (!compress) {
    header.Encode(headerBytes);
    io::write_exact(*device, headerBytes, sizeof(headerBytes));
    digests->Serialize(device);
    return;
  }
  auto plain = std::make_shared<cnt::array_t<char>>(static_cast<std::size_t>(header.digestsDataSize), 0);
  digests->Serialize(std::make_shared<io::mem_dev_tt<>>(plain));
  auto compressed = std::make_shared<CZlibUtil::bytes_t>();
  std::uint64_t compressedLength = 0;
  CZlibUtil::CompressToVector(plain->data(), plain->size(), compressed, compressedLength);
  // Until this assignment the field holds the all-ones default that marks a plain body, so the
  // header must be encoded after it.
  header.compressedSize = compressedLength;
  header.Encode(headerBytes);
  io::write_exact(*device, headerBytes, sizeof(headerBytes));
  // The same length goes into the header and onto the device, so a reader finds exactly the
  // announced number of bytes after the header.
  io::write_exact(*device, compressed->data(), compressedLength);
}

}  // namespace

// The digest count is not compared with the file size here. Code that derives indices from the
// file size has to check the count itself, as CompareSignatures does.
file_signature_t::file_signature_t(std::uint64_t fileSize, std::uint64_t blockSize,
                                   std::shared_ptr<digests_array_t> digests)
    : m_fileSize(fileSize), m_blockSize(blockSize), m_digests(std::move(digests)) {
  if (m_blockSize == 0) throw exc::runtime_exc_t("Invalid block size of the file signature: '0'.");
  if (!m_digests) throw exc::runtime_exc_t("File signature without a digests array.");
}

// Rounds up, so a partial last block counts: 2,500 bytes in blocks of 1,000 give 3. An empty file
// gives 0.
std::uint64_t file_signature_t::GetBlocksCount() const { return cnt::div_ceil(m_fileSize, m_blockSize); }

// The 12 bytes are the u64 file size and u32 block size that SerializeSignature writes first. The
// blob's 40-byte header is not meant here.
std::uint64_t file_signature_t::GetSerializedSize() const { return m_digests->GetSerializedSize() + 12; }

// The check comes before both assignments, so a refused null leaves the signature as it was.
void file_signature_t::SetDigests(std::uint64_t fileSize, std::shared_ptr<digests_array_t> digests) {
  if (!digests) throw exc::runtime_exc_t("File signature without a digests array.");
  m_digests = std::move(digests);
  m_fileSize = fileSize;
}

// Fields are placed one by one because the struct in memory is not the packed form: the u64 after
// the u32 magic normally brings padding with it. The offsets must stay in step with Decode; the
// last field ends at 36 + 4 = 40.
void signature_blob_header_t::Encode(std::uint8_t (&bytes)[kSize]) const {
  put(bytes + 0, magic);
  put(bytes + 4, fileSize);
  put(bytes + 12, blockSize);
  put(bytes + 20, digestsDataSize);
  put(bytes + 28, compressedSize);
  put(bytes + 36, reserved);
}

// Only unpacks. The magic and the announced sizes are judged by DeserializeSignatureFromBlob, so a
// header from elsewhere needs the same checks before its sizes are used.
signature_blob_header_t signature_blob_header_t::Decode(const std::uint8_t (&bytes)[kSize]) {
  signature_blob_header_t header;
  header.magic = get<std::uint32_t>(bytes + 0);
  header.fileSize = get<std::uint64_t>(bytes + 4);
  header.blockSize = get<std::uint64_t>(bytes + 12);
  header.digestsDataSize = get<std::uint64_t>(bytes + 20);
  header.compressedSize = get<std::uint64_t>(bytes + 28);
  header.reserved = get<std::uint32_t>(bytes + 36);
  return header;
}

// The second signature decides how many blocks are compared. Its size of 2,500 bytes with blocks
// of 1,000 means blocks 0 to 2, and further digests in either array are ignored. Different file
// sizes are not an error here.
std::shared_ptr<cnt::CBlocksBitMask> CompareSignatures(const file_signature_t& first, const file_signature_t& second) {
  const std::uint64_t blockSize = second.GetBlockSize();
  if (first.GetBlockSize() != blockSize) throw exc::runtime_exc_t("Signatures have different block sizes.");
  const std::uint64_t blocks = second.GetBlocksCount();
  const digests_array_t& a = *first.GetDigests();
  const digests_array_t& b = *second.GetDigests();
  // The file size may come from a damaged blob: refuse it before it sizes
  // the mask, with the error the walk would reach.
  if (a.GetCount() < blocks) throw_missing_element(a);
  if (b.GetCount() < blocks) throw_missing_element(b);
  auto mask = std::make_shared<cnt::CBlocksBitMask>(second.GetFileSize(), blockSize, false);
  digest_bytes_t x;
  digest_bytes_t y;
  for (std::uint64_t i = 0; i < blocks; ++i) {
    a.GetElement(i, x);
    b.GetElement(i, y);
    // Vectors compare by length as well as content, so digests of different sizes count as
    // different.
    if (x != y) mask->SetBit(i, true);
  }
  return mask;
}

// Checks run from cheap to costly: file size, block size, digest count, then the digests
// themselves.
void CheckSignaturesEqual(const file_signature_t& first, const file_signature_t& second) {
  if (first.GetFileSize() != second.GetFileSize())
    throw exc::runtime_exc_t("Sizes of the files are different ('%1' vs '%2' bytes).", first.GetFileSize(),
                             second.GetFileSize());
  if (first.GetBlockSize() != second.GetBlockSize())
    throw exc::runtime_exc_t("Signatures are calculated with different block sizes ('%1' vs '%2' bytes).",
                             first.GetBlockSize(), second.GetBlockSize());
  const digests_array_t& a = *first.GetDigests();
  const digests_array_t& b = *second.GetDigests();
  // A damaged signature with fewer digests must not pass as equal.
  if (a.GetCount() != b.GetCount())
    throw exc::runtime_exc_t("Signatures hold different numbers of digests ('%1' vs '%2').", a.GetCount(),
                             b.GetCount());
  digest_bytes_t x;
  digest_bytes_t y;
  // Walks the stored digests, not the block count implied by the file size. The equal counts
  // established above let one index serve both arrays.
  for (std::uint64_t i = 0; i < a.GetCount(); ++i) {
    a.GetElement(i, x);
    b.GetElement(i, y);
    if (x != y) throw exc::runtime_exc_t("Blocks with ID '%1' are different.", i);
  }
}

// With offset 3,000, length 2,500 and blocks of 1,000 there are 3 pieces: elements 3 and 4 get the
// digest of 1,000 zero bytes, element 5 that of 500. A length of 0 sets nothing.
void FillSparseDigests(digests_array_t& digests, std::uint64_t offset, std::uint64_t length, std::uint64_t blockSize,
                       ISparseDigestsSet& sparseDigests) {
  if (blockSize == 0) throw exc::runtime_exc_t("Invalid block size of the file signature: '0'.");
  const std::uint64_t pieces = cnt::div_ceil(length, blockSize);
  const std::uint64_t first = offset / blockSize;
  digest_bytes_t digest;
  // All ones stands for "no digest fetched yet", so that the first piece asks for one.
  std::uint64_t digestLength = ~std::uint64_t{0};
  for (std::uint64_t i = 0; i < pieces; ++i) {
    const std::uint64_t done = i * blockSize;
    // Since i is below the rounded-up piece count, done stays below length and the subtraction
    // cannot wrap. Comparing what is left also avoids computing done + blockSize, which could
    // overflow.
    const std::uint64_t piece = length - done <= blockSize ? length - done : blockSize;
    // Pieces differ in length only at the end, so the set is asked at most twice: for the full
    // block size and for a shorter last piece.
    if (piece != digestLength) {
      sparseDigests.GetSparseDigest(piece, digest);
      digestLength = piece;
    }
    digests.SetElement(first + i, digest);
  }
}

// All work goes into a separate array, and the signature is touched only by the final SetDigests.
// That order is what leaves it unchanged when an earlier step throws.
void ResizeSignature(file_signature_t& signature, std::uint64_t newFileSize, ISparseDigestsSet& sparseDigests) {
  try {
    const std::uint64_t blockSize = signature.GetBlockSize();
    const std::uint64_t oldFileSize = signature.GetFileSize();
    // The reference outlives the temporary pointer because the signature goes on owning the array.
    // SetDigests below may release it, so it must not be read after that call.
    const digests_array_t& old = *signature.GetDigests();
    const std::uint64_t newCount = cnt::div_ceil(newFileSize, blockSize);
    auto resized = std::make_shared<digests_array_t>(old.GetDigestSize(), newCount);
    // The minimum serves both directions: shrinking copies only the digests that still have a
    // block, growing copies all the old ones. Elements not reached stay zero-filled until they are
    // set below.
    resized->ReplaceItems(0, std::min(newCount, old.GetCount()), old);
    if (oldFileSize < newFileSize) {
      // Zero digests go to the blocks that lie wholly past the old end, each
      // of its length within the new size. An old partial last block keeps
      // its digest: its new content (old bytes and zeros) has no known
      // digest, and the old one makes it compare as changed rather than as
      // a block of zeros.
      const std::uint64_t blocksBefore = cnt::div_ceil(oldFileSize, blockSize);
      // Growth inside the last block adds no block: from 2,500 to 2,800 bytes with blocks of
      // 1,000, both counts are 3 and nothing is filled. From 2,500 to 4,200 the fill starts at
      // 3,000 with length 1,200, so element 3 gets a full block's digest and element 4 that of 200
      // bytes.
      if (blocksBefore < newCount) {
        // Below the new size, so the product cannot wrap.
        const std::uint64_t from = blocksBefore * blockSize;
        FillSparseDigests(*resized, from, newFileSize - from, blockSize, sparseDigests);
      }
    }
    signature.SetDigests(newFileSize, std::move(resized));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to resize file signature.", e);
  }
}

// The result takes its file size, block size, digest size and digest count from the base. Both
// inputs are only read, and the digests go into a new array.
file_signature_ptr_t MergeSignatures(const file_signature_t& base, const file_signature_t& upper,
                                     std::uint64_t regionStart, std::uint64_t regionEnd) {
  logging::trace_t scope(log(), "Merging signatures.");
  try {
    if (regionStart > regionEnd)
      throw exc::runtime_exc_t("Filter region is invalid: [%1, %2].", regionStart, regionEnd);
    const std::uint64_t blockSize = base.GetBlockSize();
    if (upper.GetBlockSize() != blockSize)
      throw exc::runtime_exc_t(
          "Signatures have different block sizes. Base signature block size [%1], upper signature block size [%2].",
          blockSize, upper.GetBlockSize());
    const std::uint64_t fileSize = base.GetFileSize();
    log().info(util::str_format("Block size: [%1].", blockSize));
    log().info(util::str_format("File size: [%1].", fileSize));
    log().info(util::str_format("Filter region: [%1, %2].", regionStart, regionEnd));
    if (regionStart % blockSize != 0) throw exc::runtime_exc_t("Filter region must be block- or eof-aligned.");
    // An end equal to the file size needs no alignment, because the last block may be partial. For
    // 2,500 bytes in blocks of 1,000, ends of 2,000 and 2,500 pass, 2,200 fails the alignment test
    // and 3,000 the bounds test.
    if (regionEnd != fileSize) {
      if (regionEnd % blockSize != 0) throw exc::runtime_exc_t("Filter region must be block- or eof-aligned.");
      if (regionEnd > fileSize) throw exc::runtime_exc_t("Filter region is out of bounds.");
    }
    const digests_array_t& baseDigests = *base.GetDigests();
    const digests_array_t& upperDigests = *upper.GetDigests();
    const std::uint64_t count = baseDigests.GetCount();
    auto merged = std::make_shared<digests_array_t>(baseDigests.GetDigestSize(), count);
    const std::uint64_t s = regionStart / blockSize;
    // The end is rounded up so that a partial last block belongs to the region: [1,000, 2,500)
    // with blocks of 1,000 gives s = 1 and e = 3, so blocks 1 and 2 come from the upper signature.
    // An empty region gives s = e and a copy of the base's digests.
    const std::uint64_t e = cnt::div_ceil(regionEnd, blockSize);
    digest_bytes_t digest;
    // The upper array is read only at indices inside the region, so it needs elements there but
    // may be shorter than the base beyond it.
    for (std::uint64_t i = 0; i < count; ++i) {
      (i >= s && i < e ? upperDigests : baseDigests).GetElement(i, digest);
      merged->SetElement(i, digest);
    }
    auto result = std::make_shared<file_signature_t>(fileSize, blockSize, std::move(merged));
    scope.finish_quietly();
    return result;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to merge signatures.", e);
  }
}

// Elements are set directly in the array the signature shares, so other holders of that pointer
// see the change. The region and size checks all come before the first write.
void FillSignatureWithSparseArea(file_signature_t& signature, std::uint64_t regionStart, std::uint64_t regionEnd,
                                 const std::shared_ptr<io::IDigestCalc>& calculator, std::uint64_t maxBlockSize) {
  logging::trace_t scope(log(), "Filling signature with sparse area.");
  try {
    if (regionEnd < regionStart) throw exc::runtime_exc_t("Fill region is invalid: [%1, %2].", regionStart, regionEnd);
    const std::uint64_t blockSize = signature.GetBlockSize();
    const std::uint64_t fileSize = signature.GetFileSize();
    log().info(util::str_format("Block size: [%1].", blockSize));
    log().info(util::str_format("File size: [%1].", fileSize));
    log().info(util::str_format("Fill region: [%1, %2].", regionStart, regionEnd));
    // This has to precede the construction of zeros, which is given the block size and needs a
    // zero block of that length.
    if (blockSize > maxBlockSize)
      throw exc::runtime_exc_t("Signature block size [%1] exceeds the largest block size [%2].", blockSize,
                               maxBlockSize);
    if (regionEnd > fileSize) throw exc::runtime_exc_t("Fill region is out of bounds.");
    // Together with the bounds test above, this makes the region cover whole blocks, except for a
    // partial block at the end of the file.
    if (regionStart % blockSize != 0 || (regionEnd != fileSize && regionEnd % blockSize != 0))
      throw exc::runtime_exc_t("Fill region must be block- or eof-aligned.");
    io::block::zero_block_digest_t zeros(blockSize, calculator);
    const io::block::zero_block_digest_t& cached = zeros;
    digest_bytes_t digest;
    // The digest of a full zero block is fetched once and reused for each whole block in the loop.
    cached.GetDigest(blockSize, digest);
    digests_array_t& digests = *signature.GetDigests();
    const std::uint64_t end = cnt::div_ceil(regionEnd, blockSize);
    for (std::uint64_t i = regionStart / blockSize; i < end; ++i) {
      const std::uint64_t blockStart = i * blockSize;
      // The region ends within the file, so blockStart is below fileSize and the subtraction
      // cannot wrap. For 2,500 bytes in blocks of 1,000, block 1 has 1,500 bytes left and is
      // whole, while block 2 has 500 left and takes the other branch.
      if (fileSize - blockStart >= blockSize) {
        digests.SetElement(i, digest);
      } else {
        // Only the last block of the file can be short. Its digest covers just the bytes that
        // exist, and a separate vector keeps the full-block digest intact.
        digest_bytes_t partial;
        cached.GetDigest(fileSize - blockStart, partial);
        digests.SetElement(i, partial);
      }
    }
    scope.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to fill signature with sparse area.", e);
  }
}

// Differences are collected, not thrown. If the target has 2 digests, the source 4, and block 1
// differs, then 1, 2 and 3 are appended. Entries already in the vector stay in front.
void VerifySignatures(const file_signature_t& target, const file_signature_t& source,
                      std::vector<std::uint64_t>& corruptBlocks) {
  logging::trace_t scope(log(), "Verifying signatures.");
  if (source.GetBlockSize() != target.GetBlockSize())
    throw exc::runtime_exc_t(
        "Block sizes in provided signatures are different. Source signature block size: '%1', signature to verify "
        "block size: '%2'.",
        source.GetBlockSize(), target.GetBlockSize());
  if (target.GetFileSize() > source.GetFileSize())
    throw exc::runtime_exc_t("Target file is larger than source file. Source file size: '%1', target file size: '%2'.",
                             source.GetFileSize(), target.GetFileSize());
  if (target.GetFileSize() < source.GetFileSize())
    log().warning("Target file is smaller than source file. Source file size: '%1', target file size: '%2'.",
                  source.GetFileSize(), target.GetFileSize());
  const digests_array_t& targetDigests = *target.GetDigests();
  const digests_array_t& sourceDigests = *source.GetDigests();
  const std::uint64_t targetCount = targetDigests.GetCount();
  const std::uint64_t sourceCount = sourceDigests.GetCount();
  // Remembered as a count because push_back may reallocate the vector and invalidate an iterator
  // taken here.
  const std::size_t before = corruptBlocks.size();
  digest_bytes_t x;
  digest_bytes_t y;
  for (std::uint64_t i = 0; i < targetCount; ++i) {
    sourceDigests.GetElement(i, x);
    targetDigests.GetElement(i, y);
    if (x != y) corruptBlocks.push_back(i);
  }
  if (targetCount < sourceCount) {
    log().warning(
        "Target file is incomplete and missing '%1' blocks. Source file blocks count: '%2', target file blocks "
        "count: '%3'.",
        sourceCount - targetCount, sourceCount, targetCount);
    // Blocks the target lacks are reported like differing ones. They follow the compared indices,
    // so this call's entries are in ascending order.
    for (std::uint64_t i = targetCount; i < sourceCount; ++i) corruptBlocks.push_back(i);
  }
  // Copies only what this call appended, so that the log lines below do not count entries the
  // caller already had.
  const std::vector<std::uint64_t> found(corruptBlocks.begin() + static_cast<std::ptrdiff_t>(before),
                                         corruptBlocks.end());
  if (found.empty()) {
    log().info("No corrupt blocks were detected.");
  } else {
    log().warning("Corrupt blocks were detected. Corrupt blocks count: '%1'.", found.size());
    log().warning("DEBUG: corrupt blocks regions: %1", util::ranges_to_str(found));
  }
  scope.finish_ok();
}

// DeserializeSignature reads the fields in this same order, and GetSerializedSize counts on these
// widths, so the three must change together. A block size too large for the form is refused only
// after the file size has been written, which leaves those 8 bytes in the stream.
void SerializeSignature(const file_signature_t& signature, io::binary_stream_tt& stream) {
  try {
    stream.WriteValue<std::uint64_t>(signature.GetFileSize());
    // The form keeps 32 bits of the block size; a larger one would be stored wrong.
    stream.WriteValue<std::uint32_t>(util::checked_cast<std::uint32_t>(signature.GetBlockSize()));
    signature.GetDigests()->Serialize(stream);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize file signature.", e);
  }
}

void SerializeSignature(const file_signature_t& signature, const std::shared_ptr<io::io_dev_t>& device) {
  io::binary_stream_tt stream(device);
  SerializeSignature(signature, stream);
}

// The buffer is made in the exact size beforehand: 3 digests of 16 bytes take 12 + 8 + 48 = 68
// bytes. The call below goes through the device overload to the stream one.
std::shared_ptr<cnt::array_t<char>> SerializeSignature(const file_signature_t& signature) {
  auto bytes = std::make_shared<cnt::array_t<char>>(static_cast<std::size_t>(signature.GetSerializedSize()), 0);
  SerializeSignature(signature, std::make_shared<io::mem_dev_tt<>>(bytes));
  return bytes;
}

// The reads are separate statements because C++ does not fix the order in which function arguments
// are evaluated. A block size of 0 is caught by the constructor, inside the try, so that error
// also gets the outer message.
file_signature_ptr_t DeserializeSignature(io::binary_stream_tt& stream) {
  try {
    const auto fileSize = stream.ReadValue<std::uint64_t>();
    const auto blockSize = stream.ReadValue<std::uint32_t>();
    auto digests = digests_array_t::Deserialize(stream);
    return std::make_shared<file_signature_t>(fileSize, blockSize, std::move(digests));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to de-serialize file signature.", e);
  }
}

file_signature_ptr_t DeserializeSignature(const std::shared_ptr<io::io_dev_t>& device) {
  io::binary_stream_tt stream(device);
  return DeserializeSignature(stream);
}

file_signature_ptr_t DeserializeSignature(const std::shared_ptr<cnt::array_t<char>>& bytes) {
  io::mem_stream_tt<> stream(bytes);
  return DeserializeSignature(stream);
}

// Writes to a memory device that starts without a buffer from here, and hands out that device's
// buffer as the result.
std::shared_ptr<cnt::array_t<char>> SerializeSignatureToBlob(const file_signature_t& signature, bool compress) {
  try {
    auto device = std::make_shared<io::mem_dev_tt<>>();
    write_blob(signature, device, compress);
    return device->get_buffer();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize digests to persistent BLOB.", e);
  }
}

// Unlike SerializeSignatureToBlob, this lets errors through without adding a message. A failure
// midway can leave part of the blob on the device.
void WriteSignatureBlob(const file_signature_t& signature, const std::shared_ptr<io::io_dev_t>& device, bool compress) {
  write_blob(signature, device, compress);
}

// The header is read and its magic and sizes are checked before they steer decompression. Both
// body forms end in digests_array_t::Deserialize, the compressed one after being unpacked into
// memory.
file_signature_ptr_t DeserializeSignatureFromBlob(const std::shared_ptr<cnt::array_t<char>>& blob) {
  try {
    auto device = std::make_shared<io::mem_dev_tt<>>(blob);
    io::binary_stream_tt stream(device);
    std::uint8_t headerBytes[signature_blob_header_t::kSize];
    stream.ReadExact(headerBytes, sizeof(headerBytes));
    const signature_blob_header_t header = signature_blob_header_t::Decode(headerBytes);
    if (header.magic != signature_blob_header_t::kMagic)
      // One int argument would be taken as the code: pass the text.
      throw exc::runtime_exc_t("Invalid magic: '%1'.", util::to_str(static_cast<std::int32_t>(header.magic)));
    if (header.digestsDataSize > signature_blob_header_t::kMaxDigestsDataSize)
      throw exc::runtime_exc_t("Invalid size of the digests data '%1'.", header.digestsDataSize);
    // The IsCompressed test must come first: the all-ones marker of a plain body is itself above
    // the limit and would otherwise be refused.
    if (header.IsCompressed() && header.compressedSize > signature_blob_header_t::kMaxDigestsDataSize)
      throw exc::runtime_exc_t("Invalid size of the compressed digests data '%1'.", header.compressedSize);
    std::shared_ptr<digests_array_t> digests;
    if (!header.IsCompressed()) {
      // The plain body starts right after the header, where the stream now stands, and the array's
      // own 8-byte header describes the elements that follow.
      digests = digests_array_t::Deserialize(stream);
    } else {
      // Relies on the header read having moved the device itself forward, so this counts only the
      // bytes after the header.
      const std::uint64_t remaining = device->get_remaining();
      if (remaining < header.compressedSize)
        throw exc::runtime_exc_t(
            "Blob with compressed digests is incomplete. Size of the specified blob '%1', expected size '%2'.",
            remaining, header.compressedSize);
      // The announced size bounds the output; the room grows only as zlib
      // produces bytes.
      auto plain = std::make_shared<CZlibUtil::bytes_t>();
      std::uint64_t produced = 0;
      // The input is taken straight from the device's memory at its current position, without a
      // copy. The check on the remaining bytes above keeps this read within the blob.
      CZlibUtil::UncompressToVector(device->get_current(), header.compressedSize, plain, produced,
                                    header.digestsDataSize);
      // The size limit passed to zlib stops output that is too long; this catches output that ends
      // early.
      if (produced != header.digestsDataSize)
        throw exc::runtime_exc_t(
            "Size of the decompressed digests (%1) is not equal to the size of the original digests collection (%2).",
            produced, header.digestsDataSize);
      // Makes the vector exactly as long as the valid output, so the stream over it ends where the
      // data ends.
      plain->resize(static_cast<std::size_t>(produced));
      io::mem_stream_tt<> body(plain);
      digests = digests_array_t::Deserialize(body);
    }
    return std::make_shared<file_signature_t>(header.fileSize, header.blockSize, std::move(digests));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to de-serialize persistent blob with disk signature.", e);
  }
}

}  // namespace digest
