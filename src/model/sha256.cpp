// SHA-256 through OpenSSL libcrypto, written as lowercase hexadecimal.
#include "model/sha256.h"

#include <openssl/evp.h>

#include <array>
#include <cassert>

namespace tf {

Result<std::string> sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &digest_length, EVP_sha256(), nullptr) != 1 ||
      digest_length != 32) {
    return make_error("Cannot compute a SHA-256 digest.");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (unsigned int i = 0; i < digest_length; ++i) {
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0x0f]);
  }
  assert(text.size() == 64);
  return text;
}

}  // namespace tf
