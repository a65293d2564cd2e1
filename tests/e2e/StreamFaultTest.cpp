// Faults of the file system and of compressed inputs, as a user's environment causes them: a
// file-size limit or a full disk while a table is written, and gzip inputs that are cut short,
// not gzip, damaged in a trailer or followed by garbage. Every one must end the run with the
// utilities' ERROR line naming the file, and status 1; a run that does not end within the
// time-out fails the test instead of hanging it.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "E2eSupport.hpp"
#include "RunTool.hpp"
#include "Writers.hpp"

using namespace testsupport;
using namespace writers;

namespace {

  const char *TABLES[] = {"snp_stats", "sample_stats", "phased_stats", "imputed_stats"};

  struct Outcome {
    int status = -1;
    bool timedOut = false;
    std::string err;
  };

  // Runs check_inputs under a file-size limit (bytes; negative: none) with SIGXFSZ ignored, as a
  // shell's `ulimit -f` with `trap '' XFSZ` would, so that writes past the limit fail with EFBIG.
  Outcome runLimited(const std::vector<std::string> &args, const std::string &dir, long long fileSizeLimit) {
    // Standard error through a pipe: a file would be under the limit too.
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return Outcome();
    (void) dir;
    pid_t pid = fork();
    if (pid == 0) {
      if (fileSizeLimit >= 0) {
        struct rlimit lim = {(rlim_t) fileSizeLimit, (rlim_t) fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &lim);
      }
      signal(SIGXFSZ, SIG_IGN);
      int out = open("/dev/null", O_WRONLY);
      dup2(out, 1);
      dup2(pipeFds[1], 2);
      close(pipeFds[0]);
      std::vector<char *> argv{(char *) CHECK_INPUTS_BIN};
      for (const std::string &a : args) argv.push_back((char *) a.c_str());
      argv.push_back(nullptr);
      execv(CHECK_INPUTS_BIN, argv.data());
      _exit(127);
    }
    close(pipeFds[1]);
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    Outcome o;
    auto drain = [&] {
      char buf[4096];
      ssize_t n;
      while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) o.err.append(buf, n);
    };
    int wstatus = 0;
    // Generous: the time-out only tells a hang from an end.
    for (int waited = 0; waited < 2000; waited++) {
      drain();
      if (waitpid(pid, &wstatus, WNOHANG) == pid) {
        o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        drain();
        close(pipeFds[0]);
        return o;
      }
      usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
    o.timedOut = true;
    drain();
    close(pipeFds[0]);
    return o;
  }

  std::string tableName(const std::string &dir, int t) { return dir + "/out." + TABLES[t] + ".txt.gz"; }

  // Large enough that the per-variant table takes several gzip members.
  Cohort bigCohort() { return Cohort::simple(100, 7000, {"A", "B", "C"}); }

}

// Every table in turn meets the limit, the tables before it going to /dev/null (which no
// file-size limit applies to): no write at all, and a write cut in the middle of the table.
TEST(StreamFault, FileSizeLimitOnEveryTableEndsTheRun) {
  const Cohort c = bigCohort();
  TempDir clean;
  std::vector<std::string> args = c.write(clean.path());
  Outcome ok = runLimited(args, clean.path(), -1);
  ASSERT_EQ(ok.status, 0) << ok.err;
  for (int t = 0; t < 4; t++) {
    const long long size = (long long) readFile(tableName(clean.path(), t)).size();
    ASSERT_GT(size, 0);
    for (long long limit : {0LL, size / 2}) {
      const std::string what = std::string(TABLES[t]) + " limited to " + std::to_string(limit) + " bytes";
      TempDir dir;
      args = c.write(dir.path());
      for (int before = 0; before < t; before++)
        ASSERT_EQ(symlink("/dev/null", tableName(dir.path(), before).c_str()), 0);
      Outcome o = runLimited(args, dir.path(), limit);
      ASSERT_FALSE(o.timedOut) << what;
      EXPECT_EQ(o.status, 1) << what << "\n" << o.err;
      EXPECT_EQ(o.err, "ERROR: Unable to write file: " + tableName(dir.path(), t) + "\n") << what;
    }
  }
  // The per-variant table is several members long, so its limit fell between two writes.
  EXPECT_GT(readGz(tableName(clean.path(), 0)).size(), (size_t) 2 << 20);
}

// A full device under each table in turn.
TEST(StreamFault, FullDeviceOnEveryTableEndsTheRun) {
  const Cohort c = Cohort::simple(6, 4, {"A", "B"});
  for (int t = 0; t < 4; t++) {
    TempDir dir;
    std::vector<std::string> args = c.write(dir.path());
    ASSERT_EQ(symlink("/dev/full", tableName(dir.path(), t).c_str()), 0);
    Outcome o = runLimited(args, dir.path(), -1);
    ASSERT_FALSE(o.timedOut) << TABLES[t];
    EXPECT_EQ(o.status, 1) << TABLES[t];
    EXPECT_EQ(o.err, "ERROR: Unable to write file: " + tableName(dir.path(), t) + "\n") << TABLES[t];
  }
}

