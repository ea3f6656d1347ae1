// server/compression.cpp: the encodings of compression.h, with zlib for gzip.
#include "server/compression.h"

#include <memory>

#include <zlib.h>

#include "core/text.h"

namespace {

// Below this a reply fits one packet and compressing it saves nothing.
constexpr std::size_t kSmallestCompressed = 1400;

struct Coding {
  bool gzip = false, brotli = false;
};

// The loop condition is `<=`, so an empty header still makes one pass, over an empty name that
// accepts nothing. The last item sets `end` to the header's size, and `start` then moves one past
// it, which ends the loop.
Coding acceptedCodings(std::string_view header) {
  Coding accepted;
  std::size_t start = 0;
  while (start <= header.size()) {
    auto end = header.find(',', start);
    if (end == std::string_view::npos) end = header.size();
    std::string item = trim(std::string(header.substr(start, end - start)));
    start = end + 1;
    auto parameters = item.find(';');
    std::string name = trim(item.substr(0, parameters));
    std::string quality = parameters == std::string::npos ? "" : trim(item.substr(parameters + 1));
    // A weight of zero may be written with decimals. "q=0" and "q=0.000" hold no character outside
    // "q=0." and are refused, while "q=0.5" has a 5 and is accepted.
    bool refused = quality.starts_with("q=0") && quality.find_first_not_of("q=0.") == std::string::npos;
    if (refused) continue;
    if (name == "gzip" || name == "*") accepted.gzip = true;
    if (name == "br" || name == "*") accepted.brotli = true;
  }
  return accepted;
}

}  // namespace

Encoding chooseEncoding(std::string_view acceptEncoding, bool brotliOffered) {
  Coding accepted = acceptedCodings(acceptEncoding);
  if (brotliOffered && accepted.brotli) return Encoding::Brotli;
  if (accepted.gzip) return Encoding::Gzip;
  return Encoding::Identity;
}

std::string gzipCompress(std::string_view text, int level) {
  z_stream stream{};
  // 15 bits of window, plus 16: the gzip wrapper rather than zlib's.
  if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib cannot start a gzip stream");
  // With the whole input present and room for `deflateBound` bytes, a single `deflate` call with
  // Z_FINISH can complete the stream, so no output loop is needed.
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int status = deflate(&stream, Z_FINISH);
  // `total_out` is the true compressed length and must be read before `deflateEnd`. The stream is
  // freed before the status check so that the throw leaks nothing.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("zlib could not finish a gzip stream");
  return out;
}

void setEncodedBody(httplib::Response& res, std::string bytes, const std::string& contentType, Encoding encoding) {
  // httplib sends no length for an empty provider; an empty body is never compressed anyway.
  if (bytes.empty()) return res.set_content("", contentType);
  if (encoding == Encoding::Gzip) res.set_header("Content-Encoding", "gzip");
  if (encoding == Encoding::Brotli) res.set_header("Content-Encoding", "br");
  res.set_header("Vary", "Accept-Encoding");
  // The provider runs after this function has returned, when httplib writes the reply. The
  // lambda's shared pointer keeps the bytes alive until then.
  auto body = std::make_shared<std::string>(std::move(bytes));
  res.set_content_provider(body->size(), contentType,
                           [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(body->data() + offset, length);
                           });
}

void setApiBody(httplib::Response& res, std::string body, const std::string& contentType,
                std::string_view acceptEncoding) {
  // A body of 1399 bytes goes out plain and one of 1400 may be gzipped. Brotli is not offered
  // here, so a client that accepts nothing but "br" gets the plain body.
  if (body.size() < kSmallestCompressed || chooseEncoding(acceptEncoding, false) != Encoding::Gzip)
    return setEncodedBody(res, std::move(body), contentType, Encoding::Identity);
  setEncodedBody(res, gzipCompress(body, 1), contentType, Encoding::Gzip);
}
