#include "platform/file_faults.hpp"

#include <atomic>

namespace pull::platform {

namespace {

// Set only while no other thread changes files; read by every file call,
// which without a hook costs one load of the flag.
file_change_hook current_hook;
std::atomic<bool> hook_set{false};

}  // namespace

void set_file_change_hook(file_change_hook hook) {
  hook_set.store(false, std::memory_order_release);
  current_hook = std::move(hook);
  hook_set.store(static_cast<bool>(current_hook), std::memory_order_release);
}

std::optional<error> file_change_fault(file_change change, const std::string& path) {
  if (!hook_set.load(std::memory_order_acquire)) return std::nullopt;
  return current_hook(change, path);
}

}  // namespace pull::platform
