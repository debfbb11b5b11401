// SHA-256 through OpenSSL libcrypto, raw or written as lowercase hexadecimal.
#include "model/sha256.h"

#include <openssl/evp.h>

#include <cassert>
#include <memory>

namespace tf {
namespace {

struct DigestFree {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};

// Fetched once: an implicit fetch on every call costs a provider lookup.
// A fetched EVP_MD is immutable and may be used by many threads at once.
const EVP_MD* sha256_method() {
  static const std::unique_ptr<EVP_MD, DigestFree> method(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  return method.get();
}

}  // namespace

Result<Sha256Digest> sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int digest_length = 0;
  const EVP_MD* method = sha256_method();
  if (method == nullptr ||
      EVP_Digest(bytes.data(), bytes.size(), digest.data(), &digest_length, method, nullptr) != 1 ||
      digest_length != digest.size()) {
    return make_error("Cannot compute a SHA-256 digest.");
  }
  return digest;
}

std::string digest_hex(const Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(digest.size() * 2, '\0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  return text;
}

Result<std::string> sha256_hex(std::string_view bytes) {
  TF_TRY(digest, sha256(bytes));
  std::string text = digest_hex(digest);
  assert(text.size() == 64);
  return text;
}

}  // namespace tf
