#ifndef GZENGINE_HPP
#define GZENGINE_HPP

// The engines under the text streams of FileUtils: the decode step that turns an input file
// into its text, the encode step that turns table text into gzip members, and the two stream
// buffers that hand text between them and the standard streams.
//
// The decode and encode steps own no stream state: each works on buffers handed to it, so that
// either can be moved to a worker thread (decode ahead into a queue of buffers, compress each
// member on its own) without changing the streams.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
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
    // after line 320" (the lines counted are the whole lines produced before the damage).
    const std::string &failure() const { return failed; }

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
    uint64_t lines = 0;      // newlines produced
    uint32_t memberSize = 0; // text bytes of the current member, modulo 2^32 as the trailer keeps it
    std::string failed;

    size_t readPlain(char *dst, size_t cap);
    bool fill();
    bool need(size_t n);
    bool parseHeader();
    void fail(const std::string &reason, bool atLine = true);
    void count(const char *text, size_t n);
  };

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

  // Runs a TextSource on a helper thread, a few buffers ahead of the reader. The text, its
  // cuts into buffers aside, and the failure at its end are the source's own.
  class DecodeAhead {
  public:
    explicit DecodeAhead(TextSource &source);
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead &) = delete;
    DecodeAhead &operator=(const DecodeAhead &) = delete;
    // The next buffer of text (the one before is given back); size 0 at the end of the text.
    std::pair<const char *, size_t> next();

  private:
    static const int SLOTS = 4;
    TextSource &source;
    std::vector<char> slots[SLOTS];
    size_t sizes[SLOTS] = {};
    uint64_t produced = 0, consumed = 0; // slots filled and slots given back, ever
    bool holding = false, finished = false, stopping = false;
    std::mutex lock;
    std::condition_variable changed;
    std::thread helper;
    void run();
  };

  // Compresses the members of a gzip table on a helper thread and writes them in order. A
  // write that fails is noted for the main thread (see WorkThreads); the rest is dropped.
  class EncodeBehind {
  public:
    EncodeBehind(int fd, const std::string &file, GzipLevel level);
    ~EncodeBehind();
    EncodeBehind(const EncodeBehind &) = delete;
    EncodeBehind &operator=(const EncodeBehind &) = delete;
    // Takes the first n bytes of text as the next member and leaves an empty buffer of the
    // same size in its place.
    void hand(std::vector<char> &text, size_t n);
    // Waits until every member is written; false if a write failed.
    bool drain();

  private:
    static const size_t IN_FLIGHT = 2;
    int fd;
    std::string fileName;
    GzipLevel level;
    std::deque<std::pair<std::vector<char>, size_t>> queue;
    std::vector<std::vector<char>> spare;
    size_t busy = 0; // members taken by the helper and not yet written
    bool stopping = false, failed = false;
    std::mutex lock;
    std::condition_variable changed;
    std::thread helper;
    void run();
  };

  // Get area for a std::istream over a TextSource. A failed read ends the run with "ERROR:
  // Unable to read file: " + the name + ": " + the reason, at the point the reader reaches it.
  class TextInBuf : public std::streambuf {
  public:
    TextInBuf() = default;
    bool open(const std::string &file, bool gzip);
    void close();

  protected:
    int_type underflow() override;
    std::streamsize xsgetn(char *s, std::streamsize n) override;

  private:
    TextSource source;
    std::unique_ptr<DecodeAhead> ahead; // with more than one thread, for gzip
    bool isOpen = false;
    std::string fileName;
    std::vector<char> buf;
    // Ends the run if the source stopped at damage rather than at the end.
    void checkEnd();
  };

  // Put area for a std::ostream into a file. For gzip, every MiB of text becomes one gzip
  // member, cut by size alone so that the bytes never depend on where the writer flushed.
  // Any failure to write or close the file ends the run with "ERROR: Unable to write file: " +
  // the name.
  class TextOutBuf : public std::streambuf {
  public:
    static const size_t MEMBER_TEXT_BYTES = 1 << 20;
    TextOutBuf() = default;
    ~TextOutBuf() override;
    bool open(const std::string &file, bool gzip, bool append, GzipLevel level = GzipLevel::Default);
    // Writes what is left (for gzip at least one member, so an empty text is a valid file) and
    // closes the file. Quietly: errors are ignored (for a destructor that may run while an
    // error is already ending the run).
    void finish(bool quietly = false);

  protected:
    int_type overflow(int_type c) override;
    int sync() override;

  private:
    int fd = -1;
    bool gzip = false;
    bool wroteMember = false;
    bool quiet = false;
    std::string fileName;
    std::vector<char> buf;
    std::unique_ptr<GzipMemberEncoder> encoder;
    std::unique_ptr<EncodeBehind> behind; // with more than one thread, for gzip
    void flushText();
    void writeAll(const char *p, size_t n);
    [[noreturn]] void writeFailed();
  };

}

#endif
