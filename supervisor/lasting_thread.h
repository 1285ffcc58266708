#pragma once
// One thread that lasts as long as the process, for work whose effect is tied to the thread
// that does it. The kernel sends a child its parent-death signal when the *thread* that forked
// it ends, not when the process does: a daemon forked on a worker thread (a restart asked for
// off the UI thread, a test's thread) would be told its parent died the moment that thread
// finished, while the shell runs on.
#include <expected>
#include <functional>

namespace tamsel::supervisor {

// Runs `work` on the lasting thread and waits until it is done. Fails with an errno when that
// thread cannot be started; `work` is then not run.
std::expected<void, int> run_on_lasting_thread(std::move_only_function<void()> work);

}  // namespace tamsel::supervisor
