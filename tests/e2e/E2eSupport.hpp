#ifndef E2ESUPPORT_HPP
#define E2ESUPPORT_HPP

// What every run of the real binary prints before its first check, how to run it, and how to
// cut its console output into the sections of the checks. CHECK_INPUTS_BIN is defined by the
// e2e_tests target.

#include <cstdlib>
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

// Sets an environment variable for the runs of its lifetime (null: unset), and unsets it after.
struct ScopedEnv {
  const char *name;
  ScopedEnv(const char *variable, const char *value) : name(variable) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() { unsetenv(name); }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;
};

inline testsupport::RunResult run(const std::vector<std::string> &args, const std::string &cwd,
                                  int timeoutSeconds = 120) {
  return testsupport::runProgram(CHECK_INPUTS_BIN, args, cwd, timeoutSeconds);
}

// Whether a console line starts a new part of the output: a check's banner or the closing count.
inline bool startsPart(const std::string &out, size_t lineBegin) {
  return out.compare(lineBegin, 15, "====> Checking ") == 0 || out.compare(lineBegin, 6, "Found ") == 0;
}

// Every section whose banner line starts with banner: from that line up to the line before the
// next check's banner or the closing count, or to the end of the output when the run stopped in it.
inline std::vector<std::string> consoleSections(const std::string &out, const std::string &banner) {
  std::vector<std::string> sections;
  for (size_t at = 0; at < out.size();) {
    if (out.compare(at, banner.size(), banner) != 0) {
      const size_t nl = out.find('\n', at);
      at = nl == std::string::npos ? out.size() : nl + 1;
      continue;
    }
    size_t end = out.find('\n', at);
    while (end != std::string::npos && end + 1 < out.size() && !startsPart(out, end + 1)) end = out.find('\n', end + 1);
    end = end == std::string::npos ? out.size() : end + 1;
    sections.push_back(out.substr(at, end - at));
    at = end;
  }
  return sections;
}

// The first such section; a placeholder that matches no expected text when there is none.
inline std::string consoleSection(const std::string &out, const std::string &banner) {
  std::vector<std::string> sections = consoleSections(out, banner);
  return sections.empty() ? "<no section \"" + banner + "\" in:\n" + out + ">" : sections.front();
}

// From the first line starting with banner to the end of the output: a run that stopped in it.
inline std::string fromSection(const std::string &out, const std::string &banner) {
  size_t at = out.compare(0, banner.size(), banner) == 0 ? 0 : out.find("\n" + banner);
  if (at == std::string::npos) return "<no section \"" + banner + "\" in:\n" + out + ">";
  return out.substr(at == 0 ? 0 : at + 1);
}

// The lines from the closing count on, with the run time cut off the last one.
inline std::string closing(const std::string &out) {
  size_t at = out.find("\nFound ");
  if (at == std::string::npos) return "";
  std::string s = out.substr(at + 1);
  const std::string fin = "Finished check_inputs; total time = ";
  size_t f = s.find(fin);
  if (f == std::string::npos) return s;
  return s.substr(0, f + fin.size());
}

// The last line of the output, without its newline.
inline std::string lastLine(const std::string &out) {
  std::vector<std::string> lines = testsupport::splitLines(out);
  return lines.empty() ? "" : lines.back();
}

#endif
