#ifndef WORKTHREADS_HPP
#define WORKTHREADS_HPP

// How many threads may work at once, and the permits that hold them to it.
//
// With one thread nothing runs beside the main thread. With more, the streams start helper
// threads (one per compressed input read ahead, several for a BGZF one; one per gzip table
// compressed, or encodeHelpers()), so does the BGEN check (one per file, inflating its blocks
// ahead) and the intensity pass (a crew sharing its loops), and every piece of their work and
// the main thread's own work each hold a permit: the main thread gives its permit back while it
// waits for a helper, so at most the given number of threads work at once.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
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

  // Helper threads that share the main thread's loops: run(n, task) calls task(i) once for
  // every i below n, spread over the helpers and the calling thread, and returns when all are
  // done. Each task holds a permit, so a crew never works beside more threads than the count
  // allows, and readers' helpers get their turns between tasks. Tasks must not end the run.
  class Crew {
  public:
    explicit Crew(int helpers);
    ~Crew() { helper.stop(); }
    Crew(const Crew &) = delete;
    Crew &operator=(const Crew &) = delete;
    int size() const { return helpers + 1; }
    template <class Task> void run(size_t n, Task task) {
      std::function<void(size_t)> f(std::move(task));
      runJob(n, f, false);
    }
    // task(k) once on each thread of the crew, k from 0 (the calling thread) to size() - 1, the
    // same thread for the same k every time: for work split into parts whose data stay in the
    // cache of the core that works on them.
    template <class Task> void runOnEach(Task task) {
      std::function<void(size_t)> f(std::move(task));
      runJob((size_t) size(), f, true);
    }

  private:
    int helpers;
    const std::function<void(size_t)> *job = nullptr;
    size_t tasks = 0;
    std::atomic<size_t> nextTask{0};
    uint64_t generation = 0;
    int working = 0; // helpers still at the current job
    bool onEach = false;
    size_t started = 0; // helpers that have taken their number
    Helper helper;   // last: stopped before the job goes
    void runJob(size_t n, const std::function<void(size_t)> &f, bool each);
    void work(const std::function<void(size_t)> &f, bool onMain);
    void loop();
  };

  // A helper whose write failed notes the file here; the main thread looks wherever it hands
  // work over or takes input, and ends the run there: helpers never end it themselves.
  void noteWriteFailure(const std::string &file);
  // Ends the run with "ERROR: Unable to write file: " + the name if a helper's write failed.
  void checkWriteFailures();

}

#endif
