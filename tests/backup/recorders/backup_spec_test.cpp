// SPDX-License-Identifier: GPL-3.0-or-later
// The backup specifications: their binary forms against bytes written from the layout, their texts,
// and the item records they make for the recorders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/extfs/relative_fib_path.h"
#include "backup/recorders/synth_backup_spec.h"
#include "backup/recorders/trad_backup_spec.h"
#include "core/io/mem_stream.h"
#include "core/util/format.h"
#include "restore/rp_spec.h"
#include "tests/logging/log_capture.h"
#include "tests/logging/log_lines.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace backup::spec_test {
namespace {

using stglib::CKolvafsLink;
using testsupport::first_msg_of;
using bytes_t = std::vector<std::uint8_t>;

// Takes a plain storage path such as "/b/a.ksf" as well as a full link text.
CKolvafsLink Link(const std::string& text) { return CKolvafsLink::Parse(text, "", true); }
std::shared_ptr<CKolvafsLink> SharedLink(const std::string& text) { return std::make_shared<CKolvafsLink>(Link(text)); }

// The layout written down field by field, remembering where each field starts and whether it is
// the body of a text, so that a cut inside it can be told from a cut inside an integer.
struct layout_t {
  // Offsets and sizes are in bytes. Fields are appended in order and without gaps, which the
  // search in ShortReadText relies on.
  struct field_t {
    std::size_t start;
    std::size_t size;
    bool textBody;
  };
  bytes_t bytes;
  std::vector<field_t> fields;

