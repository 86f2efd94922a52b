#include <gtest/gtest.h>

#include "Processes.h"
#include "ProgressLines.h"

int main(int argc, char** argv) {
  // Applications that the agent launches detached become our children once the agent ends, so
  // the tests can end and reap them.
  quillfen::desktop_test::becomeSubreaper();
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new quillfen::desktop_test::ProgressLines);
  return RUN_ALL_TESTS();
}
