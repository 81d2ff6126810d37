// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a FIB summary as the service sends it from arbitrary bytes. A name length the bytes
// cannot hold must fail without sizing anything by it, and a failure must be one of the
// program's exceptions. What was read writes again in at most the bytes it took (flag words
// become 0 or 1) and reads back as the same summary.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/remote/serialized_fib_summary.h"
#include "core/exc/exceptions.h"
#include "core/io/binary_stream.h"
#include "core/io/mem_stream.h"
#include "fuzz/support/fuzz_support.h"

namespace {

std::string write_summary(const std::shared_ptr<stglib::tstg::IFibSummary>& summary) {
  auto out = std::make_shared<io::mem_dev_tt<>>();
  io::binary_stream_tt writer(out);
  stglib::pod::SerializeFibSummary(summary, writer);
  const auto written = out->get_buffer();
  return std::string(written->begin(), written->end());
}

std::shared_ptr<stglib::tstg::IFibSummary> read_summary(const void* data, std::size_t size,
                                                        std::uint64_t* consumed = nullptr) {
  auto in = std::make_shared<io::mem_dev_tt<>>();
  if (size != 0) in->Write(data, size);
  in->seek(0);
  io::binary_stream_tt reader(in);
  auto summary = stglib::pod::DeserializeFibSummary(reader);
  if (consumed != nullptr) *consumed = in->get_position();
  return summary;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  std::shared_ptr<stglib::tstg::IFibSummary> summary;
  std::uint64_t consumed = 0;
  try {
    summary = read_summary(data, size, &consumed);
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  const std::string written = write_summary(summary);
  fuzzsupport::check(written.size() == consumed);
  const auto back = read_summary(written.data(), written.size());
  fuzzsupport::check((summary == nullptr) == (back == nullptr));
  if (summary) {
    fuzzsupport::check(summary->IsIntFib() == back->IsIntFib());
    fuzzsupport::check(summary->IsUpdateCompleted() == back->IsUpdateCompleted());
    fuzzsupport::check(summary->GetName() == back->GetName());
    fuzzsupport::check(summary->GetFibSize() == back->GetFibSize());
  }
  fuzzsupport::check(write_summary(back) == written);
  return 0;
}
