// Lexical parent, last component, components, join, containment and
// component-wise equality of paths.
#include "platform/path_parts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tf {
namespace {

// parent_path cuts off the last component after skipping trailing and doubled slashes, so
// "/a//b.txt/" gives "/a". A bare name has the empty parent. A path with no component at all ("",
// "/", "///") has none, which is nullopt.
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
  for (const Case& c : cases) EXPECT_EQ(parent_path(c.path), c.parent) << c.path;
}

// Trailing slashes are skipped before the last part is taken, so "/data/in//" gives "in". A last
// part of "." or ".." gives nullopt. path_components drops empty and "." parts but keeps "..",
// because it works lexically and resolves nothing.
TEST(PathParts, LastComponentAndComponents) {
  EXPECT_EQ(last_path_component("/data/in/report.pdf"), "report.pdf");
  EXPECT_EQ(last_path_component("report.pdf"), "report.pdf");
  EXPECT_EQ(last_path_component("/data/in//"), "in");
  for (const char* none : {"", "/", "//", "/data/..", "/data/."}) {
    EXPECT_EQ(last_path_component(none), std::nullopt) << none;
  }
  using Parts = std::vector<std::string_view>;
  EXPECT_EQ(path_components("/a//./b/"), (Parts{"a", "b"}));
  EXPECT_EQ(path_components("a/../b"), (Parts{"a", "..", "b"}));
  EXPECT_EQ(path_components("//"), Parts{});
}

// Containment is decided on whole components by raw bytes. "/database" shares the prefix "/data"
// yet is not below it, and "/Data" differs by case. A byte such as \xff after a slash starts a new
// component, but right after the prefix it extends the same one. An empty folder contains every
// path.
TEST(PathParts, SameOrBelowComparesBytes) {
  struct Case {
    std::string path, folder;
    bool below;
  };
  const Case cases[] = {
      {"/data", "/data", true},        {"/data/sub", "/data", true},  {"/data/sub/x", "/data", true},
      {"/database", "/data", false},   {"/dat", "/data", false},      {"/data", "/data/sub", false},
      {"/Data/sub", "/data", false},   {"/data//sub", "/data", true}, {"/a", "", true},
      {"/data/\xff", "/data", true},  {"/data\xff", "/data", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_same_or_below(c.path, c.folder), c.below) << c.path << " in " << c.folder;
}

// A slash is added only when the base is neither empty nor already ends in one, so the result
// never holds a doubled slash at the join.
TEST(PathParts, JoinAddsOneSlash) {
  EXPECT_EQ(join_path("/a", "b.txt"), "/a/b.txt");
  EXPECT_EQ(join_path("/a/", "b.txt"), "/a/b.txt");
  EXPECT_EQ(join_path("/", "b.txt"), "/b.txt");
  EXPECT_EQ(join_path("", "b.txt"), "b.txt");
}

// Equality is by component list: doubled slashes, a trailing slash and "." vanish, but ".." is
// kept and not resolved. An absolute path never equals a relative one, and case matters.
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
