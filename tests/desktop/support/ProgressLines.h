// One line per test suite on standard error, when it starts and when it ends with its wall
// time, so that a stalled run of the desktop suite can be told from a slow one.
#pragma once

#include <gtest/gtest.h>

namespace quillfen::desktop_test {

class ProgressLines : public testing::EmptyTestEventListener {
 public:
  void OnTestProgramStart(const testing::UnitTest& unitTest) override;
  void OnTestSuiteStart(const testing::TestSuite& suite) override;
  void OnTestSuiteEnd(const testing::TestSuite& suite) override;

 private:
  int suites_ = 0;
  int started_ = 0;
};

}  // namespace quillfen::desktop_test