// The output directory on a small tmpfs that fills up during the run: needs root and a kernel
// that lets this process mount, so skipped elsewhere.
TEST(StreamFault, FullTmpfsEndsTheRun) {
  const Cohort c = bigCohort();
  TempDir dir;
  std::vector<std::string> args = c.write(dir.path());
  const std::string mnt = dir.file("small");
  mkdir(mnt.c_str(), 0755);
  if (geteuid() != 0 || mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
  args[0] = mnt + "/out";
  Outcome o = runLimited(args, dir.path(), -1);
  umount(mnt.c_str());
  ASSERT_FALSE(o.timedOut);
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.err, "ERROR: Unable to write file: " + mnt + "/out.snp_stats.txt.gz\n");
}

namespace {

  std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[i] = (char) (v >> (8 * i));
    return s;
  }

}

// Each kind of damage to a compressed input, on the LRR matrix (read in large blocks) and the
// haplotypes (read by lines): the message names the file and says what was wrong, and where.
TEST(StreamFault, DamagedGzipInputNamesTheFile) {
  const Cohort c = Cohort::simple(20, 600, {"A", "B"});
  TempDir clean;
  std::vector<std::string> args = c.write(clean.path());
  const std::string lrrText = readFile(args[3]);
  const std::string hapsText = readGz(args[5] + ".haps.gz");
  const std::string lrrGz = gzip(lrrText), hapsGz = gzip(hapsText);

  struct Case {
    const char *what;
    bool haps;
    std::string bytes;
    std::string reason;
  };
  auto cut = [](const std::string &z, size_t keep) { return z.substr(0, keep); };
  auto withTrailer = [](const std::string &z, uint32_t crcXor, uint32_t sizeAdd) {
    std::string t = z.substr(z.size() - 8);
    uint32_t crc = 0, size = 0;
    for (int i = 0; i < 4; i++) crc |= (uint32_t) (unsigned char) t[i] << (8 * i);
    for (int i = 0; i < 4; i++) size |= (uint32_t) (unsigned char) t[4 + i] << (8 * i);
    return z.substr(0, z.size() - 8) + le32(crc ^ crcXor) + le32(size + sizeAdd);
  };
  const std::vector<Case> cases = {
      {"LRR not gzip", false, lrrText, "not gzip data"},
      {"LRR empty", false, "", "empty file, not gzip data"},
      {"LRR bad CRC", false, withTrailer(lrrGz, 1, 0), "gzip CRC check failed after line 600"},
      {"LRR bad length", false, withTrailer(lrrGz, 0, 1), "gzip length check failed after line 600"},
      {"LRR garbage after the member", false, lrrGz + "\n\n", "garbage after gzip data after line 600"},
      {"LRR trailer cut", false, cut(lrrGz, lrrGz.size() - 3), "gzip data cut short after line 600"},
      {"haps bad CRC", true, withTrailer(hapsGz, 0x100, 0), "gzip CRC check failed after line 600"},
      {"haps garbage after the member", true, hapsGz + "PK", "garbage after gzip data after line 600"},
      {"haps empty", true, "", "empty file, not gzip data"},
  };
  for (const Case &k : cases) {
    TempDir dir;
    std::vector<std::string> a = c.write(dir.path());
    std::string file = k.haps ? a[5] + ".haps.gz" : a[3] + ".gz";
    if (!k.haps) a[3] = file;
    writeFile(file, k.bytes);
    Outcome o = runLimited(a, dir.path(), -1);
    ASSERT_FALSE(o.timedOut) << k.what;
    EXPECT_EQ(o.status, 1) << k.what;
    EXPECT_EQ(o.err, "ERROR: Unable to read file: " + file + ": " + k.reason + "\n") << k.what;
  }

  // Cut at two thirds: the lines before the cut are read and counted, none is taken for a
  // short file. The count is where the inflated text stopped, so it is checked against the
  // text itself rather than fixed.
  TempDir dir;
  std::vector<std::string> a = c.write(dir.path());
  a[3] += ".gz";
  writeFile(a[3], cut(lrrGz, lrrGz.size() * 2 / 3));
  Outcome o = runLimited(a, dir.path(), -1);
  EXPECT_EQ(o.status, 1);
  const std::string prefix = "ERROR: Unable to read file: " + a[3] + ": gzip data cut short after line ";
  ASSERT_EQ(o.err.compare(0, prefix.size(), prefix), 0) << o.err;
  const int line = std::stoi(o.err.substr(prefix.size()));
  EXPECT_GT(line, 300);
  EXPECT_LT(line, 600);
}

// bgzip-style files of many members, some empty, read as one text: the run passes.
TEST(StreamFault, ConcatenatedMembersPass) {
  const Cohort c = Cohort::simple(20, 600, {"A", "B"});
  TempDir dir;
  std::vector<std::string> a = c.write(dir.path());
  const std::string lrrText = readFile(a[3]);
  std::vector<std::string> parts;
  for (size_t at = 0; at < lrrText.size(); at += 997) parts.push_back(lrrText.substr(at, 997));
  parts.insert(parts.begin() + 3, "");
  a[3] += ".gz";
  writeFile(a[3], gzipMembers(parts));
  Outcome o = runLimited(a, dir.path(), -1);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
}
