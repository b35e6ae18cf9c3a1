// A received pack parsed in memory on one thread, as the store parses it:
// a pack that parses has an index that reads back, listing every object at
// its offset, and every object is read back out of the pack hashing to its
// name. (The threads that resolve deltas and the files of the store are
// the unit tests' part.)
#include "fuzz_support.hpp"
#include "repository/arriving_pack.hpp"
#include "repository/pack_file.hpp"
#include "repository/pack_index.hpp"
#include "repository/received_pack_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  const std::string_view input = fuzzing::as_text(data, size);
  arrived_pack_in_memory arriving(input);
  auto parsed = parse_received_pack(arriving, default_delta_cache_budget, nullptr, 1);
  if (!parsed) return 0;
  FUZZ_CHECK(parsed->size <= input.size());
  auto index_bytes = pack_index_bytes(parsed->records, parsed->checksum);
  FUZZ_CHECK(index_bytes);
  auto index = pack_index::parse(*index_bytes);
  FUZZ_CHECK(index);
  FUZZ_CHECK(index->size() == parsed->records.size());
  pack_bytes_in_memory pack(input.substr(0, parsed->size));
  pack_reading reading;
  for (const object_record& r : parsed->records) {
    auto offset = index->offset_of(r.hash);
    FUZZ_CHECK(offset && *offset == r.offset);
    auto obj = read_pack_object(pack, *index, r.offset, reading);
    FUZZ_CHECK(obj);
    FUZZ_CHECK(hash_object(obj->type, obj->content) == r.hash);
  }
  return 0;
}
