/*
 * Streams tab-separated rows of exact counts; the constructor and close test the flag themselves,
 * while addRow relies on add having done so.
 */
#include "SnpCounts.hpp"

#include "OutputTables.hpp"

SnpCounts::SnpCounts(bool wanted, const std::string &file) : on(wanted) {
  if (!on) return;
  fout.openOrExit(file, std::ios::out);
  fout << TableColumns::header(snpCountsColumns) << "\n";
}

void SnpCounts::addRow(const std::string &snpStr, const std::string &set, uint64 size, uint64 lrr, uint64 theta,
                       uint64 geno) {
  // One buffer serves successive rows, sparing fresh allocations.
  row.assign(snpStr).append("\t").append(set);
  for (uint64 x : {size, lrr, theta, geno}) row.append("\t").append(std::to_string(x));
  row.append("\n");
  fout << row;
}

void SnpCounts::close() {
  if (on) fout.close();
}
