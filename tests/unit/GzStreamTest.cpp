// The compressed streams on data larger than their buffers: member boundaries and trailers that
// fall across input chunks, large block reads, tables of several members that every gzip reader
// accepts, and write failures.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/resource.h>
#include <csignal>

#include <boost/iostreams/copy.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <fstream>
#include <sstream>
#include <zlib.h>

#include "FileUtils.hpp"
#include "WorkThreads.hpp"
#include "RunTool.hpp"
#include "Writers.hpp"

using namespace testsupport;
using namespace writers;
using FileUtils::AutoGzIfstream;
using FileUtils::AutoGzOfstream;

namespace {

  // Table-like text that compresses about as the real tables do: numbers, tabs, repeats.
  std::string tableText(size_t bytes, unsigned seed) {
    std::string s;
    srand(seed);
    char row[128];
    for (int r = 0; s.size() < bytes; r++) {
      snprintf(row, sizeof row, "rs%d\tA%d\t%d\t%.6g\t%.6g\t%.6g\n", r, r % 3, rand() % 500, rand() / (double) RAND_MAX,
               (rand() % 1000) / 1000.0, rand() % 7 ? 0.5 : -1e-7);
      s += row;
    }
    return s;
  }

  // Bytes that hardly compress, so the compressed file is larger than the reader's chunks.
  std::string noisyText(size_t bytes, unsigned seed) {
    std::string s(bytes, '\n');
    srand(seed);
    for (size_t i = 0; i + 1 < bytes; i++)
      if (i % 61 != 60) s[i] = (char) ('!' + rand() % 90);
    return s;
  }

  std::string readAll(const std::string &path) {
    AutoGzIfstream fin;
    fin.openOrExit(path, std::ios::in);
    std::string all, line;
    while (getline(fin, line)) all += line + "\n";
    fin.close();
    return all;
  }

  size_t zlibDefaultSize(const std::string &text) {
    uLongf n = compressBound(text.size());
    std::string out(n, '\0');
    EXPECT_EQ(compress2((Bytef *) &out[0], &n, (const Bytef *) text.data(), text.size(), Z_DEFAULT_COMPRESSION), Z_OK);
    return n + 18 - 6; // gzip header and trailer instead of zlib's
  }

  bool haveProgram(const std::string &name) { return system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0; }

}

// Many members of every size, some empty, in a file of several input chunks; read by lines,
// by words and in large blocks, each way gives the text exactly.
TEST(GzStream, ManyMembersAcrossInputChunksReadExactly) {
  TempDir dir;
  const std::string text = noisyText(3 << 20, 1);
  std::vector<std::string> parts;
  for (size_t at = 0, k = 1; at < text.size(); k = k * 7 % 1000003) {
    const size_t n = std::min(text.size() - at, 1 + k % 300000);
    parts.push_back(text.substr(at, n));
    if (k % 5 == 0) parts.push_back("");
    at += n;
  }
  const std::string z = gzipMembers(parts, 1);
  ASSERT_GT(z.size(), (size_t) 1 << 20);
  writeFile(dir.file("m.gz"), z);

  EXPECT_TRUE(readAll(dir.file("m.gz")) == text);

  AutoGzIfstream fin;
  fin.openOrExit(dir.file("m.gz"), std::ios::in);
  std::string blocks;
  std::vector<char> buf(100003);
  for (;;) {
    const std::streamsize got = fin.readBlock(buf.data(), buf.size());
    blocks.append(buf.data(), got);
    if (got < (std::streamsize) buf.size()) break;
  }
  EXPECT_TRUE(blocks == text);
  EXPECT_FALSE((bool) fin);
  fin.close();

  // A member whose trailer straddles the end of a chunk: one member of every length around it.
  for (size_t extra : {0, 1, 3, 5, 7, 8, 9}) {
    const std::string t = noisyText((1 << 18) - 40 + extra * 3, 2 + extra);
    writeFile(dir.file("edge.gz"), gzipMembers({t, t}, 0));
    EXPECT_TRUE(readAll(dir.file("edge.gz")) == t + t) << extra;
  }
}

// The trailer checks of a member in the middle of a multi-member file.
TEST(GzStreamDeathTest, DamagedMiddleMemberIsFound) {
  TempDir dir;
  const std::string a = gzip("a1\na2\n"), b = gzip("b1\n"), c = gzip("c1\n");
  // Lines counted in runs of thousands of newlines in a row, and text that is nearly all lines
  // of one or two characters.
  std::string dense(70001, '\n');
  for (size_t i = 50000; i < dense.size(); i += 2) dense[i] = 'x';
  std::string badCrc = a;
  badCrc[badCrc.size() - 8] ^= 1;
  std::string badLen = a;
  badLen[badLen.size() - 4] ^= 1;
  struct Case {
    std::string bytes, reason;
  } cases[] = {{badCrc + b + c, "gzip CRC check failed after line 2"},
               {badLen + b + c, "gzip length check failed after line 2"},
               {a + b.substr(0, 5), "gzip header cut short after line 2"},
               {a + b.substr(0, 12), "gzip data cut short after line 2"},
               {a + b + std::string(1, '\x1f'), "garbage after gzip data after line 3"},
               {std::string(1, '\x1f'), "gzip header cut short"},
               {gzip(dense) + b.substr(0, 12), "gzip data cut short after line 60000"}};
  for (const Case &k : cases) {
    writeFile(dir.file("d.gz"), k.bytes);
    EXPECT_EXIT(readAll(dir.file("d.gz")), ::testing::ExitedWithCode(1),
                "^ERROR: Unable to read file: .*d.gz: " + k.reason + "\n$");
  }
}

