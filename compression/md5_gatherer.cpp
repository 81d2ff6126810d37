// SPDX-License-Identifier: GPL-3.0-or-later
#include "compression/md5_gatherer.h"

#include <exception>

#include "core/exc/exceptions.h"

namespace alglib::calc {

struct md5_gatherer_t::caller_t {
  std::span<const md5_input_t> inputs;
  std::span<digest::SMd5DigestValue> digests;
  std::size_t left = 0;
  std::exception_ptr error;
};

md5_gatherer_t::md5_gatherer_t() : md5_gatherer_t(ProcessMd5Lanes()) {}

md5_gatherer_t::md5_gatherer_t(std::uint32_t lanes) : m_lanes(lanes) {
  // Refuses a path this processor lacks before any caller comes.
  m_engines.emplace_back(lanes);
  m_idle.push_back(&m_engines.back());
}

digest::SMd5DigestValue md5_gatherer_t::Digest(const void* data, std::uint64_t size) {
  const md5_input_t input{data, size};
  digest::SMd5DigestValue digest;
  Digest(std::span<const md5_input_t>(&input, 1), std::span<digest::SMd5DigestValue>(&digest, 1));
  return digest;
}

void md5_gatherer_t::Digest(std::span<const md5_input_t> inputs, std::span<digest::SMd5DigestValue> digests) {
  if (inputs.size() != digests.size())
    throw exc::runtime_exc_t("MD5 digests: [%1] buffers but room for [%2] digests.", inputs.size(), digests.size());
  if (inputs.empty()) return;
  if (m_lanes == 1) {
    // Nothing to gain from company: each caller digests on its own thread.
    md5_batch_engine_t engine(1);
    engine.Digest(inputs, digests);
    return;
  }
  caller_t self{inputs, digests, 0, nullptr};
  std::unique_lock<std::mutex> lock(m_lock);
  try {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      m_waiting.push_back(entry_t{&self, i});
      ++self.left;
    }
    while (self.left > 0) {
      if (!m_waiting.empty() && (m_running == 0 || m_waiting.size() >= m_lanes))
        RunBatch(lock);
      else
        m_changed.wait(lock);
    }
  } catch (...) {
    // No entry may outlive the caller: those still waiting go, those in a batch under way are
    // waited for.
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
      if (it->caller == &self) {
        it = m_waiting.erase(it);
        --self.left;
      } else {
        ++it;
      }
    }
    while (self.left > 0) m_changed.wait(lock);
    throw;
  }
  if (self.error) std::rethrow_exception(self.error);
}

void md5_gatherer_t::RunBatch(std::unique_lock<std::mutex>& lock) {
  md5_batch_engine_t* engine = nullptr;
  if (m_idle.empty()) {
    // Room in the idle list first, so that giving the engine back cannot fail.
    m_idle.reserve(m_engines.size() + 1);
    m_engines.emplace_back(m_lanes);
    engine = &m_engines.back();
  } else {
    engine = m_idle.back();
    m_idle.pop_back();
  }
  entry_t batch[kMaxBatch];
  md5_input_t inputs[kMaxBatch];
  digest::SMd5DigestValue digests[kMaxBatch];
  std::size_t count = 0;
  while (!m_waiting.empty() && count < m_lanes) {
    batch[count] = m_waiting.front();
    inputs[count] = batch[count].caller->inputs[batch[count].index];
    m_waiting.pop_front();
    ++count;
  }
  ++m_running;
  lock.unlock();

  std::exception_ptr error;
  try {
    engine->Digest(std::span<const md5_input_t>(inputs, count), std::span<digest::SMd5DigestValue>(digests, count));
  } catch (...) {
    error = std::current_exception();
  }

  lock.lock();
  --m_running;
  m_idle.push_back(engine);
  for (std::size_t i = 0; i < count; ++i) {
    caller_t& caller = *batch[i].caller;
    if (error)
      caller.error = error;
    else
      caller.digests[batch[i].index] = digests[i];
    --caller.left;
  }
  m_changed.notify_all();
}

}  // namespace alglib::calc
