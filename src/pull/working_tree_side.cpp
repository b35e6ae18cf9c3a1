#include "pull/working_tree_side.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <ranges>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/sha1.hpp"
#include "base/thread_start.hpp"
#include "platform/process.hpp"
#include "pull/file_modes.hpp"
#include "repository/file_io.hpp"
#include "repository/git_mode.hpp"
#include "repository/object.hpp"

namespace pull {

namespace {

constexpr std::size_t read_buffer_size = 32768;
// More threads than this gained nothing measurable here.
constexpr unsigned max_threads = 4;

// One directory as listed: its entries with their keys in name order, or
// the failure that stopped the listing.
struct listed_directory {
  struct entry {
    std::string name;
    platform::file_kind kind = platform::file_kind::other;
    bool directory = false;
    change_entry key{};
    platform::file_status status{};
    // The listing of a directory entry, filled in its own turn.
    std::unique_ptr<listed_directory> below{};
  };

  // From the root, elements joined with "/"; empty for the root.
  std::string path;
  std::vector<entry> entries;
  std::optional<error> failure;
  // Set once entries and failure hold what the listing found.
  bool done = false;
  // What the listing holds until the walk takes it, about, in bytes.
  std::size_t held = 0;
};

std::size_t bytes_held(const listed_directory& record) {
  std::size_t bytes = sizeof(listed_directory) + record.path.size() +
                      record.entries.capacity() * sizeof(listed_directory::entry);
  for (const listed_directory::entry& e : record.entries) {
    bytes += e.name.size();
    if (e.below) bytes += sizeof(listed_directory) + e.below->path.size();
  }
  return bytes;
}

// What one thread keeps from file to file.
struct hashing_state {
  sha1 hasher;
  std::vector<char> buffer = std::vector<char>(read_buffer_size);
};

class listing_walk final : public working_tree_side {
 public:
  listing_walk(const rooted_file_space& files, const submodule_status_table& submodules,
               std::map<std::string, object_hash> link_blobs, unsigned threads, std::size_t listed_ahead)
      : files_(files),
        submodules_(submodules),
        link_blobs_(std::move(link_blobs)),
        threads_(threads),
        listed_ahead_(listed_ahead) {
    records_.push_back(std::make_unique<listed_directory>());
    root_ = records_.back().get();
  }

  ~listing_walk() override {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    workers_.clear();
  }

  std::optional<std::vector<platform::directory_entry>> listing(
      std::span<const std::string> directory) const override {
    node_id id = root;
    for (const std::string& name : directory) {
      const auto found = listed_child(id, name);
      if (!found || !node(*found).directory) return std::nullopt;
      id = *found;
    }
    if (!listed(id)) return std::nullopt;
    const child_range range = listed_children(id);
    std::vector<platform::directory_entry> entries;
    entries.reserve(range.count);
    for (node_id child = range.first; child < range.first + range.count; ++child) {
      entries.push_back(platform::directory_entry{std::string(node(child).name),
                                                  static_cast<platform::file_kind>(tag(child))});
    }
    return entries;
  }

  std::optional<listed_file> file_at(std::string_view path) const override {
    node_id id = root;
    for (;;) {
      const std::size_t slash = path.find('/');
      const auto found = listed_child(id, path.substr(0, slash));
      if (!found) return std::nullopt;
      id = *found;
      if (slash == std::string_view::npos) break;
      if (!node(id).directory) return std::nullopt;
      path.remove_prefix(slash + 1);
    }
    const side_node leaf = node(id);
    if (leaf.directory || extra(id) == no_status) return std::nullopt;
    return listed_file{leaf.key, statuses_[extra(id)]};
  }

 protected:
  status list(node_id directory) override {
    listed_directory* record = records_[extra(directory)].get();
    if (threads_ <= 1) {
      if (!record->done) fill(*record, main_state_);
    } else {
      if (!started_) start();
      wait_for(*record);
    }
    if (record->failure) return fail(*record->failure);
    for (listed_directory::entry& e : record->entries) {
      // A directory's listing, or a file's or link's status.
      std::uint32_t kept = no_status;
      if (e.below) {
        kept = static_cast<std::uint32_t>(records_.size());
        records_.push_back(std::move(e.below));
      } else if (!e.directory && e.key.mode != git_mode::submodule) {
        kept = static_cast<std::uint32_t>(statuses_.size());
        statuses_.push_back(e.status);
      }
      add_child(directory, e.name, e.directory, e.key, kept, static_cast<std::uint8_t>(e.kind));
    }
    // The nodes hold what the walk needs from here on.
    std::vector<listed_directory::entry>().swap(record->entries);
    return {};
  }

