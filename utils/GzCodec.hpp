#ifndef GZCODEC_HPP
#define GZCODEC_HPP

// The gzip codec under the text streams: the decode step that turns an input file into its
// text, and the encode step that turns table text into gzip members. Neither owns stream state
// or threads, and neither ends the run (damage in an input is told through failure()): each
// works on the buffers handed to it, so the streams (GzStreams.hpp) can run either on a helper.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct inflate_state;
struct libdeflate_compressor;

namespace FileUtils {

  // Reads a file and produces its text: the bytes as they are, or the inflated data of every
  // gzip member in turn. Damage is found as the data are read: the text before it is produced
  // first, then produce returns 0 and failure() says what was wrong.
  class TextSource {
  public:
    TextSource();
    ~TextSource();
    TextSource(const TextSource &) = delete;
    TextSource &operator=(const TextSource &) = delete;

    // False if the file cannot be opened.
    bool open(const std::string &file, bool gzip);
    void close();
    // Writes up to cap bytes of text to dst and returns how many; 0 only at the end of the text
    // or at damage.
    size_t produce(char *dst, size_t cap);
    // Empty while the file reads soundly; otherwise a short reason, e.g. "gzip data cut short
    // after line 320" (the lines counted are the whole lines produced before the damage was
    // found: inside a damaged member these may include some garbage the inflater produced first).
    std::string failure() const { return failed.empty() || !failedAtLine ? failed : failed + " after line " + std::to_string(lines); }
    // For a reader on another thread: the source leaves the newlines of what it produces to be
    // counted by whoever takes the text (off the inflating thread) and added before failure().
    void countLinesElsewhere() { countingLines = false; }
    void addLines(uint64_t n) { lines += n; }
    // Goes on from offset of the file, where member number `members` ends (0: the start), after
    // `lines` lines, as if it had read the file up to there itself; it counts lines again.
    void resumeAt(uint64_t offset, uint64_t members, uint64_t lines);

  private:
    enum class Phase { Header, Body, Trailer, Between, Done };
    int fd = -1;
    bool gzip = false;
    bool atEof = false;
    Phase phase = Phase::Header;
    std::vector<unsigned char> in;
    size_t inPos = 0, inEnd = 0;
    std::unique_ptr<inflate_state> state;
    uint64_t members = 0;    // gzip members begun
    uint64_t lines = 0;      // newlines produced (counted here or added)
    bool countingLines = true;
    bool failedAtLine = false;
    uint32_t memberSize = 0; // text bytes of the current member, modulo 2^32 as the trailer keeps it
    std::string failed;

    size_t readPlain(char *dst, size_t cap);
    bool fill();
    bool need(size_t n);
    bool parseHeader();
    void fail(const std::string &reason, bool atLine = true);
    void count(const char *text, size_t n);
  };

  // Newlines in text, quickly (the streams count every byte they hand out).
  uint64_t countNewlines(const char *text, size_t n);

  // How hard a table is compressed. Default: libdeflate's level 6, about 0.95 x the size zlib's
  // default level makes (on our tables from 0.7 x to 0.95 x). Fast, for large tables of our own:
  // ISA-L's level 1, a sixth of that time for about a quarter more bytes.
  enum class GzipLevel { Default, Fast };

  // Compresses a block of text into one complete gzip member. Members of about a MiB of text
  // each cost under a thousandth in size against one member for the file.
  class GzipMemberEncoder {
  public:
    explicit GzipMemberEncoder(GzipLevel level = GzipLevel::Default);
    ~GzipMemberEncoder();
    GzipMemberEncoder(const GzipMemberEncoder &) = delete;
    GzipMemberEncoder &operator=(const GzipMemberEncoder &) = delete;
    // The member's bytes stay valid until the next call.
    const std::vector<char> &encode(const char *text, size_t n);

  private:
    libdeflate_compressor *compressor = nullptr; // Default
    std::vector<unsigned char> isalLevelBuffer;   // Fast
    std::vector<char> member;

  public:
    const GzipLevel level;
  };

}

#endif
