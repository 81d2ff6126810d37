// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "core/synch/completion_port.h"
#include "io/area/async_area_processor.h"

namespace alglib::transmission {

class transmission_cfg_t;

// The worker pools of a file transmission, each an asynchronous area
// processor over the pipeline's completion port, sized from the
// configuration's CPU number n. Each builder gives null when the
// configuration does not ask for its stage.

// Digests calculated: n + 1 threads.
std::shared_ptr<io::area::async_area_processor_t> CreateDigestsCalculator(
    const transmission_cfg_t& cfg, const std::shared_ptr<synch::i_completion_port>& port);
// A compression history present: 2n + 1 threads, which also check the blocks
// they leave plain against their digests when the configuration asks for it
// (asked for without a history, the pipeline is refused).
std::shared_ptr<io::area::async_area_processor_t> CreateBlocksCompressor(
    const transmission_cfg_t& cfg, const std::shared_ptr<synch::i_completion_port>& port);
// Key sets present: n + 1 threads decrypting with them.
std::shared_ptr<io::area::async_area_processor_t> CreateIncomingDecryptor(
    const transmission_cfg_t& cfg, const std::shared_ptr<synch::i_completion_port>& port);
// The crypto policy asks for processing: n + 1 threads over the meta and
// session key sets of the runtime key store. A target key set that is not
// one of those, holding its AES key, is refused, and so is a policy that
// names a target without asking for processing.
std::shared_ptr<io::area::async_area_processor_t> CreateBlocksEncryptor(
    const transmission_cfg_t& cfg, const std::shared_ptr<synch::i_completion_port>& port);
// Ordering on: a sequensor that holds fewer areas than the tokens number.
std::shared_ptr<io::area::async_area_processor_t> CreateAreasSequensor(
    const transmission_cfg_t& cfg, const std::shared_ptr<synch::i_completion_port>& port);

}  // namespace alglib::transmission
