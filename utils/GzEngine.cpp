#include "GzEngine.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include "RunExit.hpp"
#include "WorkThreads.hpp"

namespace FileUtils {

  // Compressed bytes read from the file at a time.
  static const size_t INPUT_CHUNK_BYTES = 1 << 18;
  // Text held by an input stream between reads; larger reads go straight to the caller.
  static const size_t TEXT_BUFFER_BYTES = 1 << 18;
  static const size_t DIRECT_READ_BYTES = 1 << 12;

  // ---------------------------------------------------------------- decode step

  TextSource::TextSource() = default;

  TextSource::~TextSource() { close(); }

  bool TextSource::open(const std::string &file, bool gz) {
    close();
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    gzip = gz;
    atEof = false;
    phase = Phase::Header;
    inPos = inEnd = 0;
    members = lines = 0;
    memberSize = 0;
    failed.clear();
    if (gzip) {
      in.resize(INPUT_CHUNK_BYTES);
      if (!state) state.reset(new inflate_state);
    }
    return true;
  }

  void TextSource::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // Newlines in text. Counted on every byte produced, so it must cost far less than the
  // inflate: std::count widens each match to 64 bits; here matches add up in byte lanes.
  static uint64_t countNewlines(const char *text, size_t n) {
    uint64_t total = 0;
    size_t i = 0;
#ifdef __SSE2__
    const __m128i nl = _mm_set1_epi8('\n');
    while (n - i >= 16) {
      // At most 255 rounds before a byte lane could overflow.
      const size_t rounds = std::min<size_t>((n - i) / 16, 255);
      __m128i acc = _mm_setzero_si128();
      for (size_t r = 0; r < rounds; r++, i += 16)
        acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *) (text + i)), nl));
      const __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
      total += (uint64_t) _mm_cvtsi128_si64(sums) + (uint64_t) _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
    }
