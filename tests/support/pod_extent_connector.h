// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "StgLib/stglib/remote_extent_connector.h"
#include "tests/support/pod_test_connector.h"

namespace testsupport {

// A remote extent connector for tests: this process runs on `localId`, and every other extent is
// the storage service the one connection reaches (tests/fixtures/pod_service.py serves one command
// connection). Keeps the extent ids it was asked for.
class pod_extent_connector_t : public stglib::IRemoteExtentConnector {
 public:
  pod_extent_connector_t(const util::guid_t& localId, std::shared_ptr<stglib::pod::CPodInvoker> channel)
      : m_localId(localId), m_channel(std::move(channel)) {}
  // Connects to the fixture on `port` through pod_test_connector_t.
  pod_extent_connector_t(const util::guid_t& localId, int port, pod_test_connector_t::options_t options = {})
      : pod_extent_connector_t(localId, pod_test_connector_t(port, std::move(options)).Connect()) {}

  util::guid_t GetLocalExtentId() override { return m_localId; }
  std::shared_ptr<stglib::pod::CPodInvoker> GetExtentInvoker(const util::guid_t& extentId) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_asked.push_back(extentId);
    return m_channel;
  }

  std::vector<util::guid_t> asked() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_asked;
  }
  const std::shared_ptr<stglib::pod::CPodInvoker>& channel() const { return m_channel; }

 private:
  const util::guid_t m_localId;
  const std::shared_ptr<stglib::pod::CPodInvoker> m_channel;
  mutable std::mutex m_lock;
  std::vector<util::guid_t> m_asked;
};

}  // namespace testsupport
