// SPDX-License-Identifier: GPL-3.0-or-later
// Which blocks an incremental restore writes, by the digests of two signatures.
#include "restore/inc_restore_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/digest/digests_array.h"
#include "io/digest/file_signature.h"
#include "tests/support/exception_text.h"

namespace restore {
namespace inc_restore_filter_test {

using testsupport::what_of;

// Builds pairs of in-memory signatures, hands them to CIncRestoreFilter and compares its verdict
// on each block index with an expected picture. A string stands for a file, one digest per letter,
// so two strings differ exactly where their letters do. The verdicts are drawn as 'C' for changed
// and '.' for unchanged.
constexpr std::uint64_t kMiB = 0x100000;

// One 16-byte digest per letter: the letter repeated.
std::shared_ptr<digest::file_signature_t> signature(const std::string& letters, std::uint64_t blockSize = kMiB) {
  // The file size is a whole number of blocks, so "abcd" stands for 4 MiB; an empty string gives
  // an array of no digests.
  auto digests = std::make_shared<digest::digests_array_t>(16, letters.size());
  for (std::size_t i = 0; i < letters.size(); ++i) digests->SetElement(i, std::vector<char>(16, letters[i]));
  return std::make_shared<digest::file_signature_t>(letters.size() * blockSize, blockSize, std::move(digests));
}

std::string changed_of(const CIncRestoreFilter& filter, std::uint64_t blocks) {
  std::string out;
  for (std::uint64_t i = 0; i < blocks; ++i) out += filter.IsBlockChanged(i) ? 'C' : '.';
  return out;
}

TEST(IncRestoreFilter, BlocksWithEqualDigestsAreUnchanged) {
  struct case_t {
    const char* backup;
    const char* specified;
    const char* changed;
  } cases[] = {
      {"abcd", "abcd", "....CC"},
      {"abcd", "abxd", "..C.CC"},
      // Blocks only one side has are always restored.
      {"abcd", "ab", "..CCCC"},
      {"ab", "abcd", "..CCCC"},
      {"", "abcd", "CCCCCC"},
  };
  // Six blocks are asked about though no signature has more than four, so the last two marks cover
  // indexes past the end of both. For "abcd" against "abxd" only index 2 differs, hence "..C.CC".
  for (const case_t& c : cases) {
    SCOPED_TRACE(std::string(c.backup) + " / " + c.specified);
    CIncRestoreFilter filter(signature(c.backup), signature(c.specified));
    EXPECT_EQ(changed_of(filter, 6), c.changed);
  }

  // A digest that differs in one byte only.
  auto backup = signature("aaa");
  // A second array, so that changing a digest here leaves the backup's untouched.
  auto specified = signature("aaa");
  std::vector<char> digest(16, 'a');
  digest[15] = 'b';
  specified->GetDigests()->SetElement(1, digest);
  EXPECT_EQ(changed_of(CIncRestoreFilter(backup, specified), 3), ".C.");
}

TEST(IncRestoreFilter, SignaturesOfDifferentBlockSizesAreRefused) {
  // The check is in the constructor, so building the filter is enough to get the exception.
  EXPECT_EQ(what_of([] { CIncRestoreFilter(signature("ab"), signature("ab", kMiB / 2)); }),
            "Sizes of the de-duplication blocks are different for backup (1048576) and specified signature (524288).");
  EXPECT_EQ(what_of([] { CIncRestoreFilter(signature("ab"), nullptr); }), "nullptr");
}

}  // namespace inc_restore_filter_test
}  // namespace restore
