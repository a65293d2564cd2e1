#include "Helpers.hpp"
#include "RunExit.hpp"

#include <cstdlib>
#include <iostream>
#include <sstream>

std::vector<std::string> tokenize(const std::string &line) {
  std::vector<std::string> tokens;
  std::istringstream iss(line);
  std::string token;
  while (iss >> token) tokens.push_back(token);
  return tokens;
}

std::string makeIDpair(const std::string &ID_1, const std::string &ID_2) { return ID_1 + "\t" + ID_2; }

void errorExit(const std::string &msg) {
  std::cout << "ERROR: " << msg << std::endl;
  endRun(1);
}

void hardStop(const std::string &condition, const std::string &context) {
  std::cout << "ERROR: required condition failed: " << condition << " (" << context << ")" << std::endl;
  endRun(2);
}
