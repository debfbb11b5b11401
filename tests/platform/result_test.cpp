// Result with its own error type, its value-less form, moves of values and
// errors, and the early returns of TF_TRY and TF_TRY_STATUS.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/error.h"

namespace tf {
namespace {

// An error type of its own, movable only, so that every path that hands an
// error on has to move it.
struct CodeError {
  int code = 0;
  std::unique_ptr<std::string> detail;
};

CodeError code_error(int code, std::string detail) {
  return CodeError{code, std::make_unique<std::string>(std::move(detail))};
}

using Box = std::unique_ptr<int>;

Result<Box, CodeError> box_or_fail(int value) {
  if (value < 0) return code_error(value, "negative " + std::to_string(value));
  return std::make_unique<int>(value);
}

Result<void, CodeError> check_even(int value) {
  if (value % 2 != 0) return code_error(value, "odd");
  return {};
}

TEST(ResultTest, HoldsMoveOnlyValueOrCustomError) {
  Result<Box, CodeError> good = box_or_fail(4);
  ASSERT_TRUE(good.ok());
  EXPECT_TRUE(static_cast<bool>(good));
  EXPECT_EQ(**good, 4);
  Box taken = std::move(good).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 4);

  Result<Box, CodeError> bad = box_or_fail(-3);
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(static_cast<bool>(bad));
  EXPECT_EQ(bad.error().code, -3);
  CodeError moved = std::move(bad).error();
  ASSERT_NE(moved.detail, nullptr);
  EXPECT_EQ(*moved.detail, "negative -3");
}

TEST(ResultTest, ValueLessFormIsSuccessOrError) {
  EXPECT_TRUE(check_even(2).ok());
  Result<void, CodeError> odd = check_even(5);
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().code, 5);
  CodeError moved = std::move(odd).error();
  EXPECT_EQ(*moved.detail, "odd");

  Status fine = ok_status();
  EXPECT_TRUE(fine.ok());
  Status failed = make_error("Broken.");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(std::move(failed).error().message, "Broken.");
}

// Two TF_TRYs in one scope, a value-less check between them, and a result
// of another value type: the first failure is returned unchanged.
Result<std::string, CodeError> sum_text(int a, int b) {
  TF_TRY(first, box_or_fail(a));
  TF_TRY_STATUS(check_even(a));
  TF_TRY(second, box_or_fail(b));
  return std::to_string(*first + *second);
}

TEST(ResultTest, TryDeclaresTheValueOrReturnsTheError) {
  struct Case {
    int a;
    int b;
    bool ok;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {2, 5, true, 0, "7"},
      {-1, 5, false, -1, "negative -1"},
      {3, 5, false, 3, "odd"},
      {2, -7, false, -7, "negative -7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + ", " + std::to_string(c.b));
    Result<std::string, CodeError> sum = sum_text(c.a, c.b);
    ASSERT_EQ(sum.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*sum, c.text);
    } else {
      EXPECT_EQ(sum.error().code, c.code);
      EXPECT_EQ(*sum.error().detail, c.text);
    }
  }
}

// The default error type, returned from a value-less function.
Status check_positive_text(const Result<std::string>& text_or_error) {
  TF_TRY(text, Result<std::string>(text_or_error));
  if (text.empty() || text[0] == '-') return make_error("Not positive.");
  return ok_status();
}

TEST(ResultTest, TryWorksInAValueLessFunction) {
  EXPECT_TRUE(check_positive_text(std::string("12")).ok());
  Status negative = check_positive_text(std::string("-1"));
  ASSERT_FALSE(negative.ok());
  EXPECT_EQ(negative.error().message, "Not positive.");
  Status failed = check_positive_text(make_error("Unreadable.", "Disk gone."));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().full_text(), "Unreadable.: Disk gone.");
}

}  // namespace
}  // namespace tf
