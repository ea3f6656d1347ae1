// server/routes_documents.cpp: serves the embedded documents for every GET
// outside /api/. The server's own table answers exact paths only; everything
// else goes to the page table, whose lookup falls back to the page, so "/",
// "/pos" or a guest's order link all open the application. Documents are
// compiled into the binary: no path ever reaches the file system.
// Each document goes out as it is stored, Brotli-compressed at build time,
// or as a gzip copy made once at its first request; its ETag (of the stored
// bytes, so a new build brings a new one) lets a repeat visit end in a 304.
#include <map>
#include <mutex>

#include "server/compression.h"
#include "server/http.h"
#include "server/routes.h"

namespace {

struct DocumentCopies {
  std::string gzip, etag;
};

// FNV-1a over the stored bytes: stable across runs and builds of the same page.
std::string etagOf(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  // Weak: the Brotli, gzip and plain forms of one document share it.
  return "W/\"" + std::string(text) + "\"";
}

// Made at first use, once per document, for every request thread; nothing
// when the stored document is corrupt.
const DocumentCopies* copiesOf(const EmbeddedDocument& entry) {
  static std::mutex mutex;
  static std::map<const EmbeddedDocument*, DocumentCopies> made;
  std::lock_guard lock(mutex);
  if (auto found = made.find(&entry); found != made.end()) return &found->second;
  auto body = decompressDocument(entry);
  if (!body) return nullptr;
  return &(made[&entry] = DocumentCopies{gzipCompress(*body, 9), etagOf(entry.compressed)});
}

const EmbeddedDocument* findEntry(DocumentTable own, DocumentTable page, const std::string& path) {
  if (auto entry = findExactDocument(own, path)) return entry;
  return lookupEntry(page, path);
}

bool alreadyHeld(const httplib::Request& req, const std::string& etag) {
  auto held = req.get_header_value("If-None-Match");
  return held == "*" || held.find(etag.substr(2)) != std::string::npos;  // a weak match ignores W/
}

}  // namespace

void registerDocumentRoutes(httplib::Server& server, DocumentTable own, DocumentTable page) {
  const std::string outsideApi = R"(/(?!api/).*)";
  server.Get(outsideApi, [own, page](const httplib::Request& req, httplib::Response& res) {
    const EmbeddedDocument* entry = findEntry(own, page, req.path);
    const DocumentCopies* copies = entry ? copiesOf(*entry) : nullptr;
    if (!copies) return replyError(res, 500, "This build of the shop server holds no application page.");
    // Revalidate every time: a new server build brings a new page.
    res.set_header("Cache-Control", "no-cache");
    res.set_header("ETag", copies->etag);
    if (alreadyHeld(req, copies->etag)) {
      res.status = 304;
      res.set_header("Vary", "Accept-Encoding");
      return;
    }
    auto type = contentTypeFor(entry->path);
    switch (chooseEncoding(req.get_header_value("Accept-Encoding"), true)) {
      case Encoding::Brotli: return setEncodedBody(res, std::string(entry->compressed), type, Encoding::Brotli);
      case Encoding::Gzip: return setEncodedBody(res, copies->gzip, type, Encoding::Gzip);
      case Encoding::Identity: break;
    }
    auto body = decompressDocument(*entry);
    if (!body) return replyError(res, 500, "This build of the shop server holds no application page.");
    setEncodedBody(res, std::move(*body), type, Encoding::Identity);
  });
  refuseOtherMethods(server, outsideApi, {"GET", "HEAD"});
}
