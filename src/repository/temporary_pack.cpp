#include "repository/temporary_pack.hpp"

#include <string_view>
#include <utility>

#include "repository/file_io.hpp"
#include "repository/pack_index.hpp"

namespace pull {

namespace {

constexpr std::string_view pack_directory = "objects/pack";
constexpr std::string_view pack_prefix = "tmp_pack_";
constexpr std::string_view index_prefix = "tmp_idx_";
// The stored files stay writable (the process's umask applies).
constexpr std::uint32_t stored_mode = 0666;

// Names the file, for as long as it lives, to an interruption that ends the run at once.
std::unique_ptr<platform::removal_on_interruption> removal_of(const rooted_file_space& files,
                                                              const std::string& name) {
  // The name was made below the root, so it has a full path.
  auto path = files.full_path(name);
  if (!path) return nullptr;
  return std::make_unique<platform::removal_on_interruption>(*path);
}

}  // namespace

bool is_temporary_pack_file(std::string_view name) {
  return is_temporary_name(name, pack_prefix) || is_temporary_name(name, index_prefix);
}

temporary_pack::temporary_pack(const rooted_file_space& files, temporary_file made)
    : files_(files), writer_(std::move(made.file)), pack_name_(std::move(made.name)) {
  pack_removal_ = removal_of(files_, pack_name_);
}

temporary_pack::temporary_pack(temporary_pack&& other) noexcept
    : files_(std::move(other.files_)),
      writer_(std::move(other.writer_)),
      reader_(std::move(other.reader_)),
      pack_name_(std::exchange(other.pack_name_, {})),
      pack_removal_(std::move(other.pack_removal_)),
      index_name_(std::exchange(other.index_name_, {})),
      index_removal_(std::move(other.index_removal_)) {}

temporary_pack::~temporary_pack() { discard(); }

result<temporary_pack> temporary_pack::make(const rooted_file_space& files) {
  TRY_ASSIGN(temporary_file made, files.make_temporary_file(pack_directory, pack_prefix, stored_mode));
  temporary_pack pack(files, std::move(made));
  TRY_ASSIGN(pack.reader_, files.open(pack.pack_name_));
  return pack;
}

void temporary_pack::discard() {
  // Cleanup: the failure that led here is the one reported.
  if (reader_.is_open()) (void)reader_.close();
  if (writer_.is_open()) (void)writer_.close();
  if (!index_name_.empty()) (void)files_.remove(std::exchange(index_name_, {}));
  index_removal_.reset();
  if (!pack_name_.empty()) (void)files_.remove(std::exchange(pack_name_, {}));
  pack_removal_.reset();
}

status temporary_pack::save(object_store& objects, received_pack pack, std::uint64_t written) {
  TRY(reader_.close());
  if (written > pack.size) TRY(writer_.truncate(pack.size));
  TRY(writer_.sync());
  TRY(writer_.close());
  TRY(write_index(pack));
  // A stored pack of the same name is replaced, which some systems refuse while it is open.
  objects.close_pack(pack.checksum);
  TRY(put_in_place(pack.checksum));
  TRY_ASSIGN(pack_index index, read_pack_index(files_, pack.checksum));
  objects.register_pack_index(pack.checksum, std::make_shared<const pack_index>(std::move(index)));
  return {};
}

status temporary_pack::write_index(received_pack& pack) {
  TRY_ASSIGN(temporary_file made, files_.make_temporary_file(pack_directory, index_prefix, stored_mode));
  index_name_ = std::move(made.name);
  index_removal_ = removal_of(files_, index_name_);
  status written = write_pack_index(std::move(pack.records), pack.checksum, made.file);
  if (written) written = made.file.sync();
  return close_after(made.file, written);
}

status temporary_pack::put_in_place(const object_hash& checksum) {
  const std::string index = pack_index_file_name(checksum);
  const std::string packed = pack_file_name(checksum);
  // A pair of that name already there stays whole whatever fails: its new
  // index describes the same bytes.
  const bool replacing = files_.stat(packed).has_value();
  TRY(files_.rename(index_name_, index));
  index_name_.clear();
  index_removal_.reset();
  status moved = sync_directory();
  if (moved) moved = files_.rename(pack_name_, packed);
  if (!moved) {
    // Cleanup: an index without its pack is passed over, but is no use.
    if (!replacing) (void)files_.remove(index);
    return moved;
  }
  pack_name_.clear();
  pack_removal_.reset();
  return sync_directory();
}

status temporary_pack::sync_directory() const {
  TRY_ASSIGN(const std::string path, files_.full_path(pack_directory));
  return platform::sync_directory(path);
}

}  // namespace pull
