// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

class ns2__ManagedObjectReference;

namespace kolvavi {

class IViConnection;

// The details of one file on a datastore.
class file_info_t {
 public:
  file_info_t(std::string name, std::uint64_t size, std::int64_t mtime)
      : m_name(std::move(name)), m_size(size), m_mtime(mtime) {}
  std::string get_name() const { return m_name; }
  std::uint64_t get_size() const { return m_size; }
  std::int64_t get_mtime() const { return m_mtime; }

 private:
  std::string m_name;
  std::uint64_t m_size;
  std::int64_t m_mtime;
};

// One vSphere datastore on a shared connection. Paths are inside the
// datastore, "/"-separated, without the bracketed datastore name.
class IViDatastore {
 public:
  virtual const std::string& GetUrl() const = 0;
  virtual const std::string& GetName() const = 0;
  virtual const std::string& GetMoid() const = 0;
  virtual boost::shared_ptr<IViConnection> GetConnection() const = 0;
  virtual bool IsThinProvisioningSupported() const = 0;
  virtual void CreateVmdk(const std::string& path, std::uint64_t sizeKb, const std::string& adapterType,
                          const std::string& diskType, const char* datacenterId) = 0;
  // Adapter "lsiLogic", disk "thin".
  virtual void CreateVmdk(const std::string& path, std::uint64_t sizeKb, const char* datacenterId) = 0;
  virtual bool IsFileExist(const std::string& path) = 0;
  virtual void DeleteFile(const std::string& path) = 0;
  virtual void MoveFile(const std::string& source, const std::string& target) = 0;
  // Empty when the file is not found.
  virtual boost::shared_ptr<file_info_t> GetFileInfo(const std::string& path) = 0;
  virtual std::vector<std::string> EnumLinkedHosts() = 0;

 protected:
  ~IViDatastore() = default;
};

class datastore_t final : public IViDatastore {
 public:
  // Reads the name, URL, browser and thin provisioning from the service.
  datastore_t(boost::shared_ptr<IViConnection> connection, const std::string& moid, bool retry);
  ~datastore_t();
  datastore_t(const datastore_t&) = delete;
  datastore_t& operator=(const datastore_t&) = delete;

  const std::string& GetUrl() const override { return m_url; }
  const std::string& GetName() const override { return m_name; }
  const std::string& GetMoid() const override { return m_moid; }
  boost::shared_ptr<IViConnection> GetConnection() const override { return m_connection; }
  bool IsThinProvisioningSupported() const override { return m_thinProvisioning; }
  void CreateVmdk(const std::string& path, std::uint64_t sizeKb, const std::string& adapterType,
                  const std::string& diskType, const char* datacenterId) override;
  void CreateVmdk(const std::string& path, std::uint64_t sizeKb, const char* datacenterId) override;
  bool IsFileExist(const std::string& path) override;
  void DeleteFile(const std::string& path) override;
  void MoveFile(const std::string& source, const std::string& target) override;
  boost::shared_ptr<file_info_t> GetFileInfo(const std::string& path) override;
  std::vector<std::string> EnumLinkedHosts() override;

  // "[" + name + "]" + the directory part of the path up to its last "/",
  // and the rest as the file name.
  void SplitPath(const std::string& path, std::string& folder, std::string& file) const {
    split_datastore_path(m_name, path, folder, file);
  }
  static void split_datastore_path(const std::string& name, const std::string& path, std::string& folder,
                                   std::string& file);

  bool HasBrowser() const { return m_hasBrowser; }
  // The id of the datacenter that holds the datastore, through its parents.
  std::string FindDatacenterId();

 private:
  ns2__ManagedObjectReference Reference() const;
  ns2__ManagedObjectReference Browser() const;

  boost::shared_ptr<IViConnection> m_connection;
  std::string m_moid;
  bool m_hasBrowser = false;
  std::string m_browserType;
  std::string m_browserId;
  std::string m_url;
  std::string m_name;
  bool m_thinProvisioning = false;
};

boost::shared_ptr<IViDatastore> create_datastore(const boost::shared_ptr<IViConnection>& connection,
                                                 const std::string& moid);
boost::shared_ptr<IViDatastore> create_datastore(const boost::shared_ptr<IViConnection>& connection,
                                                 const std::string& moid, bool retry);

// A file's place on a datastore, "[name] path".
struct ds_path_t {
  std::string datastoreName;
  std::string path;
  std::string ToString() const { return "[" + datastoreName + "] " + path; }
};

}  // namespace kolvavi
