/*
 * Runs submitted work one item at a time on a single detached thread that the first successful
 * call starts and that then lasts for the life of the process. A caller queues its work under the
 * lock, takes a ticket from the submission count and sleeps until the finished count reaches that
 * ticket. The worker drops the lock while the work runs, so later callers can queue meanwhile.
 */
#include "lasting_thread.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace tamsel::supervisor {
namespace {

class LastingThread {
 public:
  std::expected<void, int> run(std::move_only_function<void()> work) {
    std::unique_lock guard(lock_);
    if (!started_) {
      try {
        std::thread([this] { serve(); }).detach();
      } catch (const std::system_error& e) {
        return std::unexpected(e.code().value());
      }
      // Set only once the thread exists, so after a failed start the next call tries again.
      started_ = true;
    }
    const std::uint64_t ticket = ++submitted_;
    queue_.push_back(std::move(work));
    work_ready_.notify_one();
    work_done_.wait(guard, [&] { return finished_ >= ticket; });
    return {};
  }

 private:
  [[noreturn]] void serve() {
    std::unique_lock guard(lock_);
    for (;;) {
      work_ready_.wait(guard, [&] { return !queue_.empty(); });
      auto work = std::move(queue_.front());
      queue_.pop_front();
      guard.unlock();
      work();
      guard.lock();
      ++finished_;  // in order: the queue is served first in, first out
      work_done_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable work_ready_;
  std::condition_variable work_done_;
  std::deque<std::move_only_function<void()>> queue_;
  std::uint64_t submitted_ = 0;
  std::uint64_t finished_ = 0;
  bool started_ = false;
};

}  // namespace

std::expected<void, int> run_on_lasting_thread(std::move_only_function<void()> work) {
  // Never destroyed: the thread waits on it until the process ends, past static destructors.
  static LastingThread* const thread = new LastingThread;
  return thread->run(std::move(work));
}

}  // namespace tamsel::supervisor
