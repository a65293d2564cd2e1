#ifndef VERSIONHEADER_HPP
#define VERSIONHEADER_HPP

// Banner and command echo; written through stdio stdout and flushed.
void printVersion();
void printCmd(int argc, char *argv[]);

#endif
