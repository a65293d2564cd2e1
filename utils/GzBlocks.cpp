#include "GzBlocks.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <isa-l/igzip_lib.h>

#include "Endian.hpp"

namespace FileUtils {

  namespace {
    // A BGZF member header: gzip, deflate, only the extra field, which holds the one subfield
    // "BC" of 2 bytes, the member's size less 1.
    const size_t HEADER = 18, TRAILER = 8;
    const size_t MAX_TEXT = 1 << 16; // bgzip's largest block of text
    // A job: this many members (about a MiB of text), and at most this many jobs at once.
    const size_t JOB_MEMBERS = 16;
    const size_t READ_BYTES = 1 << 18;

    // The member's size if p (n bytes) begins with a BGZF member header, else 0.
    size_t memberSize(const unsigned char *p, size_t n) {
      if (n < HEADER) return 0;
      if (p[0] != 0x1f || p[1] != 0x8b || p[2] != 8 || p[3] != 4) return 0;
      if (Endian::le16(p + 10) != 6 || p[12] != 'B' || p[13] != 'C' || Endian::le16(p + 14) != 2) return 0;
      const size_t size = (size_t) Endian::le16(p + 16) + 1;
      return size >= HEADER + TRAILER ? size : 0;
    }
  }

  bool isBgzf(const std::string &file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char head[HEADER];
    const bool bgzf = ::read(fd, head, HEADER) == (ssize_t) HEADER && memberSize(head, HEADER) > 0;
    ::close(fd);
    return bgzf;
  }

  struct BlocksAhead::Job {
    uint64_t offset = 0;               // of its first member in the file
    std::vector<unsigned char> in;     // its whole members
    std::vector<size_t> starts;        // where each member starts in `in`, then where the last ends
    bool last = false;                 // no sound member follows: the reading stopped after it
    enum { Queued, Inflating, Done } state = Queued;
    std::vector<char> out;
    size_t outSize = 0, sound = 0;     // text and members inflated soundly, from the first
    size_t members() const { return starts.size() - 1; }
  };

