#ifndef E2ESUPPORT_HPP
#define E2ESUPPORT_HPP

// What every run of the real binary prints before its first check, and how to run it.
// CHECK_INPUTS_BIN is defined by the e2e_tests target.

#include <string>
#include <vector>

#include "RunTool.hpp"

// Version banner and usage text, printed at every start whatever the arguments.
inline const std::string BANNER = "+----------------------------+\n"
                                  "| TAVREN v1.0 (Jul 14, 2022) |\n"
                                  "+----------------------------+\n"
                                  "\n"
                                  "check_inputs:\n"
                                  "- arg1 = $OUTPUT_PREFIX\n"
                                  "- arg2 = $SAMPLE_INFO_FILE\n"
                                  "- arg3 = $BED_BIM_FAM_PREFIX\n"
                                  "- arg4 = $LRR_FILE\n"
                                  "- arg5 = $THETA_FILE\n"
                                  "- arg6 = $HAPS_SAMPLE_PREFIX\n"
                                  "- arg7+ = BGEN files (must end with .bgen; .sample files must also exist\n"
                                  "\n";

// The command echo for a run with these arguments.
inline std::string echo(const std::vector<std::string> &args) {
  std::string s = "Command line:\n\n" + std::string(CHECK_INPUTS_BIN);
  for (const std::string &a : args) s += " \\\n    " + a;
  return s + "\n\n";
}

// Everything a run prints before the sample info check.
inline std::string runStart(const std::vector<std::string> &args) { return BANNER + echo(args); }

inline testsupport::RunResult run(const std::vector<std::string> &args, const std::string &cwd) {
  return testsupport::runProgram(CHECK_INPUTS_BIN, args, cwd);
}

#endif
