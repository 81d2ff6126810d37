// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/apartments/mta/mta_fib_commands.h"

#include <utility>

#include "StgLib/stglib/recorder/fib_recorder.h"
#include "core/exc/exceptions.h"
#include "core/synch/completion_port.h"
#include "core/util/format.h"
#include "core/util/hex_str.h"

namespace backup {
namespace {

// The member's value, leaving it empty: what a command holds goes when Execute ends.
template <class T>
T take(T& member) {
  // A moved-from object may still hold a value, so the member is also assigned a fresh one;
  // Execute relies on a taken recorder being null.
  T taken = std::move(member);
  member = T();
  return taken;
}

}  // namespace

// The name is built from m_recorder because the parameter has already been moved from. It is
// stored as text, so it still identifies the recorder after Execute has emptied the member.
CFibWriteCmd::CFibWriteCmd(std::shared_ptr<IFibRecorder> recorder, std::vector<io::area::area_ptr_t> areas)
    : m_recorder(std::move(recorder)),
      m_areas(std::move(areas)),
      m_name(util::str_format("FibWrite(%1)", util::to_hex_str(static_cast<const void*>(m_recorder.get())))) {}

void CFibWriteCmd::Execute() {
  // Both members move into locals before any work, so they are released even when ProcessArea
  // throws halfway through the batch.
  const auto recorder = take(m_recorder);
  const auto areas = take(m_areas);
  if (!recorder) throw exc::runtime_exc_t("FIB write command '%1' has already run.", m_name);
  for (const auto& area : areas) recorder->ProcessArea(area);
}

CFibFinishCmd::CFibFinishCmd(std::shared_ptr<IFibRecorder> recorder, std::shared_ptr<synch::i_completion_port> port)
    : m_recorder(std::move(recorder)),
      m_port(std::move(port)),
      m_name(util::str_format("FibFinish(%1)", util::to_hex_str(static_cast<const void*>(m_recorder.get())))) {}

void CFibFinishCmd::Execute() {
  const auto recorder = take(m_recorder);
  const auto port = take(m_port);
  // A second run finds the recorder taken and throws here, so a FIB cannot be finalized twice by
  // one command.
  if (!recorder) throw exc::runtime_exc_t("FIB finish command '%1' has already run.", m_name);
  recorder->Finalize(port);
}

}  // namespace backup
