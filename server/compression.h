// server/compression.h: how replies travel compressed. httplib would
// compress every text reply itself, with Brotli at its highest quality on
// each request: seconds of CPU for the page, far more for a large journal,
// and anyone may ask for the page without signing in. So no reply is left to
// it: a body set here goes out through a sized content provider, which
// httplib sends as it is. Documents are compressed once (routes_documents.cpp)
// and API replies are gzipped at the fastest level.
#pragma once

#include <string>
#include <string_view>

#include <httplib.h>

enum class Encoding { Identity, Gzip, Brotli };

// What to send, by the request's Accept-Encoding: Brotli when `brotliOffered`
// and accepted, else gzip when accepted, else identity. A coding given
// q=0 is refused; "*" accepts both.
Encoding chooseEncoding(std::string_view acceptEncoding, bool brotliOffered);

// `text` in the gzip format at zlib's `level` (1 fastest … 9 smallest).
std::string gzipCompress(std::string_view text, int level);

// Sends `bytes`, already in `encoding`, as the body, with its
// Content-Encoding and Vary: Accept-Encoding.
void setEncodedBody(httplib::Response& res, std::string bytes, const std::string& contentType, Encoding encoding);

// An API reply: gzipped at the fastest level when the client accepts gzip and
// the body is larger than a packet, plain otherwise.
void setApiBody(httplib::Response& res, std::string body, const std::string& contentType,
                std::string_view acceptEncoding);
