// SPDX-License-Identifier: GPL-3.0-or-later
// The datastore accessor's file questions: each lists the file's folder
// with SearchDatastore_Task and looks for the exact name in the listing.
#include <boost/make_shared.hpp>

#include "core/exc/rethrow.h"
#include "vsphere/vim/binding/vim_binding_api.h"
#include "vsphere/vim/connection.h"
#include "vsphere/vim/datastore.h"
#include "vsphere/vim/soap_exc.h"
#include "vsphere/vim/task.h"

namespace kolvavi {

namespace {

// Starts the search of the folder and returns its listing once the task
// has ended; null when the task gave no result.
ns2__HostDatastoreBrowserSearchResults* search_folder(const boost::shared_ptr<IViConnection>& connection,
                                                      const ns2__ManagedObjectReference& browser,
                                                      const std::string& folder,
                                                      ns2__HostDatastoreBrowserSearchSpec* spec) {
  VimBindingProxy& proxy = connection->GetProxy();
  ns2__ManagedObjectReference target = browser;
  ns2__SearchDatastoreRequestType request;
  request._USCOREthis = &target;
  request.datastorePath = folder;
  request.searchSpec = spec;
  _ns2__SearchDatastore_USCORETaskResponse response;
  if (proxy.SearchDatastore_USCORETask(&request, response) != SOAP_OK || response.returnval == nullptr)
    throw soap_exc_t("Search request to '%1' error.", folder, proxy);
  ns2__TaskInfo* info = wait_task(connection, response.returnval);
  return dynamic_cast<ns2__HostDatastoreBrowserSearchResults*>(info->result);
}

class op_ds_is_file_exists_t : public vi_operation_t {
 public:
  op_ds_is_file_exists_t(const ns2__ManagedObjectReference* browser, std::string folder, std::string file)
      : m_browser(browser), m_folder(std::move(folder)), m_file(std::move(file)) {}

  void Execute(boost::shared_ptr<IViConnection> connection) override {
    found = false;
    const ns2__HostDatastoreBrowserSearchResults* results = search_folder(connection, *m_browser, m_folder, nullptr);
    if (results == nullptr) return;
    for (const ns2__FileInfo* entry : results->file) {
      if (entry != nullptr && entry->path == m_file) {
        found = true;
        return;
      }
    }
  }
  std::string GetName() const override { return "IsFileExistOnDatastore"; }

  bool found = false;

 private:
  const ns2__ManagedObjectReference* m_browser;
  std::string m_folder;
  std::string m_file;
};

class op_ds_file_info_state_t : public vi_operation_t {
 public:
  op_ds_file_info_state_t(const ns2__ManagedObjectReference* browser, std::string folder, std::string file)
      : m_browser(browser), m_folder(std::move(folder)), m_file(std::move(file)) {}

  void Execute(boost::shared_ptr<IViConnection> connection) override {
    try {
      result.reset();
      ns2__FileQuery query;
      ns2__FileQueryFlags details;
      details.fileType = true;
      details.fileSize = true;
      details.modification = true;
      bool owner = false;
      details.fileOwner = &owner;
      ns2__HostDatastoreBrowserSearchSpec spec;
      spec.query.push_back(&query);
      spec.details = &details;
      const ns2__HostDatastoreBrowserSearchResults* results = search_folder(connection, *m_browser, m_folder, &spec);
      if (results == nullptr) return;
      for (const ns2__FileInfo* entry : results->file) {
        if (entry == nullptr || entry->path != m_file) continue;
        // A negative size from the service is no size.
        const std::uint64_t size =
            entry->fileSize != nullptr && *entry->fileSize > 0 ? static_cast<std::uint64_t>(*entry->fileSize) : 0;
        const std::int64_t mtime = entry->modification != nullptr ? *entry->modification : 0;
        result = boost::make_shared<file_info_t>(entry->path, size, mtime);
      }
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("Unable to get file details. File path: [%1].", m_folder + m_file, e);
    }
  }
  std::string GetName() const override { return "DsGetFileInfo"; }

  boost::shared_ptr<file_info_t> result;

 private:
  const ns2__ManagedObjectReference* m_browser;
  std::string m_folder;
  std::string m_file;
};

}  // namespace

bool datastore_t::IsFileExist(const std::string& path) {
  std::string folder;
  std::string file;
  SplitPath(path, folder, file);
  const ns2__ManagedObjectReference browser = Browser();
  op_ds_is_file_exists_t operation(&browser, folder, file);
  run_vi_operation(operation, m_connection, true);
  return operation.found;
}

boost::shared_ptr<file_info_t> datastore_t::GetFileInfo(const std::string& path) {
  std::string folder;
  std::string file;
  SplitPath(path, folder, file);
  const ns2__ManagedObjectReference browser = Browser();
  op_ds_file_info_state_t operation(&browser, folder, file);
  run_vi_operation(operation, m_connection, true);
  return operation.result;
}

}  // namespace kolvavi
