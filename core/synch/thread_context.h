// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace synch {

// Per-thread record that child threads inherit through a link to their
// creator's record: whether the thread is exempt from the restricted path
// mode, and the "owner" thread that the work of its children is attributed
// to. Each thread reaches only its own record (GetCurrent); a child reads
// its ancestors through the parent link.
//
// Lock order: a context's mutex, then its parent's (GetOwner asks up the
// chain while it holds its own), never the reverse.
class CThreadContext {
 public:
  CThreadContext() = default;
  CThreadContext(const CThreadContext&) = delete;
  CThreadContext& operator=(const CThreadContext&) = delete;

  // The calling thread's context, created on the first call in the thread
  // and found again without a lock or a search. The thread's own reference
  // goes when the thread ends; children keep their parents alive.
  static std::shared_ptr<CThreadContext> GetCurrent();

  // Set once by the thread wrapper before the thread's procedure runs.
  void SetParent(const std::shared_ptr<CThreadContext>& parent);
  std::shared_ptr<CThreadContext> GetParent() const;

  // This context's flag; else, while inheritance is on, the parent's answer.
  bool IsUnrestricted() const;
  void SetUnrestricted() { m_unrestricted.store(true, std::memory_order_relaxed); }
  void DisableInheritance() { m_inherit.store(false, std::memory_order_relaxed); }

  void SetOwner(std::uint64_t threadId);
  void ResetOwner();
  // This context's owner, else the nearest ancestor's; empty when none has one.
  std::shared_ptr<std::uint64_t> GetOwner() const;

 private:
  // Guards the parent link and the owner.
  mutable std::recursive_mutex m_mutex;
  std::shared_ptr<CThreadContext> m_parent;
  std::atomic<bool> m_unrestricted{false};
  std::atomic<bool> m_inherit{true};
  std::shared_ptr<std::uint64_t> m_owner;
};

// The per-thread slot behind GetCurrent; deleted when its thread ends.
struct SSmartPointerContainer {
  std::shared_ptr<CThreadContext> context;
};

}  // namespace synch
