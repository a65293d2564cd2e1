#include "GzStreams.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "RunExit.hpp"

namespace FileUtils {

  // Text held by an input stream between reads; larger reads go straight to the caller.
  static const size_t TEXT_BUFFER_BYTES = 1 << 18;
  static const size_t DIRECT_READ_BYTES = 1 << 12;

  // All of n bytes to fd; false on a failed write. A write that takes nothing would be tried
  // for ever: it is a failure too.
  static bool writeFully(int fd, const char *p, size_t n) {
    while (n > 0) {
      const ssize_t k = ::write(fd, p, n);
      if (k > 0) {
        p += k;
        n -= k;
      } else if (!(k < 0 && errno == EINTR)) {
        return false;
      }
    }
    return true;
  }

  // A gzip table ends, until it is finished, in the start of a gzip member that never ends: a
  // run killed or stopped by an error leaves a file that gzip -t and every gzip reader refuse
  // (independent members would otherwise read as a whole table), while its complete members
  // still read as a prefix of the text. The mark goes after where the next member will end
  // before the member is written, so at no moment does the file end in a complete member.
  static const char UNFINISHED_MARK[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, '\xff'};

  static bool writeMark(int fd, off_t at) {
    return pwrite(fd, UNFINISHED_MARK, sizeof UNFINISHED_MARK, at) == (ssize_t) sizeof UNFINISHED_MARK;
  }

  static bool writeMember(int fd, bool marked, const char *p, size_t n) {
    if (marked) {
      const off_t end = lseek(fd, 0, SEEK_CUR);
      if (end < 0 || !writeMark(fd, end + (off_t) n)) return false;
    }
    return writeFully(fd, p, n);
  }

  // ---------------------------------------------------------------- helpers

  DecodeAhead::DecodeAhead(TextSource &src) : source(src), slotBytes(TEXT_BUFFER_BYTES) {
    // The inflating thread sets the pace of a large input: the reader counts the lines.
    source.countLinesElsewhere();
    for (std::vector<char> &slot : slots) slot.resize(TEXT_BUFFER_BYTES);
    helper.start([this] { run(); });
  }

  void DecodeAhead::run() {
    for (;;) {
      size_t slot;
      {
        std::unique_lock<std::mutex> g(helper.lock);
        helper.awaitWork(g, [&] { return produced - consumed < SLOTS; });
        if (helper.stopAsked()) return;
        slot = produced % SLOTS;
        if (slots[slot].size() < slotBytes) slots[slot].resize(slotBytes);
      }
      // The slot is out of the reader's reach until produced counts it.
      std::vector<char> &text = slots[slot];
      size_t n = 0;
      bool end = false;
      {
        WorkThreads::Permit permit;
        while (n < text.size()) {
          const size_t got = source.produce(text.data() + n, text.size() - n);
          if (got == 0) {
            end = true;
            break;
          }
          n += got;
        }
      }
      {
        std::lock_guard<std::mutex> g(helper.lock);
        sizes[slot] = n;
        if (n > 0) produced++;
        finished = end;
      }
      helper.notify();
      if (end) return;
    }
  }

  void DecodeAhead::setSlotBytes(size_t bytes) {
    std::lock_guard<std::mutex> g(helper.lock);
    slotBytes = std::max(slotBytes, bytes);
  }

  std::pair<const char *, size_t> DecodeAhead::next() {
    std::unique_lock<std::mutex> g(helper.lock);
    if (holding) {
      consumed++;
      holding = false;
      helper.notify();
    }
    helper.awaitOnMain(g, [&] { return produced > consumed || finished; });
    if (produced == consumed) {
      // The source has stopped for good: its failure, if any, may now name the line.
      source.addLines(lines);
      lines = 0;
      return {nullptr, 0};
    }
    holding = true;
    const size_t slot = consumed % SLOTS;
    g.unlock();
    lines += countNewlines(slots[slot].data(), sizes[slot]);
    return {slots[slot].data(), sizes[slot]};
  }

  EncodeBehind::EncodeBehind(int file, bool mark, const std::string &name, GzipLevel lvl, int helpers)
      : fd(file), marked(mark), fileName(name), level(lvl), inFlight((size_t) std::max(helpers, 1) + 1) {
    helper.start([this] { run(); }, std::max(helpers, 1));
  }

