/*
 * Caps the threads at work with a counting semaphore (a mutex, a condition variable and a free
 * count) and runs a crew's loops under it. Crew::runJob publishes a job under the helper's lock,
 * wakes the helpers, takes its own share and waits until they have all reported back. A helper's
 * write failure is kept in the shared state until checkWriteFailures ends the run.
 */
#include "WorkThreads.hpp"

#include "RunExit.hpp"

namespace WorkThreads {

  namespace {
    // Never destroyed: helpers may still hold a permit while exit() runs the destructors.
    struct Shared {
      std::mutex lock;
      std::condition_variable freed;
      int count = 1;
      int encodeHelpers = 1;
      int free = 0; // the main thread holds the one permit of a single-threaded run
      std::atomic<bool> writeFailed{false};
      std::string failedFile;
    };
    Shared &shared() {
      static Shared *s = new Shared;
      return *s;
    }
    void acquire() {
      Shared &s = shared();
      std::unique_lock<std::mutex> lock(s.lock);
      s.freed.wait(lock, [&] { return s.free > 0; });
      s.free--;
    }
    void release() {
      Shared &s = shared();
      {
        std::lock_guard<std::mutex> lock(s.lock);
        s.free++;
      }
      s.freed.notify_one();
    }
  }

  int count() { return shared().count; }

  void setCount(int n) {
    Shared &s = shared();
    std::lock_guard<std::mutex> lock(s.lock);
    s.count = n;
    // The caller counts as holding one permit already: n = 4 leaves 3 for helpers. The old value
    // is overwritten, so no helper may hold a permit here.
    s.free = n - 1;
  }

  int encodeHelpers() { return shared().encodeHelpers; }

  void setEncodeHelpers(int n) {
    Shared &s = shared();
    std::lock_guard<std::mutex> lock(s.lock);
    s.encodeHelpers = n;
  }

  Permit::Permit() { acquire(); }
  Permit::~Permit() { release(); }

  void releaseMain() { release(); }
  void reacquireMain() { acquire(); }

  Crew::Crew(int n) : helpers(n > 0 ? n : 0) {
    if (helpers > 0) helper.start([this] { loop(); }, helpers);
  }

  void Crew::work(const std::function<void(size_t)> &f, bool onMain) {
    for (;;) {
      // Each index goes to exactly one thread. Relaxed order is enough, since the job's fields are
      // published under the helper's lock.
      const size_t i = nextTask.fetch_add(1, std::memory_order_relaxed);
      if (i >= tasks) return;
      if (onMain) {
        f(i); // the main thread works on its own permit
      } else {
        Permit permit;
        f(i);
      }
    }
  }

  void Crew::loop() {
    uint64_t seen = 0;
    size_t self;
    {
      std::lock_guard<std::mutex> g(helper.lock);
      // Numbers start at 1 because runJob calls f(0) on the calling thread.
      self = ++started;
    }
    for (;;) {
      const std::function<void(size_t)> *f;
      bool each;
      {
        std::unique_lock<std::mutex> g(helper.lock);
        // A helper that starts late still finds generation ahead of its seen and joins the job
        // waiting for it.
        helper.awaitWork(g, [&] { return generation != seen; });
        if (helper.stopAsked()) return;
        seen = generation;
        f = job;
        each = onEach;
      }
      if (each) {
        Permit permit;
        (*f)(self);
      } else {
        work(*f, false);
      }
      bool last;
      {
        std::lock_guard<std::mutex> g(helper.lock);
        last = --working == 0;
      }
      if (last) helper.notify();
    }
  }

  void Crew::runJob(size_t n, const std::function<void(size_t)> &f, bool each) {
    if (helpers == 0 || (n <= 1 && !each)) {
      for (size_t i = 0; i < n; i++) f(i);
      return;
    }
    {
      std::lock_guard<std::mutex> g(helper.lock);
      onEach = each;
      job = &f;
      tasks = n;
      nextTask.store(0, std::memory_order_relaxed);
      // Every helper must report back, even one that finds no index left, so f and nextTask are
      // not reused while a helper may still touch them.
      working = helpers;
      generation++;
    }
    helper.notify();
    if (each)
      f(0);
    else
      work(f, true);
    std::unique_lock<std::mutex> g(helper.lock);
    helper.awaitOnMain(g, [&] { return working == 0; });
    job = nullptr;
  }

  void noteWriteFailure(const std::string &file) {
    Shared &s = shared();
    std::lock_guard<std::mutex> lock(s.lock);
    // The first failure wins; its name is stored before the flag that announces it.
    if (s.writeFailed) return;
    s.failedFile = file;
    s.writeFailed = true;
  }

  void checkWriteFailures() {
    Shared &s = shared();
    if (!s.writeFailed.load(std::memory_order_acquire)) return;
    std::string file;
    {
      std::lock_guard<std::mutex> lock(s.lock);
      file = s.failedFile;
    }
    utilError("Unable to write file: " + file);
  }

}
