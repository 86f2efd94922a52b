// Runs a program as a child process, without a shell: feeds it standard input, captures its
// standard output and error, and answers how it ended. For tests that drive the built agent.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillfen::test {

struct ProcessOptions {
  // Written to the child's standard input, which is then closed unless closeInput is false;
  // an input left open shows whether the child waits for end of input.
  std::string input;
  bool closeInput = true;
  // Changes to the inherited environment: a value sets the variable, nullopt removes it.
  std::map<std::string, std::optional<std::string>> environment;
  // After this long the child is killed and the result says timedOut.
  std::chrono::milliseconds timeLimit{20000};
};

struct ProcessResult {
  std::string out;
  std::string err;
  // The exit status when the child exited; -1 when it was ended by a signal.
  int status = -1;
  // The signal that ended the child, 0 when it exited.
  int signal = 0;
  bool timedOut = false;
};

// `arguments` excludes the program itself (argv[0] is `program`). Throws std::system_error
// when the child cannot be started. The child is always reaped before this returns.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

}  // namespace quillfen::test
