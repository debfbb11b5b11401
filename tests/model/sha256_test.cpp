// Tests of the SHA-256 text helper against published digests.
#include "model/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace tf {
namespace {

// sha256_hex returns the digest as lowercase hex inside a Result. The cases include empty input
// and an embedded NUL byte, which must be hashed rather than ending the input.
TEST(Sha256Hex, KnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const Case& c : cases) {
    Result<std::string> digest = sha256_hex(c.input);
    ASSERT_TRUE(digest.ok());
    // Only the input size is streamed, since the input may hold unprintable bytes.
    EXPECT_EQ(*digest, c.digest) << c.input.size();
  }
}

}  // namespace
}  // namespace tf
