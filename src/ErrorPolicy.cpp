/*
 * Prints the failure, flushed by endl, then passes the same message to endRunWith with status 1 or
 * 2.
 */
#include "ErrorPolicy.hpp"

#include <iostream>

#include "RunExit.hpp"

void errorExit(const std::string &msg) {
  std::cout << "ERROR: " << msg << std::endl;
  endRunWith(1, msg);
}

void hardStop(const std::string &condition, const std::string &context) {
  const std::string msg = "required condition failed: " + condition + " (" + context + ")";
  std::cout << "ERROR: " << msg << std::endl;
  endRunWith(2, msg);
}
