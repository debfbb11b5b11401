// The folders most rule tests start from: a scratch folder holding an empty
// "watched" folder, where a rule finds its files, and an empty "out"
// folder, where its actions put them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/temp_folder.h"

namespace tf::testing {

class WatchedFolderTest : public ::testing::Test {
 protected:
  // Fixtures that add to this call it first and stop on a fatal failure.
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    watched_ = dir_ / "watched";
    out_ = dir_ / "out";
    ASSERT_EQ(::mkdir(watched_.c_str(), 0700), 0) << watched_;
    ASSERT_EQ(::mkdir(out_.c_str(), 0700), 0) << out_;
  }

  TempFolder dir_;
  std::string watched_;
  std::string out_;
};

}  // namespace tf::testing
