// SPDX-License-Identifier: GPL-3.0-or-later
#include "httpfs/vi_httpfs_operations.h"

#include <array>
#include <memory>

#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "core/xml/xml_document.h"
#include "fs/mem/mem_rstream.h"
#include "fs/path_factory.h"
#include "httpfs/http_streams.h"
#include "logging/channels.h"
#include "vsphere/vim/vi_connections_pool.h"

namespace fslib::httpfs {

namespace {

// Serves files in a host's datastore browser as a file system back-end that can read and upload
// but not manage files. A path is this prefix followed by an XML element naming a pooled
// connection, a datacenter, a datastore and an item; resolve turns it into the http_target_t that
// the HTTP streams take. Reads pick between a download into memory and a sequential stream by the
// item's suffix, and both ways of writing end in upload. InstallViHttpFsBackend makes the back-end
// available.
const std::string kPrefix = "viHttp://";

// Folds A to Z and leaves other characters alone, so the result does not depend on the process
// locale.
wchar_t lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// Compares from the end: for "disk.VMDK" and "vmdk" it starts at index 9 - 4 = 5. The length test
// keeps that subtraction from wrapping below zero.
bool ends_with_ignoring_case(const std::wstring& text, const std::wstring& suffix) {
  if (text.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (lower(text[text.size() - suffix.size() + i]) != lower(suffix[i])) return false;
  }
  return true;
}

// The host's connection and the item's datastore-browser URL, not yet
// percent-encoded (the transfer canonicalises it).
http_target_t resolve(const std::string& path) {
  const vi_http_url_spec_t spec(path);
  // The path holds just the connection's name; host, login, password and thumbprint come from the
  // pool, so the password does not show when a path is logged.
  const auto connection = kolvavi::get_vi_connections_pool()->GetConnectionSpec(spec.connectionName);
  http_target_t target;
  target.serverName = connection->GetHost();
  target.port = connection->GetPort();
  target.userName = connection->GetLogin();
  target.password = connection->GetPassword();
  target.expectedThumbprint = connection->GetThumbprint();
  // Item "folder/vm1/vm1.vmx" in datacenter "DC 1" on datastore "ds1" gives
  // "folder/vm1/vm1.vmx?dcPath=DC 1&dsName=ds1", the space still raw.
  target.itemUrl = spec.itemPath + L"?dcPath=" + spec.datacenter + L"&dsName=" + spec.datastore;
  return target;
}

// Being noreturn, it can be the whole body of a method that has to return a value.
[[noreturn]] void refuse(const std::string& operation) {
  throw exc::runtime_exc_t(util::str_format("VIHTTPFS doesn't support '%1'.", operation));
}

// The PUT is already under way when the stream is returned, with `length` as its Content-Length.
// The caller must write exactly that many bytes, or closing the stream fails.
file_wstream_ptr_t upload(const std::string& path, std::uint64_t length) {
  try {
    logging::channels::fs().info(util::str_format("Uploading file using HTTP datastore browser '%1', file size '%2'.",
                                                  path, std::to_string(length)));
    return std::make_shared<http_upload_stream_t>(resolve(path), length);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to upload file using HTTP datastore browser, file path '%1'.", path, e);
  }
}

}  // namespace

bool IsViHttpPath(const std::string& path) {
  if (path.size() < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    if (lower(static_cast<unsigned char>(path[i])) != lower(static_cast<unsigned char>(kPrefix[i]))) return false;
  }
  return true;
}

vi_http_url_spec_t::vi_http_url_spec_t(const std::string& path) {
  try {
    // Has to come before substr, which throws its own out_of_range error on a path shorter than
    // the 9 characters of the prefix.
    if (!IsViHttpPath(path)) throw exc::runtime_exc_t("Invalid HTTPFS prefix.");
    const xml::document_t document = xml::document_t::parse(path.substr(kPrefix.size()));
    const xml::node_t root = xml::node_t(document).get_child("urlSpec");
    if (!root.is_element()) throw exc::runtime_exc_t("Root element is not initialized");
    connectionName = root.get_attr("viConnId");
    datastore = util::utf8_to_wstr(root.get_attr("datastore"));
    datacenter = util::utf8_to_wstr(root.get_attr("datacenter"));
    itemPath = util::utf8_to_wstr(root.get_attr("path"));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to parse viHttpFs path '%1'.", path, e);
  }
}

// True for items that are fetched into memory in one go. The "-flat.vmdk" test must stay first:
// such a name also ends in "vmdk", and the disk data behind it can far exceed
// kMaxInMemoryDownload. So "vm.vmdk" gives true and "vm-flat.vmdk" false.
bool IsViHttpOneShotItem(const std::wstring& itemPath) {
  if (ends_with_ignoring_case(itemPath, L"-flat.vmdk")) return false;
  static const std::array<const wchar_t*, 6> kSuffixes = {L"vmdk", L"nvram", L"flp", L"vmx", L"vmtx", L"vmxf"};
  for (const wchar_t* suffix : kSuffixes) {
    if (ends_with_ignoring_case(itemPath, suffix)) return true;
  }
  return false;
}

file_rstream_ptr_t vi_httpfs_operations_t::OpenFile4Read(const std::string& path) {
  try {
    logging::channels::fs().info(util::str_format("Downloading file using HTTP datastore browser '%1'.", path));
    const http_target_t target = resolve(path);
    // The path is parsed a second time because resolve returns the finished URL, whose query part
    // would hide the suffix.
    if (IsViHttpOneShotItem(vi_http_url_spec_t(path).itemPath))
      return std::make_shared<mem_rstream_t>(path, DownloadHttpFile(target));
    return std::make_shared<http_download_stream_t>(target);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to download file using HTTP datastore browser, file path '%1'.", path, e);
  }
}

file_rstream_ptr_t vi_httpfs_operations_t::OpenFile4ReadWithoutWriteShare(const std::string& path) {
  return OpenFile4Read(path);
}

file_rstream_ptr_t vi_httpfs_operations_t::OpenDisk4Read(const std::string& diskPath) { return OpenFile4Read(diskPath); }

file_wstream_ptr_t vi_httpfs_operations_t::OpenFile4Write(const std::string& path, std::uint64_t length) {
  return upload(path, length);
}

// HTTP has one PUT for both cases, so creating and overwriting are the same upload and the flag
// has no effect.
file_wstream_ptr_t vi_httpfs_operations_t::CreateNewFile(const std::string& path, std::uint64_t size, bool) {
  return upload(path, size);
}

void vi_httpfs_operations_t::CreateDir(const std::string&) { refuse("CreateDir"); }

// Answers without asking the server; a missing item shows up when the GET of OpenFile4Read is not
// answered with 200.
bool vi_httpfs_operations_t::IsFileExist(const std::string&) { return true; }

void vi_httpfs_operations_t::DeleteFile(const std::string& path) {
  throw exc::runtime_exc_t(
      util::str_format("viHttpFs does not support 'deleteFile' operation, file path '%1'.", path));
}

void vi_httpfs_operations_t::RenameFile(const std::string&, const std::string&) { refuse("RenameFile"); }

backup_media_ptr_t vi_httpfs_operations_t::GetBackupMedia() {
  throw exc::runtime_exc_t("viHttpFs does not support backup media objects.");
}

// A default-constructed value, again without a request: callers cannot take sizes or times from
// it.
util::file_info_t vi_httpfs_operations_t::GetFileMetadata(const std::string&) { return util::file_info_t(); }

metadata_status_t vi_httpfs_operations_t::SetFileMetadata(const util::file_info_t&, const std::string&) {
  refuse("SetFileMetadata");
}

bool vi_httpfs_operations_t::CreateSymLink(const std::string&, const std::string&) { refuse("CreateSymLink"); }

// Has to run before this kind of back-end is asked for. The maker ignores its parameters and
// creates a new object per call.
void InstallViHttpFsBackend() {
  SetFsBackendMaker(fs_backend_t::vihttp, [](const fs_operations_params_t&) -> fs_operations_ptr_t {
    return std::make_shared<vi_httpfs_operations_t>();
  });
}

}  // namespace fslib::httpfs
