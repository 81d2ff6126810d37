// SPDX-License-Identifier: GPL-3.0-or-later
// The datastore accessor's changes: deletion, move and disk creation.
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "vsphere/vim/binding/vim_binding_api.h"
#include "vsphere/vim/connection.h"
#include "vsphere/vim/datastore.h"
#include "vsphere/vim/managed_refs.h"
#include "vsphere/vim/soap_exc.h"
#include "vsphere/vim/task.h"

namespace kolvavi {

class CDsDeleteFileOp : public vi_operation_t {
 public:
  CDsDeleteFileOp(const ns2__ManagedObjectReference* browser, ds_path_t path)
      : m_browser(browser), m_path(std::move(path)) {}
  virtual ~CDsDeleteFileOp() = default;

  void Execute(boost::shared_ptr<IViConnection> connection) override {
    VimBindingProxy& proxy = connection->GetProxy();
    ns2__ManagedObjectReference browser = *m_browser;
    ns2__DeleteFileRequestType request;
    request._USCOREthis = &browser;
    request.datastorePath = m_path.ToString();
    _ns2__DeleteFileResponse response;
    if (proxy.DeleteFile(&request, response) != SOAP_OK)
      throw soap_exc_t("Cannot delete '%1'.", request.datastorePath, proxy);
  }
  std::string GetName() const override { return "DeleteFile"; }

 private:
  const ns2__ManagedObjectReference* m_browser;
  ds_path_t m_path;
};

// The browser has no move; the service's file manager has, and a vCenter
// needs the datacenter of both paths there.
class CDsMoveFileOp : public vi_operation_t {
 public:
  CDsMoveFileOp(const std::string* datacenterId, ds_path_t source, ds_path_t target)
      : m_datacenterId(datacenterId), m_source(std::move(source)), m_target(std::move(target)) {}
  virtual ~CDsMoveFileOp() = default;

  void Execute(boost::shared_ptr<IViConnection> connection) override {
    VimBindingProxy& proxy = connection->GetProxy();
    ns2__ServiceContent* content = connection->GetConnection().GetServiceContent();
    ns2__ManagedObjectReference datacenter = make_datacenter_ref(*m_datacenterId);
    const bool withDatacenter = !m_datacenterId->empty();
    bool force = true;
    ns2__MoveDatastoreFileRequestType request;
    request._USCOREthis = content->fileManager;
    request.sourceName = m_source.ToString();
    request.sourceDatacenter = withDatacenter ? &datacenter : nullptr;
    request.destinationName = m_target.ToString();
    request.destinationDatacenter = withDatacenter ? &datacenter : nullptr;
    request.force = &force;
    _ns2__MoveDatastoreFile_USCORETaskResponse response;
    if (content->fileManager == nullptr || proxy.MoveDatastoreFile_USCORETask(&request, response) != SOAP_OK ||
        response.returnval == nullptr)
      throw soap_exc_t("SOAP: MoveFile task has failed. Source file: [%1]. Target file: [%2].", request.sourceName,
                       request.destinationName, proxy);
    logging::channels::vim().trace("Waiting for move completion...");
    wait_task(connection, response.returnval);
    logging::channels::vim().trace("File was moved.");
  }
  std::string GetName() const override { return "DsMoveFile"; }

 private:
  const std::string* m_datacenterId;
  ds_path_t m_source;
  ds_path_t m_target;
};

class op_ds_create_vmdk_t : public vi_operation_t {
 public:
  op_ds_create_vmdk_t(const std::string* diskPath, std::uint64_t sizeKb, const std::string* diskType,
                      const std::string* adapterType, const std::string* datacenterId)
      : m_diskPath(diskPath),
        m_sizeKb(sizeKb),
        m_diskType(diskType),
        m_adapterType(adapterType),
        m_datacenterId(datacenterId) {}

  void Execute(boost::shared_ptr<IViConnection> connection) override {
    VimBindingProxy& proxy = connection->GetProxy();
    ns2__ServiceContent* content = connection->GetConnection().GetServiceContent();
    ns2__ManagedObjectReference datacenter = make_datacenter_ref(*m_datacenterId);
    ns2__FileBackedVirtualDiskSpec spec;
    spec.diskType = *m_diskType;
    spec.adapterType = *m_adapterType;
    spec.capacityKb = static_cast<LONG64>(m_sizeKb);
    ns2__CreateVirtualDiskRequestType request;
    request._USCOREthis = content->virtualDiskManager;
    request.name = *m_diskPath;
    request.datacenter = m_datacenterId->empty() ? nullptr : &datacenter;
    request.spec = &spec;
    _ns2__CreateVirtualDisk_USCORETaskResponse response;
    if (content->virtualDiskManager == nullptr || proxy.CreateVirtualDisk_USCORETask(&request, response) != SOAP_OK ||
        response.returnval == nullptr)
      throw soap_exc_t("Cannot create [%1] virtual disk [%2] on [%3]. Disk size: [%4Kb]",
                       util::str_format("%1:%2", *m_diskType, *m_adapterType), *m_diskPath, *m_datacenterId,
                       util::to_str(m_sizeKb), proxy);
    wait_task(connection, response.returnval);
  }
  std::string GetName() const override { return "DsCreateVmdk"; }

 private:
  const std::string* m_diskPath;
  std::uint64_t m_sizeKb;
  const std::string* m_diskType;
  const std::string* m_adapterType;
  const std::string* m_datacenterId;
};

void datastore_t::DeleteFile(const std::string& path) {
  const ds_path_t file{m_name, path};
  try {
    const ns2__ManagedObjectReference browser = Browser();
    CDsDeleteFileOp operation(&browser, file);
    run_vi_operation(operation, m_connection, true);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("SOAP: Failed to delete file using datastore browser. File: [%1].", file.ToString(), e);
  }
}

void datastore_t::MoveFile(const std::string& source, const std::string& target) {
  const ds_path_t from{m_name, source};
  const ds_path_t to{m_name, target};
  try {
    const std::string datacenterId = FindDatacenterId();
    CDsMoveFileOp operation(&datacenterId, from, to);
    run_vi_operation(operation, m_connection, true);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("SOAP: Failed to move file using datastore browser. Source path: [%1]. Target path: [%2].",
                            from.ToString(), to.ToString(), e);
  }
}

void datastore_t::CreateVmdk(const std::string& path, std::uint64_t sizeKb, const std::string& adapterType,
                             const std::string& diskType, const char* datacenterId) {
  std::string folder;
  std::string file;
  SplitPath(path, folder, file);
  const std::string diskPath = folder + file;
  const std::string datacenter = datacenterId != nullptr ? datacenterId : "";
  logging::trace_t scope(
      logging::channels::vim(),
      util::str_format("Creating [%1] virtual disk using the VI SOAP. Disk path: [%2]. Disk size: "
                       "[%3Kb]. Datacenter: [%4].",
                       util::str_format("%1:%2", diskType, adapterType), diskPath, util::to_str(sizeKb), datacenter));
  op_ds_create_vmdk_t operation(&diskPath, sizeKb, &diskType, &adapterType, &datacenter);
  run_vi_operation(operation, m_connection, true);
  scope.finish_with_message("Virtual disk created.");
}

void datastore_t::CreateVmdk(const std::string& path, std::uint64_t sizeKb, const char* datacenterId) {
  CreateVmdk(path, sizeKb, "lsiLogic", "thin", datacenterId);
}

}  // namespace kolvavi
