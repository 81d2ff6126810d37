// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#include "tests/support/linux_side_win.h"
#else
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

namespace testsupport {

#ifdef _WIN32
// Under wine openssl runs on the Linux side, the paths in its command line made Linux ones.
inline std::string run(const std::string& command, int* status = nullptr) { return run_linux(command, status); }
inline unsigned long getpid() { return ::GetCurrentProcessId(); }
#endif

// A certificate's digest as openssl prints it ("AB:CD:..."); `digest` is "sha1" or "sha256".
inline std::string fingerprint_of(const std::string& certFile, const std::string& digest = "sha1") {
  const std::string text = run("openssl x509 -in '" + certFile + "' -noout -fingerprint -" + digest);
  const auto equal = text.find('=');
  std::string value = equal == std::string::npos ? std::string() : text.substr(equal + 1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

// An RSA key of 2048 bits costs openssl a few tenths of a second, and the test run makes
// thousands of certificates: their keys come from a pool in the build tree, each made once by
// whichever test needs it first. Every key one process takes is another key of the pool (up to
// its size), so a test's CA, server and stranger never share a key.
inline std::string pooled_rsa_key() {
  constexpr unsigned kPoolSize = 16;
  static std::atomic<unsigned> next{0};
  const std::filesystem::path dir = std::filesystem::path(EXTRACT_BINARY_DIR) / "test-pki-keys";
  const std::filesystem::path key = dir / ("rsa-" + std::to_string(next++ % kPoolSize) + ".key");
  std::error_code ignored;
  if (!std::filesystem::exists(key, ignored)) {
    std::filesystem::create_directories(dir, ignored);
    // Made aside and renamed: tests running at once may make the same key, and a reader sees a
    // whole key or none.
    const std::filesystem::path made = key.string() + "." + std::to_string(getpid());
    int status = -1;
    const std::string output =
        run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" + made.string() + "' 2>&1", &status);
    if (status != 0) ADD_FAILURE() << "openssl genpkey:\n" << output;
    // Linked, not renamed over: on Windows replacing a file another test is copying fails that copy.
    std::error_code linked;
    std::filesystem::create_hard_link(made, key, linked);
    if (linked && !std::filesystem::exists(key, ignored)) std::filesystem::rename(made, key, ignored);
    std::filesystem::remove(made, ignored);
  }
  return key.string();
}

// Certificates for TLS peers on loopback, made with openssl at test time in
// a folder that lives as long as this: self-signed ones, and ones issued by
// a test CA of its own (ca.pem, made on first use). Each certificate is
// `name`.pem with its key `name`.key. A failed openssl call fails the
// running test with its output, and ok() turns false.
class test_pki_t {
 public:
  enum class key_kind_t { rsa, ec };

  explicit test_pki_t(key_kind_t kind = key_kind_t::rsa) : m_kind(kind) {}

  // For `commonName`, with subjectAltName entries ("DNS:localhost,IP:127.0.0.1") when given.
  test_pki_t& self_signed(const std::string& name, const std::string& commonName, const std::string& altNames = "") {
    Openssl("req -x509" + KeyOptions(name) + " -out '" + cert(name) + "' -subj '/CN=" + commonName + "'" +
            (altNames.empty() ? "" : " -addext 'subjectAltName=" + altNames + "'"));
    return *this;
  }

  // The same, issued by the test CA; without entries the certificate has no extensions.
  test_pki_t& issued(const std::string& name, const std::string& commonName, const std::string& altNames = "") {
    if (!m_hasCa) {
      Openssl("req -x509" + KeyOptions("ca") + " -out '" + ca() +
              "' -subj /CN=extract-test-ca -addext basicConstraints=critical,CA:TRUE"
              " -addext keyUsage=critical,keyCertSign,cRLSign");
      m_hasCa = true;
    }
    const std::string request = path(name + ".csr");
    Openssl("req" + KeyOptions(name) + " -out '" + request + "' -subj '/CN=" + commonName + "'");
    std::string extensions;
    if (!altNames.empty()) {
      std::ofstream(path(name + ".ext")) << "subjectAltName=" << altNames << "\n";
      extensions = " -extfile '" + path(name + ".ext") + "'";
    }
    Openssl("x509 -req -days 2 -in '" + request + "' -CA '" + ca() + "' -CAkey '" + key("ca") +
            "' -CAcreateserial -out '" + cert(name) + "'" + extensions);
    return *this;
  }

  std::string cert(const std::string& name) const { return path(name + ".pem"); }
  std::string key(const std::string& name) const { return path(name + ".key"); }
  std::string ca() const { return cert("ca"); }
  // Any file of the folder, for what a test keeps beside the certificates.
  std::string path(const std::string& file) const { return m_dir / file; }
  std::string fingerprint(const std::string& name, const std::string& digest = "sha1") const {
    return fingerprint_of(cert(name), digest);
  }
  bool ok() const { return m_ok; }

 private:
  // The key options of a new request for `name`, whose key lands in key(name).
  std::string KeyOptions(const std::string& name) {
    if (m_kind == key_kind_t::ec)
      return " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -keyout '" + key(name) + "'";
    const std::string pooled = pooled_rsa_key();
    std::error_code failed;
    // A sharing violation of a moment (another test making the same pool key) passes on a retry.
    for (int attempt = 0; attempt < 40; ++attempt) {
      std::filesystem::copy_file(pooled, key(name), std::filesystem::copy_options::overwrite_existing, failed);
      if (!failed) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (failed) {
      m_ok = false;
      ADD_FAILURE() << "no pooled key for " << name << ": " << failed.message();
    }
    return " -new -key '" + key(name) + "' -nodes -days 2";
  }

  void Openssl(const std::string& arguments) {
    int status = -1;
    const std::string output = run("openssl " + arguments + " 2>&1", &status);
    if (status == 0) return;
    m_ok = false;
    ADD_FAILURE() << "openssl " << arguments << ":\n" << output;
  }

  temp_dir_t m_dir;
  key_kind_t m_kind;
  bool m_hasCa = false;
  bool m_ok = true;
};

}  // namespace testsupport
