#include "repository/delta_resolver.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/inflater.hpp"
#include "base/thread_start.hpp"
#include "platform/process.hpp"
#include "repository/delta.hpp"
#include "repository/object.hpp"
#include "repository/pack_entry.hpp"

namespace pull {

namespace {

// What the budget charges for keeping an object besides its content.
constexpr std::size_t cache_slot_cost = 64;
// Deltas enough to keep one more thread busy for longer than it takes to start it.
constexpr std::size_t deltas_per_worker = 16384;
// Buffers of objects a delta worker keeps for their room, and the largest room kept.
constexpr std::size_t max_spare_buffers = 8;
constexpr std::size_t max_spare_buffer_size = 256 * 1024;

error too_large() { return error("object too large"); }

class delta_resolver {
 public:
  delta_resolver(std::vector<parsed_entry>& entries, const delta_resolution& how) : entries_(entries), how_(how) {}

  // Names every delta. Each delta becomes a child of its base; the objects
  // that are no delta and have children are the roots of trees of deltas,
  // which the workers take one whole tree at a time.
  status resolve() {
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].type == object_type::ref_delta) unlinked_.emplace(entries_[i].hash, i);
    }
    for (std::uint32_t i = 0; i < entries_.size() && !unlinked_.empty(); ++i) {
      if (!is_delta(entries_[i].type)) link_reference_deltas(i);
    }
    unlinked_left_.store(unlinked_.size(), std::memory_order_relaxed);
    first_child_.assign(entries_.size() + 1, 0);
    for (const parsed_entry& e : entries_) {
      if (e.base != no_base_entry) ++first_child_[e.base + 1];
    }
    for (std::size_t i = 1; i < first_child_.size(); ++i) first_child_[i] += first_child_[i - 1];
    children_.resize(first_child_.back());
    {
      std::vector<std::uint32_t> filled(first_child_.begin(), first_child_.end() - 1);
      for (std::uint32_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].base != no_base_entry) children_[filled[entries_[i].base]++] = i;
      }
    }
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
      if (!is_delta(entries_[i].type) && first_child_[i + 1] > first_child_[i]) roots_.push_back(i);
    }
    run_workers();
    // The failure of the earliest entry that could not be named: the one
    // that resolving the deltas in pack order meets first.
    std::optional<std::uint32_t> first;
    const error* why = nullptr;
    for (const auto& w : workers_) {
      if (w->failed_entry && (!first || *w->failed_entry < *first)) {
        first = w->failed_entry;
        why = &*w->failure;
      }
    }
    for (std::uint32_t i = 0; i < entries_.size() && (!first || i < *first); ++i) {
      // Every earlier entry is named, so a base that was not linked is not in the pack before it.
      if (entries_[i].type == object_type::ref_delta && entries_[i].base == no_base_entry) {
        first = i;
        why = nullptr;
        break;
      }
    }
    if (first) return fail(why != nullptr ? *why : error("reference delta not found"));
    if (how_.links != nullptr) {
      for (const auto& w : workers_) how_.links->merge(std::move(w->links));
    }
    workers_.clear();
    return {};
  }

  // Starts the workers and waits for them all; the calling thread is one of
  // them. Workers whose threads can't be started are left out: the others
  // take their trees.
  void run_workers() {
    // Without a number from the caller, a pack of few deltas is resolved on fewer threads.
    const std::size_t asked = how_.threads != 0 ? how_.threads
                                            : std::min(default_delta_threads(),
                                                       std::max<std::size_t>(1, children_.size() / deltas_per_worker));
    const std::size_t wanted = std::clamp<std::size_t>(asked, 1, std::max<std::size_t>(roots_.size(), 1));
    workers_.reserve(wanted);
    for (std::size_t i = 0; i < wanted; ++i) workers_.push_back(std::make_unique<delta_worker>(*this));
    std::vector<std::jthread> started;
    started.reserve(wanted - 1);
    for (std::size_t i = 1; i < wanted; ++i) {
      auto thread = start_thread("delta resolver", [this, i] { workers_[i]->run(); });
      if (!thread) break;
      started.push_back(std::move(*thread));
    }
    workers_.front()->run();
    started.clear();  // waits for them
  }

  // Makes the named entry the base of the later reference deltas that ask
  // for its name and have no base yet. Before the workers start only.
  void link_reference_deltas(std::uint32_t entry) {
    auto [at, end] = unlinked_.equal_range(entries_[entry].hash);
    while (at != end) {
      if (at->second > entry) {
        entries_[at->second].base = entry;
        at = unlinked_.erase(at);
      } else {
        ++at;
      }
    }
  }

  // The later reference deltas that ask for the name of a delta just named
  // and have no base yet: they become its children. Any worker may call it.
  void take_reference_deltas(std::uint32_t entry, std::vector<std::uint32_t>& taken) {
    taken.clear();
    if (unlinked_left_.load(std::memory_order_relaxed) == 0) return;
    const std::lock_guard lock(unlinked_mutex_);
    auto [at, end] = unlinked_.equal_range(entries_[entry].hash);
    while (at != end) {
      if (at->second > entry) {
        entries_[at->second].base = entry;
        taken.push_back(at->second);
        at = unlinked_.erase(at);
      } else {
        ++at;
      }
    }
    unlinked_left_.store(unlinked_.size(), std::memory_order_relaxed);
    std::sort(taken.begin(), taken.end());
  }

  // The inflated data of an entry, read again from the file into `out`,
  // whose room is reused. Fails as inflate_pack_entry does, and with "object
  // too large" for data above max_object_size.
  status inflate_again(std::uint32_t entry, pack_bytes& window, inflater& z, std::string& out) const {
    const parsed_entry& e = entries_[entry];
    const std::uint64_t end = entry + 1 < entries_.size() ? entries_[entry + 1].offset : how_.data_end;
    TRY(inflate_pack_entry(window, e.offset + e.header_size, end, max_object_size + 1, 0, z, out));
    if (out.size() > max_object_size) return fail(too_large());
    return {};
  }

  // One thread's share of resolving deltas: whole trees of deltas, each
  // walked depth first from its root. The objects of the walk's path are
  // kept while children of theirs wait; when the objects kept by all
  // workers cost more than the budget, a worker drops those of its own path
  // farthest from its current object, and builds one again from the nearest
  // object still kept below it when its next child needs it.
  class delta_worker {
   public:
    explicit delta_worker(delta_resolver& resolver)
        : resolver_(resolver), window_(resolver.how_.open_reader()), large_(resolver.large_mutex_, std::defer_lock) {}

    void run() {
      for (;;) {
        const std::size_t next = resolver_.next_root_.fetch_add(1, std::memory_order_relaxed);
        if (next >= resolver_.roots_.size()) break;
        const std::uint32_t root = resolver_.roots_[next];
        if (root > resolver_.first_failure_.load(std::memory_order_relaxed)) break;
        walk(root);
        if (large_.owns_lock()) large_.unlock();
      }
    }

    object_links links;
    // The earliest entry this worker failed to name, and why.
    std::optional<std::uint32_t> failed_entry;
    std::optional<error> failure;

   private:
    struct step {
      std::uint32_t entry;
      std::string content;
      bool kept;  // content holds the object
      std::size_t next_child;  // in the entry's children, then in late_children
      std::vector<std::uint32_t> late_children;  // reference deltas linked once the entry was named
    };

    void note_failure(std::uint32_t entry, error e) {
      if (failed_entry && *failed_entry < entry) return;
      failed_entry = entry;
      failure = std::move(e);
      std::uint32_t seen = resolver_.first_failure_.load(std::memory_order_relaxed);
      while (entry < seen && !resolver_.first_failure_.compare_exchange_weak(seen, entry, std::memory_order_relaxed)) {
      }
    }

    std::size_t child_count(const step& s) const {
      return resolver_.first_child_[s.entry + 1] - resolver_.first_child_[s.entry] + s.late_children.size();
    }
    std::uint32_t child(const step& s, std::size_t i) const {
      const std::size_t own = resolver_.first_child_[s.entry + 1] - resolver_.first_child_[s.entry];
      return i < own ? resolver_.children_[resolver_.first_child_[s.entry] + i] : s.late_children[i - own];
    }

    void walk(std::uint32_t root) {
      type_ = resolver_.entries_[root].type;
      if (resolver_.entries_[root].large) hold_large();
      std::string content = spare();
      const status inflated = resolver_.inflate_again(root, *window_, z_, content);
      if (!inflated) return note_failure(root, inflated.error());
      path_.clear();
      push(root, std::move(content));
      while (!path_.empty()) {
        step& top = path_.back();
        if (top.next_child == child_count(top)) {
          pop();
          continue;
        }
        const std::uint32_t entry = child(top, top.next_child++);
        if (entry > resolver_.first_failure_.load(std::memory_order_relaxed)) continue;
        if (!top.kept) {
          // Building a base again fails only where the file changed under the parse.
          const status rebuilt = rebuild();
          if (!rebuilt) {
            note_failure(entry, rebuilt.error());
            continue;
          }
        }
        std::string object = spare();
        const status named = name(entry, path_.back().content, object);
        if (!named) {
          give_back(std::move(object));
          note_failure(entry, named.error());
          continue;
        }
        // A base none of whose children wait any more is dropped before its
        // child is kept; it stays on the path, which a base built again follows.
        if (path_.back().next_child == child_count(path_.back())) release(path_.back());
        resolver_.take_reference_deltas(entry, late_);
        const std::size_t own = resolver_.first_child_[entry + 1] - resolver_.first_child_[entry];
        if (own + late_.size() > 0) {
          push(entry, std::move(object));
          path_.back().late_children.swap(late_);
        } else {
          give_back(std::move(object));
        }
      }
    }

    // Applies the entry's delta to its base, names the result and records it.
    status name(std::uint32_t entry, std::string_view base, std::string& content) {
      TRY(resolver_.inflate_again(entry, *window_, z_, instructions_));
      const auto sizes = declared_delta_sizes(instructions_);
      if (sizes && base.size() + sizes->result > large_object_size) hold_large();
      TRY(apply_delta(base, instructions_, content));
      resolver_.entries_[entry].hash = hash_object(type_, content);
      if (resolver_.how_.links != nullptr) links.add(type_, resolver_.entries_[entry].hash, content);
      return {};
    }

    // Makes this worker the one that builds large objects, until its tree of
    // deltas is walked: the objects it builds again from then on may be large too.
    void hold_large() {
      if (!large_.owns_lock()) large_.lock();
    }

    // A buffer for an object, with the room of one used before where there is one.
    std::string spare() {
      if (spares_.empty()) return {};
      std::string s = std::move(spares_.back());
      spares_.pop_back();
      return s;
    }

    // Keeps a buffer no longer needed for another object, when it is small.
    void give_back(std::string s) {
      if (spares_.size() >= max_spare_buffers || s.capacity() > max_spare_buffer_size) return;
      s.clear();
      spares_.push_back(std::move(s));
    }

    void push(std::uint32_t entry, std::string content) {
      resolver_.kept_.fetch_add(cost_of(content), std::memory_order_relaxed);
      path_.push_back({entry, std::move(content), true, 0, {}});
      trim();
    }

    void pop() {
      release(path_.back());
      path_.pop_back();
    }

    // Drops objects of the path, farthest from its end first, while all
    // workers together keep more than the budget; the path's last object
    // stays.
    void trim() {
      for (std::size_t i = 0; i + 1 < path_.size(); ++i) {
        if (resolver_.kept_.load(std::memory_order_relaxed) <= resolver_.how_.cache_budget) return;
        release(path_[i]);
      }
    }

    void release(step& s) {
      if (!s.kept) return;
      resolver_.kept_.fetch_sub(cost_of(s.content), std::memory_order_relaxed);
      s.kept = false;
      give_back(std::move(s.content));
      s.content = std::string();
    }

    // Builds the path's last object again from the nearest object below it
    // that is kept, or from the root read again.
    status rebuild() {
      std::size_t from = path_.size() - 1;
      while (from > 0 && !path_[from].kept) --from;
      std::string current = spare();
      if (path_[from].kept) {
        current = path_[from].content;
      } else {
        TRY(resolver_.inflate_again(path_[from].entry, *window_, z_, current));
      }
      std::string next = spare();
      for (std::size_t i = from + 1; i < path_.size(); ++i) {
        TRY(resolver_.inflate_again(path_[i].entry, *window_, z_, instructions_));
        TRY(apply_delta(current, instructions_, next));
        current.swap(next);
      }
      give_back(std::move(next));
      step& last = path_.back();
      resolver_.kept_.fetch_add(cost_of(current), std::memory_order_relaxed);
      last.content = std::move(current);
      last.kept = true;
      trim();
      return {};
    }

    static std::size_t cost_of(const std::string& content) { return content.size() + cache_slot_cost; }

    delta_resolver& resolver_;
    std::unique_ptr<pack_bytes> window_;
    inflater z_;
    object_type type_ = object_type::blob;
    std::vector<step> path_;
    std::vector<std::uint32_t> late_;
    std::string instructions_;  // the delta data being applied
    // Buffers of objects no longer needed, kept for their room.
    std::vector<std::string> spares_;
    std::unique_lock<std::mutex> large_;  // on the parser's large_mutex_
  };

  std::vector<parsed_entry>& entries_;
  const delta_resolution& how_;
  // Reference deltas by the name of their base, until a base is found;
  // once the workers run, taken under the mutex.
  std::unordered_multimap<object_hash, std::uint32_t> unlinked_;
  std::mutex unlinked_mutex_;
  std::atomic<std::size_t> unlinked_left_ = 0;
  // The deltas whose base is entry i: children_[first_child_[i]] up to
  // children_[first_child_[i + 1]], in pack order.
  std::vector<std::uint32_t> first_child_;
  std::vector<std::uint32_t> children_;
  // The objects that are no delta and have children, in pack order, and the next one to take.
  std::vector<std::uint32_t> roots_;
  std::atomic<std::size_t> next_root_ = 0;
  // The earliest entry known to fail: no later one needs naming.
  std::atomic<std::uint32_t> first_failure_ = no_base_entry;
  // What the workers' paths keep, as the budget counts it.
  std::atomic<std::size_t> kept_ = 0;
  // Held by the worker that builds large objects.
  std::mutex large_mutex_;
  std::vector<std::unique_ptr<delta_worker>> workers_;
};

}  // namespace

std::size_t default_delta_threads() {
  return std::clamp<std::size_t>(platform::available_processors(), 1, max_delta_threads);
}

status resolve_deltas(std::vector<parsed_entry>& entries, const delta_resolution& how) {
  return delta_resolver(entries, how).resolve();
}

}  // namespace pull
