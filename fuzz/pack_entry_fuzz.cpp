// Pack entries: the header decoded from bytes in memory, and an object read
// out of a stored pack (deltas resolved within it). The first eight input
// bytes give the entry's offset, the rest is the pack file.
#include <array>
#include <filesystem>
#include <fstream>

#include "base/byte_cursor.hpp"
#include "base/sha1.hpp"
#include "fuzz_support.hpp"
#include "platform/file_system.hpp"
#include "repository/pack_entry.hpp"
#include "repository/pack_file.hpp"
#include "repository/pack_index.hpp"

namespace {

// An index listing no object, for packs that hold no reference delta that
// could be found.
const pull::pack_index& empty_index() {
  static const pull::pack_index index = [] {
    std::string bytes("\377tOc\0\0\0\2", 8);
    bytes.append(256 * 4 + 20, '\0');
    const auto digest = pull::sha1::of(bytes);
    bytes.append(reinterpret_cast<const char*>(digest.bytes.data()), digest.bytes.size());
    auto parsed = pull::pack_index::parse(bytes);
    if (!parsed) pull::fuzzing::finding("the empty index does not parse");
    return std::move(*parsed);
  }();
  return index;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  if (size < 8) return 0;
  const std::string_view input = fuzzing::as_text(data, size);
  byte_cursor head(input.substr(0, 8));
  const std::uint64_t chosen = *head.take64();
  const std::string_view pack = input.substr(8);
  const std::uint64_t offset = pack.empty() ? chosen : chosen % (pack.size() + 1);

  pack_header_bytes bytes(std::span<const char>(pack.data() + std::min<std::uint64_t>(offset, pack.size()),
                                                pack.size() - std::min<std::uint64_t>(offset, pack.size())));
  auto header = decode_pack_entry_header(bytes, offset);
  if (header) {
    FUZZ_CHECK(header->header_size >= 1 && header->header_size <= max_pack_entry_header_size);
    FUZZ_CHECK(header->size <= max_object_size);
    if (header->type == object_type::ofs_delta) FUZZ_CHECK(header->base_offset < offset);
  }

  const std::string path = fuzzing::scratch_directory() + "/entry.pack";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(pack.data(), static_cast<std::streamsize>(pack.size()));
  }
  auto file = platform::open_file(path, platform::open_read, 0);
  FUZZ_CHECK(file);
  auto stored_header = read_entry_header(*file, offset);
  if (header && stored_header) {
    FUZZ_CHECK(stored_header->type == header->type && stored_header->size == header->size &&
               stored_header->header_size == header->header_size);
  }
  auto object = read_pack_object(*file, empty_index(), offset);
  if (object) FUZZ_CHECK(object->type != object_type::ofs_delta && object->type != object_type::ref_delta);
  (void)file->close();  // read only
  return 0;
}
