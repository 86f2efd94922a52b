// A running application that never maps a window, so it cannot be brought to the front. Ends
// when signalled, at the latest after a minute.
#include <unistd.h>

int main() {
  alarm(60);
  pause();
  return 0;
}