 private:
  static constexpr std::uint32_t no_status = static_cast<std::uint32_t>(-1);

  // The child of that name of a listed directory.
  std::optional<node_id> listed_child(node_id directory, std::string_view name) const {
    if (!listed(directory)) return std::nullopt;
    const child_range range = listed_children(directory);
    const auto ids = std::views::iota(range.first, range.first + range.count);
    const auto found =
        std::ranges::lower_bound(ids, name, {}, [this](node_id child) { return node(child).name; });
    if (found == ids.end() || node(*found).name != name) return std::nullopt;
    return *found;
  }

  // Lists the directory and keys its entries, stopping at the first failure.
  void fill(listed_directory& record, hashing_state& state) const {
    auto full = files_.full_path(record.path);
    if (!full) {
      record.failure = std::move(full).error();
      return;
    }
    auto opened = platform::directory::open(std::move(*full));
    if (!opened) {
      if (!opened.error().is(errors::not_exist)) record.failure = std::move(opened).error();
      return;
    }
    auto listed = opened->list();
    if (!listed) {
      if (!listed.error().is(errors::not_exist)) record.failure = std::move(listed).error();
      return;
    }
    record.entries.reserve(listed->size());
    for (platform::directory_entry_status& found : *listed) {
      if (found.name == ".git") continue;
      if (found.failure) {
        record.failure = std::move(*found.failure);
        return;
      }
      if (auto keyed = key_entry(record, *opened, found, state); !keyed) {
        record.failure = std::move(keyed).error();
        return;
      }
    }
  }

  status key_entry(listed_directory& record, const platform::directory& directory,
                   platform::directory_entry_status& found, hashing_state& state) const {
    listed_directory::entry e{.name = {}, .kind = found.status.kind,
                              .directory = found.status.kind == platform::file_kind::directory,
                              .status = found.status};
    const bool link = found.status.kind == platform::file_kind::symbolic_link;
    // The path from the root, made only where a table keyed by paths needs it.
    std::string path;
    if (link || !submodules_.empty()) path = record.path.empty() ? found.name : record.path + "/" + found.name;
    if (!e.directory) {
      TRY_ASSIGN(e.key.mode, git_mode_from_os(found.status));
      TRY_ASSIGN(e.key.hash, link ? link_hash(path) : file_hash(directory, found.name, found.status.size, state));
    }
    if (!submodules_.empty()) {
      if (const auto submodule = submodules_.find(path); submodule != submodules_.end()) {
        e.directory = false;
        e.key = change_entry{submodule->second, git_mode::submodule};
      }
    }
    if (e.directory) {
      e.below = std::make_unique<listed_directory>();
      e.below->path = path.empty() ? (record.path.empty() ? found.name : record.path + "/" + found.name) : path;
    }
    e.name = std::move(found.name);
    record.entries.push_back(std::move(e));
    return {};
  }

  // The blob of the link's target text as the system holds it. Where
  // writing a link made each "/" of its blob a "\", the text with "/"
  // again, unless the index expects the text as it stands.
  result<object_hash> link_hash(const std::string& path) const {
    TRY_ASSIGN(std::string target, files_.read_link(path));
    if constexpr (platform::path_separator == '\\') {
      const object_hash as_stored = hash_object(object_type::blob, target);
      const auto expected = link_blobs_.find(path);
      if (expected != link_blobs_.end() && expected->second == as_stored) return as_stored;
      std::replace(target.begin(), target.end(), '\\', '/');
    }
    return hash_object(object_type::blob, target);
  }

  // The blob of the file's bytes, with the size the listing reported in its
  // header.
  static result<object_hash> file_hash(const platform::directory& directory, const std::string& name,
                                       std::uint64_t size, hashing_state& state) {
    TRY_ASSIGN(platform::file f, directory.open_file(name));
    char header[32] = "blob ";
    char* end = std::to_chars(header + 5, header + sizeof header - 1, size).ptr;
    *end++ = '\0';
    state.hasher.update(header, static_cast<std::size_t>(end - header));
    status outcome;
    std::uint64_t total = 0;
    for (;;) {
      auto read = f.read(state.buffer);
      if (!read) {
        outcome = fail(std::move(read).error());
        break;
      }
      if (*read == 0) break;
      state.hasher.update(state.buffer.data(), *read);
      total += *read;
      // A short read that brings the bytes to the size the listing gave is
      // the end of the file, without one more call to tell so.
      if (*read < state.buffer.size() && total == size) break;
    }
    const object_hash digest = state.hasher.take_digest();
    TRY(close_after(f, std::move(outcome)));
    return digest;
  }

