// Finding objects by hash in a repository directory: loose object files,
// the stored packs with their indexes, the last "incoming-" directory, and
// the stores named in the alternates list.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "base/stream.hpp"
#include "repository/object.hpp"
#include "repository/pack_file.hpp"
#include "repository/pack_index.hpp"
#include "repository/pack_window.hpp"
#include "repository/rooted_file_space.hpp"

namespace pull {

// The object that the bytes of a loose object file hold: a zlib stream of
// "<type> <size>\0" and the content. The store's read_loose_object reads it
// from the file the same way.
result<object> parse_loose_object(std::string_view file_bytes);

// The repository directories that the bytes of objects/info/alternates
// list, one per line: an absolute objects directory, or one relative to the
// objects directory of `repository_root`. `source` names the file in
// failure texts.
result<std::vector<std::string>> parse_alternates(std::string_view bytes, std::string source,
                                                  std::string_view repository_root);

class object_store {
 public:
  // Alternates lead at most this many stores deep.
  static constexpr int max_alternate_depth = 8;

  explicit object_store(rooted_file_space repository_files);
  object_store(object_store&&) noexcept;
  object_store& operator=(object_store&&) noexcept;
  ~object_store();

  // The object of the hash when its type is wanted; "object not found" when
  // no store holds it or it has another type.
  result<object> read_object(wanted_type wanted, const object_hash& hash);
  // As read_object, but the content goes to the sink in pieces and the
  // object given back has none: a loose object and a packed one that is no
  // delta are never held whole (a delta is built in memory). Nothing has
  // gone to the sink when the object is not found or has another type; a
  // failure after that may follow some pieces.
  result<object> read_object_into(wanted_type wanted, const object_hash& hash, byte_writer& sink);
  // From its loose file (or the incoming directory's); "object not found"
  // when there is none.
  result<object> read_loose_object(const object_hash& hash);
  // From the first loaded pack index that holds it.
  result<object> read_packed_object(const object_hash& hash);
  // Whether some store holds the object, of any type; a packed object is
  // found by its index alone, without reading it.
  result<bool> contains(const object_hash& hash);
  // The checksums of the packs in objects/pack.
  result<std::vector<object_hash>> list_packs() const;
  // One repository directory per line of objects/info/alternates (none
  // when there is no such file).
  result<std::vector<std::string>> list_alternates() const;

  // Reads the index of every stored pack, once per store.
  status load_pack_indexes();
  // Adds the index of a pack stored during the run.
  void register_pack_index(const object_hash& pack, std::shared_ptr<const pack_index> index);
  // Closes the store's own handle on the pack file, if it holds one, so
  // that a file of that name can be replaced.
  void close_pack(const object_hash& pack);

  const rooted_file_space& files() const { return files_; }

  // Another store of the same directory that shares the pack indexes this
  // one has loaded and the delta bases it keeps, and opens its own pack
  // files: one for each further thread that reads packed objects.
  object_store packed_reader() const;
  // The content of a blob that a loaded pack of this store holds, when it is
  // at most `limit` bytes and, for a delta, so is its base; none when no
  // loaded pack holds it (loose objects and alternates are not searched),
  // when it is larger, or when it is no blob.
  result<std::optional<std::string>> read_packed_blob_within(const object_hash& hash, std::uint64_t limit);

 private:
  // One lookup through the alternates: the stores on the way down from the
  // first, and every store searched so far with the least depth it was
  // reached at. A store's own objects are searched once; its list is read
  // again only when the store is reached less deep than before, so that
  // the depth limit cuts nothing off that a shorter way would reach.
  struct alternate_search {
    std::vector<std::string> path;
    std::map<std::string, std::size_t> searched;
  };
  // Where the content of an object goes: into the object, or, when `sink`
  // is given, to the sink once the object's type is known to be wanted.
  struct destination {
    wanted_type wanted;
    byte_writer* sink;
    // Bytes the sink has taken so far; once it has any, a failing store
    // ends the search instead of passing it to the next one.
    const std::uint64_t* written;
  };
  result<object> read_object_at_depth(destination to, const object_hash& hash, alternate_search& search);
  result<object> read_from_alternates(destination to, const object_hash& hash, alternate_search& search);
  result<object> read_loose(const object_hash& hash, destination to);
  result<object> read_packed(const object_hash& hash, destination to);
  // A pack file opened for reading with the window its bytes come through.
  struct open_pack {
    open_pack(platform::file opened, pack_window_sizes sizes) : file(std::move(opened)), window(file, sizes) {}
    platform::file file;
    pack_window window;
  };
  // The pack file, opened at its first use and kept open for the run.
  result<pack_window*> pack_file(const object_hash& pack);
  std::optional<std::string> incoming_directory();

  rooted_file_space files_;
  bool indexes_loaded_ = false;
  std::map<object_hash, std::shared_ptr<const pack_index>> indexes_;
  std::map<object_hash, std::unique_ptr<open_pack>> pack_files_;
  // How much of the pack files reads keep: a packed_reader, one of
  // several, keeps less.
  pack_window_sizes window_sizes_ = scattered_reads;
  // The recent delta bases of stored-pack reads, which the packed_readers
  // share with this store.
  std::shared_ptr<delta_base_cache> bases_;
  // The inflater and the delta bases of every stored-pack read.
  std::unique_ptr<pack_reading> reading_;
  // Decided at the first missing loose object, then kept.
  std::optional<std::optional<std::string>> incoming_;
};

}  // namespace pull
