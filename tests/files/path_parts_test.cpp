// Lexical parent, join and component-wise equality of paths.
#include "files/path_parts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tf {
namespace {

// Trailing and repeated slashes are ignored, so "/a//b.txt/" has parent "/a"; a bare name has the
// empty parent, while "/", "" and "///" have none.
TEST(PathParts, ParentOfAPath) {
  struct Case {
    std::string path;
    std::optional<std::string> parent;
  };
  const Case cases[] = {
      {"/a/b.txt", "/a"},   {"/a//b.txt/", "/a"}, {"/a.txt", "/"}, {"//a.txt", "/"},
      {"a.txt", ""},        {"/a/b/c", "/a/b"},   {"/", std::nullopt},
      {"", std::nullopt},   {"///", std::nullopt},
  };
  // Streaming the path names the failing case in the message.
  for (const Case& c : cases) EXPECT_EQ(parent_path(c.path), c.parent) << c.path;
}

// One slash is added only when the base lacks one, and an empty base gives the name alone.
TEST(PathParts, JoinAddsOneSlash) {
  EXPECT_EQ(join_path("/a", "b.txt"), "/a/b.txt");
  EXPECT_EQ(join_path("/a/", "b.txt"), "/a/b.txt");
  EXPECT_EQ(join_path("/", "b.txt"), "/b.txt");
  EXPECT_EQ(join_path("", "b.txt"), "b.txt");
}

// Repeated slashes, trailing slashes and "." are ignored, but case, ".." and a leading slash still
// count.
TEST(PathParts, EqualityIsByComponentWithCase) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", true},   {"/a//b/", "/a/b", true},  {"/a/./b", "/a/b", true},
      {"/a/B", "/a/b", false},  {"/a/b", "a/b", false},    {"/a/b/..", "/a", false},
      {"/a/b", "/a/b/c", false}, {"/", "//", true},
  };
  for (const Case& c : cases) EXPECT_EQ(paths_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace tf
