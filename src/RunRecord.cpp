/*
 * Puts a forwarding buffer under std::cout that notes warnings and the current check as they are
 * printed, then turns these notes, the run's counts and its end status into one JSON file.
 * startRunRecord must come first: it creates the shared record, swaps the buffer and sets the
 * early-end hook; until then the other entry points do nothing. A normal end goes through
 * endRunRecorded, an early one through the hook, and both meet in writeRecord.
 */
#include "RunRecord.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <streambuf>

#include "RunExit.hpp"

namespace {

  struct Warning {
    std::string text, kind;    // the line without "WARNING: "; the same with its counts as #
    std::vector<std::string> counts; // the numbers the line reports, in order
  };

  // Passes every byte on to standard output's own buffer and keeps the WARNING lines.
  class ConsoleWatch : public std::streambuf {
  public:
    explicit ConsoleWatch(std::streambuf *console) : console(console) {}
    std::vector<Warning> warnings;
    std::string checking; // the banner of the check the run is in, without "====> Checking "

  protected:
    // No put area is ever set up, so single characters arrive here one by one and none can slip
    // past see().
    int_type overflow(int_type c) override {
      if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
      see(traits_type::to_char_type(c));
      return console->sputc(traits_type::to_char_type(c));
    }
    std::streamsize xsputn(const char *s, std::streamsize n) override {
      for (std::streamsize i = 0; i < n; i++) see(s[i]);
      return console->sputn(s, n);
    }
    int sync() override { return console->pubsync(); }

  private:
    std::streambuf *console;
    // The line printed so far. It is judged only at its newline, so a warning without a line end
    // is not recorded.
    std::string line;

    void see(char c) {
      if (c != '\n') {
        line.push_back(c);
        return;
      }
      static const std::string mark = "WARNING: ", banner = "====> Checking ";
      if (line.compare(0, mark.size(), mark) == 0) warnings.push_back(parse(line.substr(mark.size())));
      if (line.compare(0, banner.size(), banner) == 0) checking = line.substr(banner.size());
      line.clear();
    }

    // A count is a number standing alone; one after a comparison (">10%", ">=0.1") is a
    // threshold and stays in the kind.
    static Warning parse(const std::string &text) {
      Warning w{text, "", {}};
      size_t i = 0;
      while (i < text.size()) {
        // In "12 variants have r2<0.9 vs. bed file genotypes", 12 is a count; the 2 follows a
        // letter, the 0 follows "<" and the 9 follows ".", so the kind becomes "# variants have
        // r2<0.9 vs. bed file genotypes".
        const bool starts = isdigit((unsigned char)text[i]) && (i == 0 || !isalnum((unsigned char)text[i - 1]));
        const bool threshold = i > 0 && strchr("<>=.", text[i - 1]) != nullptr;
        if (!starts || threshold) {
          w.kind.push_back(text[i++]);
          continue;
        }
        size_t j = i;
        // A sign belongs to the number only right after an e, so "1e-05" is one count while "3-5"
        // gives two. A full stop after a number is taken in too.
        while (j < text.size() && (isdigit((unsigned char)text[j]) || text[j] == '.' || text[j] == 'e' ||
                                   ((text[j] == '-' || text[j] == '+') && text[j - 1] == 'e')))
          j++;
        w.counts.push_back(text.substr(i, j - i));
        w.kind.push_back('#');
        i = j;
      }
      return w;
    }
  };

  struct Record {
    std::string file;
    std::vector<std::string> namedFiles;
    std::unique_ptr<ConsoleWatch> watch;
    std::streambuf *console = nullptr;
    // -1 means not reported and is written as null, which keeps it apart from a true count of 0.
    long long samples = -1, variants = -1, variantsInBgen = -1;
  };
  // Not deleted after the end of the run: std::cout still writes through the watch it owns.
  Record *record = nullptr;

  std::string quoted(const std::string &s) {
    std::string q = "\"";
    // Unsigned, because a byte above 0x7f in a signed char would be negative and fall into the
    // control character branch.
    for (unsigned char c : s) {
      if (c == '"' || c == '\\') q.push_back('\\'), q.push_back(c);
      else if (c == '\n') q += "\\n";
      else if (c == '\t') q += "\\t";
      else if (c < 0x20) {
        char buf[8];
        snprintf(buf, sizeof buf, "\\u%04x", c);
        q += buf;
      } else q.push_back(c); // other bytes as they are: a name need not be UTF-8
    }
    return q + "\"";
  }

