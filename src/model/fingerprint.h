// The identity of one version of a file: its size, modification time and
// file-identity text. Rules match on it, journals record it and the store
// keys processed files by it (store/journal.h writes and reads its JSON
// form and computes that key).
#pragma once

#include <cstdint>
#include <string>

namespace tf {

// One version of a file: its size, modification time and identity text.
struct Fingerprint {
  std::uint64_t length = 0;
  // Whole seconds since 1970-01-01T00:00:00 UTC (negative before 1970).
  std::int64_t modified_seconds = 0;
  // Nanoseconds past that second.
  std::uint32_t modified_nanos = 0;
  // The file-identity text; compared and hashed byte for byte.
  std::string file_id;

  bool operator==(const Fingerprint&) const = default;
};

}  // namespace tf
