// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "StgLib/stglib/kolvafs_link.h"
#include "core/io/in_out.h"

namespace crypto {
class ICipherContext;
}
namespace xml {
class node_t;
}

namespace doc {

// The cipher of the chain's storage key set, asked for only when a summary
// is stored encrypted; it throws when no password unlocked a storage key set.
using storage_cipher_source_t = std::function<std::shared_ptr<crypto::ICipherContext>()>;

// What the front end knows of one protected machine, read from the summary
// document stored as the item "summary.xml" in the machine's folder of a
// backup file. Parsed once, then only read; held by a shared pointer.
//
// The document is XML in one of three forms, named by its top-level element
// and tried in this order on the same object (a field that a failed form set
// keeps its value unless a later form sets it):
//   OibSummary           OIB@IsCorrupted, OIB@CreationTime, Object@Name,
//                        Object@ObjectId, SourceHost@Name, OibFiles/File...
//   BackupSummary        texts of Object/object_name, host_name, object_id,
//                        corrupted, size and of Summary/datestart
//   OibSummaryEncrypted  OibEncrypted/Common@IsCorrupted, @CreationTime,
//                        DbObjectEncrypted/Common@ObjectId,
//                        DbObjectEncrypted@EncryptedHost (Host@Name),
//                        DbObjectEncrypted/Encrypted@SensitiveInfo
//                        (ObjectSensitive@Name), DbHostEncrypted, OibFiles/File...
// Encrypted attributes are Base64 of an AES message under the storage key
// set whose plain text is a small XML document holding the value.
class CVmSummary {
 public:
  // The 39-byte line removed from a document before it is parsed.
  static const std::string kMarkerLine;

  CVmSummary(const stglib::CKolvafsLink& link, std::shared_ptr<io::IInOut> console,
             storage_cipher_source_t cipherSource);

  // Throws the XML parser's error for a text that is not XML, "There is no
  // node with the specified name: [OibSummaryEncrypted]." for a document of
  // no known form, and the cipher source's or the decryption's error for an
  // encrypted summary that cannot be read. A damaged file list is no
  // failure: it marks the machine corrupted.
  void Parse(const std::string& text);

  // The text with every marker line cut out, also those that the cutting
  // joins together.
  static std::string RemoveMarkerLines(const std::string& text);

  const stglib::CKolvafsLink& GetLink() const { return m_link; }
  const std::string& GetVmName() const { return m_vmName; }
  const std::string& GetObjectId() const { return m_objectId; }
  // The backup is marked failed, or its file list cannot be read.
  bool IsCorrupted() const { return m_corrupted; }
  const std::string& GetHostName() const { return m_hostName; }
  // At most the first 10 characters of the creation time.
  const std::string& GetCreationDate() const { return m_creationDate; }
  // Bytes of the machine's files that exist in the backup; 0 when failed.
  std::uint64_t GetTotalSize() const { return m_totalSize; }
  const std::shared_ptr<io::IInOut>& GetConsole() const { return m_console; }

  // The summary item's whole folder: a summary below a machine's top folder
  // is a machine of its own.
  std::string GetVmKey() const { return m_link.folder; }
  // The listing line: VM name, size or "failed", creation date and host in
  // columns starting at 0, 28, 42 and 56, a long value pushing the next
  // column right and narrowing it; written through the summary's console.
  void PrintLine() const;

 private:
  void ParseOibSummary(const xml::node_t& element);
  void ParseBackupSummary(const xml::node_t& element);
  void ParseOibSummaryEncrypted(const xml::node_t& element);
  void ReadFilesState(const xml::node_t& topElement, const xml::node_t& stateElement);
  static std::string ReadEncryptedAttribute(const xml::node_t& element, const std::string& attribute,
                                            const std::string& innerElement, const std::string& innerAttribute,
                                            crypto::ICipherContext& cipher);

  stglib::CKolvafsLink m_link;
  std::string m_vmName;
  std::string m_objectId;
  bool m_corrupted = false;
  std::string m_hostName;
  std::string m_creationDate;
  std::uint64_t m_totalSize = 0;
  std::shared_ptr<io::IInOut> m_console;
  storage_cipher_source_t m_cipherSource;
};

}  // namespace doc
