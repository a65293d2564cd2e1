#ifndef SETTINGS_HPP
#define SETTINGS_HPP

// The run's settings from the environment, read here and nowhere else.
struct Settings {
  // CHECK_INPUTS_SAMPLE_QC_SUMS=1: the sums table too (the genome-wide workflow merges
  // chromosomes with it); unset, empty or 0: not.
  bool sampleQcSums = false;
  // Ours: CHECK_INPUTS_RUN_RECORD=1: the run record (RunRecord.hpp) too; unset, empty or 0: not.
  bool runRecord = false;
};

// Reads the environment: sets the run's thread count from CHECK_INPUTS_THREADS (a positive
// integer), or when it is unset from the CPUs the process may run on, up to the most that still
// help; then the rest. A value of the wrong form ends the run with an "ERROR: " line and status 1.
Settings readSettings();

// The count for a value of CHECK_INPUTS_THREADS (null: unset) and the CPUs available; 0 if the
// value is not a positive integer.
int threadCountFor(const char *value, int cpus);

#endif
