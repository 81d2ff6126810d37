// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/demo/demo_summary.h"

#include <memory>

#include "core/util/base64.h"
#include "crypto/cipher_context.h"

namespace demo {

namespace {

// Every "&" becomes "&amp;", also one that begins an entity: applied twice it gives the doubly
// escaped form.
std::string EscapeXml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string FilesElement(const SDemoSummary& summary) {
  std::string files = "<OibFiles>";
  for (const SDemoSummary::file_t& file : summary.files) {
    files += "<File Name=\"" + EscapeXml(file.name) + "\" Exist=\"true\" Size=\"" + std::to_string(file.size) + "\"/>";
  }
  return files + "</OibFiles>";
}

std::string Encrypted(const std::string& plain, crypto::ICipherContext& cipher) {
  const auto in = std::make_shared<crypto::byte_array_t>(plain.begin(), plain.end());
  const crypto::byte_array_ptr_t out = cipher.EncryptBuffer(in);
  return util::base64_encode(out->data(), out->size());
}

}  // namespace

std::string MakeOibSummary(const SDemoSummary& summary) {
  return "<OibSummary><OIB IsCorrupted=\"false\" CreationTime=\"" + summary.creationTime + "\"/><Object Name=\"" +
         EscapeXml(EscapeXml(summary.vmName)) + "\" ObjectId=\"" + EscapeXml(summary.objectId) +
         "\"/><SourceHost Name=\"" + EscapeXml(summary.hostName) + "\"/>" + FilesElement(summary) + "</OibSummary>\n";
}

std::string MakeOibSummaryEncrypted(const SDemoSummary& summary, crypto::ICipherContext& cipher) {
  const std::string host = Encrypted("<Host Name=\"" + EscapeXml(summary.hostName) + "\"/>", cipher);
  const std::string name =
      Encrypted("<ObjectSensitive Name=\"" + EscapeXml(EscapeXml(summary.vmName)) + "\"/>", cipher);
  return "<OibSummaryEncrypted><OibEncrypted><Common IsCorrupted=\"false\" CreationTime=\"" + summary.creationTime +
         "\"/></OibEncrypted><DbObjectEncrypted EncryptedHost=\"" + host + "\"><Common ObjectId=\"" +
         EscapeXml(summary.objectId) + "\"/><Encrypted SensitiveInfo=\"" + name +
         "\"/></DbObjectEncrypted><DbHostEncrypted/>" + FilesElement(summary) + "</OibSummaryEncrypted>\n";
}

}  // namespace demo
