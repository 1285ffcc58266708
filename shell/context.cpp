/*
 * Checks the compiled-in configuration and the embedded interface, and gathers them into one
 * AppContext. The check can also run on a thread of its own with a larger stack; the caller waits
 * for that thread and takes its result.
 */
#include "shell/context.h"

#include "shell/assets.h"

#include <pthread.h>

#include <cstring>

namespace tamsel::shell {
namespace {

constexpr size_t context_stack_size = 8 * 1024 * 1024;

// Carries the result from the builder thread back to the caller. The caller reads it only after
// the thread has been joined.
struct ContextJob {
  std::expected<AppContext, std::string> result = std::unexpected(std::string("not built"));
};

}  // namespace

std::expected<AppContext, std::string> build_context() {
  AppContext context;
  context.assets = &embedded_assets();
  // The interface must at least have its root document, which every unknown route falls back to.
  if (auto root = serve_asset(*context.assets, "/"); !root) {
    return std::unexpected("the embedded interface has no root document: " + root.error());
  }
  context.windows.assign(config::windows.begin(), config::windows.end());
  for (auto operation : config::main_window_operations) context.main_window_operations.emplace_back(operation);
  return context;
}

std::expected<AppContext, std::string> build_context_on_thread() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, context_stack_size);
  ContextJob job;
  pthread_t thread;
  int error = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        static_cast<ContextJob*>(data)->result = build_context();
        return nullptr;
      },
      &job);
  // The attributes are needed only to create the thread, so they can go as soon as it has started.
  pthread_attr_destroy(&attributes);
  if (error != 0) return std::unexpected(std::string("cannot start the thread that builds the context: ") + std::strerror(error));
  // The job lives on this stack frame, so the thread must finish before its result is moved out.
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

}  // namespace tamsel::shell
