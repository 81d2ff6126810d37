#pragma once

#include <memory>

namespace io {

// A pool of connection devices. What exists so far is what the runtime
// context needs to own one: construction with the context pointer that
// derived pools inherit (empty for the context's default pool). The
// connection operations come with the connection layer.
class io_dev_pool_t {
 public:
  explicit io_dev_pool_t(std::shared_ptr<io_dev_pool_t> context) : m_context(std::move(context)) {}
  io_dev_pool_t(const io_dev_pool_t&) = delete;
  io_dev_pool_t& operator=(const io_dev_pool_t&) = delete;

  std::shared_ptr<io_dev_pool_t> GetContext() const { return m_context; }

 private:
  std::shared_ptr<io_dev_pool_t> m_context;
};

}  // namespace io
