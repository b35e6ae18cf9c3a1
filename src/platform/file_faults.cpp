#include "platform/file_faults.hpp"

#include <atomic>
#include <memory>

namespace pull::platform {

namespace {

// Set only while no other thread changes files, read by every file call.
std::shared_ptr<const file_change_hook> current_hook;
std::atomic<bool> hook_set{false};

}  // namespace

void set_file_change_hook(file_change_hook hook) {
  if (hook) {
    current_hook = std::make_shared<const file_change_hook>(std::move(hook));
    hook_set.store(true, std::memory_order_release);
  } else {
    hook_set.store(false, std::memory_order_release);
    current_hook.reset();
  }
}

std::optional<error> file_change_fault(file_change change, const std::string& path) {
  if (!hook_set.load(std::memory_order_acquire)) return std::nullopt;
  return (*current_hook)(change, path);
}

}  // namespace pull::platform
