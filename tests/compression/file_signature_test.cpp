// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/digest/file_signature.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compression/digest_calc.h"
#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "core/util/byte_text.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/digest/digests_array.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/fixture_oracle.h"

namespace file_signature_test {

using digest::digest_bytes_t;
using digest::digests_array_t;
using digest::file_signature_t;
using bytes_t = cnt::array_t<char>;

constexpr std::uint64_t kMiB = 1024 * 1024;

using testsupport::first_msg_of;
using testsupport::what_of;

// Test expectations are written as hex text, so digests are compared in this form and a mismatch
// prints readably.
std::string hex(const digest_bytes_t& digest) { return util::bytes_to_hex(digest.data(), digest.size()); }

// The MD5 of `size` zero bytes as Python's hashlib gives it, not our engine
// (ZeroRunDigestsAreHashlibs holds the table against hashlib).
const std::map<std::uint64_t, std::string> kZeroRunMd5 = {
    {1 << 20, "b6d81b360a5672d80c27430f39153e2c"}, {1 << 19, "59071590099d21dd439896592338bf95"},
    {4096, "620f0b67a91f7f74151bc5be745b7110"},    {1000, "ede3d3b685b4e137ba4cb2521329a75e"},
    {100, "6d0bb00954ceb7fbee436bb55a8397a9"},     {50, "871bdd96b159c14d15c8d97d9111e9c8"}};

// A size missing from the table records a non-fatal failure and gives an empty string, so the end
// iterator is never dereferenced and the calling test runs on. A new block size in a test needs
// its own table entry first.
std::string md5_of_zeros(std::uint64_t size) {
  const auto found = kZeroRunMd5.find(size);
  EXPECT_NE(found, kZeroRunMd5.end()) << size;
  return found == kZeroRunMd5.end() ? std::string() : found->second;
}

// Later tests take their expected zero-block digests from the table, so a wrong entry would make
// them test against a wrong answer. Here each entry is checked with a string of that many zero
// bytes.
TEST(FileSignature, ZeroRunDigestsAreHashlibs) {
  for (const auto& [size, digest] : kZeroRunMd5) {
    testsupport::expect_fixture_writes("compression", "digest_oracle.py", "md5",
                                       std::string(static_cast<std::size_t>(size), '\0'), digest);
  }
}

// A 16-byte digest whose every byte is `seed`.
digest_bytes_t mark(int seed) { return digest_bytes_t(16, static_cast<char>(seed)); }

// A signature with element i set to mark(first + i).
std::shared_ptr<file_signature_t> signature(std::uint64_t fileSize, std::uint64_t blockSize, std::uint64_t count,
                                            int first = 1) {
  // The count is taken as given and not derived from the two sizes, so tests can build signatures
  // that contradict themselves, such as a file of 1 << 62 one-byte blocks with a single digest.
  // Seeds are cut to one byte, so in a signature of more than 256 elements the marks repeat.
  auto digests = std::make_shared<digests_array_t>(16, count);
  for (std::uint64_t i = 0; i < count; ++i) digests->SetElement(i, mark(first + static_cast<int>(i)));
  return std::make_shared<file_signature_t>(fileSize, blockSize, digests);
}

// Returns a copy of the digest, so a later change to the signature does not alter a value already
// fetched.
digest_bytes_t element(const file_signature_t& s, std::uint64_t i) {
  digest_bytes_t d;
  s.GetDigests()->GetElement(i, d);
  return d;
}

// Copies the integer's bytes as they lie in memory, so the result is little-endian only on a
// little-endian host. The serialised layouts expected below are built from these two helpers.
std::string le32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string le64(std::uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
std::string text_of(const bytes_t& bytes) { return std::string(bytes.begin(), bytes.end()); }
std::shared_ptr<bytes_t> bytes_of(const std::string& text) {
  return std::make_shared<bytes_t>(text.begin(), text.end());
}

// The digests array's serialised form written from its layout.
std::string array_form(const file_signature_t& s) {
  const auto& digests = *s.GetDigests();
  // Element length and element count come first, 4 bytes each, then the digests back to back.
  // Three digests therefore take 8 + 3 * 16 = 56 bytes.
  std::string out = le32(16) + le32(static_cast<std::uint32_t>(digests.GetCount()));
  for (std::uint64_t i = 0; i < digests.GetCount(); ++i) {
    const auto d = element(s, i);
    out.append(d.begin(), d.end());
  }
  return out;
}

TEST(FileSignature, SparseAreaGetsTheMd5OfZeroBlocksAndOfThePartialLastBlock) {
  ASSERT_EQ(md5_of_zeros(kMiB), "b6d81b360a5672d80c27430f39153e2c");
  // The file is 2.5 MiB in 1 MiB blocks, so it has three blocks and the last covers only 512 KiB.
  // The marks 1, 2 and 3 make an overwritten digest easy to tell from a kept one.
  auto sig = signature(2 * kMiB + kMiB / 2, kMiB, 3);
  auto calc = std::make_shared<alglib::calc::CDigestCalcImpl>(kMiB);

  // Block 1 alone: its neighbours keep their digests.
  digest::FillSignatureWithSparseArea(*sig, kMiB, 2 * kMiB, calc, kMiB);
  EXPECT_EQ(element(*sig, 0), mark(1));
  EXPECT_EQ(hex(element(*sig, 1)), "b6d81b360a5672d80c27430f39153e2c");
  EXPECT_EQ(element(*sig, 2), mark(3));

  // Up to the end of a file of 2.5 blocks: block 2 is half a block of zeros.
  log_capture_t capture;
  // The region ends at the file size, which is no multiple of the block size but is accepted as
  // the end of the file. Block 2 must then get the MD5 of 524288 zeros, not of a full block. The
  // log shows the same end, 2.5 * 1048576 = 2621440.
  digest::FillSignatureWithSparseArea(*sig, 0, sig->GetFileSize(), calc, kMiB);
  EXPECT_EQ(hex(element(*sig, 0)), "b6d81b360a5672d80c27430f39153e2c");
  EXPECT_EQ(hex(element(*sig, 2)), md5_of_zeros(kMiB / 2));
  const std::string log = capture.text();
  EXPECT_NE(log.find("Filling signature with sparse area."), std::string::npos) << log;
  EXPECT_NE(log.find("Block size: [1048576]."), std::string::npos) << log;
  EXPECT_NE(log.find("File size: [2621440]."), std::string::npos) << log;
  EXPECT_NE(log.find("Fill region: [0, 2621440]."), std::string::npos) << log;

  // An empty region at a block boundary changes nothing.
  auto untouched = signature(4 * kMiB, kMiB, 4);
  // Start and end are both 1 MiB: aligned and inside the file, so the call succeeds, yet no block
  // lies between them.
  digest::FillSignatureWithSparseArea(*untouched, kMiB, kMiB, calc, kMiB);
  EXPECT_EQ(*untouched->GetDigests(), *signature(4 * kMiB, kMiB, 4)->GetDigests());
}

TEST(FileSignature, SparseAreaRegionsAreCheckedBeforeAnythingIsWritten) {
  auto calc = std::make_shared<alglib::calc::CDigestCalcImpl>(4096);
  // The file is 12388 bytes: three whole blocks and one of 100 bytes. Valid region ends are thus
  // multiples of 4096 up to 12288, and 12388 itself.
  const auto sig = signature(4096 * 3 + 100, 4096, 4);
  // A clone is needed because the fill writes into the signature's own array; holding the same
  // array would compare it with itself.
  const auto before = sig->GetDigests()->Clone();
  struct case_t {
    std::uint64_t start, end;
    const char* message;
  } cases[] = {
      {8192, 4096, "Fill region is invalid: [8192, 4096]."},
      // Bound first: beyond the file and unaligned at once.
      {0, 4096 * 3 + 101, "Fill region is out of bounds."},
      {0, 4096 * 5, "Fill region is out of bounds."},
      {100, 4096, "Fill region must be block- or eof-aligned."},
      {0, 5000, "Fill region must be block- or eof-aligned."},
  };
  // The region is filled twice, once for the whole exception text and once for its first message,
  // and the digests are compared after both. In the last case 5000 is below 12388 but is neither a
  // multiple of 4096 nor the file size, so only alignment can refuse it.
  for (const auto& c : cases) {
    const std::string text = what_of([&] { digest::FillSignatureWithSparseArea(*sig, c.start, c.end, calc, 4096); });
    EXPECT_EQ(first_msg_of([&] { digest::FillSignatureWithSparseArea(*sig, c.start, c.end, calc, 4096); }), c.message);
    EXPECT_NE(text.find("Failed to fill signature with sparse area."), std::string::npos) << text;
    EXPECT_EQ(*sig->GetDigests(), *before) << c.message;
  }
}

// The block size of a signature from a file or a peer would size the zero block: one above the
// largest block size of the caller's storage is refused before anything is allocated or written.
TEST(FileSignature, SparseAreaRefusesABlockSizeAboveTheStoragesLargest) {
  auto calc = std::make_shared<alglib::calc::CDigestCalcImpl>(kMiB);
  const std::uint64_t hugeBlock = std::uint64_t{1} << 40;
  // The region used below is exactly the first block of a two-block file, so it is ordered,
  // aligned and within bounds. The block size is the only thing left to refuse.
  const auto sig = signature(2 * hugeBlock, hugeBlock, 2);
  const auto before = sig->GetDigests()->Clone();
  const std::string text = what_of([&] { digest::FillSignatureWithSparseArea(*sig, 0, hugeBlock, calc, kMiB); });
  EXPECT_EQ(first_msg_of([&] { digest::FillSignatureWithSparseArea(*sig, 0, hugeBlock, calc, kMiB); }),
            "Signature block size [1099511627776] exceeds the largest block size [1048576].");
  EXPECT_NE(text.find("Failed to fill signature with sparse area."), std::string::npos) << text;
  EXPECT_EQ(*sig->GetDigests(), *before);

  // The largest block size itself is taken.
  const auto atLimit = signature(kMiB, kMiB, 1);
  // The limit is inclusive: a block size equal to the largest one passes, and the block is filled
  // as usual.
  digest::FillSignatureWithSparseArea(*atLimit, 0, kMiB, calc, kMiB);
  EXPECT_EQ(hex(element(*atLimit, 0)), md5_of_zeros(kMiB));
}

TEST(FileSignature, VerifyListsDifferingAndMissingBlocks) {
  // Source of 10 blocks, target of 8 that differs at block 3.
  const auto source = signature(10 * 4096, 4096, 10);
  const auto target = signature(8 * 4096, 4096, 8);
  target->GetDigests()->SetElement(3, mark(99));
  std::vector<std::uint64_t> corrupt;
  log_capture_t capture;
  // The signature being checked comes first and the reference second. Block 3 differs by its
  // digest, mark(4) against mark(99), while blocks 8 and 9 exist only in the source and are
  // reported as corrupt too, which gives the count of 3 in the log.
  digest::VerifySignatures(*target, *source, corrupt);
  EXPECT_EQ(corrupt, (std::vector<std::uint64_t>{3, 8, 9}));
  const std::string log = capture.text();
  EXPECT_NE(log.find("Target file is incomplete and missing '2' blocks. Source file blocks count: '10', target "
                     "file blocks count: '8'."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Corrupt blocks were detected. Corrupt blocks count: '3'."), std::string::npos) << log;
  // Neighbouring block numbers are joined into a range in the log, so 8 and 9 show as 8-9, while
  // the returned vector lists them one by one.
  EXPECT_NE(log.find("DEBUG: corrupt blocks regions: 3, 8-9"), std::string::npos) << log;
  EXPECT_NE(log.find("Verifying signatures. ok."), std::string::npos) << log;
}

TEST(FileSignature, VerifyOfEqualOrEmptySignaturesFindsNothingAndRefusesMismatches) {
  {
    std::vector<std::uint64_t> corrupt;
    log_capture_t capture;
    // Two files of size 0 have no blocks to compare. This is a successful check with an empty
    // result, not an error.
    digest::VerifySignatures(*signature(0, 4096, 0), *signature(0, 4096, 0), corrupt);
    EXPECT_TRUE(corrupt.empty());
    EXPECT_NE(capture.text().find("No corrupt blocks were detected."), std::string::npos) << capture.text();
  }
  std::vector<std::uint64_t> corrupt;
  // Both files are 4096 bytes and differ only in block size, so the size check cannot be what
  // fails. The message names the source's block size first although the source is the second
  // argument.
  EXPECT_EQ(
      first_msg_of([&] { digest::VerifySignatures(*signature(4096, 512, 8), *signature(4096, 4096, 1), corrupt); }),
      "Block sizes in provided signatures are different. Source signature block size: '4096', signature to "
      "verify block size: '512'.");
  EXPECT_EQ(
      first_msg_of([&] { digest::VerifySignatures(*signature(8192, 4096, 2), *signature(4096, 4096, 1), corrupt); }),
      "Target file is larger than source file. Source file size: '4096', target file size: '8192'.");
  // Both refusals happen before a block number is added, so a caller that catches the exception
  // finds its vector as it was.
  EXPECT_TRUE(corrupt.empty());
}

TEST(FileSignature, CompareMarksChangedBlocksOfTheSecondSignature) {
  const auto first = signature(5 * 100 - 50, 100, 5);
  const auto second = signature(5 * 100 - 50, 100, 5);
  second->GetDigests()->SetElement(1, mark(50));
  second->GetDigests()->SetElement(4, mark(51));
  // Bit i of the mask stands for block i, counted from the lowest bit of the byte. Changed blocks
  // 1 and 4 give 2 + 16 = 18, which is 0x12. The file of 450 bytes has five blocks, the last one
  // partial, and that one is compared like the others.
  const auto mask = digest::CompareSignatures(*first, *second);
  EXPECT_EQ(mask->GetBitsCount(), 5u);
  EXPECT_EQ(mask->GetBlockSize(), 100u);
  EXPECT_EQ(mask->GetBytes(), std::vector<std::uint8_t>({0x12}));

  EXPECT_EQ(digest::CompareSignatures(*signature(0, 100, 0), *signature(0, 100, 0))->GetBitsCount(), 0u);
  EXPECT_EQ(first_msg_of([&] { digest::CompareSignatures(*signature(100, 100, 1), *signature(100, 50, 2)); }),
            "Signatures have different block sizes.");
  // A file size that claims more blocks than the digests hold fails before sizing the mask.
  EXPECT_EQ(first_msg_of([&] { digest::CompareSignatures(*signature(100, 1, 1), *signature(1ULL << 62, 1, 1)); }),
            "Cannot get the value of a digests array element, because element index is out of array's range. "
            "Element index: [1]. Array size: [1].");
}

TEST(FileSignature, EqualityCheckNamesTheFirstDifference) {
  // The check returns nothing and reports a difference by throwing, so equal signatures pass
  // simply by getting through this line.
  digest::CheckSignaturesEqual(*signature(300, 100, 3), *signature(300, 100, 3));
  // These signatures also differ in their number of digests, 3 against 2. The file size is
  // reported because it is compared first.
  EXPECT_EQ(first_msg_of([&] { digest::CheckSignaturesEqual(*signature(300, 100, 3), *signature(200, 100, 2)); }),
            "Sizes of the files are different ('300' vs '200' bytes).");
  // The digest counts differ here as well, 3 against 6, and the block size is still the difference
  // that gets named.
  EXPECT_EQ(first_msg_of([&] { digest::CheckSignaturesEqual(*signature(300, 100, 3), *signature(300, 50, 6)); }),
            "Signatures are calculated with different block sizes ('100' vs '50' bytes).");
  const auto other = signature(300, 100, 3);
  // Block 2 is changed before block 1, so the expected ID 1 shows that the lowest differing block
  // is reported, whatever the order of the changes.
  other->GetDigests()->SetElement(2, mark(77));
  other->GetDigests()->SetElement(1, mark(78));
  EXPECT_EQ(first_msg_of([&] { digest::CheckSignaturesEqual(*signature(300, 100, 3), *other); }),
            "Blocks with ID '1' are different.");
  // A damaged signature that lost its digests is not equal to a whole one.
  EXPECT_EQ(first_msg_of([&] { digest::CheckSignaturesEqual(*signature(300, 100, 0), *signature(300, 100, 3)); }),
            "Signatures hold different numbers of digests ('0' vs '3').");
}

TEST(FileSignature, MergeTakesTheUpperInsideTheRegion) {
  // Base digests are marks 1 to 5 and upper digests marks 101 to 105, so each merged element shows
  // which signature it came from. Both files are 450 bytes, with a last block of 50.
  const auto base = signature(4 * 100 + 50, 100, 5, 1);
  const auto upper = signature(4 * 100 + 50, 100, 5, 101);
  // A block-aligned region: block 1 and 2 from the upper.
  auto merged = digest::MergeSignatures(*base, *upper, 100, 300);
  EXPECT_EQ(merged->GetFileSize(), 450u);
  EXPECT_EQ(merged->GetBlockSize(), 100u);
  // The region [100, 300) covers blocks 1 and 2, whose upper marks are 102 and 103. The end is
  // exclusive, so block 3 keeps the base's mark 4.
  std::vector<digest_bytes_t> expected = {mark(1), mark(102), mark(103), mark(4), mark(5)};
  for (std::uint64_t i = 0; i < 5; ++i) EXPECT_EQ(element(*merged, i), expected[i]) << i;
  EXPECT_EQ(element(*base, 1), mark(2)) << "the base is not changed";

  // Ending at a file size that is not aligned takes the partial last block.
  merged = digest::MergeSignatures(*base, *upper, 400, 450);
  EXPECT_EQ(element(*merged, 3), mark(4));
  EXPECT_EQ(element(*merged, 4), mark(105));
  // An empty region copies the base whole.
  EXPECT_EQ(*digest::MergeSignatures(*base, *upper, 200, 200)->GetDigests(), *base->GetDigests());

  struct case_t {
    std::uint64_t start, end;
    const char* message;
  } cases[] = {
      {300, 200, "Filter region is invalid: [300, 200]."},
      {50, 200, "Filter region must be block- or eof-aligned."},
      {0, 449, "Filter region must be block- or eof-aligned."},
      // Alignment first: beyond the file and unaligned at once.
      {0, 451, "Filter region must be block- or eof-aligned."},
      {0, 500, "Filter region is out of bounds."},
  };
  // The merge checks alignment before bounds, the reverse of the sparse fill, so 451 is reported
  // as unaligned. The end 500 is block-aligned but lies past 450, which leaves only the bounds
  // check to refuse it. Swapping the two checks would change which message a caller sees.
  for (const auto& c : cases) {
    const std::string text = what_of([&] { digest::MergeSignatures(*base, *upper, c.start, c.end); });
    EXPECT_EQ(first_msg_of([&] { digest::MergeSignatures(*base, *upper, c.start, c.end); }), c.message);
    EXPECT_NE(text.find("Failed to merge signatures."), std::string::npos) << text;
  }
  // The region [0, 100) is aligned for blocks of 100 and of 50 bytes, and both files are 450 bytes
  // long, so only the differing block sizes can fail.
  EXPECT_EQ(first_msg_of([&] { digest::MergeSignatures(*base, *signature(450, 50, 9), 0, 100); }),
            "Signatures have different block sizes. Base signature block size [100], upper signature block size "
            "[50].");
}

TEST(FileSignature, ResizeKeepsLeadingDigestsAndFillsNewBlocksWithZeroDigests) {
  alglib::calc::CSparseDigestsSet zeros;
  // 10 whole blocks grown to 12: the two new blocks are whole zero blocks.
  auto sig = signature(10 * 4096, 4096, 10);
  // The second argument is the new file size in bytes, from which the number of blocks follows.
  // The resizes in this test build on each other, each starting from the signature the one before
  // left behind.
  digest::ResizeSignature(*sig, 12 * 4096, zeros);
  EXPECT_EQ(sig->GetFileSize(), 12u * 4096);
  ASSERT_EQ(sig->GetDigests()->GetCount(), 12u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(element(*sig, i), mark(1 + i)) << i;
  EXPECT_EQ(hex(element(*sig, 10)), md5_of_zeros(4096));
  EXPECT_EQ(hex(element(*sig, 11)), md5_of_zeros(4096));

  // Shrunk to 4 blocks: the first 4 stay.
  digest::ResizeSignature(*sig, 4 * 4096, zeros);
  ASSERT_EQ(sig->GetDigests()->GetCount(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(element(*sig, i), mark(1 + i)) << i;

  // Grown to a size that ends inside a block: the last new block is partial.
  digest::ResizeSignature(*sig, 6 * 4096 + 1000, zeros);
  ASSERT_EQ(sig->GetDigests()->GetCount(), 7u);
  EXPECT_EQ(hex(element(*sig, 5)), md5_of_zeros(4096));
  EXPECT_EQ(hex(element(*sig, 6)), md5_of_zeros(1000));

  // From that partial last block on: it keeps its digest, the blocks past
  // it are whole zero blocks up to the new end.
  sig->GetDigests()->SetElement(6, mark(66));
  digest::ResizeSignature(*sig, 9 * 4096, zeros);
  ASSERT_EQ(sig->GetDigests()->GetCount(), 9u);
  EXPECT_EQ(element(*sig, 6), mark(66));
  EXPECT_EQ(hex(element(*sig, 7)), md5_of_zeros(4096));
  EXPECT_EQ(hex(element(*sig, 8)), md5_of_zeros(4096));
}

TEST(FileSignature, FailedResizeLeavesTheSignatureAsItWas) {
  // A sparse set handing out digests of another length makes the fill fail.
  struct wrong_length_t : digest::ISparseDigestsSet {
    // The array holds 16-byte digests, so storing one of 20 bytes fails in the middle of the
    // resize, after the new size is already known.
    void GetSparseDigest(std::uint64_t, std::vector<char>& digest) override { digest.assign(20, 'x'); }
  } wrong;
  auto sig = signature(2 * 512, 512, 2);
  const auto before = sig->GetDigests();
  const std::string text = what_of([&] { digest::ResizeSignature(*sig, 4 * 512, wrong); });
  EXPECT_NE(text.find("Failed to resize file signature."), std::string::npos) << text;
  EXPECT_EQ(sig->GetFileSize(), 1024u);
  // This compares the pointers, not the digests. After a failure the signature must still hold the
  // very same array, so a resize has to finish filling the new array before it puts it in place.
  EXPECT_EQ(sig->GetDigests(), before);
}

TEST(FileSignature, SparseDigestsArePiecesCutFromTheOffset) {
  alglib::calc::CSparseDigestsSet zeros;
  digests_array_t digests(16, 5);
  // 2.5 blocks from block 1: whole, whole, half.
  digest::FillSparseDigests(digests, 100, 250, 100, zeros);
  digest_bytes_t d;
  digests.GetElement(0, d);
  // Elements outside the range still have the zero bytes a new array starts with, which shows that
  // neither end of the range spills over.
  EXPECT_EQ(d, digest_bytes_t(16, 0));
  for (int i = 1; i <= 2; ++i) {
    digests.GetElement(i, d);
    EXPECT_EQ(hex(d), md5_of_zeros(100)) << i;
  }
  digests.GetElement(3, d);
  EXPECT_EQ(hex(d), md5_of_zeros(50));
  digests.GetElement(4, d);
  EXPECT_EQ(d, digest_bytes_t(16, 0));
  // Nothing for an empty range; an index past the array fails.
  digest::FillSparseDigests(digests, 0, 0, 100, zeros);
  // 101 bytes from offset 400 are one whole block for element 4 and a single byte for element 5,
  // one past the end of the five-element array.
  EXPECT_EQ(first_msg_of([&] { digest::FillSparseDigests(digests, 400, 101, 100, zeros); }),
            "Cannot set the value of a digests array element, because element index is out of array's range. "
            "Element index: [5]. Array size: [5].");
}

TEST(FileSignature, PlainFormIsTheWrittenLayout) {
  const auto sig = signature(3 * 4096 - 7, 4096, 3);
  const auto bytes = digest::SerializeSignature(*sig);
  // 8 bytes of file size and 4 of block size make 12, the array's own header adds 8, and three
  // digests add 48, so 68 bytes in all.
  EXPECT_EQ(sig->GetSerializedSize(), 12u + 8 + 3 * 16);
  EXPECT_EQ(text_of(*bytes), le64(3 * 4096 - 7) + le32(4096) + array_form(*sig));

  const auto back = digest::DeserializeSignature(bytes);
  EXPECT_EQ(back->GetFileSize(), sig->GetFileSize());
  EXPECT_EQ(back->GetBlockSize(), 4096u);
  EXPECT_EQ(*back->GetDigests(), *sig->GetDigests());

  // Cut inside the elements.
  const std::string cut = text_of(*bytes).substr(0, bytes->size() - 1);
  const std::string text = what_of([&] { digest::DeserializeSignature(bytes_of(cut)); });
  EXPECT_NE(text.find("Failed to de-serialize file signature."), std::string::npos) << text;
  // A block size the form cannot hold is refused, not cut to 32 bits.
  const std::string big = what_of([&] { digest::SerializeSignature(*signature(1, 1ULL << 32, 1)); });
  EXPECT_NE(big.find("Unable to cast value from"), std::string::npos) << big;
  EXPECT_NE(big.find("Failed to serialize file signature."), std::string::npos) << big;
  // Block size 0 cannot make a signature.
  EXPECT_NE(what_of([&] {
              digest::DeserializeSignature(bytes_of(le64(10) + le32(0) + le32(16) + le32(0)));
            }).find("Invalid block size of the file signature: '0'."),
            std::string::npos);
}

std::string header_bytes(std::uint64_t fileSize, std::uint64_t blockSize, std::uint64_t dataSize,
                         std::uint64_t compressedSize) {
  // The fields add up to 40 bytes: file size at offset 4, block size at 12, data size at 20 and
  // compressed size at 28, with four zero bytes at the end. Tests below patch blobs at these
  // offsets, so a change of layout must be carried over to them.
  return le32(0x10203040) + le64(fileSize) + le64(blockSize) + le64(dataSize) + le64(compressedSize) + le32(0);
}

TEST(FileSignature, UncompressedBlobIsHeaderAndArrayForm) {
  const auto sig = signature(5 * kMiB - 3, kMiB, 5);
  const auto blob = digest::SerializeSignatureToBlob(*sig, false);
  const std::string body = array_form(*sig);
  ASSERT_EQ(body.size(), 8u + 5 * 16);
  // An uncompressed body is marked by a compressed size with all bits set rather than by 0 or by
  // the body's own length. The data size is still the real one, 88 bytes for five digests. Unlike
  // the plain form, the header holds the block size in 8 bytes.
  EXPECT_EQ(text_of(*blob), header_bytes(5 * kMiB - 3, kMiB, body.size(), ~0ULL) + body);

  const auto back = digest::DeserializeSignatureFromBlob(blob);
  EXPECT_EQ(back->GetFileSize(), 5 * kMiB - 3);
  EXPECT_EQ(back->GetBlockSize(), kMiB);
  EXPECT_EQ(*back->GetDigests(), *sig->GetDigests());
  // Bytes after the body are ignored.
  EXPECT_EQ(*digest::DeserializeSignatureFromBlob(bytes_of(text_of(*blob) + "tail"))->GetDigests(), *sig->GetDigests());
}

TEST(FileSignature, CompressedBlobBodyInflatesWithReferenceZlibToTheArrayForm) {
  const auto sig = signature(300 * 4096, 4096, 300);
  for (std::uint64_t i = 0; i < 300; i += 7) sig->GetDigests()->SetElement(i, mark(200));
  const auto blob = digest::SerializeSignatureToBlob(*sig, true);
  const std::string text = text_of(*blob);
  // This must stop the test when it fails, because cutting the body out of a text shorter than 40
  // bytes would throw.
  ASSERT_GT(text.size(), 40u);
  const std::string body = text.substr(40);
  // The data size is the length before compression, 8 + 300 * 16 = 4808, and the compressed size
  // is the number of bytes that follow the header.
  EXPECT_EQ(text.substr(0, 40), header_bytes(300 * 4096, 4096, 8 + 300 * 16, body.size()));
  EXPECT_EQ(array_form(*sig).size(), 8u + 300 * 16);
  testsupport::expect_fixture_writes("compression", "zlib_oracle.py", "decompress zlib", body, array_form(*sig));

  const auto back = digest::DeserializeSignatureFromBlob(blob);
  EXPECT_EQ(back->GetFileSize(), 300u * 4096);
  EXPECT_EQ(*back->GetDigests(), *sig->GetDigests());

  // Through a device of the caller's: the same bytes.
  auto device = std::make_shared<io::mem_dev_tt<>>();
  // Writing to a device and building a blob in memory must agree byte for byte, compressed body
  // included.
  digest::WriteSignatureBlob(*sig, device, true);
  EXPECT_EQ(text_of(*device->get_buffer()), text);
}

TEST(FileSignature, DamagedBlobsFailWithTheirReason) {
  const auto sig = signature(10 * 4096, 4096, 10);
  const std::string plain = text_of(*digest::SerializeSignatureToBlob(*sig, false));
  const std::string packed = text_of(*digest::SerializeSignatureToBlob(*sig, true));
  const std::uint64_t packedBody = packed.size() - 40;
  // The blob is taken by value, so each case damages its own copy and the originals stay intact
  // for the next. The copy by memcpy is needed because offsets such as 12 and 20 need not be
  // aligned for an 8-byte write.
  auto with_u64 = [](std::string blob, std::size_t offset, std::uint64_t v) {
    std::memcpy(blob.data() + offset, &v, 8);
    return blob;
  };
  // Each blob is damaged in one place. The reversed magic bytes read as 0x40302010, which is
  // 1076895760. The size 0x100000008 would turn into a plausible 8 if it were cut to 32 bits. Ten
  // digests make 8 + 160 = 168 bytes, so announcing 169 fails the comparison after inflating,
  // while announcing 167 stops the inflating itself. The last blob is one byte short of the
  // 40-byte header.
  struct case_t {
    std::string blob;
    std::string message;
  } cases[] = {
      {"\x10\x20\x30\x40" + plain.substr(4), "Invalid magic: '1076895760'."},
      {with_u64(plain, 20, 0x100000008), "Invalid size of the digests data '4294967304'."},
      {with_u64(plain, 28, 0x100000008), "Invalid size of the compressed digests data '4294967304'."},
      {packed.substr(0, packed.size() - 1), "Blob with compressed digests is incomplete. Size of the specified blob '" +
                                                std::to_string(packedBody - 1) + "', expected size '" +
                                                std::to_string(packedBody) + "'."},
      {with_u64(packed, 20, 8 + 10 * 16 + 1),
       "Size of the decompressed digests (168) is not equal to the size of the original digests collection (169)."},
      {with_u64(packed, 20, 8 + 10 * 16 - 1),
       // The announced size bounds the inflated output.
       "Zlib decompression error: the data decompresses to more than 167 bytes."},
      {with_u64(plain, 12, 0), "Invalid block size of the file signature: '0'."},
      {plain.substr(0, 39),
       "Failed to retrieve value from the binary stream: received less bytes (39) than expected (40)."},
  };
  // The reason is looked up anywhere in the exception text, since it may sit below the outer
  // message about the blob.
  for (const auto& c : cases) {
    const std::string text = what_of([&] { digest::DeserializeSignatureFromBlob(bytes_of(c.blob)); });
    EXPECT_NE(text.find("Failed to de-serialize persistent blob with disk signature."), std::string::npos) << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
}

TEST(FileSignature, HugeAnnouncedSizesDoNotSizeAllocations) {
  // 4 GiB of digests announced by a blob of a few bytes, plain and packed.
  const std::string plainBody = le32(16) + le32(0x0FFFFFFF) + std::string(32, 'x');
  // The announced body is 8 + 4294967280 = 4294967288 bytes, below the 4294967304 refused in the
  // test above, so the header is accepted. Only 32 bytes of digests follow, and the failure must
  // come from comparing these two numbers, not from running out of memory.
  const std::string plain = header_bytes(1, 1, 8 + 0x0FFFFFFFULL * 16, ~0ULL) + plainBody;
  const std::string text = what_of([&] { digest::DeserializeSignatureFromBlob(bytes_of(plain)); });
  EXPECT_NE(text.find("received less bytes (32) than expected (4294967280)"), std::string::npos) << text;

  // 1000 zero bytes as reference zlib compresses them at level 1.
  const std::string zipped("\x78\x01\x63\x60\x18\x05\xa3\x21\x30\x1a\x02\xc3\x3d\x04\x00\x03\xe8\x00\x01", 19);
  // The announced 4294967303 is one less than the size refused as invalid in the test above, so
  // this blob gets as far as inflating. The message then names the 1000 bytes really produced,
  // which shows that the data was inflated to its end before the sizes were compared.
  const std::string packed = header_bytes(1, 1, 0x100000007, zipped.size()) + zipped;
  const std::string packedText = what_of([&] { digest::DeserializeSignatureFromBlob(bytes_of(packed)); });
  EXPECT_NE(packedText.find("Size of the decompressed digests (1000) is not equal to the size of the original "
                            "digests collection (4294967303)."),
            std::string::npos)
      << packedText;
}

}  // namespace file_signature_test