  // Each helper takes the next member, compresses it on its own, then waits for the members
  // before it to be written and writes it: the file holds them in the order they were handed.
  void EncodeBehind::run() {
    GzipMemberEncoder encoder(level);
    for (;;) {
      Job job;
      bool dropping;
      {
        std::unique_lock<std::mutex> g(helper.lock);
        helper.awaitWork(g, [&] { return !queue.empty(); });
        if (queue.empty()) return; // stopping with nothing left
        job = std::move(queue.front());
        queue.pop_front();
        dropping = failed;
      }
      helper.notify(); // room in the queue
      const std::vector<char> *member = nullptr;
      if (!dropping) {
        WorkThreads::Permit permit;
        member = &encoder.encode(job.text.data(), job.n);
      }
      {
        std::unique_lock<std::mutex> g(helper.lock);
        // A stop asked meanwhile ends the run: those before may never be written.
        helper.awaitWork(g, [&] { return written == job.seq; });
        if (written != job.seq) return;
        dropping = dropping || failed;
      }
      bool ok = true;
      if (!dropping) {
        WorkThreads::Permit permit;
        ok = writeMember(fd, marked, member->data(), member->size());
      }
      {
        std::lock_guard<std::mutex> g(helper.lock);
        written++;
        spare.push_back(std::move(job.text));
        if (!ok && !failed) {
          failed = true;
          WorkThreads::noteWriteFailure(fileName);
        }
      }
      helper.notify();
    }
  }

  void EncodeBehind::hand(std::vector<char> &text, size_t n) {
    const size_t size = text.size();
    std::unique_lock<std::mutex> g(helper.lock);
    helper.awaitOnMain(g, [&] { return queue.size() < inFlight; });
    queue.push_back({handed++, std::move(text), n});
    if (!spare.empty()) {
      text = std::move(spare.back());
      spare.pop_back();
    } else {
      text = std::vector<char>();
    }
    g.unlock();
    helper.notify();
    text.resize(size);
  }

  bool EncodeBehind::drain() {
    std::unique_lock<std::mutex> g(helper.lock);
    helper.awaitOnMain(g, [&] { return written == handed; });
    return !failed;
  }

  // ---------------------------------------------------------------- input stream buffer

  bool TextInBuf::open(const std::string &file, bool gzip) {
    close();
    if (!source.open(file, gzip)) return false;
    fileName = file;
    isOpen = true;
    deferring = false;
    deferred.clear();
    if (gzip && WorkThreads::count() > 2 && isBgzf(file)) {
      // Independent blocks: inflated on every helper at once.
      blocks.reset(new BlocksAhead(source, file, WorkThreads::count() - 1));
      setg(nullptr, nullptr, nullptr);
      return true;
    }
    if (gzip && WorkThreads::count() > 1) {
      ahead.reset(new DecodeAhead(source));
      setg(nullptr, nullptr, nullptr);
      return true;
    }
    buf.resize(TEXT_BUFFER_BYTES);
    setg(buf.data(), buf.data(), buf.data());
    return true;
  }

  void TextInBuf::readAhead(size_t bytes) {
    if (ahead) ahead->setSlotBytes(bytes / DecodeAhead::SLOTS);
  }

  void TextInBuf::close() {
    ahead.reset();
    blocks.reset();
    isOpen = false;
    source.close();
    setg(nullptr, nullptr, nullptr);
    std::vector<char>().swap(buf);
  }

  void TextInBuf::checkEnd() {
    if (source.failure().empty()) return;
    const std::string message = "Unable to read file: " + fileName + ": " + source.failure();
    if (!deferring) {
      // Its helpers have stopped at the failure: joined before the run ends.
      ahead.reset();
      blocks.reset();
      setg(nullptr, nullptr, nullptr);
      utilError(message);
    }
    if (deferred.empty()) deferred = message;
  }

