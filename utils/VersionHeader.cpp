/*
 * Prints the banner and the command line and checks file name endings, flushing stdout after each
 * message.
 */
#include "VersionHeader.hpp"
#include "RunExit.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void printVersion() {
  puts("+----------------------------+");
  puts("| TAVREN v1.0 (Jul 14, 2022) |");
  puts("+----------------------------+");
  puts("");
  fflush(stdout);
}

void printCmd(int argc, char *argv[]) {
  printf("Command line:\n\n");
  for (int i = 0; i < argc; i++) {
    if (i) printf("    ");
    printf("%s", argv[i]);
    if (i + 1 < argc) printf(" \\");
    putchar('\n');
  }
  putchar('\n');
  fflush(stdout);
}

const char *checkInputFileExt(const char *const argv[], int a, const char *ext) {
  const char *arg = argv[a];
  size_t argLen = strlen(arg), extLen = strlen(ext);
  // The length test must come first: with a shorter arg the pointer would land before the string.
  // For "a.bgen" and ".bgen", 6 - 5 = 1, so the comparison starts at the dot.
  if (argLen >= extLen && strcmp(arg + argLen - extLen, ext) == 0) return arg;
  printf("ERROR: arg%d = %s does not end with %s\n", a, arg, ext);
  fflush(stdout);
  endRun(1);
}
