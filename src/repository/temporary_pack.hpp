// A pack on its way into objects/pack: the temporary file "tmp_pack_" and
// digits that receives its bytes, until the pack is saved under its name
// with its index or removed.
//
// Saving keeps the store readable whatever moment a kill comes at: the
// object store lists the packs by their ".pack" files, and a pack without
// its ".idx" fails every lookup that reaches the packs, while an ".idx"
// without its ".pack" is passed over. So the index is written under a
// temporary name "tmp_idx_" and digits and synced, the pack synced, then
// the index renamed to its name, then the pack; the directory is synced
// after each rename. A kill leaves at most the temporary files (which the
// next run recognises by their names) or a lone index; a failure removes
// what it made. While a temporary file exists, an interruption that ends
// the run at once removes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "platform/file_system.hpp"
#include "platform/interruption.hpp"
#include "repository/object_store.hpp"
#include "repository/received_pack_parser.hpp"
#include "repository/rooted_file_space.hpp"

namespace pull {

// Whether the name (in objects/pack) is one of a temporary file of a pack
// on its way in.
bool is_temporary_pack_file(std::string_view name);

class temporary_pack {
 public:
  // Makes the temporary file in objects/pack (made when missing), for
  // writing, and a second handle on it for reading.
  static result<temporary_pack> make(const rooted_file_space& files);

  temporary_pack(temporary_pack&& other) noexcept;
  temporary_pack& operator=(temporary_pack&&) = delete;
  // Removes what is left of the temporary files.
  ~temporary_pack();

  platform::file& writer() { return writer_; }
  platform::file& reader() { return reader_; }

  // Keeps the first `pack.size` of the `written` bytes as the pack
  // "pack-<checksum>.pack" with its index ".idx" (a pair of that name is
  // replaced), and adds the index to the store's loaded indexes. A failure
  // leaves the files of objects/pack as they were before, or the new pair
  // complete.
  status save(object_store& objects, received_pack pack, std::uint64_t written);
  // Closes and removes the temporary files.
  void discard();

 private:
  temporary_pack(const rooted_file_space& files, temporary_file made);
  status write_index(received_pack& pack);
  status put_in_place(const object_hash& checksum);
  status sync_directory() const;

  rooted_file_space files_;
  platform::file writer_;
  platform::file reader_;
  std::string pack_name_;  // the temporary pack's, relative to the root; empty once renamed
  std::unique_ptr<platform::removal_on_interruption> pack_removal_;
  std::string index_name_;  // the temporary index's, while there is one
  std::unique_ptr<platform::removal_on_interruption> index_removal_;
};

}  // namespace pull
