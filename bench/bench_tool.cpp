// Helper of bench/run_bench.sh.
//
//   bench_tool run CMD ARGS...   runs a command (its output goes to the caller's streams) and
//                                prints "wall=S user=S sys=S maxrss_kb=K status=C" on stderr
//   bench_tool floor [--engine zlib|isal] [--gz FILE]... [--bgen FILE]... [--deflate FILE.gz]...
//                                the cost floor of a check_inputs run on these files: inflating
//                                every gzip input, inflating every BGEN genotype block with
//                                uncompress(), and compressing the text of the output tables
//                                (inflated untimed first); prints "wall=S cpu=S text_bytes=B"
//                                and one line per part. Engine zlib (the default): zlib
//                                inflate, one member at zlib's default level. Engine isal: ISA-L
//                                inflate, libdeflate level 6 in members of 1 MiB of text.
//
// Wall times come from the monotonic clock, CPU times from getrusage, so a busy shared
// machine shows up as wall > cpu.

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include "Endian.hpp"

namespace {

  [[noreturn]] void die(const std::string &msg) {
    std::fprintf(stderr, "bench_tool: %s\n", msg.c_str());
    std::exit(1);
  }

  double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }

  double cpuSelf() {
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec * 1e-6;
  }

  int runCommand(char **argv) {
    double t0 = now();
    pid_t pid = fork();
    if (pid < 0) die("fork failed");
    if (pid == 0) {
      execvp(argv[0], argv);
      std::fprintf(stderr, "bench_tool: cannot run %s: %s\n", argv[0], std::strerror(errno));
      _exit(127);
    }
    int status = 0;
    rusage ru;
    if (wait4(pid, &status, 0, &ru) < 0) die("wait4 failed");
    double wall = now() - t0;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::fprintf(stderr, "wall=%.3f user=%.3f sys=%.3f maxrss_kb=%ld status=%d\n", wall,
                 ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6, ru.ru_stime.tv_sec + ru.ru_stime.tv_usec * 1e-6,
                 ru.ru_maxrss, code);
    return code;
  }

  FILE *openOrDie(const std::string &file) {
    FILE *f = std::fopen(file.c_str(), "rb");
    if (!f) die("cannot open " + file);
    return f;
  }

  // Inflates a gzip file (concatenated members too) and returns the number of text bytes.
  uint64_t inflateFile(const std::string &file, std::vector<char> *keep) {
    FILE *f = openOrDie(file);
    std::vector<unsigned char> in(1 << 20), out(1 << 20);
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit2(&zs, 15 + 16) != Z_OK) die("inflateInit2 failed");
    uint64_t total = 0;
    bool eof = false;
    for (;;) {
      if (zs.avail_in == 0 && !eof) {
        size_t got = std::fread(in.data(), 1, in.size(), f);
        if (got == 0) eof = true;
        zs.next_in = in.data();
        zs.avail_in = (uInt) got;
      }
      if (zs.avail_in == 0 && eof) break;
      zs.next_out = out.data();
      zs.avail_out = (uInt) out.size();
      int ret = inflate(&zs, Z_NO_FLUSH);
      size_t produced = out.size() - zs.avail_out;
      total += produced;
      if (keep) keep->insert(keep->end(), out.begin(), out.begin() + produced);
      if (ret == Z_STREAM_END) {
        inflateReset(&zs); // another member may follow
      } else if (ret != Z_OK && ret != Z_BUF_ERROR) {
        die("inflate failed on " + file);
      } else if (ret == Z_BUF_ERROR && eof && zs.avail_in == 0) {
        break;
      }
    }
    inflateEnd(&zs);
    std::fclose(f);
    return total;
  }

  // The same with ISA-L: each member's header and trailer are its own, and verified.
  uint64_t inflateFileIsal(const std::string &file) {
    FILE *f = openOrDie(file);
    std::vector<unsigned char> in(1 << 18), out(1 << 17);
    std::vector<inflate_state> st(1);
    isal_inflate_init(&st[0]);
    st[0].crc_flag = ISAL_GZIP;
    uint64_t total = 0;
    bool eof = false, between = false;
    for (;;) {
      if (st[0].avail_in == 0 && !eof) {
        size_t got = std::fread(in.data(), 1, in.size(), f);
        if (got == 0) eof = true;
        st[0].next_in = in.data();
        st[0].avail_in = (uint32_t) got;
      }
      if (between && st[0].avail_in == 0 && eof) break; // no member follows the last
      between = false;
      st[0].next_out = out.data();
      st[0].avail_out = (uint32_t) out.size();
      if (isal_inflate(&st[0]) != ISAL_DECOMP_OK) die("isal_inflate failed on " + file);
      size_t produced = out.size() - st[0].avail_out;
      total += produced;
      if (st[0].block_state == ISAL_BLOCK_FINISH) {
        between = true;
        unsigned char *next = st[0].next_in;
        uint32_t avail = st[0].avail_in;
        isal_inflate_reset(&st[0]); // another member may follow
        st[0].crc_flag = ISAL_GZIP;
        st[0].next_in = next;
        st[0].avail_in = avail;
      } else if (produced == 0 && st[0].avail_in == 0 && eof) {
        die("gzip data cut short in " + file);
      }
    }
    std::fclose(f);
    return total;
  }

  // Compresses text as the output tables are written: libdeflate level 6, one gzip member per
  // MiB of text.
  uint64_t deflateTextMembers(const std::vector<char> &text) {
    libdeflate_compressor *c = libdeflate_alloc_compressor(6);
    if (!c) die("libdeflate_alloc_compressor failed");
    const size_t piece = 1 << 20;
    std::vector<char> out(libdeflate_gzip_compress_bound(c, piece));
    uint64_t compressed = 0;
    for (size_t at = 0; at < text.size() || at == 0; at += piece) {
      const size_t n = std::min(piece, text.size() - at);
      const size_t k = libdeflate_gzip_compress(c, text.data() + at, n, out.data(), out.size());
      if (k == 0) die("libdeflate_gzip_compress failed");
      compressed += k;
      if (text.empty()) break;
    }
    libdeflate_free_compressor(c);
    return compressed;
  }

  struct Reader {
    FILE *f;
    std::string file;
    void read(void *dst, size_t n) {
      if (std::fread(dst, 1, n, f) != n) die("short read in " + file);
    }
    uint32_t r32() {
      unsigned char b[4];
      read(b, 4);
      return Endian::le32(b);
    }
    uint16_t r16() {
      unsigned char b[2];
      read(b, 2);
      return Endian::le16(b);
    }
    void skip(uint64_t n) {
      if (n && fseeko(f, (off_t) n, SEEK_CUR) != 0) die("seek failed in " + file);
    }
  };

  // Reads every variant block of a BGEN v1.2 file (compressed with zlib) through a large
  // buffer and uncompresses its genotype data; returns the decompressed bytes.
  uint64_t inflateBgen(const std::string &file) {
    Reader rd{openOrDie(file), file};
    std::vector<char> ioBuf(1 << 20);
    setvbuf(rd.f, ioBuf.data(), _IOFBF, ioBuf.size());
    uint32_t offset = rd.r32();
    uint32_t LH = rd.r32();
    uint32_t Mbgen = rd.r32();
    rd.r32(); // samples
    (void) LH; // the variant blocks start right after the sample block, at offset + 4
    if (fseeko(rd.f, (off_t) offset + 4, SEEK_SET) != 0) die("seek failed in " + file);
    std::vector<unsigned char> z, out;
    uint64_t total = 0;
    for (uint32_t m = 0; m < Mbgen; m++) {
      rd.skip(rd.r16());
      rd.skip(rd.r16());
      rd.skip(rd.r16());
      rd.r32();
      uint16_t K = rd.r16();
      for (uint16_t k = 0; k < K; k++) rd.skip(rd.r32());
      uint32_t C = rd.r32();
      uint32_t D = rd.r32();
      z.resize(C - 4);
      out.resize(D);
      rd.read(z.data(), C - 4);
      uLongf destLen = D;
      if (uncompress(out.data(), &destLen, z.data(), C - 4) != Z_OK) die("uncompress failed in " + file);
      total += destLen;
    }
    std::fclose(rd.f);
    return total;
  }

  // Deflates text at the default level with a gzip wrapper, as the output tables are written.
  uint64_t deflateText(const std::vector<char> &text) {
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      die("deflateInit2 failed");
    std::vector<unsigned char> out(1 << 20);
    zs.next_in = (Bytef *) text.data();
    zs.avail_in = (uInt) text.size();
    uint64_t compressed = 0;
    int ret;
    do {
      zs.next_out = out.data();
      zs.avail_out = (uInt) out.size();
      ret = deflate(&zs, Z_FINISH);
      compressed += out.size() - zs.avail_out;
    } while (ret == Z_OK);
    if (ret != Z_STREAM_END) die("deflate failed");
    deflateEnd(&zs);
    return compressed;
  }

  int floorCommand(int argc, char **argv) {
    std::vector<std::string> gz, bgen, tables;
    std::string engine = "zlib";
    for (int a = 0; a < argc; a++) {
      std::string opt = argv[a];
      if (a + 1 >= argc) die("missing value for " + opt);
      if (opt == "--engine") engine = argv[++a];
      else if (opt == "--gz") gz.push_back(argv[++a]);
      else if (opt == "--bgen") bgen.push_back(argv[++a]);
      else if (opt == "--deflate") tables.push_back(argv[++a]);
      else die("unknown option " + opt);
    }
    if (engine != "zlib" && engine != "isal") die("unknown engine " + engine);
    const bool isal = engine == "isal";
    double wall = 0, cpu = 0;
    uint64_t textBytes = 0;
    auto part = [&](const char *what, const std::string &file, auto &&work) {
      double w0 = now(), c0 = cpuSelf();
      uint64_t bytes = work();
      double w = now() - w0, c = cpuSelf() - c0;
      wall += w;
      cpu += c;
      std::printf("  %-8s %-50s %12llu bytes  wall %.3f s  cpu %.3f s\n", what, file.c_str(),
                  (unsigned long long) bytes, w, c);
      return bytes;
    };
    for (const std::string &f : gz) textBytes += part("inflate", f, [&] { return isal ? inflateFileIsal(f) : inflateFile(f, nullptr); });
    for (const std::string &f : bgen) textBytes += part("bgen", f, [&] { return inflateBgen(f); });
    for (const std::string &f : tables) {
      std::vector<char> text;
      inflateFile(f, &text);
      part("deflate", f, [&] { return isal ? deflateTextMembers(text) : deflateText(text); });
    }
    std::printf("wall=%.3f cpu=%.3f text_bytes=%llu\n", wall, cpu, (unsigned long long) textBytes);
    return 0;
  }

} // namespace

int main(int argc, char **argv) {
  if (argc >= 3 && std::strcmp(argv[1], "run") == 0) return runCommand(argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "floor") == 0) return floorCommand(argc - 2, argv + 2);
  std::fprintf(stderr, "usage: bench_tool run CMD [ARGS...]\n"
                       "       bench_tool floor [--engine zlib|isal] [--gz FILE]... [--bgen FILE]... [--deflate FILE.gz]...\n");
  return 2;
}
