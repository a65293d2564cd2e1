#ifndef INTENSITYCHECK_HPP
#define INTENSITYCHECK_HPP

// Pieces of the LRR/theta pass, exposed for the unit tests.

// Sums over the samples of one genotyping set at one variant, per genotype class g;
// X is theta, Y is LRR.
struct ClusterSums {
  int num[3] = {0, 0, 0};
  double sumX[3] = {0, 0, 0};
  double sumY[3] = {0, 0, 0};
  double sumXX[3] = {0, 0, 0};
  double sumXY[3] = {0, 0, 0};
  double sumYY[3] = {0, 0, 0};
};

// White space as a stream extraction sees it in the classic locale.
inline bool isWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Finds the next white-space separated token at or after p; false when only white space is left.
inline bool nextToken(const char *&p, const char *end, const char *&tokBegin, const char *&tokEnd) {
  while (p != end && isWhite(*p)) p++;
  if (p == end) return false;
  tokBegin = p;
  while (p != end && !isWhite(*p)) p++;
  tokEnd = p;
  return true;
}

// Converts one matrix entry: valid when "%lf" reads a number from its start or when it is exactly
// "NA"; "NA" and every NaN spelling give NaN (missing). Returns false for an invalid entry.
bool parseIntensity(const char *tokBegin, const char *tokEnd, double &x);

#endif
