#include "ProgressLines.h"

#include <cstdio>
#include <string>

namespace quillfen::desktop_test {

void ProgressLines::OnTestProgramStart(const testing::UnitTest& unitTest) {
  suites_ = unitTest.test_suite_to_run_count();
}

void ProgressLines::OnTestSuiteStart(const testing::TestSuite& suite) {
  ++started_;
  const int tests = suite.test_to_run_count();
  std::fprintf(stderr, "desktop: [%d/%d] %s: %d %s running\n", started_, suites_, suite.name(),
               tests, tests == 1 ? "test" : "tests");
  std::fflush(stderr);
}

void ProgressLines::OnTestSuiteEnd(const testing::TestSuite& suite) {
  std::string outcome = std::to_string(suite.successful_test_count()) + " passed";
  if (suite.failed_test_count() > 0) {
    outcome += ", " + std::to_string(suite.failed_test_count()) + " FAILED";
  }
  if (suite.skipped_test_count() > 0) {
    outcome += ", " + std::to_string(suite.skipped_test_count()) + " skipped";
  }
  std::fprintf(stderr, "desktop: [%d/%d] %s: %s in %.1f s\n", started_, suites_, suite.name(),
               outcome.c_str(), static_cast<double>(suite.elapsed_time()) / 1000.0);
  std::fflush(stderr);
}

}  // namespace quillfen::desktop_test
