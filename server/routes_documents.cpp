// server/routes_documents.cpp: serves the embedded documents for every GET
// outside /api/. The server's own table answers exact paths only; everything
// else goes to the page table, whose lookup falls back to the page, so "/",
// "/pos" or a guest's order link all open the application. Documents are
// compiled into the binary: no path ever reaches the file system.
#include "server/http.h"
#include "server/routes.h"

namespace {

std::optional<ServedDocument> findDocument(DocumentTable own, DocumentTable page, const std::string& path) {
  if (auto entry = findExactDocument(own, path)) {
    auto body = decompressDocument(*entry);
    if (!body) return std::nullopt;
    return ServedDocument{path, contentTypeFor(path), std::move(*body)};
  }
  auto document = lookupDocument(page, path);
  if (document && document->path == "/index.html") document->body = withRootBase(std::move(document->body));
  return document;
}

}  // namespace

std::string withRootBase(std::string page) {
  constexpr std::string_view opening = "<base href=\"";
  auto headEnd = page.find("</head>");
  auto start = page.find(opening);
  if (start == std::string::npos || start > headEnd) return page;
  start += opening.size();
  auto end = page.find('"', start);
  if (end == std::string::npos) return page;
  page.replace(start, end - start, 1, '/');
  return page;
}

void registerDocumentRoutes(httplib::Server& server, DocumentTable own, DocumentTable page) {
  const std::string outsideApi = R"(/(?!api/).*)";
  server.Get(outsideApi, [own, page](const httplib::Request& req, httplib::Response& res) {
    auto document = findDocument(own, page, req.path);
    if (!document) return replyError(res, 500, "This build of the shop server holds no application page.");
    // Revalidate every time: a new server build brings a new page.
    res.set_header("Cache-Control", "no-cache");
    res.set_content(std::move(document->body), document->contentType);
  });
  refuseOtherMethods(server, outsideApi, {"GET", "HEAD"});
}