  BlocksAhead::BlocksAhead(TextSource &src, const std::string &file, int helpers) : source(src) {
    source.countLinesElsewhere();
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // Gone since it was opened: the source itself reads it (and fails if it must).
      serial = true;
      return;
    }
    // The first helper also reads the file; the others only inflate.
    helper.start([this] { run(true); }, 1);
    if (helpers > 1) helper.start([this] { run(false); }, helpers - 1);
  }

  BlocksAhead::~BlocksAhead() {
    helper.stop();
    if (fd >= 0) ::close(fd);
  }

  // The next run of whole sound-looking members; marked last where the file ends, is cut short
  // or goes on with what is not a BGZF member.
  std::unique_ptr<BlocksAhead::Job> BlocksAhead::readJob() {
    std::unique_ptr<Job> job(new Job);
    job->offset = readOffset;
    job->starts.push_back(0);
    size_t at = 0; // in pending
    while (job->members() < JOB_MEMBERS) {
      size_t size = memberSize(pending.data() + at, pending.size() - at);
      const bool whole = size > 0 && pending.size() - at >= size;
      if (!whole) {
        const bool headerShort = pending.size() - at < HEADER;
        if (fileEnded || (size == 0 && !headerShort)) {
          job->last = true; // the end, clean or not: the source judges what follows
          break;
        }
        // More of the file: the member's header or its rest.
        pending.erase(pending.begin(), pending.begin() + at);
        at = 0;
        const size_t had = pending.size();
        pending.resize(had + std::max(READ_BYTES, size));
        ssize_t got;
        do got = ::read(fd, pending.data() + had, pending.size() - had);
        while (got < 0 && errno == EINTR);
        pending.resize(had + (got > 0 ? got : 0));
        if (got <= 0) fileEnded = true;
        continue;
      }
      // A member whose text would not fit its block is left to the source.
      if (Endian::le32(pending.data() + at + size - 4) > MAX_TEXT) {
        job->last = true;
        break;
      }
      job->in.insert(job->in.end(), pending.begin() + at, pending.begin() + at + size);
      job->starts.push_back(job->in.size());
      at += size;
    }
    pending.erase(pending.begin(), pending.begin() + at);
    readOffset += job->in.size();
    return job;
  }

  void BlocksAhead::inflateJob(Job &job) {
    size_t text = 0;
    for (size_t k = 0; k < job.members(); k++) text += Endian::le32(job.in.data() + job.starts[k + 1] - 4);
    job.out.resize(text + 1);
    inflate_state st;
    for (size_t k = 0; k < job.members(); k++) {
      const unsigned char *member = job.in.data() + job.starts[k];
      const size_t size = job.starts[k + 1] - job.starts[k];
      const uint32_t crc = Endian::le32(member + size - 8), isize = Endian::le32(member + size - 4);
      isal_inflate_init(&st);
      st.crc_flag = ISAL_GZIP_NO_HDR;
      st.next_in = (uint8_t *) member + HEADER;
      st.avail_in = (uint32_t) (size - HEADER - TRAILER);
      st.next_out = (uint8_t *) job.out.data() + job.outSize;
      st.avail_out = isize + 1; // room for one byte too many, which is a fault
      const int ret = isal_inflate(&st);
      const bool sound = ret >= 0 && st.block_state == ISAL_BLOCK_FINISH && st.total_out == isize &&
                         st.avail_in == 0 && st.read_in_length < 8 && st.crc == crc;
      if (!sound) return; // the source inflates this member again and tells what is wrong
      job.outSize += isize;
      job.sound = k + 1;
    }
  }

  void BlocksAhead::run(bool reads) {
    // Jobs held at once: those being inflated and a few ready for the reader.
    const size_t most = 2 * (size_t) std::max(WorkThreads::count(), 2) + 2;
    for (;;) {
      Job *job = nullptr;
      bool reading = false;
      {
        std::unique_lock<std::mutex> g(helper.lock);
        helper.awaitWork(g, [&] {
          for (const std::unique_ptr<Job> &j : jobs)
            if (j->state == Job::Queued) return true;
          return reads && !readEnd && jobs.size() < most;
        });
        if (helper.stopAsked()) return;
        for (const std::unique_ptr<Job> &j : jobs)
          if (j->state == Job::Queued) {
            job = j.get();
            job->state = Job::Inflating;
            break;
          }
        reading = job == nullptr;
      }
      if (reading) {
        std::unique_ptr<Job> next;
        {
          WorkThreads::Permit permit;
          next = readJob();
        }
        std::lock_guard<std::mutex> g(helper.lock);
        if (next->last) readEnd = true;
        jobs.push_back(std::move(next));
      } else {
        {
          WorkThreads::Permit permit;
          inflateJob(*job);
        }
        std::lock_guard<std::mutex> g(helper.lock);
        job->state = Job::Done;
      }
      helper.notify();
    }
  }

  std::pair<const char *, size_t> BlocksAhead::next() {
    while (!serial) {
      std::unique_ptr<Job> job;
      {
        std::unique_lock<std::mutex> g(helper.lock);
        holding.reset();
        helper.awaitOnMain(g, [&] { return !jobs.empty() && jobs.front()->state == Job::Done; });
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      helper.notify();
      const bool whole = job->sound == job->members();
      members += job->sound;
      fileOffset = job->offset + job->starts[job->sound];
      // After the last sound member, the source goes on from the next one.
      serial = !whole || job->last;
      if (job->outSize > 0) {
        lines += countNewlines(job->out.data(), job->outSize);
        holding = std::move(job);
        return {holding->out.data(), holding->outSize};
      }
    }
    holding.reset();
    if (serialBuf.empty()) {
      helper.stop();
      source.resumeAt(fileOffset, members, lines);
      serialBuf.resize(1 << 18);
    }
    size_t n = 0;
    while (n < serialBuf.size()) {
      const size_t got = source.produce(serialBuf.data() + n, serialBuf.size() - n);
      if (got == 0) break;
      n += got;
    }
    return {serialBuf.data(), n};
  }

}
