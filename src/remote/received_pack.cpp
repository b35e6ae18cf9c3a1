#include "remote/received_pack.hpp"

#include <atomic>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/thread_start.hpp"
#include "repository/growing_pack_file.hpp"
#include "repository/received_pack_parser.hpp"
#include "repository/temporary_pack.hpp"

namespace pull {

namespace {

// Bytes moved at a time from the stream to the file.
constexpr std::size_t chunk_size = 256 * 1024;

// How receiving ended.
struct reception {
  std::uint64_t written = 0;
  status stream;  // the stream's failure, if it failed
  status file;    // the failure to write the temporary file, if it failed
  result<received_pack> pack;
};

// Copies the stream into the file until it ends or fails, or until the
// parser has failed, telling the parser of every write. The parser's
// failure is looked at only once a read has given bytes, so that a stream
// that fails right after the bytes the parser refuses is reported as
// failing.
void copy_stream(byte_reader& stream, platform::file& out, pack_progress& progress, const std::atomic<bool>& refused,
                 reception& r) {
  std::vector<char> buffer(chunk_size);
  for (;;) {
    auto n = stream.read(buffer);
    if (!n) {
      r.stream = fail(std::move(n).error());
      return;
    }
    if (*n == 0 || refused.load(std::memory_order_acquire)) return;
    r.file = out.write(std::string_view(buffer.data(), *n));
    if (!r.file) return;
    r.written += *n;
    progress.wrote(r.written);
  }
}

// Copies the stream into the temporary pack while a second thread parses
// it. When no thread can be started, the file is parsed once it is whole.
reception receive(byte_reader& stream, temporary_pack& pack, std::size_t cache_budget, object_links* links,
                  std::size_t threads) {
  reception r;
  pack_progress progress;
  growing_pack_file arriving(pack.reader(), progress);
  std::atomic<bool> refused = false;
  result<received_pack> parsed;
  const auto parse = [&] {
    parsed = parse_received_pack(arriving, cache_budget, links, threads);
    if (!parsed) refused.store(true, std::memory_order_release);
  };
  auto parser = start_thread("pack parser", parse);
  copy_stream(stream, pack.writer(), progress, refused, r);
  progress.complete();
  if (parser) {
    parser->join();
  } else {
    parse();
  }
  r.pack = std::move(parsed);
  return r;
}

// Why the received bytes can't be saved, if they can't.
std::optional<error> refusal(const reception& r) {
  if (!r.file) return r.file.error();
  if (r.written > 0 && r.pack) return std::nullopt;
  if (!r.stream) return r.stream.error();
  if (r.written == 0) return error("empty packfile");
  return r.pack.error();
}

}  // namespace

status store_received_pack(object_store& objects, byte_reader& pack_stream, std::size_t cache_budget,
                           object_links* links, std::size_t threads) {
  TRY(objects.load_pack_indexes());
  TRY_ASSIGN(temporary_pack pack, temporary_pack::make(objects.files()));
  reception r = receive(pack_stream, pack, cache_budget, links, threads);
  if (const auto refused = refusal(r)) return fail(*refused);
  TRY(pack.save(objects, std::move(*r.pack), r.written));
  return r.stream;
}

}  // namespace pull
