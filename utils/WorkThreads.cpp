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

  void noteWriteFailure(const std::string &file) {
    Shared &s = shared();
    std::lock_guard<std::mutex> lock(s.lock);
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