  // The threads that list ahead; the calling thread lists too while it
  // waits.
  void start() {
    started_ = true;
    queue_.push_back(root_);
    workers_.reserve(threads_ - 1);
    for (unsigned i = 1; i < threads_; ++i) {
      auto started = start_thread("working tree lister", [this] { work(); });
      // Fewer threads list the same entries.
      if (!started) break;
      workers_.push_back(std::move(*started));
    }
  }

  // Whether a directory may be listed ahead of the walk: one is waiting and
  // what is listed and not taken leaves room.
  bool may_list_ahead() const { return !queue_.empty() && held_ <= listed_ahead_; }

  // Takes the next directory to list, or nothing once stopping.
  listed_directory* next_task(std::unique_lock<std::mutex>& lock) {
    work_ready_.wait(lock, [this] { return stopping_ || may_list_ahead(); });
    if (stopping_) return nullptr;
    listed_directory* task = queue_.front();
    queue_.pop_front();
    return task;
  }

  // Lists the directory, then hands out its subdirectories, the first one
  // next, so that the listing runs ahead of the walk in the walk's order.
  void run_task(listed_directory& task, hashing_state& state, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    fill(task, state);
    task.held = bytes_held(task);
    lock.lock();
    task.done = true;
    held_ += task.held;
    if (!task.failure) {
      for (auto e = task.entries.rbegin(); e != task.entries.rend(); ++e) {
        if (e->below) queue_.push_front(e->below.get());
      }
    }
    work_ready_.notify_all();
  }

  void work() {
    hashing_state state;
    std::unique_lock lock(mutex_);
    while (listed_directory* task = next_task(lock)) run_task(*task, state, lock);
  }

  // Waits for the directory's listing and takes it from what is held: the
  // calling thread lists it itself when no thread has it yet, and lists
  // ahead while it waits, within the bound.
  void wait_for(listed_directory& record) {
    std::unique_lock lock(mutex_);
    while (!record.done) {
      auto mine = std::ranges::find(queue_, &record);
      if (mine == queue_.end() && !may_list_ahead()) {
        work_ready_.wait(lock, [&] { return record.done || may_list_ahead(); });
        continue;
      }
      listed_directory* task = mine != queue_.end() ? *mine : queue_.front();
      queue_.erase(mine != queue_.end() ? mine : queue_.begin());
      run_task(*task, main_state_, lock);
    }
    const bool was_full = held_ > listed_ahead_;
    held_ -= record.held;
    if (was_full && may_list_ahead()) work_ready_.notify_all();
  }

  const rooted_file_space& files_;
  const submodule_status_table& submodules_;
  const std::map<std::string, object_hash> link_blobs_;
  const unsigned threads_;
  const std::size_t listed_ahead_;
  hashing_state main_state_;
  // The listing of each directory, by the number its node keeps as extra:
  // the root's first, then each as its directory's node is made. A directory
  // not reached yet is held by its parent's entries.
  std::vector<std::unique_ptr<listed_directory>> records_;
  listed_directory* root_ = nullptr;
  // The status of each file and link, by the number its node keeps as extra.
  std::vector<platform::file_status> statuses_;

  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<listed_directory*> queue_;
  // What the listings done and not taken hold, by their `held`.
  std::size_t held_ = 0;
  bool stopping_ = false;
  std::vector<std::jthread> workers_;
};

unsigned thread_count(unsigned asked) {
  if (asked != 0) return asked;
  return std::clamp(platform::available_processors(), 1u, max_threads);
}

}  // namespace

std::unique_ptr<working_tree_side> make_working_tree_side(const rooted_file_space& files,
                                                          const submodule_status_table& submodules,
                                                          std::map<std::string, object_hash> link_blobs,
                                                          unsigned threads, std::size_t listed_ahead) {
  return std::make_unique<listing_walk>(files, submodules, std::move(link_blobs), thread_count(threads),
                                        listed_ahead);
}

}  // namespace pull
