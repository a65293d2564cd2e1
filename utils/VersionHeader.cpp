#include "VersionHeader.hpp"

#include <cstdio>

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
