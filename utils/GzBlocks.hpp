#ifndef GZBLOCKS_HPP
#define GZBLOCKS_HPP

// Block-parallel reading of a BGZF file (bgzip's gzip members of at most 64 KiB of text, each
// header giving the member's size): runs of members are inflated on several helper threads at
// once and handed to the reader in file order. The text is the file's, as TextSource gives it;
// at the first member that is not a sound BGZF member (damaged, cut short, not BGZF, garbage
// after the last) the reader goes on with the TextSource itself from that member, so that the
// text before the fault and the failure at it are those of a single-threaded read.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "GzCodec.hpp"
#include "WorkThreads.hpp"

namespace FileUtils {

  // True if the file begins with a BGZF member header.
  bool isBgzf(const std::string &file);

  class BlocksAhead {
  public:
    // source: opened on the file, not yet read; helpers: threads inflating at once.
    BlocksAhead(TextSource &source, const std::string &file, int helpers);
    ~BlocksAhead();
    BlocksAhead(const BlocksAhead &) = delete;
    BlocksAhead &operator=(const BlocksAhead &) = delete;
    // The next buffer of text (the one before is given back); size 0 at the end of the text,
    // where source.failure() tells whether it ended at damage.
    std::pair<const char *, size_t> next();

  private:
    struct Job;
    TextSource &source;
    int fd = -1;
    // Under helper.lock:
    std::deque<std::unique_ptr<Job>> jobs; // in file order: taken by the reader from the front
    uint64_t inflated = 0;                 // jobs handed out to inflate, in file order
    bool readEnd = false;                  // no job follows the last in jobs
    // The reader's side:
    std::unique_ptr<Job> holding;
    bool serial = false;        // gone on with the source after the last sound member
    uint64_t lines = 0;         // newlines in the text handed out, before serial
    uint64_t members = 0;       // sound members handed out
    uint64_t fileOffset = 0;    // where the members handed out end
    std::vector<char> serialBuf;
    // The reading of the file into jobs, on the first helper.
    uint64_t readOffset = 0;
    std::vector<unsigned char> pending; // bytes read after the last whole member
    bool fileEnded = false;
    WorkThreads::Helper helper; // last: stopped before the jobs go
    void run(bool reads);
    std::unique_ptr<Job> readJob();
    void inflateJob(Job &job);
  };

}

#endif
