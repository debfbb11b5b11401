// Random letters and digits: the alphabet, the length, and no character
// more likely than another.
#include "platform/random.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tf {
namespace {

TEST(RandomLettersAndDigits, DrawsEachOfTheSixtyTwoEquallyOften) {
  EXPECT_EQ(random_letters_and_digits(0).value(), "");
  EXPECT_EQ(random_letters_and_digits(6).value().size(), 6u);

  // 2,000 draws of each character expected (standard deviation about 44).
  // Taking a random byte modulo 62 would give the first eight characters
  // 5/256 each instead of 4/256: about 2,420 draws.
  const std::size_t draws = 62 * 2000;
  const std::string text = random_letters_and_digits(draws).value();
  ASSERT_EQ(text.size(), draws);
  std::map<char, std::size_t> counts;
  for (char c : text) ++counts[c];
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  EXPECT_EQ(counts.size(), alphabet.size());
  for (char c : alphabet) {
    EXPECT_GT(counts[c], 1700u) << c;
    EXPECT_LT(counts[c], 2300u) << c;
  }
}

}  // namespace
}  // namespace tf
