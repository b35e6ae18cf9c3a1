// Annotated tags, as the completeness check reads them: the link the
// object line gives, taken by the store's walk (for_each_link) and by the
// record that a received pack's parser keeps of every object it stores
// (object_links, fed the tag directly), must agree. A tag links to the
// object its first line names in 40 lowercase digits, or the record is
// unusable; two tags of one target leave one link.
#include "fuzz_support.hpp"
#include "repository/object.hpp"
#include "repository/object_links.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pull;
  const std::string_view content = fuzzing::as_text(data, size);
  const object_hash hash = hash_object(object_type::tag, content);
  const std::optional<object_hash> target = tagged_object(content);
  if (target) FUZZ_CHECK(content.starts_with("object ") && content.substr(7, 40) == target->hex());

  std::vector<object_links::link> walked;
  const status walk = for_each_link(object_type::tag, hash, content, [&](const object_hash& to, wanted_type wanted, bool parent) {
    FUZZ_CHECK(!parent);
    walked.push_back({to, wanted});
  });
  FUZZ_CHECK(walk.has_value() == target.has_value());
  if (walk) FUZZ_CHECK(walked.size() == 1 && walked[0].target == *target && walked[0].wanted == wanted_type::any);

  object_links received;
  received.add(object_type::tag, hash, content);
  // The same tag content under a second name, as a pack holding two tags
  // of one object would have it.
  object_hash other = hash;
  other.bytes[0] ^= 1;
  received.add(object_type::tag, other, content);
  received.finish();
  FUZZ_CHECK(received.usable() == target.has_value());
  if (!received.usable()) return 0;
  FUZZ_CHECK(received.links().size() == 1 && received.links()[0].target == *target &&
             received.links()[0].wanted == wanted_type::any);
  FUZZ_CHECK(received.parent_links().empty());
  FUZZ_CHECK(received.type_of(hash) == object_type::tag && received.type_of(other) == object_type::tag);
  return 0;
}