namespace {

  // gzip, zcat, Python's gzip, Boost's decompressor and our reader each read back the exact text.
  void expectEveryReaderReads(const TempDir &dir, const std::string &path, const std::string &text) {
    EXPECT_TRUE(readGz(path) == text);
    EXPECT_TRUE(readAll(path) == text) << "our reader";

    std::ifstream file(path, std::ios::binary);
    boost::iostreams::filtering_istream boostIn;
    boostIn.push(boost::iostreams::gzip_decompressor());
    boostIn.push(file);
    std::ostringstream viaBoost;
    boost::iostreams::copy(boostIn, viaBoost);
    EXPECT_TRUE(viaBoost.str() == text) << "Boost";

    const std::string back = dir.file("back.txt"), plain = dir.file("text.txt");
    writeFile(plain, text);
    if (haveProgram("gzip")) {
      EXPECT_EQ(system(("gzip -t " + path).c_str()), 0);
      EXPECT_EQ(system(("zcat " + path + " > " + back + " && cmp -s " + back + " " + plain).c_str()), 0) << "zcat";
    }
    if (haveProgram("/usr/bin/python3")) {
      const std::string py = "/usr/bin/python3 -c \"import gzip,sys; "
                             "sys.exit(gzip.open(sys.argv[1]).read() != open(sys.argv[2],'rb').read())\" " +
                             path + " " + plain;
      EXPECT_EQ(system(py.c_str()), 0) << "Python gzip";
    }
  }

}

// A table of several MiB is written as members of about a MiB, which every reader takes, at
// either level; at the usual level it is no more than 5 % larger than zlib's default level writes
// it as one member. Text that hardly compresses, and an empty table, too.
TEST(GzStream, TablesOfManyMembersSuitEveryReader) {
  TempDir dir;
  const std::string table = tableText(5 << 20, 3);
  std::string noise(3 << 20, '\0');
  srand(9);
  for (char &c : noise) c = (char) (rand() & 0xff);
  noise.back() = '\n';
  const std::string &bytes = noise;
  for (FileUtils::GzipLevel level : {FileUtils::GzipLevel::Default, FileUtils::GzipLevel::Fast}) {
    const bool fast = level == FileUtils::GzipLevel::Fast;
    SCOPED_TRACE(fast ? "fast" : "default");
    for (const std::string *text : {&table, &bytes}) {
      const std::string path = dir.file("t.txt.gz");
      AutoGzOfstream fout;
      fout.openOrExit(path, level);
      // Written in rows with flushes between, as the checks do: the bytes must not depend on it.
      size_t at = 0;
      while (at < text->size()) {
        const size_t nl = text->find('\n', at);
        fout << text->substr(at, nl + 1 - at);
        if (nl % 7 == 0) fout << std::flush;
        at = nl + 1;
      }
      fout.close();
      if (text == &table) {
        const size_t size = readFile(path).size();
        if (fast) EXPECT_LE((double) size, 1.4 * zlibDefaultSize(*text));
        else EXPECT_LE((double) size, 1.05 * zlibDefaultSize(*text));
      }
      expectEveryReaderReads(dir, path, *text);
    }

    // An empty table is still a whole gzip file.
    AutoGzOfstream empty;
    empty.openOrExit(dir.file("e.gz"), level);
    empty.close();
    expectEveryReaderReads(dir, dir.file("e.gz"), "");
  }
}

namespace {

  void writeUnderLimit(const std::string &path, rlim_t limit, size_t bytes, bool closeOnly) {
    struct rlimit lim = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &lim);
    signal(SIGXFSZ, SIG_IGN);
    AutoGzOfstream fout;
    fout.openOrExit(path, std::ios::out);
    const std::string text = tableText(bytes, 4);
    if (closeOnly) {
      fout << text;
    } else {
      for (size_t at = 0; at < text.size(); at += 1000) fout << text.substr(at, 1000) << std::flush;
    }
    fout.close();
    std::exit(0);
  }

}

