#ifndef VERSIONHEADER_HPP
#define VERSIONHEADER_HPP

// Banner and command echo; written through stdio stdout and flushed.
void printVersion();
void printCmd(int argc, char *argv[]);
// argv[a] itself if it ends with ext (case-sensitive); otherwise
// "ERROR: arg<a> = <arg> does not end with <ext>" on stdio stdout and exit status 1.
const char *checkInputFileExt(const char *const argv[], int a, const char *ext);

#endif