#endif
    for (; i < n; i++) total += text[i] == '\n';
    return total;
  }

  void TextSource::count(const char *text, size_t n) { lines += countNewlines(text, n); }

  void TextSource::fail(const std::string &reason, bool atLine) {
    failed = atLine ? reason + " after line " + std::to_string(lines) : reason;
    phase = Phase::Done;
  }

  size_t TextSource::readPlain(char *dst, size_t cap) {
    for (;;) {
      const ssize_t got = ::read(fd, dst, cap);
      if (got >= 0) {
        count(dst, got);
        return got;
      }
      if (errno == EINTR) continue;
      fail(std::string("read error (") + strerror(errno) + ")");
      return 0;
    }
  }

  // Appends the next chunk of the file to the unread input; false at the end of the file or
  // on a read error (then failed is set).
  bool TextSource::fill() {
    if (atEof || !failed.empty()) return false;
    // The last 8 bytes read stay: the inflater may have taken them into its bit buffer and
    // hand back those past the end of the member (see produce).
    const size_t keep = std::min<size_t>(inPos, 8);
    if (inPos > keep) {
      memmove(in.data(), in.data() + inPos - keep, inEnd - inPos + keep);
      inEnd -= inPos - keep;
      inPos = keep;
    }
    if (inEnd == in.size()) in.resize(in.size() * 2);
    for (;;) {
      const ssize_t got = ::read(fd, in.data() + inEnd, in.size() - inEnd);
      if (got > 0) {
        inEnd += got;
        return true;
      }
      if (got == 0) {
        atEof = true;
        return false;
      }
      if (errno == EINTR) continue;
      fail(std::string("read error (") + strerror(errno) + ")");
      return false;
    }
  }

  // True once n unread bytes are there; false if the file ends before.
  bool TextSource::need(size_t n) {
    while (inEnd - inPos < n)
      if (!fill()) return false;
    return true;
  }

  // Reads the header of a member; false (with failed set) if it is not one.
  bool TextSource::parseHeader() {
    const bool first = members == 0;
    auto cut = [&] {
      if (failed.empty()) fail("gzip header cut short", !first);
      return false;
    };
    if (!need(2)) {
      if (!failed.empty()) return false;
      const size_t left = inEnd - inPos;
      if (!first) fail("garbage after gzip data");
      else if (left == 0) fail("empty file, not gzip data", false);
      else fail(in[inPos] == 0x1f ? "gzip header cut short" : "not gzip data", false);
      return false;
    }
    if (in[inPos] != 0x1f || in[inPos + 1] != 0x8b) {
      fail(first ? "not gzip data" : "garbage after gzip data", !first);
      return false;
    }
    if (!need(10)) return cut();
    const unsigned char method = in[inPos + 2], flags = in[inPos + 3];
    if (method != 8) {
      fail("unsupported gzip compression method", !first);
      return false;
    }
    if (flags & 0xe0) {
      fail("gzip header damaged", !first);
      return false;
    }
    size_t at = 10;
    if (flags & 0x04) { // extra field
      if (!need(at + 2)) return cut();
      at += 2 + (in[inPos + at] | in[inPos + at + 1] << 8);
    }
    for (int bit : {0x08, 0x10}) // file name, comment: zero-terminated
      if (flags & bit) {
        for (;;) {
          if (!need(at + 1)) return cut();
          if (in[inPos + at++] == 0) break;
        }
      }
    if (flags & 0x02) at += 2; // header CRC, not checked
    if (!need(at)) return cut();
    inPos += at;
    members++;
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_GZIP_NO_HDR; // the CRC of the text is kept, the trailer is read here
    memberSize = 0;
    return true;
  }

  size_t TextSource::produce(char *dst, size_t cap) {
    if (fd < 0 || cap == 0) return 0;
    if (!gzip) return phase == Phase::Done ? 0 : readPlain(dst, cap);
    size_t out = 0;
    while (out < cap) {
      switch (phase) {
      case Phase::Header:
        if (!parseHeader()) return out;
        phase = Phase::Body;
        break;
      case Phase::Body: {
        if (inPos == inEnd) {
          fill();
          if (!failed.empty()) return out;
        }
        state->next_in = in.data() + inPos;
        state->avail_in = (uint32_t) (inEnd - inPos);
        const uint32_t room = (uint32_t) std::min<size_t>(cap - out, UINT32_MAX);
        state->next_out = (uint8_t *) dst + out;
        state->avail_out = room;
        const int ret = isal_inflate(state.get());
        const uint32_t made = room - state->avail_out;
        const bool took = inEnd - state->avail_in != inPos;
        count(dst + out, made);
        out += made;
        memberSize += made;
        inPos = inEnd - state->avail_in;
        if (ret < 0) {
          fail("gzip data damaged");
          return out;
        }
        if (state->block_state == ISAL_BLOCK_FINISH) {
          // Whole bytes left in the bit buffer are the trailer's: give them back.
          inPos -= state->read_in_length / 8;
          phase = Phase::Trailer;
        } else if (made == 0 && !took && (inPos == inEnd || !fill())) {
          // No progress and no more input: the member ends before its last block.
          if (failed.empty()) fail("gzip data cut short");
          return out;
        }
        break;
      }
      case Phase::Trailer: {
        if (!need(8)) {
          if (failed.empty()) fail("gzip data cut short");
          return out;
        }
        const unsigned char *t = in.data() + inPos;
        const uint32_t crc = t[0] | t[1] << 8 | t[2] << 16 | (uint32_t) t[3] << 24;
        const uint32_t size = t[4] | t[5] << 8 | t[6] << 16 | (uint32_t) t[7] << 24;
        if (crc != state->crc) {
          fail("gzip CRC check failed");
          return out;
        }
        if (size != memberSize) {
          fail("gzip length check failed");
          return out;
        }
        inPos += 8;
        phase = Phase::Between;
        break;
      }
      case Phase::Between:
        // Another member (bgzip writes many) or the end.
        if (inPos == inEnd && !fill()) {
          if (failed.empty()) phase = Phase::Done;
          return out;
        }
        phase = Phase::Header;
        break;
      case Phase::Done:
        return out;
      }
    }
    return out;
  }

  // ---------------------------------------------------------------- encode step

  GzipMemberEncoder::GzipMemberEncoder(GzipLevel lvl) : level(lvl) {
    if (level == GzipLevel::Fast)
      isalLevelBuffer.resize(ISAL_DEF_LVL1_DEFAULT);
    else if ((compressor = libdeflate_alloc_compressor(6)) == nullptr)
      throw std::bad_alloc();
  }

  GzipMemberEncoder::~GzipMemberEncoder() {
    if (compressor) libdeflate_free_compressor(compressor);
  }

  const std::vector<char> &GzipMemberEncoder::encode(const char *text, size_t n) {
    if (compressor) {
      member.resize(libdeflate_gzip_compress_bound(compressor, n));
      const size_t size = libdeflate_gzip_compress(compressor, text, n, member.data(), member.size());
      // The bound makes room for any text; nothing else can make it fail.
      if (size == 0) throw std::bad_alloc();
      member.resize(size);
      return member;
    }
    isal_zstream z;
    isal_deflate_init(&z);
    z.level = 1;
    z.level_buf = isalLevelBuffer.data();
    z.level_buf_size = (uint32_t) isalLevelBuffer.size();
    z.gzip_flag = IGZIP_GZIP;
    z.end_of_stream = 1;
    z.flush = NO_FLUSH;
    z.next_in = (uint8_t *) text;
    z.avail_in = (uint32_t) n; // a member's text is a MiB or so
    // Text that does not compress takes a little more room than itself; grow until it fits.
    member.resize(n + n / 8 + 1024);
    for (;;) {
      z.next_out = (uint8_t *) member.data() + z.total_out;
      z.avail_out = (uint32_t) (member.size() - z.total_out);
      if (isal_deflate(&z) != COMP_OK) throw std::bad_alloc(); // only bad parameters fail
      if (z.internal_state.state == ZSTATE_END) break;
      member.resize(2 * member.size());
    }
    member.resize(z.total_out);
    return member;
  }

  // ---------------------------------------------------------------- helpers

  DecodeAhead::DecodeAhead(TextSource &src) : source(src) {
    for (std::vector<char> &slot : slots) slot.resize(TEXT_BUFFER_BYTES);
    helper = std::thread(&DecodeAhead::run, this);
  }

  DecodeAhead::~DecodeAhead() {
    {
      std::lock_guard<std::mutex> g(lock);
      stopping = true;
    }
    changed.notify_all();
    helper.join();
  }

  void DecodeAhead::run() {
    for (;;) {
      size_t slot;
      {
        std::unique_lock<std::mutex> g(lock);
        changed.wait(g, [&] { return stopping || produced - consumed < SLOTS; });
        if (stopping) return;
        slot = produced % SLOTS;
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
        std::lock_guard<std::mutex> g(lock);
        sizes[slot] = n;
        if (n > 0) produced++;
        finished = end;
      }
      changed.notify_all();
      if (end) return;
    }
  }

  std::pair<const char *, size_t> DecodeAhead::next() {
    std::unique_lock<std::mutex> g(lock);
    if (holding) {
      consumed++;
      holding = false;
      changed.notify_all();
    }
    WorkThreads::waitOnMain(g, changed, [&] { return produced > consumed || finished; });
    if (produced == consumed) return {nullptr, 0};
    holding = true;
    const size_t slot = consumed % SLOTS;
    return {slots[slot].data(), sizes[slot]};
  }

  EncodeBehind::EncodeBehind(int file, const std::string &name, GzipLevel lvl) : fd(file), fileName(name), level(lvl) {
    helper = std::thread(&EncodeBehind::run, this);
  }

  EncodeBehind::~EncodeBehind() {
    {
      std::lock_guard<std::mutex> g(lock);
      stopping = true;
    }
    changed.notify_all();
    helper.join();
  }

  void EncodeBehind::run() {
    GzipMemberEncoder encoder(level);
    for (;;) {
      std::pair<std::vector<char>, size_t> text;
      bool dropping;
      {
        std::unique_lock<std::mutex> g(lock);
        changed.wait(g, [&] { return stopping || !queue.empty(); });
        if (queue.empty()) return; // stopping with nothing left
        text = std::move(queue.front());
        queue.pop_front();
        busy++;
        dropping = failed;
      }
      bool ok = true;
      if (!dropping) {
        WorkThreads::Permit permit;
        const std::vector<char> &member = encoder.encode(text.first.data(), text.second);
        const char *p = member.data();
        size_t n = member.size();
        while (n > 0) {
          const ssize_t k = ::write(fd, p, n);
          if (k > 0) {
            p += k;
            n -= k;
          } else if (!(k < 0 && errno == EINTR)) {
            ok = false;
            break;
          }
        }
      }
      {
        std::lock_guard<std::mutex> g(lock);
        busy--;
        spare.push_back(std::move(text.first));
        if (!ok && !failed) {
          failed = true;
          WorkThreads::noteWriteFailure(fileName);
        }
      }
      changed.notify_all();
    }
  }

  void EncodeBehind::hand(std::vector<char> &text, size_t n) {
    const size_t size = text.size();
    std::unique_lock<std::mutex> g(lock);
    WorkThreads::waitOnMain(g, changed, [&] { return queue.size() < IN_FLIGHT; });
    queue.emplace_back(std::move(text), n);
    if (!spare.empty()) {
      text = std::move(spare.back());
      spare.pop_back();
    } else {
      text = std::vector<char>();
    }
    g.unlock();
    changed.notify_all();
    text.resize(size);
  }

  bool EncodeBehind::drain() {
    std::unique_lock<std::mutex> g(lock);
    WorkThreads::waitOnMain(g, changed, [&] { return queue.empty() && busy == 0; });
    return !failed;
  }

  // ---------------------------------------------------------------- input stream buffer

  bool TextInBuf::open(const std::string &file, bool gzip) {
    close();
    if (!source.open(file, gzip)) return false;
    fileName = file;
    isOpen = true;
    if (gzip && WorkThreads::count() > 1) {
      ahead.reset(new DecodeAhead(source));
      setg(nullptr, nullptr, nullptr);
      return true;
    }
    buf.resize(TEXT_BUFFER_BYTES);
    setg(buf.data(), buf.data(), buf.data());
    return true;
  }

  void TextInBuf::close() {
    ahead.reset();
    isOpen = false;
    source.close();
    setg(nullptr, nullptr, nullptr);
    std::vector<char>().swap(buf);
  }

  void TextInBuf::checkEnd() {
    if (!source.failure().empty()) utilError("Unable to read file: " + fileName + ": " + source.failure());
  }

  TextInBuf::int_type TextInBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!isOpen) return traits_type::eof();
    size_t got;
    if (ahead) {
      // Taking input is where a helper's failed write is seen while no table is written.
      WorkThreads::checkWriteFailures();
      const std::pair<const char *, size_t> text = ahead->next();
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
      if (n - got >= (std::streamsize) DIRECT_READ_BYTES && isOpen && !ahead) {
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
    if (gzip && WorkThreads::count() > 1) behind.reset(new EncodeBehind(fd, fileName, level));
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
    while (n > 0) {
      const ssize_t k = ::write(fd, p, n);
      if (k > 0) {
        p += k;
        n -= k;
      } else if (k < 0 && errno == EINTR) {
        continue;
      } else {
        // A write that takes nothing would be tried for ever: it is a failure too.
        if (quiet) return;
        writeFailed();
      }
    }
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
      writeAll(member.data(), member.size());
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
    const int ret = ::close(fd);
    fd = -1;
    setp(nullptr, nullptr);
    std::vector<char>().swap(buf);
    if (ret != 0 && !quietly) utilError("Unable to write file: " + fileName);
  }

}
