#include "BgenReadAhead.hpp"

#include <utility>

namespace {
  // With helpers: each block holds a compressed and an uncompressed genotype block.
  const uint64 IN_FLIGHT_WITH_HELPER = 4;
}

BgenReadAhead::BgenReadAhead(const std::string &file, ReadNext read)
    : inFlight(WorkThreads::count() > 1 ? IN_FLIGHT_WITH_HELPER : 1), readNext(std::move(read)), done(inFlight, 0) {
  for (uint64 i = 0; i < inFlight; i++) slots.emplace_back(new Block(file));
  if (inFlight > 1) {
    helperInflater.reset(new ZlibBlockInflater);
    helper.start([this] { run(); });
  }
}

void BgenReadAhead::reserveGenotypeBytes(uint64 bytes, const std::string &file) {
  for (std::unique_ptr<Block> &b : slots) {
    b->genotypes.compressed.reserve(bytes, "zBuf", file);
    b->genotypes.data.reserve(bytes, "buf", file);
  }
}

const BgenReadAhead::Block *BgenReadAhead::next() {
  if (holding) {
    std::lock_guard<std::mutex> g(helper.lock);
    taken++;
    holding = false;
  }
  // Neither inflater touches a block until it is handed.
  while (!atEnd && !readFailed && handed - taken < inFlight) {
    try {
      if (!readNext(*slots[handed % inFlight])) {
        atEnd = true;
        break;
      }
    } catch (const ReadFailure &f) {
      heldFailure = f;
      readFailed = true;
      break;
    }
    {
      std::lock_guard<std::mutex> g(helper.lock);
      done[handed % inFlight] = 0;
      handed++;
    }
    helper.notify();
  }
  if (handed == taken) {
    if (readFailed) throw heldFailure;
    return nullptr;
  }
  // Rather than wait for the oldest block, the main thread uncompresses the next one nobody has
  // claimed yet.
  std::unique_lock<std::mutex> g(helper.lock);
  const uint64 slot = taken % inFlight;
  while (!done[slot] && claimed < handed) uncompressNext(g, mainInflater);
  helper.awaitOnMain(g, [&] { return done[slot] != 0; });
  holding = true;
  return slots[slot].get();
}

void BgenReadAhead::uncompressNext(std::unique_lock<std::mutex> &g, ZlibBlockInflater &inflater) {
  const uint64 slot = claimed++ % inFlight;
  GenotypeBlock &genotypes = slots[slot]->genotypes;
  // A block refused in reading (D beyond reach) has nothing to uncompress.
  if (genotypes.state == GenotypeBlock::State::Read) {
    g.unlock();
    uncompressGenotypeBlock(inflater, genotypes);
    g.lock();
  }
  done[slot] = 1;
}

void BgenReadAhead::run() {
  std::unique_lock<std::mutex> g(helper.lock);
  for (;;) {
    helper.awaitWork(g, [&] { return claimed < handed; });
    if (helper.stopAsked()) return;
    {
      g.unlock();
      WorkThreads::Permit permit;
      g.lock();
      // The main thread may have claimed it while this one waited for a permit.
      if (claimed == handed) continue;
      uncompressNext(g, *helperInflater);
    }
    g.unlock();
    helper.notify();
    g.lock();
  }
}
