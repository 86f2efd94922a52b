#include "RequestInput.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "Contract.h"

namespace quillfen {
namespace {

using namespace std::chrono_literals;

// A pipe whose writer stays open unless the test closes it.
class InputPipe {
 public:
  InputPipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_ = fds[0];
    write_ = fds[1];
  }
  ~InputPipe() {
    closeWriter();
    ::close(read_);
  }
  InputPipe(const InputPipe&) = delete;
  InputPipe& operator=(const InputPipe&) = delete;

  // Small enough never to fill the pipe.
  void write(const std::string& bytes) {
    ASSERT_EQ(::write(write_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void closeWriter() {
    if (write_ >= 0) {
      ::close(write_);
      write_ = -1;
    }
  }
  int reader() const { return read_; }

 private:
  int read_ = -1;
  int write_ = -1;
};

std::string outcome(InputPipe& pipe, const InputLimits& limits) {
  try {
    return "read: " + readRequestInput(pipe.reader(), limits);
  } catch (const DecodeError& error) {
    return std::string("unreadable: ") + error.what();
  }
}

TEST(RequestInputTest, EndsAtTheEndOfInputOrWhenNothingCanMendIt) {
  // Short bounds, so that a reader that waited where it must not would fail the case quickly;
  // the outcome of each case does not depend on how fast anything runs.
  InputLimits limits;
  limits.maxBytes = 32;
  limits.deadline = 200ms;
  limits.settle = 50ms;
  const struct {
    std::string name;
    std::string input;
    bool closed;  // the writer closes its end after writing
    std::string outcome;
  } cases[] = {
      {"whole input", "{\"a\": 1}\n", true, "read: {\"a\": 1}\n"},
      {"empty input", "", true, "read: "},
      {"limit reached exactly", std::string(32, ' '), true, "read: " + std::string(32, ' ')},
      {"limit passed", std::string(33, ' '), true,
       "unreadable: standard input holds more than 32 bytes"},
      {"limit passed, writer open", std::string(40, '['), false,
       "unreadable: standard input holds more than 32 bytes"},
      {"whole document, writer open", "{\"a\": [1]} \n", false, "read: {\"a\": [1]} \n"},
      {"trailing bytes, writer open", "{} x", false, "read: {} x"},
      {"NUL byte, writer open", std::string("{\"a\": \0", 7), false,
       "read: " + std::string("{\"a\": \0", 7)},
      {"no whole document, writer open", "{\"a\": ", false,
       "unreadable: standard input held no whole document within 0.2 s (6 bytes read, still "
       "open)"},
      {"nothing, writer open", "", false,
       "unreadable: standard input held no whole document within 0.2 s (0 bytes read, still "
       "open)"},
  };
  for (const auto& c : cases) {
    InputPipe pipe;
    pipe.write(c.input);
    if (c.closed) {
      pipe.closeWriter();
    }
    EXPECT_EQ(outcome(pipe, limits), c.outcome) << c.name;
  }
}

TEST(RequestInputTest, AFileIsReadWhole) {
  char name[] = "/tmp/qf-input-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  const std::string text = "{\"sessionId\": \"s\"}\n";
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  EXPECT_EQ(readRequestInput(fd), text);
  ::close(fd);
  ::unlink(name);
}

TEST(RequestInputTest, AClosedDescriptorIsUnreadable) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::close(fds[1]);
  try {
    readRequestInput(fds[0]);
    ADD_FAILURE() << "read from a closed descriptor";
  } catch (const DecodeError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot read standard input: Bad file descriptor");
  }
}

}  // namespace
}  // namespace quillfen
