// The server's answer to the fetch request: its acknowledgement lines,
// then the pack data, raw or in side-band pkt-lines.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "base/object_hash.hpp"
#include "base/stream.hpp"
#include "remote/upload_pack_request.hpp"

namespace pull {

class upload_pack_response {
 public:
  upload_pack_response(std::vector<object_hash> acks, std::unique_ptr<byte_reader> pack)
      : acks_(std::move(acks)), pack_(std::move(pack)) {}

  // The hashes named by "ACK" lines, in order.
  const std::vector<object_hash>& acks() const { return acks_; }
  // The pack data, from its first byte.
  byte_reader& pack() { return *pack_; }

  // What closing the response closes: the session or body that carries it.
  void set_closer(std::function<status()> closer) { closer_ = std::move(closer); }
  // Runs the closer, once; later calls do nothing and succeed.
  status close();

 private:
  std::vector<object_hash> acks_;
  std::unique_ptr<byte_reader> pack_;
  std::function<status()> closer_;
};

// Reads the acknowledgement lines ("ACK" with a hash, or "NAK") from the
// stream through a 4096-byte look-ahead buffer. After each line the next 7
// bytes are looked at without being consumed; the lines end when fewer
// remain or when neither bytes 1-3 nor bytes 5-7 spell "ACK" or "NAK". The
// pack data follows, demultiplexed when the request asked for "side-band"
// or "side-band-64k". Every failure reads "error decoding upload-pack
// response: %s".
result<upload_pack_response> decode_upload_pack_response(std::unique_ptr<byte_reader> stream,
                                                         const upload_pack_request& request);

}  // namespace pull