  // A number as JSON writes it; the rare count of another form ("1e+06" reads fine) as text.
  std::string jsonNumber(const std::string &n) {
    // A count such as "3." or "007" is not a valid JSON number and becomes a string, while "0"
    // passes.
    const bool plain = !n.empty() && n.find_first_not_of("0123456789.e+-") == std::string::npos &&
                       n.back() != '.' && n.back() != 'e' && n.find("..") == std::string::npos &&
                       !(n.size() > 1 && n[0] == '0' && isdigit((unsigned char)n[1]));
    return plain ? n : quoted(n);
  }

  std::string count(long long n) { return n < 0 ? "null" : std::to_string(n); }

  const char *statusWord(int status) {
    return status == 0 ? "finished" : status == 2 ? "hard stop" : "error";
  }

  std::string namedFile(const std::string &message) {
    std::string best;
    // The longest match wins, since one name can be part of another: a message about "x/a.bim"
    // also contains "a.bim". Empty when no name occurs.
    for (const std::string &f : record->namedFiles)
      if (f.size() > best.size() && message.find(f) != std::string::npos) best = f;
    return best;
  }

  std::string json(int status, const std::string &message) {
    std::string j = "{\n";
    j += "  \"status\": " + quoted(statusWord(status)) + ",\n";
    j += "  \"exitStatus\": " + std::to_string(status) + ",\n";
    j += "  \"error\": " + quoted(message.empty() && status == 0 ? "" : "ERROR: " + message) + ",\n";
    j += "  \"errorFile\": " + quoted(namedFile(message)) + ",\n";
    j += "  \"checking\": " + quoted(record->watch->checking) + ",\n";
    j += "  \"samples\": " + count(record->samples) + ",\n";
    j += "  \"variants\": " + count(record->variants) + ",\n";
    j += "  \"variantsInBgen\": " + count(record->variantsInBgen) + ",\n";
    j += "  \"warnings\": [";
    const std::vector<Warning> &ws = record->watch->warnings;
    for (size_t i = 0; i < ws.size(); i++) {
      j += i ? ",\n" : "\n";
      j += "    {\"kind\": " + quoted(ws[i].kind) + ", \"counts\": [";
      for (size_t k = 0; k < ws[i].counts.size(); k++) j += (k ? ", " : "") + jsonNumber(ws[i].counts[k]);
      j += "], \"text\": " + quoted("WARNING: " + ws[i].text) + "}";
    }
    j += ws.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return j;
  }

  // Whole or not at all: through a temporary name, so a reader never sees half a record.
  bool writeRecord(int status, const std::string &message) {
    std::cout.flush();
    const std::string text = json(status, message), partial = record->file + ".partial";
    FILE *foutRecord = fopen(partial.c_str(), "w");
    bool ok = foutRecord != nullptr && fwrite(text.data(), 1, text.size(), foutRecord) == text.size();
    // Buffered bytes may reach the disk only at fclose, so a full device can show up here; the
    // rename has to wait for this result.
    if (foutRecord != nullptr && fclose(foutRecord) != 0) ok = false;
    if (ok && rename(partial.c_str(), record->file.c_str()) != 0) ok = false;
    if (!ok) {
      std::cerr << "ERROR: Unable to write the run record " << record->file << ": " << strerror(errno) << std::endl;
      remove(partial.c_str());
    }
    return ok;
  }

  void earlyEnd(int status, const std::string &message) { recordEarlyEnd(status, message); }

} // namespace

void startRunRecord(const std::string &file, const std::vector<std::string> &namedFiles) {
  // The console buffer is taken before the swap below; taken later, it would be the watch itself,
  // forwarding to itself without end.
  record = new Record{file, namedFiles, nullptr, std::cout.rdbuf()};
  record->watch = std::make_unique<ConsoleWatch>(record->console);
  std::cout.rdbuf(record->watch.get());
  setEarlyEndHook(earlyEnd);
}

bool runRecordKept() { return record != nullptr; }

void recordSamples(uint64_t n) {
  if (record) record->samples = (long long)n;
}
void recordVariants(uint64_t m) {
  if (record) record->variants = (long long)m;
}
void recordVariantsInBgen(uint64_t found) {
  if (record) record->variantsInBgen = (long long)found;
}

int endRunRecorded(int status) {
  if (!record) return status;
  // Unhooked first, so that a later early end cannot replace the final record.
  setEarlyEndHook(nullptr);
  const std::string message = status == 0 ? "" : "Unable to write to standard output: the console output is incomplete";
  // A record that cannot be written turns even status 0 into 1.
  return writeRecord(status, message) ? status : 1;
}

void recordEarlyEnd(int status, const std::string &message) {
  if (record) writeRecord(status, message);
}
