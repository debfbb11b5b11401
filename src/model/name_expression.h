// The regular expressions of `matches` filename conditions: one place that
// builds them with the settings every user of them needs (case-insensitive
// unless asked otherwise, a 1 MiB memory budget that bounds what one hostile
// expression can cost), so that an expression validation accepted always
// builds again for matching.
#pragma once

#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/error.h"

namespace tf {

// The memory budget of one compiled expression, in bytes.
inline constexpr std::int64_t kMaxNameExpressionBytes = 1 << 20;

// Builds `pattern` (UTF-8, RE2 syntax) for unanchored search. Fails with the
// engine's own error text alone, e.g. "missing ): (abc" or "pattern too
// large - compile failed".
Result<std::shared_ptr<const RE2>> compile_name_expression(std::string_view pattern,
                                                           bool case_sensitive);

}  // namespace tf
