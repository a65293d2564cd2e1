#ifndef WORKTHREADS_HPP
#define WORKTHREADS_HPP

// How many threads may work at once, and the permits that hold them to it.
//
// With one thread nothing runs beside the main thread. With more, the streams start helper
// threads (one per compressed input read ahead, one per gzip table compressed) and so does the
// BGEN check (one per file, inflating its blocks ahead), and every piece of their work and the
// main thread's own work each hold a permit: the main thread gives its permit back while it
// waits for a helper, so at most the given number of threads work at once.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace WorkThreads {

  // 1 unless set: the run is single-threaded until the driver says otherwise.
  int count();
  // Before any stream opens; n >= 1.
  void setCount(int n);
  // Helpers that compress each gzip table (1 unless set): more where a table's compression,
  // not its producer, sets the pace (the genome-wide splitter). Before the table opens; n >= 1.
  int encodeHelpers();
  void setEncodeHelpers(int n);

  // Held for each piece of a helper's work.
  class Permit {
  public:
    Permit();
    ~Permit();
    Permit(const Permit &) = delete;
    Permit &operator=(const Permit &) = delete;
  };

  // Waits on cv under lock until ready() is true; a main-thread wait gives its permit back.
  void releaseMain();
  void reacquireMain();

  template <class Ready>
  void waitOnMain(std::unique_lock<std::mutex> &lock, std::condition_variable &cv, Ready ready) {
    if (ready()) return;
    releaseMain();
    cv.wait(lock, ready);
    // Reacquired without the stream's lock, so a helper that needs it can finish its piece.
    lock.unlock();
    reacquireMain();
    lock.lock();
  }

  // One helper thread (or several running the same body) and the lock and condition by which
  // work is handed to it and back. Its owner declares it last among its members, so that the
  // helper is stopped and joined before anything it works on is destroyed, and starts it once
  // the rest is built.
  class Helper {
  public:
    Helper() = default;
    ~Helper() { stop(); }
    Helper(const Helper &) = delete;
    Helper &operator=(const Helper &) = delete;

    template <class Body> void start(Body body, int threads = 1) {
      for (int t = 0; t < threads; t++) this->threads.emplace_back(body);
    }
    // Asks the helpers to stop, wakes them and waits until they have returned; once only.
    void stop() {
      if (threads.empty()) return;
      {
        std::lock_guard<std::mutex> g(lock);
        stopping = true;
      }
      changed.notify_all();
      for (std::thread &t : threads) t.join();
      threads.clear();
    }
    // Under the lock: the owner asked the helper to stop.
    bool stopAsked() const { return stopping; }

    // On the helper, under g: waits until there is work (ready()) or a stop is asked.
    template <class Ready> void awaitWork(std::unique_lock<std::mutex> &g, Ready ready) {
      changed.wait(g, [&] { return stopping || ready(); });
    }
    // On the main thread, under g: waits until ready(), its permit given back meanwhile.
    template <class Ready> void awaitOnMain(std::unique_lock<std::mutex> &g, Ready ready) {
      waitOnMain(g, changed, ready);
    }
    // After a change under the lock, with the lock let go.
    void notify() { changed.notify_all(); }

    std::mutex lock;

  private:
    std::condition_variable changed;
    bool stopping = false;
    std::vector<std::thread> threads;
  };

  // A helper whose write failed notes the file here; the main thread looks wherever it hands
  // work over or takes input, and ends the run there: helpers never end it themselves.
  void noteWriteFailure(const std::string &file);
  // Ends the run with "ERROR: Unable to write file: " + the name if a helper's write failed.
  void checkWriteFailures();

}

#endif
