#include "ErrorPolicy.hpp"

#include <iostream>

#include "RunExit.hpp"

void errorExit(const std::string &msg) {
  std::cout << "ERROR: " << msg << std::endl;
  endRun(1);
}

void hardStop(const std::string &condition, const std::string &context) {
  std::cout << "ERROR: required condition failed: " << condition << " (" << context << ")" << std::endl;
  endRun(2);
}
