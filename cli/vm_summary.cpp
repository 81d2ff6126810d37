// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/vm_summary.h"

#include <cstdio>
#include <exception>
#include <vector>

#include "cli/dir_doc.h"
#include "core/exc/exceptions.h"
#include "core/util/base64.h"
#include "core/util/checked_cast.h"
#include "core/util/str_helpers.h"
#include "core/util/xml_entities.h"
#include "core/xml/xml_document.h"
#include "crypto/cipher_context.h"

namespace doc {
namespace {

// Turns a machine's summary document into the fields of one listing line. Parse strips the marker
// lines, then tries the three known forms in turn, where an exception from one of the first two
// means "try the next". The plain forms copy attributes or element texts; the encrypted form also
// asks the cipher source for a cipher and decrypts two names. PrintLine reads only the stored
// fields, so Parse has to come first.
constexpr std::size_t kCreationDateLength = 10;
constexpr std::size_t kCipherBlockSize = 16;

// The first child element of that name; comments and texts of the same
// value do not count.
xml::node_t FindChildElement(const xml::node_t& parent, const std::string& name) {
  for (xml::node_t child = parent.first_child_element(); !child.is_null(); child = parent.next_sibling_element(child)) {
    if (child.get_name() == name) return child;
  }
  return {};
}

// The throw is what moves Parse on to the next form when an expected element is missing, so this
// must not return a null node.
xml::node_t GetChildElement(const xml::node_t& parent, const std::string& name) {
  xml::node_t child = FindChildElement(parent, name);
  if (child.is_null()) throw exc::runtime_exc_t("There is no node with the specified name: [%1].", name);
  return child;
}

// The text of an element that must have one.
std::string GetRequiredText(const xml::node_t& element) {
  const std::string text = element.get_text();
  if (text.empty()) throw exc::runtime_exc_t("The summary element [%1] has no text.", element.get_name());
  return text;
}

bool IsTrueText(const std::string& text) { return util::str_is_equal_no_case(text, "true"); }

// A 19-character time keeps its first 10 characters; a shorter one stays whole, and an empty one
// stays empty, since substr from position 0 does not throw.
std::string CreationDate(const std::string& creationTime) { return creationTime.substr(0, kCreationDateLength); }

}  // namespace

// The line break is part of the marker: 38 characters and the newline make 39. The same text
// without a newline after it is left in the document.
const std::string CVmSummary::kMarkerLine = "{C3903B13-4B3A-45ee-AABC-DB06B6100186}\n";

CVmSummary::CVmSummary(const stglib::CKolvafsLink& link, std::shared_ptr<io::IInOut> console,
                       storage_cipher_source_t cipherSource)
    : m_link(link), m_console(std::move(console)), m_cipherSource(std::move(cipherSource)) {}

std::string CVmSummary::RemoveMarkerLines(const std::string& text) {
  // One pass that drops a marker as soon as the kept text ends with one
  // gives what cutting the first marker and searching again from the start
  // gives, without going over the text once per marker.
  std::string kept;
  kept.reserve(text.size());
  for (const char c : text) {
    kept.push_back(c);
    // A marker can only be complete at a newline, so other characters skip the comparison. The
    // size test must come before the subtraction, which would wrap on a shorter text. If one
    // marker sits inside another, the inner one is cut at its newline, and the outer one's rest
    // then completes it and is cut too.
    if (c == '\n' && kept.size() >= kMarkerLine.size() &&
        kept.compare(kept.size() - kMarkerLine.size(), kMarkerLine.size(), kMarkerLine) == 0) {
      kept.resize(kept.size() - kMarkerLine.size());
    }
  }
  return kept;
}

void CVmSummary::Parse(const std::string& text) {
  const xml::document_t document = xml::document_t::parse(RemoveMarkerLines(text));
  const xml::node_t root(document);
  // A failure anywhere in this form, even after some fields were set, is dropped and leads to the
  // next form. Only the last form's error leaves Parse.
  try {
    ParseOibSummary(GetChildElement(root, "OibSummary"));
    return;
  } catch (const std::exception&) {
  }
  try {
    ParseBackupSummary(GetChildElement(root, "BackupSummary"));
    return;
  } catch (const std::exception&) {
  }
  ParseOibSummaryEncrypted(GetChildElement(root, "OibSummaryEncrypted"));
}

void CVmSummary::ReadFilesState(const xml::node_t& topElement, const xml::node_t& stateElement) {
  // Starts from the failed state, which also clears what an earlier form left, and is lifted only
  // after the whole list was read. Existing files of 100 and 200 bytes and a missing one of 50
  // give 300.
  m_corrupted = true;
  m_totalSize = 0;
  if (IsTrueText(stateElement.get_attr("IsCorrupted"))) return;
  try {
    const xml::node_t files = GetChildElement(topElement, "OibFiles");
    for (xml::node_t file = FindChildElement(files, "File"); !file.is_null(); file = files.next_sibling_element(file)) {
      // Wraps modulo 2^64, as the sizes were always added.
      if (file.get_attr_bool("Exist")) m_totalSize += file.get_attr_uint64("Size");
    }
    m_corrupted = false;
  } catch (const std::exception&) {
    // An unreadable file list marks the machine corrupted; the sizes added
    // before the failure stay.
  }
}

void CVmSummary::ParseOibSummary(const xml::node_t& element) {
  // All three elements are looked up before a field is set, so a document of another form leaves
  // the object untouched.
  const xml::node_t oib = GetChildElement(element, "OIB");
  const xml::node_t object = GetChildElement(element, "Object");
  const xml::node_t sourceHost = GetChildElement(element, "SourceHost");
  ReadFilesState(element, oib);
  // Only the name goes through xml_unescape; the id and the host are kept as the parser gives
  // them.
  m_vmName = util::xml_unescape(object.get_attr("Name"));
  m_objectId = object.get_attr("ObjectId");
  m_hostName = sourceHost.get_attr("Name");
  m_creationDate = CreationDate(oib.get_attr("CreationTime"));
}

void CVmSummary::ParseBackupSummary(const xml::node_t& element) {
  const xml::node_t object = GetChildElement(element, "Object");
  const xml::node_t summary = GetChildElement(element, "Summary");
  const xml::node_t objectName = GetChildElement(object, "object_name");
  const xml::node_t hostName = GetChildElement(object, "host_name");
  const xml::node_t objectId = GetChildElement(object, "object_id");
  const xml::node_t corrupted = GetChildElement(object, "corrupted");
  // The element must have a text: an empty one throws and ends this form, instead of counting as
  // "not corrupted".
  if (IsTrueText(GetRequiredText(corrupted))) {
    m_corrupted = true;
    m_totalSize = 0;
  } else {
    m_corrupted = false;
    const std::string size = GetRequiredText(GetChildElement(object, "size"));
    unsigned long long value = 0;
    // Leading digits are enough for sscanf: "1024 bytes" gives 1024.
    if (std::sscanf(size.c_str(), "%llu", &value) == 1) m_totalSize = value;
  }
  const xml::node_t dateStart = GetChildElement(summary, "datestart");
  // Name, id, host and date elements without text give empty values.
  m_vmName = objectName.get_text();
  m_objectId = objectId.get_text();
  m_hostName = hostName.get_text();
  m_creationDate = CreationDate(dateStart.get_text());
}

void CVmSummary::ParseOibSummaryEncrypted(const xml::node_t& element) {
  const xml::node_t oib = GetChildElement(element, "OibEncrypted");
  const xml::node_t object = GetChildElement(element, "DbObjectEncrypted");
  // The result is not used; the call only requires the element to be there, and throws if it is
  // not.
  GetChildElement(element, "DbHostEncrypted");
  const xml::node_t common = GetChildElement(oib, "Common");
  ReadFilesState(element, common);
  m_creationDate = CreationDate(common.get_attr("CreationTime"));
  m_objectId = GetChildElement(object, "Common").get_attr("ObjectId");
  // Asked for in this form alone, so plain summaries can be read without a password. The source
  // may throw or give an empty pointer; both end the parse.
  const std::shared_ptr<crypto::ICipherContext> cipher = m_cipherSource();
  if (!cipher) throw exc::runtime_exc_t("Storage keyset not initialized");
  m_hostName = ReadEncryptedAttribute(object, "EncryptedHost", "Host", "Name", *cipher);
  const xml::node_t encrypted = GetChildElement(object, "Encrypted");
  m_vmName = util::xml_unescape(ReadEncryptedAttribute(encrypted, "SensitiveInfo", "ObjectSensitive", "Name", *cipher));
}

std::string CVmSummary::ReadEncryptedAttribute(const xml::node_t& element, const std::string& attribute,
                                               const std::string& innerElement, const std::string& innerAttribute,
                                               crypto::ICipherContext& cipher) {
  // Ciphertext is never usable cut short, so the Base64 text must be whole.
  const util::byte_vector_t encrypted = util::base64_decode(element.get_attr(attribute), util::base64_mode_t::strict);
  // The cipher takes a 32-bit length, so the size goes through a checked cast and is not silently
  // cut.
  const std::uint32_t size = util::checked_cast<std::uint32_t>(encrypted.size());
  // Rounds down to whole blocks and adds one: 32 bytes give a buffer of 48, 20 give 32, and 0
  // still gives 16, so the buffer is never empty.
  std::vector<char> plain(kCipherBlockSize * (size / kCipherBlockSize + 1));
  const std::uint32_t length =
      cipher.DecryptBuffer(reinterpret_cast<const char*>(encrypted.data()), size, plain.data());
  // Tested before the string is built, because a length beyond the buffer would make it read past
  // the end.
  if (length > plain.size()) {
    throw exc::runtime_exc_t("Decrypted summary attribute [%1] reports %2 bytes in a buffer of %3.", attribute, length,
                             plain.size());
  }
  const xml::document_t document = xml::document_t::parse(std::string(plain.data(), length));
  // The plain text is a document of its own, with the wanted value in an attribute of its top
  // element.
  return GetChildElement(xml::node_t(document), innerElement).get_attr(innerAttribute);
}

}  // namespace doc

namespace doc {

void CVmSummary::PrintLine() const {
  constexpr std::int32_t kNameWidth = 28;
  constexpr std::int32_t kSizeWidth = 14;
  constexpr std::int32_t kDateWidth = 14;
  std::string line;
  // Each column gives back how far it ran over, and the next one is made narrower by that much. A
  // name 3 too long leaves 11 of 14 for the size, so the date still starts at 42 if the size fits.
  const std::int32_t nameOverflow = AppendColumn(line, m_vmName, kNameWidth);
  const std::string state = m_corrupted ? std::string("failed") : FormatSizeWithUnit(m_totalSize);
  const std::int32_t stateOverflow = AppendColumn(line, state, kSizeWidth - nameOverflow);
  AppendColumn(line, m_creationDate, kDateWidth - stateOverflow);
  // The last column has nothing after it to line up, so it gets width 0 and its overflow is
  // ignored.
  AppendColumn(line, m_hostName, 0);
  m_console->WriteLine(line);
}

}  // namespace doc
