// The run's outputs: named before the first is opened, refused when they lead onto an input or
// onto each other, and recorded as they are created, for removal when the run does not complete.

#include <atomic>
#include <iostream>
#include <memory>
#include <optional>

#include <unistd.h>

#include "RunExit.hpp"
#include "RunGuards.hpp"
#include "SplitJobs.hpp"
#include "Splitter.hpp"

namespace {

  // What a signal handler removes, without allocating or locking. The flags and C strings are
  // published through the count, which is zero while there is nothing to remove.
  static_assert(ATOMIC_BOOL_LOCK_FREE == 2 && ATOMIC_POINTER_LOCK_FREE == 2, "signal-safe atomics");
  std::vector<std::string> outputs;
  std::vector<const char *> outputNames;
  std::unique_ptr<std::atomic<bool>[]> outputCreated;
  std::atomic<const char *const *> publishedNames{nullptr};
  std::atomic<std::atomic<bool> *> publishedCreated{nullptr};
  std::atomic<size_t> publishedCount{0};

  std::string instantiate(const std::string &templ, const std::string &chrom) {
    const std::string key = "{chrom}";
    std::string out = templ;
    for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + chrom.size()))
      out.replace(at, key.size(), chrom);
    return out;
  }

}

void splitter::fail(const std::string &message) {
  std::cerr << "ERROR: " << message << std::endl;
  endRun(1);
}

void splitter::planOutputs(std::vector<Block> &blocks, const std::string &outTemplate, bool plink) {
  outputs.clear();
  for (Block &b : blocks) {
    if (!b.wanted) continue;
    b.output = outputs.size();
    const std::string out = instantiate(outTemplate, b.chrom);
    if (plink)
      for (const char *ext : {".bed", ".fam", ".bim"}) outputs.push_back(out + ext);
    else
      outputs.push_back(out);
  }
}

const std::string &splitter::outputName(size_t output) { return outputs[output]; }

void splitter::refuseOverlaps(const std::vector<std::string> &inputs) {
  const std::optional<FileClash> clash = findFileClash(outputs, inputs, true);
  if (!clash) return;
  const std::string &out = outputs[clash->output];
  if (clash->withInput)
    fail("the output " + out + " is the same file as the input " + inputs[clash->other] +
         "; writing it would destroy the input");
  fail("the outputs " + outputs[clash->other] + " and " + out +
       " are the same file; every chromosome needs a file of its own");
}

void splitter::publishOutputs() {
  publishedCount = 0;
  outputNames.clear();
  for (const std::string &f : outputs) outputNames.push_back(f.c_str());
  outputCreated.reset(new std::atomic<bool>[outputs.size()]);
  for (size_t i = 0; i < outputs.size(); i++) outputCreated[i] = false;
  publishedNames = outputNames.data();
  publishedCreated = outputCreated.get();
  publishedCount = outputs.size();
}

void splitter::forgetOutputs() { publishedCount = 0; }

void splitter::creating(size_t output) { outputCreated[output] = true; }

void splitter::removeCreatedOutputs() {
  const size_t n = publishedCount;
  if (n == 0) return;
  const char *const *names = publishedNames;
  const std::atomic<bool> *created = publishedCreated;
  for (size_t i = 0; i < n; i++)
    if (created[i]) unlink(names[i]);
}

void splitter::finish(FileUtils::AutoGzOfstream &out, const std::string &file) {
  if (!out) fail("Unable to write file: " + file);
  out.close();
}