// Every failure to write ends the run with the file's name: a full device, a file-size limit
// met by the last member at close or by an earlier one, plain or gzip.
TEST(GzStreamDeathTest, WriteFailuresEndTheRun) {
  TempDir dir;
  const std::string gz = dir.file("t.txt.gz"), plain = dir.file("t.txt");
  EXPECT_EXIT(
      {
        AutoGzOfstream full;
        full.openOrExit("/dev/full", std::ios::out);
        full << "x" << std::endl;
        full.close();
      },
      ::testing::ExitedWithCode(1), "^ERROR: Unable to write file: /dev/full\n$");
  EXPECT_EXIT(writeUnderLimit(gz, 100, 10000, true), ::testing::ExitedWithCode(1),
              "^ERROR: Unable to write file: " + gz + "\n$");
  EXPECT_EXIT(writeUnderLimit(gz, 300000, 3 << 20, false), ::testing::ExitedWithCode(1),
              "^ERROR: Unable to write file: " + gz + "\n$");
  EXPECT_EXIT(writeUnderLimit(plain, 5000, 10000, false), ::testing::ExitedWithCode(1),
              "^ERROR: Unable to write file: " + plain + "\n$");
  // Under the limit, the same writes succeed.
  EXPECT_EXIT(writeUnderLimit(gz, 1 << 24, 3 << 20, false), ::testing::ExitedWithCode(0), "^$");
}

namespace {

  // One BGZF member (as bgzip writes them) of text: raw deflate in a gzip member whose extra
  // field gives the member's size.
  std::string bgzfMember(const std::string &text) {
    z_stream z = {};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string body(deflateBound(&z, text.size()), '\0');
    z.next_in = (Bytef *) text.data();
    z.avail_in = (uInt) text.size();
    z.next_out = (Bytef *) &body[0];
    z.avail_out = (uInt) body.size();
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    body.resize(z.total_out);
    deflateEnd(&z);
    auto le = [](std::string &s, uint32_t v, int bytes) {
      for (int i = 0; i < bytes; i++) s += (char) (v >> (8 * i) & 0xff);
    };
    std::string m = {'\x1f', '\x8b', 8, 4, 0, 0, 0, 0, 0, '\xff', 6, 0, 'B', 'C', 2, 0};
    le(m, (uint32_t) (18 + body.size() + 8 - 1), 2);
    m += body;
    le(m, (uint32_t) crc32(0, (const Bytef *) text.data(), (uInt) text.size()), 4);
    le(m, (uint32_t) text.size(), 4);
    return m;
  }

  // Text and the failure of reading a file whole in blocks (the failure kept, not ending the run).
  std::pair<std::string, std::string> readDeferred(const std::string &path) {
    AutoGzIfstream fin;
    fin.openOrExit(path, std::ios::in);
    fin.deferFailures();
    std::string text;
    std::vector<char> buf(77777);
    for (;;) {
      const std::streamsize got = fin.readBlock(buf.data(), buf.size());
      text.append(buf.data(), got);
      if (got < (std::streamsize) buf.size()) break;
    }
    const std::string failure = fin.deferredFailure();
    fin.close();
    return {text, failure};
  }

}

// A BGZF file is inflated a run of blocks per helper with several threads: the text and, at a
// fault, the text before it and the failure are those of one thread, whatever the fault and
// wherever it is (a damaged block, a wrong CRC or length, cut inside a block or a header,
// garbage or a plain gzip member after the blocks).
TEST(GzStream, BgzfBlocksInflatedAtOnceReadAsOneThreadReadsThem) {
  TempDir dir;
  const std::string text = tableText(6 << 20, 9);
  std::vector<std::string> members;
  std::vector<size_t> at; // each member's start in the file
  std::string file;
  for (size_t i = 0; i < text.size(); i += 60000) {
    at.push_back(file.size());
    members.push_back(bgzfMember(text.substr(i, 60000)));
    file += members.back();
  }
  at.push_back(file.size());
  const std::string eof = bgzfMember("");
  ASSERT_GT(members.size(), (size_t) 100);
  auto flip = [&](size_t offset) {
    std::string f = file;
    for (size_t i = offset; i < offset + 16; i++) f[i] = (char) ~f[i];
    return f;
  };
  struct Case {
    const char *name;
    std::string bytes;
    bool sound;
  } cases[] = {{"sound, with the end block", file + eof, true},
               {"block damaged", flip(at[60] + 40), false},
               {"CRC wrong", flip(at[71] - 8), false},
               {"length out of range", flip(at[80] - 2), false},
               {"cut inside a block", file.substr(0, at[90] + 500), false},
               {"cut inside a header", file.substr(0, at[95] + 7), false},
               {"garbage after the blocks", file + "garbage", false},
               {"plain gzip member after the blocks", file + gzip("tail\n"), true},
               {"first block damaged", flip(100), false}};
  for (const Case &k : cases) {
    writeFile(dir.file("b.gz"), k.bytes);
    std::pair<std::string, std::string> one, many;
    WorkThreads::setCount(1);
    one = readDeferred(dir.file("b.gz"));
    for (int threads : {3, 4, 8}) {
      WorkThreads::setCount(threads);
      many = readDeferred(dir.file("b.gz"));
      WorkThreads::setCount(1);
      EXPECT_TRUE(many.first == one.first) << k.name << " " << threads << ": " << many.first.size() << " bytes, not "
                                           << one.first.size();
      EXPECT_EQ(many.second, one.second) << k.name << " " << threads;
    }
    EXPECT_EQ(one.second.empty(), k.sound) << k.name << ": " << one.second;
    if (k.sound) EXPECT_TRUE(one.first.compare(0, text.size(), text) == 0) << k.name;
  }
}
