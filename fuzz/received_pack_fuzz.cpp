// A received pack stored into a scratch repository: a pack that is stored
// can be read back, every object its index lists hashing to its name.
#include <filesystem>

#include "base/byte_cursor.hpp"
#include "fuzz_support.hpp"
#include "remote/received_pack.hpp"
#include "repository/file_io.hpp"
#include "repository/object_store.hpp"
#include "repository/pack_index.hpp"

namespace {

const std::string& repository_directory() {
  static const std::string path = [] {
    const std::string dir = pull::fuzzing::scratch_directory() + "/repository";
    std::filesystem::create_directories(dir + "/objects/pack");
    return dir;
  }();
  return path;
}

// The hashes an index file lists, in its order.
std::vector<pull::object_hash> listed_hashes(std::string_view index_bytes) {
  pull::byte_cursor in(index_bytes);
  std::vector<pull::object_hash> hashes;
  if (!in.take(8 + 255 * 4)) return hashes;
  auto count = in.take32();
  if (!count) return hashes;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto hash = in.take_hash();
    if (!hash) break;
    hashes.push_back(*hash);
  }
  return hashes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  const std::string& dir = repository_directory();
  const rooted_file_space files(dir);
  {
    object_store objects(files);
    memory_reader in(fuzzing::as_text(data, size));
    auto stored = store_received_pack(objects, in);
    auto packs = objects.list_packs();
    FUZZ_CHECK(packs);
    if (!stored) {
      FUZZ_CHECK(packs->empty());
    } else {
      FUZZ_CHECK(packs->size() == 1);
      auto index_bytes = read_file(files, pack_index_file_name(packs->front()));
      FUZZ_CHECK(index_bytes);
      FUZZ_CHECK(pack_index::parse(*index_bytes));
      object_store fresh(files);
      for (const auto& hash : listed_hashes(*index_bytes)) {
        auto obj = fresh.read_object(wanted_type::any, hash);
        FUZZ_CHECK(obj);
        FUZZ_CHECK(hash_object(obj->type, obj->content) == hash);
      }
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir + "/objects/pack", ec);
  std::filesystem::create_directories(dir + "/objects/pack");
  return 0;
}
