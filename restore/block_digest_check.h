#pragma once

#include <memory>
#include <string>

#include "io/area/area_write_dev.h"

namespace restore {

// Stands before the writer of a restore target and checks every data block against the MD5
// digest its backup recorded before the writer gets it: a stored block whose bytes were damaged
// in the backup file (and that neither decryption nor decompression refused, as an uncompressed
// block never is) would otherwise be written as the file's content and the file reported restored.
// Blocks without a digest, or with a digest of another length, pass unchecked. Called from the
// pipeline's one writing thread, as the writer it passes the areas to.
class CBlockDigestCheck : public io::area::area_write_dev_t {
 public:
  explicit CBlockDigestCheck(std::shared_ptr<io::area::area_write_dev_t> writer);

  std::string GetName() override { return m_writer->GetName(); }
  // "The restored bytes of block [%1] do not match its digest: the backup is damaged. Offset: [%2].
  // Recorded digest: [%3]. Digest of the bytes: [%4]." before any block of the area is written.
  void ProcessArea(const io::area::area_ptr_t& area) override;
  void Finalize(const std::shared_ptr<synch::i_completion_port>& port) override { m_writer->Finalize(port); }

 private:
  std::shared_ptr<io::area::area_write_dev_t> m_writer;
};

}  // namespace restore
