#ifndef RUNRECORD_HPP
#define RUNRECORD_HPP

// Ours: the run record, what the workflow's Python steps learn from a run without reading its
// console (how it ended, the first error and the file it names, each warning with its numbers,
// the cohort's counts), as JSON under the output prefix. Written only when asked for; the
// console, the tables and the exit statuses are the same whether it is or not.

#include <cstdint>
#include <string>
#include <vector>

// From here on the run keeps its record: the console is watched for its WARNING lines (every
// byte still goes to standard output unchanged), and every end of the run, the early ones
// included, writes the record to `file`. `namedFiles` are the run's inputs and tables: the
// first error's file is the longest of them that its text names.
void startRunRecord(const std::string &file, const std::vector<std::string> &namedFiles);

// Whether the run keeps a record (and the exact-counts table beside it).
bool runRecordKept();

// The cohort's counts as the run learns them (absent from the record until then).
void recordSamples(uint64_t n);
void recordVariants(uint64_t m);
void recordVariantsInBgen(uint64_t found);

// The normal end: writes the record of a finished run (status 0) or of a console that could not
// be written (1) and returns the status to exit with. A record that cannot be written is said on
// standard error and makes a finished run's status 1: the workflow must not read an old one.
int endRunRecorded(int status);

// The record of a run ending early, with its message (without "ERROR: "); called on the one
// error path before the process exits. Does nothing when no record is kept.
void recordEarlyEnd(int status, const std::string &message);

#endif
