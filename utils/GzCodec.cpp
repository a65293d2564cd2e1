#include "GzCodec.hpp"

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

#include "Endian.hpp"

namespace FileUtils {

  // Compressed bytes read from the file at a time.
  static const size_t INPUT_CHUNK_BYTES = 1 << 18;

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
    countingLines = true;
    failed.clear();
    failedAtLine = false;
    if (gzip) {
      in.resize(INPUT_CHUNK_BYTES);
      if (!state) state.reset(new inflate_state);
    }
    return true;
  }

  void TextSource::resumeAt(uint64_t offset, uint64_t membersBefore, uint64_t linesBefore) {
    if (fd >= 0 && lseek(fd, (off_t) offset, SEEK_SET) < 0) fail(std::string("seek error (") + strerror(errno) + ")");
    atEof = false;
    inPos = inEnd = 0;
    members = membersBefore;
    lines = linesBefore;
    countingLines = true;
    // Between members: the end of the file here is a sound end.
    if (failed.empty()) phase = Phase::Between;
  }

  void TextSource::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // Newlines in text. Counted on every byte produced, so it must cost far less than the
  // inflate: std::count widens each match to 64 bits; here matches add up in byte lanes.
  uint64_t countNewlines(const char *text, size_t n) {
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

  void TextSource::count(const char *text, size_t n) {
    if (countingLines) lines += countNewlines(text, n);
  }

  // The line is added when the failure is told: the count may still be under way elsewhere.
  void TextSource::fail(const std::string &reason, bool atLine) {
    failed = reason;
    failedAtLine = atLine;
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
      at += 2 + Endian::le16(in.data() + inPos + at);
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
        const uint32_t crc = Endian::le32(t), size = Endian::le32(t + 4);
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

}
