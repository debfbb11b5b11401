// Building filename expressions with RE2.
#include "model/name_expression.h"

namespace tf {

// Every `matches` expression is built here with UTF-8 input, the condition's case setting and the
// memory cap, so an oversized pattern fails ok() with its error returned rather than logged.
Result<std::shared_ptr<const RE2>> compile_name_expression(std::string_view pattern,
                                                           bool case_sensitive) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_case_sensitive(case_sensitive);
  options.set_max_mem(kMaxNameExpressionBytes);
  options.set_log_errors(false);
  auto expression = std::make_shared<const RE2>(pattern, options);
  if (!expression->ok()) return make_error(expression->error());
  return std::shared_ptr<const RE2>(std::move(expression));
}

}  // namespace tf
