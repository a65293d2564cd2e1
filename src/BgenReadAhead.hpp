#ifndef BGENREADAHEAD_HPP
#define BGENREADAHEAD_HPP

// The BGEN blocks a check takes, read and uncompressed a few ahead of it. The main thread reads
// the file in block order; the uncompressing, the larger part of the work, is done with more
// than one thread by a helper and, when the check would otherwise wait, by the main thread too:
// the blocks are independent. With one thread one block is read and uncompressed at a time, as
// the check takes it. Either way the check sees the blocks, and the failures met in reading
// them, in file order: a failure met in reading ahead is held back until every block before it
// has been taken, then thrown to the check.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BgenFormat.hpp"
#include "WorkThreads.hpp"
#include "ZlibBlock.hpp"

class BgenReadAhead {
public:
  struct Block {
    uint64 index = 0; // 1-based, in the file
    VariantBlock variant;
    int bimInd = -1;       // the reader's match of the variant
    bool reversed = false; // matched with the alleles the other way round
    GenotypeBlock genotypes;
    explicit Block(const std::string &file) : variant(file) {}
  };
  // Reads the next block to be taken into the given one, at least up to its genotype block
  // (readGenotypeBlock); false past the last block. A ReadFailure it throws is held back.
  using ReadNext = std::function<bool(Block &)>;

  BgenReadAhead(const std::string &file, ReadNext readNext);
  BgenReadAhead(const BgenReadAhead &) = delete;
  BgenReadAhead &operator=(const BgenReadAhead &) = delete;

  // Room in every block for genotype blocks of up to the given size, before any is read.
  void reserveGenotypeBytes(uint64 bytes, const std::string &file);

  // The next block, uncompressed or refused; the one before is given back. Null past the last
  // block; a failure met in reading is thrown (ReadFailure) instead once every block before it was
  // taken.
  const Block *next();

private:
  // Claims the next block handed, uncompresses it with the lock let go, and marks it done.
  void uncompressNext(std::unique_lock<std::mutex> &g, ZlibBlockInflater &inflater);
  void run();

  const uint64 inFlight; // blocks read and not yet given back, at most
  ReadNext readNext;
  std::vector<std::unique_ptr<Block>> slots;
  std::vector<char> done; // under the lock, for each slot: uncompressed or refused
  ZlibBlockInflater mainInflater;
  std::unique_ptr<ZlibBlockInflater> helperInflater; // one per thread
  // The main thread's own.
  bool holding = false, atEnd = false, readFailed = false;
  ReadFailure heldFailure;
  // Blocks handed, claimed by an inflater, given back, ever; changed under the lock, handed and
  // taken on the main thread only.
  uint64 handed = 0, claimed = 0, taken = 0;
  WorkThreads::Helper helper; // last: stopped before the blocks go
};

#endif