  TextInBuf::int_type TextInBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!isOpen) return traits_type::eof();
    size_t got;
    if (ahead || blocks) {
      // Taking input is where a helper's failed write is seen while no table is written.
      WorkThreads::checkWriteFailures();
      const std::pair<const char *, size_t> text = ahead ? ahead->next() : blocks->next();
      char *p = const_cast<char *>(text.first);
      got = text.second;
      setg(p, p, p + got);
    } else {
      got = source.produce(buf.data(), buf.size());
      setg(buf.data(), buf.data(), buf.data() + got);
    }
    if (got == 0) {
      checkEnd();
      return traits_type::eof();
    }
    return traits_type::to_int_type(*gptr());
  }

  std::streamsize TextInBuf::xsgetn(char *s, std::streamsize n) {
    std::streamsize got = std::min<std::streamsize>(n, egptr() - gptr());
    // At the end of a read-ahead input the get area is empty and may be null: no copy then.
    if (got > 0) {
      memcpy(s, gptr(), got);
      gbump((int) got);
    }
    while (got < n) {
      if (n - got >= (std::streamsize) DIRECT_READ_BYTES && isOpen && !ahead && !blocks) {
        // Straight into the caller's buffer: no copy through ours.
        const size_t k = source.produce(s + got, n - got);
        if (k == 0) {
          checkEnd();
          break;
        }
        got += k;
      } else {
        if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
        const std::streamsize k = std::min<std::streamsize>(n - got, egptr() - gptr());
        memcpy(s + got, gptr(), k);
        gbump((int) k);
        got += k;
      }
    }
    return got;
  }

  // ---------------------------------------------------------------- output stream buffer

  TextOutBuf::~TextOutBuf() { finish(true); }

  bool TextOutBuf::open(const std::string &file, bool gz, bool append, GzipLevel level) {
    finish(true);
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
    if (fd < 0) return false;
    fileName = file;
    gzip = gz;
    wroteMember = false;
    quiet = false;
    // Only where the mark can be cut off at the end: a regular file written from its start.
    struct stat st;
    marked = gzip && !append && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // A failure here shows at the first member's write.
    if (marked) writeMark(fd, 0);
    if (gzip && WorkThreads::count() > 1)
      behind.reset(new EncodeBehind(fd, marked, fileName, level, WorkThreads::encodeHelpers()));
    else if (gzip && (!encoder || encoder->level != level)) encoder.reset(new GzipMemberEncoder(level));
    buf.resize(MEMBER_TEXT_BYTES);
    setp(buf.data(), buf.data() + buf.size());
    return true;
  }

  void TextOutBuf::writeFailed() {
    // Nothing more goes to a file that failed: the run ends here.
    behind.reset();
    ::close(fd);
    fd = -1;
    utilError("Unable to write file: " + fileName);
  }

  void TextOutBuf::writeAll(const char *p, size_t n) {
    if (!writeFully(fd, p, n) && !quiet) writeFailed();
  }

  void TextOutBuf::flushText() {
    const size_t n = pptr() - pbase();
    setp(buf.data(), buf.data() + buf.size());
    if (behind) {
      if (n == 0 && wroteMember) return;
      // Not while a failure is already ending the run (quiet): one report is enough.
      if (!quiet) WorkThreads::checkWriteFailures();
      behind->hand(buf, n);
      wroteMember = true;
      setp(buf.data(), buf.data() + buf.size());
      if (!quiet) WorkThreads::checkWriteFailures();
    } else if (gzip) {
      if (n == 0 && wroteMember) return;
      const std::vector<char> &member = encoder->encode(buf.data(), n);
      wroteMember = true;
      if (!writeMember(fd, marked, member.data(), member.size()) && !quiet) writeFailed();
    } else {
      writeAll(buf.data(), n);
    }
  }

  TextOutBuf::int_type TextOutBuf::overflow(int_type c) {
    if (fd < 0) return traits_type::eof();
    flushText();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  int TextOutBuf::sync() {
    // A gzip member is cut by size only; plain text goes to the file at once.
    if (fd >= 0 && !gzip) flushText();
    return 0;
  }

  void TextOutBuf::finish(bool quietly) {
    if (fd < 0) return;
    quiet = quietly;
    // The text of a file that had already failed is not written again.
    flushText();
    if (fd < 0) return;
    if (behind) {
      const bool written = behind->drain();
      behind.reset();
      if (!written && !quietly) writeFailed();
    }
    // Complete: the mark goes.
    if (marked) {
      const off_t end = lseek(fd, 0, SEEK_CUR);
      if ((end < 0 || ftruncate(fd, end) != 0) && !quietly) writeFailed();
    }
    const int ret = ::close(fd);
    fd = -1;
    setp(nullptr, nullptr);
    std::vector<char>().swap(buf);
    if (ret != 0 && !quietly) utilError("Unable to write file: " + fileName);
  }

}
