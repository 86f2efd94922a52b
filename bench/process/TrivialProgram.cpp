// What `version` is measured against: a C++ program that prints one line.
#include <iostream>
#include <string>

int main() {
  std::cout << std::string("brimlet.driver_broker.v1") << '\n';
  return 0;
}
