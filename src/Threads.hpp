#ifndef THREADS_HPP
#define THREADS_HPP

// Sets the run's thread count from CHECK_INPUTS_THREADS (a positive integer), or when it is
// unset from the CPUs the process may run on, up to the most that still help. Any other value
// ends the run with an "ERROR: " line and status 1.
void configureThreads();

// The count for a value of CHECK_INPUTS_THREADS (null: unset) and the CPUs available; 0 if the
// value is not a positive integer.
int threadCountFor(const char *value, int cpus);

#endif