  // Writes the value little-endian, lowest byte first: 0x0102 with width 4 becomes 02 01 00 00.
  // The width must not exceed 8, or the shift would reach the size of the type.
  void Put(std::uint64_t value, std::size_t width, bool textBody = false) {
    fields.push_back({bytes.size(), width, textBody});
    for (std::size_t i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void U32(std::uint32_t value) { Put(value, 4); }
  void U64(std::uint64_t value) { Put(value, 8); }
  // A text is a u32 byte count followed by the bytes, with no terminator.
  void Text(const std::string& text) {
    U32(static_cast<std::uint32_t>(text.size()));
    // An empty text is its zero count alone. Recording no body field keeps zero-sized fields out
    // of the list.
    if (text.empty()) return;
    fields.push_back({bytes.size(), text.size(), true});
    bytes.insert(bytes.end(), text.begin(), text.end());
  }
  // The policy's own form: u32 type, u32 padding flag (types 0 and 1 carry no key set).
  void Policy(std::uint32_t type, bool padding) {
    U32(type);
    U32(padding ? 1 : 0);
  }

  // The stream's text for a read that stops at `cut`.
  std::string ShortReadText(std::size_t cut) const {
    // Finds the first field that does not fit wholly before the cut. For Text("/a.ksf"), fields of
    // 4 and 6 bytes, cut 2 gives 2 of 4 with the value message, and cut 7 gives 3 of 6 with the
    // string message.
    for (const field_t& field : fields) {
      // A cut exactly at a field's end leaves that field complete; the next one is then reported
      // with 0 bytes received.
      if (cut >= field.start + field.size) continue;
      const std::size_t received = cut - field.start;
      return util::str_format(field.textBody
                                  ? "Failed to retrieve string from the IO device: received less bytes (%1) than "
                                    "expected (%2)."
                                  : "Failed to retrieve value from the binary stream: received less bytes (%1) than "
                                    "expected (%2).",
                              received, field.size);
    }
    // Reached when the cut is at or past the end of the layout; the callers' loops stop one byte
    // short of that.
    return "<not cut>";
  }
};

// Gives a stream over the first `size` bytes, so a cut form is made by passing a smaller size with
// the same bytes.
io::binary_stream_tt StreamOver(const bytes_t& bytes, std::size_t size) {
  auto device = std::make_shared<io::mem_dev_tt<>>();
  if (size != 0) device->Write(bytes.data(), size);
  // The bytes have just been written through the same device, so it is set back to the start for
  // the reader.
  device->seek(0);
  return io::binary_stream_tt(device);
}

// Takes the bytes from the device's buffer rather than reading them back through a stream, so a
// reading error cannot hide a writing one.
bytes_t Serialized(const IBackupSpec& spec) {
  auto device = std::make_shared<io::mem_dev_tt<>>();
  io::binary_stream_tt stream(device);
  spec.Serialize(stream);
  return bytes_t(device->get_buffer()->begin(), device->get_buffer()->end());
}

// Takes at most `limit` bytes in all, then nothing.
class short_dev_t : public io::io_dev_t {
 public:
  // The limit counts over the life of the device, not per write, so a new device is needed for
  // each attempt.
  explicit short_dev_t(std::uint64_t limit) : m_left(limit) {}
  std::uint64_t Read(void*, std::uint64_t) override { return 0; }
  std::uint64_t Write(const void*, std::uint64_t size) override {
    // With a limit of 6, a first write of 4 bytes is taken whole, a second of 4 is cut to 2, and
    // later ones get 0.
    const std::uint64_t taken = std::min(size, m_left);
    m_left -= taken;
    return taken;
  }

 private:
  std::uint64_t m_left;
};

// Every write that the device takes short fails with the stream's text, whatever field it cuts.
void ExpectEveryShortWriteFails(const IBackupSpec& spec, std::size_t fullSize) {
  // Stops below the full size because a device taking exactly fullSize bytes would let the whole
  // form through.
  for (std::size_t limit = 0; limit < fullSize; ++limit) {
    io::binary_stream_tt stream(std::make_shared<short_dev_t>(limit));
    EXPECT_THAT(first_msg_of([&] { spec.Serialize(stream); }),
                testing::StartsWith("Failed to write value to the binary stream: written less bytes ("))
        << "limit " << limit;
  }
}

// A link text runs: scheme, compression, folder\name, then @ for an item inside the storage or #
// for an external FIB, then the storage path. The tests below tie 5 to LZ4, 9 to high zlib and a
// to any compression.
const std::string kTarget = "kolvafs:5:vm-1\\disk.vmdk@/backups/full.ksf";
const std::string kRollback = "kolvafs:a:vm-1\\disk.vmdk@/backups/rbk-2.ksr";
// Has no key set id. In the binary form it is type 1 with the padding flag set, and it reads back
// as enDecrypt.
const io::block::crypto_policy_t kDecrypt(true, nullptr, true);

TEST(SynthBackupSpec, BinaryFormIsTheFieldsInLayoutOrderAndReadsBack) {
  struct case_t {
    const char* name;
    bool withRollback;
  };
  for (const case_t& c : {case_t{"no rollback", false}, case_t{"rollback", true}}) {
    SCOPED_TRACE(c.name);
    // Delay load and the flush settings are given non-default values on purpose: they are missing
    // from the layout below, and the checks after reading show them back at their defaults.
    CSynthBackupSpecV3 spec(Link(kTarget), c.withRollback ? SharedLink(kRollback) : nullptr, false, true, true,
                            kDecrypt, stglib::tstg::SMetaFlushSettings(2, 4));
    spec.SetUpdateExistingItem(true);
    // Eight different bytes, so a wrong byte order or a value cut to 32 bits would show in the
    // comparison.
    spec.SetInitialSize(0x0102030405060708ULL);

    layout_t expected;
    expected.Text(kTarget);
    // The presence word is written in both cases; the rollback text follows only when it is 1, so
    // the later fields move.
    expected.U32(c.withRollback ? 1 : 0);
    if (c.withRollback) expected.Text(kRollback);
    expected.U32(0);  // dedup
    expected.U32(1);  // copy-on-write
    expected.U32(1);  // update existing
    expected.U64(0x0102030405060708ULL);
    expected.Policy(1, true);
    EXPECT_TRUE(testsupport::same_bytes(Serialized(spec), expected.bytes));

    // Reads the hand-written layout, not the output of Serialize, so writer and reader are each
    // held to the layout. An error they shared would otherwise cancel out.
    io::binary_stream_tt stream = StreamOver(expected.bytes, expected.bytes.size());
    const auto read = CSynthBackupSpecV3::Deserialize(stream);
    EXPECT_EQ(CKolvafsLink::ToString(read->GetTargetLink()), kTarget);
    // An ASSERT because the rollback link is dereferenced just below.
    ASSERT_EQ(read->GetRollbackLink() != nullptr, c.withRollback);
    if (c.withRollback) {
      EXPECT_EQ(CKolvafsLink::ToString(*read->GetRollbackLink()), kRollback);
    }
    EXPECT_FALSE(read->IsDedupEnabled());
    EXPECT_TRUE(read->IsCopyOnWrite());
    EXPECT_TRUE(read->IsUpdateExistingItem());
    EXPECT_EQ(read->GetInitialSize(), 0x0102030405060708ULL);
    EXPECT_EQ(read->GetCryptoPolicy().GetType(), io::block::crypto_policy_t::enDecrypt);
    EXPECT_TRUE(read->GetCryptoPolicy().GetPadding());
    // Neither travels in the binary form.
    EXPECT_FALSE(read->IsDelayLoad());
    EXPECT_EQ(read->GetFlushSettings().Type, 0u);
    EXPECT_EQ(read->GetFlushSettings().Value, 0u);
    EXPECT_TRUE(testsupport::same_bytes(Serialized(*read), expected.bytes));

    // Each proper prefix of the form must fail with the text of the field it cuts. The target text
    // has 42 bytes, so cut 10 leaves 6 of 42 after its 4-byte count.
    for (std::size_t cut = 0; cut < expected.bytes.size(); ++cut) {
      io::binary_stream_tt shortStream = StreamOver(expected.bytes, cut);
      EXPECT_EQ(first_msg_of([&] { CSynthBackupSpecV3::Deserialize(shortStream); }), expected.ShortReadText(cut))
          << "cut at " << cut;
    }
    ExpectEveryShortWriteFails(spec, expected.bytes.size());
  }
}

TEST(SynthBackupSpec, AnyNonZeroFlagWordReadsAsSetAndAPlainPathReadsAsAStorageLink) {
  layout_t form;
  form.Text("/backups/full.ksf");
  form.U32(7);
  form.Text(kRollback);
  // Dedup and copy-on-write: both words have their lowest bit clear, so a reader that tested that
  // bit or compared with 1 would take them as unset.
  form.U32(0x80000000u);
  form.U32(2);
  form.U32(0);
  form.U64(0);
  form.Policy(0, false);
  io::binary_stream_tt stream = StreamOver(form.bytes, form.bytes.size());
  const auto read = CSynthBackupSpecV3::Deserialize(stream);
  // A text without the scheme becomes the storage path as a whole and leaves the item name empty.
  EXPECT_FALSE(read->GetTargetLink().isLink);
  EXPECT_EQ(read->GetTargetLink().storagePath, "/backups/full.ksf");
  EXPECT_TRUE(read->GetTargetLink().name.empty());
  ASSERT_NE(read->GetRollbackLink(), nullptr);
  EXPECT_TRUE(read->IsDedupEnabled());
  EXPECT_TRUE(read->IsCopyOnWrite());
  EXPECT_FALSE(read->IsUpdateExistingItem());
}

TEST(SynthBackupSpec, AnInvalidLinkTextFailsInTheLinkParser) {
  layout_t form;
  // The text is complete by its count but nothing follows it. The expected message is the
  // parser's, so the link has to be parsed before the next field is read.
  form.Text("kolvafs:5:/f");
  io::binary_stream_tt stream = StreamOver(form.bytes, form.bytes.size());
  EXPECT_THAT(testsupport::what_of([&] { CSynthBackupSpecV3::Deserialize(stream); }),
              testing::HasSubstr("invalid kolvafs link: kolvafs:5:/f"));
}

TEST(TradBackupSpec, BinaryFormIsTheFieldsInLayoutOrderAndReadsBack) {
  // Mixes two full links with a plain path, so both kinds of text have to survive the list
  // unchanged.
  const std::vector<std::string> prevTexts = {"kolvafs:5:vm-1\\disk.vmdk@/backups/inc-2.ksi",
                                              "kolvafs:*:vm-1\\disk.vmdk@/backups/inc-1.ksi", "/backups/full.ksf"};
  const std::string increment = "kolvafs:7:vm-1\\disk.vmdk@/backups/inc-3.ksi";
  // Zero covers the empty list, where the count is followed directly by the access mode.
  for (const std::size_t prevCount : {std::size_t{0}, std::size_t{3}}) {
    SCOPED_TRACE(prevCount);
    CTradBackupSpecV5::links_t prev;
    for (std::size_t i = 0; i < prevCount; ++i) prev.push_back(Link(prevTexts[i]));
    CTradBackupSpecV5 spec(prev, Link(increment), true, SPrevBackupsAccessMode(2, true),
                           stglib::tstg::SMetaFlushSettings(1, 30), kDecrypt);
    spec.SetUpdateExistingItem(true);
    spec.SetInitialSize(1ULL << 40);

    layout_t expected;
    // The count comes first, then that many texts, newest backup first.
    expected.U32(static_cast<std::uint32_t>(prevCount));
    for (std::size_t i = 0; i < prevCount; ++i) expected.Text(prevTexts[i]);
    // The access mode takes two words, its number and then the force-export flag, and stands
    // before the increment's link.
    expected.U32(2);
    expected.U32(1);
    expected.Text(increment);
    // Two flag words that are both 1 here: dedup, then update of an existing item.
    expected.U32(1);
    expected.U32(1);
    // 2^40 does not fit in 32 bits, so a size written or read too narrow would come back as 0.
    expected.U64(1ULL << 40);
    expected.Policy(1, true);
    EXPECT_TRUE(testsupport::same_bytes(Serialized(spec), expected.bytes));

    io::binary_stream_tt stream = StreamOver(expected.bytes, expected.bytes.size());
    const auto read = CTradBackupSpecV5::Deserialize(stream);
    // An ASSERT because the loop below indexes the list that was read by the expected count.
    ASSERT_EQ(read->GetPrevBackups().size(), prevCount);
    for (std::size_t i = 0; i < prevCount; ++i)
      EXPECT_EQ(CKolvafsLink::ToString(read->GetPrevBackups()[i]), prevTexts[i]);
    EXPECT_EQ(CKolvafsLink::ToString(read->GetIncrementLink()), increment);
    EXPECT_EQ(read->GetAccessMode().mode, 2u);
    EXPECT_TRUE(read->GetAccessMode().GetForceExport());
    EXPECT_TRUE(read->IsDedupEnabled());
    EXPECT_TRUE(read->IsUpdateExistingItem());
    EXPECT_EQ(read->GetInitialSize(), 1ULL << 40);
    EXPECT_EQ(read->GetCryptoPolicy().GetType(), io::block::crypto_policy_t::enDecrypt);
    EXPECT_EQ(read->GetFlushSettings().Type, 0u);
    EXPECT_EQ(read->GetFlushSettings().Value, 0u);
    EXPECT_TRUE(testsupport::same_bytes(Serialized(*read), expected.bytes));

    for (std::size_t cut = 0; cut < expected.bytes.size(); ++cut) {
      io::binary_stream_tt shortStream = StreamOver(expected.bytes, cut);
      const std::string message = first_msg_of([&] { CTradBackupSpecV5::Deserialize(shortStream); });
      // Too few bytes left for the announced links is refused before the first is read.
      if (cut >= 4 && cut - 4 < 4 * prevCount) {
        EXPECT_THAT(message, testing::StartsWith("The record announces 3 previous backup links")) << "cut " << cut;
      } else
        EXPECT_EQ(message, expected.ShortReadText(cut)) << "cut at " << cut;
    }
    ExpectEveryShortWriteFails(spec, expected.bytes.size());
  }
}

TEST(TradBackupSpec, AHugePreviousCountIsRefusedBeforeAnyLinkIsRead) {
  layout_t form;
  // That many links would need at least 4 bytes each, close to 16 GiB, while 10 bytes follow the
  // count here.
  form.U32(0xFFFFFFFFu);
  form.Text("/a.ksf");
  io::binary_stream_tt stream = StreamOver(form.bytes, form.bytes.size());
  EXPECT_THAT(first_msg_of([&] { CTradBackupSpecV5::Deserialize(stream); }),
              testing::StartsWith("The record announces 4294967295 previous backup links"));
}

TEST(BackupSpecTexts, DescriptionsDumpsAndLimits) {
  // One row per specification. The dump lists the log lines in order, and prevEmpty is checked
  // twice: against IsPrevRestorePointEmpty and against a null previous restore point.
  struct case_t {
    const char* name;
    std::shared_ptr<IBackupSpec> spec;
    std::string description;
    std::vector<std::string> dump;
    std::uint32_t maxFreeBlocks;
    bool prevEmpty;
  };
  const std::string inc = "kolvafs:5:/disk@/b/inc.ksi";
  CTradBackupSpecV5::links_t three = {Link("/b/a.ksf"), Link("/b/b.ksi"), Link("kolvafs:0:/d@/b/c.ksi")};
  // Built ahead of the table because the update flag has a setter and no constructor argument
  // here. It accounts for the last dump line of its row.
  auto updating = std::make_shared<CTradBackupSpecV5>(three, Link(inc), false, SPrevBackupsAccessMode(5), kDecrypt);
  updating->SetUpdateExistingItem(true);
  const std::vector<case_t> cases = {
      {"synthetic alone",
       std::make_shared<CSynthBackupSpecV3>(Link(kTarget), nullptr, true, false, false, kDecrypt),
       "KSF: '" + kTarget + "'",
       {"KSF link: \"" + kTarget + "\".", "Is deduplication enabled: \"true\"."},
       0,
       true},
      {"synthetic with rollback",
       std::make_shared<CSynthBackupSpecV3>(Link(kTarget), SharedLink(kRollback), false, false, false, kDecrypt),
       "KSF: '" + kTarget + "'RBK: '" + kRollback + "'",
       {"KSF link: \"" + kTarget + "\".", "RBK link: \"" + kRollback + "\".", "Is deduplication enabled: \"false\"."},
       0,
       false},
      {"nfc in another case",
       std::make_shared<CSynthBackupSpecV3>(Link("kolvafs:5:/d@NfC://host/full.ksf"), nullptr, true, false, false,
                                            kDecrypt),
       "KSF: 'kolvafs:5:/d@NfC://host/full.ksf'",
       {"KSF link: \"kolvafs:5:/d@NfC://host/full.ksf\".", "Is deduplication enabled: \"true\"."},
       100,
       true},
      {"nfc alone",
       std::make_shared<CSynthBackupSpecV3>(Link("kolvafs:5:/d@nfc"), nullptr, true, false, false, kDecrypt),
       "KSF: 'kolvafs:5:/d@nfc'",
       {"KSF link: \"kolvafs:5:/d@nfc\".", "Is deduplication enabled: \"true\"."},
       0,
       true},
      {"traditional without previous",
       std::make_shared<CTradBackupSpecV5>(CTradBackupSpecV5::links_t{}, Link(inc), true, SPrevBackupsAccessMode(),
                                           kDecrypt),
       "Inc. backup: " + inc,
       {"Link to increment: \"" + inc + "\".", "Is deduplication enabled: \"true\".",
        "Previous backups access mode: 'enabled'."},
       0,
       true},
      {"traditional with three, updating",
       updating,
       "Prev. backups: \"/b/a.ksf\";\"/b/b.ksi\";\"kolvafs:0:/d@/b/c.ksi\".Inc. backup: " + inc,
       {"Links to previous item backups:", "/b/a.ksf", "/b/b.ksi", "kolvafs:0:/d@/b/c.ksi",
        "Link to increment: \"" + inc + "\".", "Is deduplication enabled: \"false\".",
        "Previous backups access mode: '5'.", "Update of the existing backup item ( if exists ) is enabled"},
       0,
       false},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.spec->GetDescription(), c.description);
    EXPECT_EQ(c.spec->GetMaxFreeBlocksCount(), c.maxFreeBlocks);
    EXPECT_EQ(c.spec->IsPrevRestorePointEmpty(), c.prevEmpty);
    EXPECT_EQ(c.spec->GetPrevRestorePointSpec() == nullptr, c.prevEmpty);
    // A new capture per row, made just before Dump, keeps the lines of earlier rows and calls out
    // of the comparison.
    log_capture_t log;
    c.spec->Dump();
    EXPECT_EQ(test::log_lines(log), c.dump);
  }
}

TEST(BackupSpecTexts, AccessModes) {
  struct case_t {
    std::uint32_t mode;
    const char* text;
    bool withCtk;
    bool withoutCtk;
  };
  // Mode 2 opens the previous backups just when there is no CTK. Mode 5 has no name: it prints as
  // its number and denies access in both cases.
  for (const case_t& c : {case_t{0, "enabled", true, true}, case_t{1, "disabled", false, false},
                          case_t{2, "enabledIfNoCtk", false, true}, case_t{5, "5", false, false}}) {
    const SPrevBackupsAccessMode mode(c.mode);
    EXPECT_EQ(mode.ToString(), c.text);
    EXPECT_EQ(mode.MayAccessPrevBackups(true), c.withCtk) << c.mode;
    EXPECT_EQ(mode.MayAccessPrevBackups(false), c.withoutCtk) << c.mode;
  }
  EXPECT_EQ(SPrevBackupsAccessMode::FromOnlyWithoutCtk(true), SPrevBackupsAccessMode(2));
  EXPECT_TRUE(SPrevBackupsAccessMode::FromOnlyWithoutCtk(false).GetForceExport());
  // Equality compares the mode and ignores the force-export flag, so the comparison with mode 2
  // above says nothing about that flag.
  EXPECT_EQ(SPrevBackupsAccessMode(0, true), SPrevBackupsAccessMode(0, false));
}

TEST(BackupSpecRestorePoints, SyntheticNamesTheTargetFolderTraditionalTheIncrementThenTheChain) {
  // The option in the link is there to show that it reaches the options of the item path.
  const std::string target = "kolvafs:5,diskFormat=vmdk:vm-1\\disk.vmdk@/b/full.ksf";
  CSynthBackupSpecV3 synth(Link(target), SharedLink(kRollback), true, false, false, kDecrypt);
  // For a synthetic backup the new and the previous restore point name the same path, that of the
  // target, even though a rollback link is present.
  for (const auto& rp : {synth.GetNewRestorePointSpec(), synth.GetPrevRestorePointSpec()}) {
    ASSERT_EQ(rp->GetItemPaths().size(), 1u);
    // The path text is the storage and the folder in brackets; the item name disk.vmdk is dropped.
    EXPECT_EQ(rp->GetItemPaths()[0].ToString(), "HostFS:///b/full.ksf[vm-1]");
    EXPECT_EQ(rp->GetItemPaths()[0].GetOptions().at("diskFormat"), "vmdk");
  }
  EXPECT_EQ(synth.GetRollbackItemPath()->ToString(), "HostFS:///backups/rbk-2.ksr[vm-1]");
  // This rollback link exists but has nothing after the @. Without a storage path it does not
  // count as a rollback path.
  EXPECT_FALSE(
      CSynthBackupSpecV3(Link(kTarget), SharedLink("kolvafs:5:/d@"), true, false, false, kDecrypt).HasRollbackPath());

  CTradBackupSpecV5 trad({Link("kolvafs:5:c\\d@/b/two.ksi"), Link("kolvafs:5:c\\d@/b/one.ksf")},
                         Link("kolvafs:5:c\\d@/b/three.ksi"), true, SPrevBackupsAccessMode(), kDecrypt);
  std::vector<std::string> texts;
  // Held in a variable so that the specification outlives the loop over its paths.
  const auto newSpec = trad.GetNewRestorePointSpec();
  for (const auto& path : newSpec->GetItemPaths()) texts.push_back(path.ToString());
  EXPECT_THAT(texts,
              testing::ElementsAre("HostFS:///b/three.ksi[c]", "HostFS:///b/two.ksi[c]", "HostFS:///b/one.ksf[c]"));
  // The previous restore point is the chain without the increment being written, so two paths
  // remain of the three.
  EXPECT_EQ(trad.GetPrevRestorePointSpec()->GetItemPaths().size(), 2u);

  // With true as the first argument the increment becomes its own single previous backup and
  // access to previous backups is disabled; with false, as in the last check, the list stays
  // empty.
  CTradBackupSpecV5 self(true, Link("kolvafs:5:c\\d@/b/three.ksi"), true, kDecrypt);
  ASSERT_EQ(self.GetPrevBackups().size(), 1u);
  EXPECT_EQ(CKolvafsLink::ToString(self.GetPrevBackups()[0]), "kolvafs:5:c\\d@/b/three.ksi");
  EXPECT_TRUE(self.GetAccessMode().IsDisabled());
  EXPECT_TRUE(CTradBackupSpecV5(false, Link("kolvafs:5:c\\d@/b/three.ksi"), true, kDecrypt).IsPrevRestorePointEmpty());
}

TEST(BackupSpecRecordingItem, InternalAndExternalLinks) {
  const io::block::crypto_policy_t crypt(true, nullptr, false);
  CSynthBackupSpecV3 internal(Link("kolvafs:5:vm\\disk@/b/full.ksf"), SharedLink(kRollback), false, true, true, crypt,
                              stglib::tstg::SMetaFlushSettings(2, 4));
  internal.SetUpdateExistingItem(true);
  internal.SetInitialSize(4096);
  // The size passed here differs from the initial size of 4096, so a record that mixed up the two
  // would be noticed.
  const SFibRecordingItem in = internal.MakeRecordingItem(10000);
  // The item name is taken without its folder vm.
  EXPECT_EQ(in.name, "disk");
  EXPECT_EQ(in.itemSize, 10000u);
  EXPECT_FALSE(in.IsExtFib());
  EXPECT_FALSE(in.options.Dedup);
  EXPECT_TRUE(in.options.CopyOnWrite);
  EXPECT_TRUE(in.options.DelayLoad);
  EXPECT_TRUE(in.options.UpdateExisting);
  EXPECT_EQ(in.options.InitialSize, 4096u);
  EXPECT_TRUE(in.options.CryptoPolicy.IsProcessing());
  EXPECT_EQ(in.options.FlushSettings.Value, 4u);
  // LZ4 is what the 5 in the target link stands for; the rollback link's a has no effect on an
  // item inside the storage.
  EXPECT_EQ(in.options.Compression.GetType(), io::block::kCompressionLz4);

  // An external FIB is stored exactly uncompressed unless the rollback link names a compression,
  // and keeps the default crypto policy, update flag and flush settings.
  CSynthBackupSpecV3 host(Link("kolvafs:5,diskFormat=vmdk:vm\\disk.vmdk#/b/full.ksf"), SharedLink(kRollback), true,
                          false, false, crypt, stglib::tstg::SMetaFlushSettings(2, 4));
  // Set here so that the check below shows it being left out of an external record.
  host.SetUpdateExistingItem(true);
  const SFibRecordingItem ext = host.MakeRecordingItem(777);
  ASSERT_TRUE(ext.IsExtFib());
  EXPECT_EQ(ext.extFib->importMode, 0u);
  EXPECT_EQ(ext.extFib->fileSize, 777u);
  std::string relative, format;
  ASSERT_TRUE(stglib::shared::GetRelativePath(*ext.extFib->identity, relative));
  // Here the relative path is the folder, and the format is the one from the diskFormat option.
  // The nfs3 link further down has no such option, and its relative path is the item name.
  EXPECT_EQ(relative, "vm");
  ASSERT_TRUE(stglib::shared::GetRelativePathDiskFormat(*ext.extFib->identity, format));
  EXPECT_EQ(format, "vmdk");
  EXPECT_FALSE(ext.options.CryptoPolicy.IsProcessing());
  EXPECT_FALSE(ext.options.UpdateExisting);
  EXPECT_EQ(ext.options.FlushSettings.Value, 0u);
  // Comes from the a in the rollback link, which replaces the uncompressed default for external
  // FIBs.
  EXPECT_TRUE(ext.options.Compression.IsAny());

  const SFibRecordingItem alone =
      CSynthBackupSpecV3(Link("kolvafs:5:vm\\disk.vmdk#nfs3://srv/full.ksf"), nullptr, true, false, false, crypt)
          .MakeRecordingItem(1);
  ASSERT_TRUE(alone.IsExtFib());
  // With no rollback link to name a compression, the default applies: exactly none, and not the
  // LZ4 of the target link's 5.
  EXPECT_TRUE(alone.options.Compression.IsExact());
  EXPECT_EQ(alone.options.Compression.GetType(), io::block::kCompressionNone);
  ASSERT_TRUE(stglib::shared::GetRelativePath(*alone.extFib->identity, relative));
  EXPECT_EQ(relative, "disk.vmdk");

  // Parsing, construction and the making of the item all run inside the lambda, so this fixes the
  // message but not the step that raises it.
  EXPECT_EQ(first_msg_of([&] {
              CSynthBackupSpecV3(Link("kolvafs:5,speed=3:vm\\d#/b/full.ksf"), nullptr, true, false, false, crypt)
                  .MakeRecordingItem(1);
            }),
            "ExtFibPath: unknown option 'speed'.");

  // The traditional record never names an external FIB.
  CTradBackupSpecV5 trad(false, Link("kolvafs:5:vm\\disk#/b/inc.ksi"), false, stglib::tstg::SMetaFlushSettings(2, 4),
                         crypt);
  // Gives the record an initial size unlike the 99 passed as the item size.
  trad.SetInitialSize(8);
  const SFibRecordingItem inc = trad.MakeRecordingItem(99);
  // The link uses #, which made the synthetic records external. Here the item stays internal and
  // keeps its crypto policy and flush settings.
  EXPECT_FALSE(inc.IsExtFib());
  EXPECT_EQ(inc.name, "disk");
  EXPECT_TRUE(inc.options.CryptoPolicy.IsProcessing());
  EXPECT_EQ(inc.options.FlushSettings.Value, 4u);
  EXPECT_EQ(inc.options.InitialSize, 8u);
  // Neither of these is asked for in the construction above, so both stay off in the record.
  EXPECT_FALSE(inc.options.CopyOnWrite);
  EXPECT_FALSE(inc.options.ForceExport);
}

TEST(BackupSpecRecordOptions, ExternalTargetTakesTheRollbackCompressionTypeButKeepsItsKind) {
  const io::block::crypto_policy_t crypt(true, nullptr, false);
  CSynthBackupSpecV3 ext(Link("kolvafs:5:vm\\d#/b/full.ksf"), SharedLink("kolvafs:9:vm\\d@/b/rbk.ksr"), true, true,
                         true, crypt);
  const auto options = ext.MakeRecordOptions();
  EXPECT_TRUE(options->Compression.IsExact());
  // The 9 of the rollback link decides the type; the 5 of the target link would have given LZ4.
  EXPECT_EQ(options->Compression.GetType(), io::block::kCompressionZlibHigh);
  // The crypto policy is dropped for the external target, while copy-on-write and delay load pass
  // through.
  EXPECT_FALSE(options->CryptoPolicy.IsProcessing());
  EXPECT_TRUE(options->CopyOnWrite);
  EXPECT_TRUE(options->DelayLoad);

  // The same rollback link with @ instead of # in the target: now the target's own compression
  // holds and the crypto policy is kept.
  CSynthBackupSpecV3 internal(Link("kolvafs:5:vm\\d@/b/full.ksf"), SharedLink("kolvafs:9:vm\\d@/b/rbk.ksr"), true,
                              false, false, crypt);
  EXPECT_EQ(internal.MakeRecordOptions()->Compression.GetType(), io::block::kCompressionLz4);
  EXPECT_TRUE(internal.MakeRecordOptions()->CryptoPolicy.IsProcessing());

  std::string path;
  EXPECT_FALSE(internal.GetExtFibHostPath(path));
  ASSERT_TRUE(ext.GetExtFibHostPath(path));
  // Built from the directory of the storage file, the folder and the item name: /b/full.ksf with
  // vm\d gives /b/vm/d. For the internal target the call returns false.
  EXPECT_EQ(path, "/b/vm/d");
  // An nfs3 storage path still ends up on the HostFS platform.
  EXPECT_EQ(MakeHostItemPath(Link("kolvafs:5:vm\\d@nfs3://srv/full.ksf")).GetStgPath().GetPlatform(), "HostFS");
}

}  // namespace
}  // namespace backup::spec_test
