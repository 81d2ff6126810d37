// SPDX-License-Identifier: GPL-3.0-or-later
#include <atomic>
#include <filesystem>
#include <fstream>

#include "compression/lz4_self_test.h"
#include "core/exc/exceptions.h"
#include "core/util/text_conv.h"
#include "core/win/log_settings.h"
#include "io/block/buf.h"
#include "logging/channels.h"
#include "logging/options/options.h"

namespace alglib::compress {
namespace {

// Decompresses each block Compress wrote while the option is on, and throws if that fails, after
// trying to dump both buffers. The decompression is called through an atomic pointer, so it can be
// swapped while other threads compress. The decoded bytes are not compared with the source; the
// verdict is whether the call throws.
void CodecDecompress(const CLz4CompressionAlg& codec, const buf_ptr_t& packed, const buf_ptr_t& output) {
  codec.Decompress(packed, output);
}

std::atomic<lz4_test_decompress_t> g_decompress{&CodecDecompress};

void WriteDump(const std::string& name, const io::block::buf_t& buf) {
  const std::filesystem::path path(util::utf8_to_wstr(win::GetLogFilePath(name)));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(buf.GetData()), static_cast<std::streamsize>(buf.GetDataSize()));
  // Closing flushes, so the test below also catches a write that fails late.
  out.close();
  if (!out) throw exc::runtime_exc_t("Cannot write [%1].", util::wstr_to_utf8(path.wstring()));
}

}  // namespace

lz4_test_decompress_t set_lz4_test_decompress(lz4_test_decompress_t call) {
  return g_decompress.exchange(call ? call : &CodecDecompress);
}

void Lz4SelfTest(const CLz4CompressionAlg& codec, const buf_ptr_t& source, const buf_ptr_t& packed) {
  if (!CAgentOptions::Instance().IsCheckLZ4()) return;
  try {
    g_decompress.load()(codec, packed, std::make_shared<io::block::buf_t>(0));
    return;
  } catch (const std::exception& e) {
    logging::channels::alg().error_exc("[LZ4-Test] Failed", e);
  }
  // A failed dump is logged and goes no further, so the caller still gets the decompression error
  // below.
  try {
    WriteDump("lz4test.source.dump", *source);
    WriteDump("lz4test.packed.dump", *packed);
  } catch (const std::exception& e) {
    logging::channels::alg().error_exc("[LZ4-Test] Failed to write dump :(((", e);
  }
  throw exc::runtime_exc_t(
      "[LZ4 Decompression Test] Failed to decompress block, see log directory for block's dump.");
}

}  // namespace alglib::compress
