#ifndef GZSTREAMS_HPP
#define GZSTREAMS_HPP

// The threaded text streams over the gzip codec (GzCodec.hpp): the two stream buffers that hand
// text between the codec and the standard streams, and, with more than one thread, the helpers
// that decode an input ahead of its reader and encode a table's members behind its writer.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "GzBlocks.hpp"
#include "GzCodec.hpp"
#include "WorkThreads.hpp"

namespace FileUtils {

  // Runs a TextSource on a helper thread, a few buffers ahead of the reader. The text, its
  // cuts into buffers aside, and the failure at its end are the source's own.
  class DecodeAhead {
  public:
    explicit DecodeAhead(TextSource &source);
    DecodeAhead(const DecodeAhead &) = delete;
    DecodeAhead &operator=(const DecodeAhead &) = delete;
    // The next buffer of text (the one before is given back); size 0 at the end of the text.
    std::pair<const char *, size_t> next();
    // Buffers of at least this many bytes from now on (the read-ahead is SLOTS of them).
    void setSlotBytes(size_t bytes);

  private:
  public:
    static const int SLOTS = 4;

  private:
    TextSource &source;
    size_t slotBytes;
    std::vector<char> slots[SLOTS];
    size_t sizes[SLOTS] = {};
    uint64_t produced = 0, consumed = 0; // slots filled and slots given back, ever
    uint64_t lines = 0;                  // newlines in the slots taken, not yet added to the source
    bool holding = false, finished = false;
    WorkThreads::Helper helper; // last: stopped before the slots go
    void run();
  };

  // Compresses the members of a gzip table on helper threads and writes them in order. A
  // write that fails is noted for the main thread (see WorkThreads); the rest is dropped.
  // Members are cut by size alone, so several helpers write the very bytes one would.
  class EncodeBehind {
  public:
    EncodeBehind(int fd, bool marked, const std::string &file, GzipLevel level, int helpers = 1);
    EncodeBehind(const EncodeBehind &) = delete;
    EncodeBehind &operator=(const EncodeBehind &) = delete;
    // Takes the first n bytes of text as the next member and leaves an empty buffer of the
    // same size in its place.
    void hand(std::vector<char> &text, size_t n);
    // Waits until every member is written; false if a write failed.
    bool drain();

  private:
    struct Job {
      uint64_t seq;
      std::vector<char> text;
      size_t n;
    };
    int fd;
    bool marked;
    std::string fileName;
    GzipLevel level;
    size_t inFlight;
    std::deque<Job> queue;
    std::vector<std::vector<char>> spare;
    uint64_t handed = 0, written = 0; // members handed over and written, ever
    bool failed = false;
    WorkThreads::Helper helper; // last: stopped before the queue goes
    void run();
  };

  // Get area for a std::istream over a TextSource. A failed read ends the run with "ERROR:
  // Unable to read file: " + the name + ": " + the reason, at the point the reader reaches it.
  class TextInBuf : public std::streambuf {
  public:
    TextInBuf() = default;
    bool open(const std::string &file, bool gzip);
    void close();
    // A failed read then ends the text rather than the run, and its message (the line the run
    // would have ended with) waits here: for a reader that reports it at its own place.
    void deferFailures() { deferring = true; }
    // With a helper reading ahead: about this many bytes ahead of the reader (at least a MiB),
    // for a reader that takes rows of megabytes at a time.
    void readAhead(size_t bytes);
    const std::string &deferredFailure() const { return deferred; }

  protected:
    int_type underflow() override;
    std::streamsize xsgetn(char *s, std::streamsize n) override;

  private:
    TextSource source;
    std::unique_ptr<DecodeAhead> ahead; // with more than one thread, for gzip
    std::unique_ptr<BlocksAhead> blocks; // instead, with more than two, for BGZF
    bool isOpen = false;
    bool deferring = false;
    std::string deferred;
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
    bool marked = false; // the file ends in the unfinished mark until finish()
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
