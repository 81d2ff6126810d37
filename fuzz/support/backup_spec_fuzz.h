// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/exc/exceptions.h"
#include "core/io/binary_stream.h"
#include "fuzz/support/stream_fuzz.h"

// The one check of every backup specification's binary form: only program exceptions and the link
// parser's refusals escape; what a read specification writes reads back and writes the same bytes
// again (the first write may normalise the link texts).
namespace fuzzsupport {

template <class Spec>
std::string spec_written(const Spec& spec) {
  io::binary_stream_tt output = stream_over(nullptr, 0);
  spec.Serialize(output);
  return written(output);
}

template <class Spec>
int check_spec_form(const std::uint8_t* data, std::size_t size) {
  io::binary_stream_tt input = stream_over(data, size);
  std::shared_ptr<Spec> spec;
  try {
    spec = Spec::Deserialize(input);
  } catch (const exc::exc_base_t&) {
    return 0;
  } catch (const std::logic_error&) {
    return 0;
  }
  const std::string first = spec_written(*spec);
  io::binary_stream_tt reread = stream_over(reinterpret_cast<const std::uint8_t*>(first.data()), first.size());
  const std::shared_ptr<Spec> again = Spec::Deserialize(reread);
  if (*reread.Remaining() != 0) std::abort();
  if (again->GetDescription() != spec->GetDescription()) std::abort();
  if (spec_written(*again) != first) std::abort();
  return 0;
}

}  // namespace fuzzsupport
