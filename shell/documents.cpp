// shell/documents.cpp: lookup and decompression over a generated document
// table (see documents.h). The tables themselves are generated sources.
#include "shell/documents.h"

#include <brotli/decode.h>

// Answers a requested path from an in-memory table of compressed documents. lookupDocument has
// lookupEntry choose the entry, which tries several spellings of the path through the linear scan
// in findExactDocument, then unpacks it and derives its content type. Entry pointers point into
// the table's own storage, so they last as long as that does, while a ServedDocument owns copies.
const EmbeddedDocument* findExactDocument(DocumentTable table, std::string_view path) {
  for (const auto& entry : table)
    if (entry.path == path) return &entry;
  return nullptr;
}

std::optional<std::string> decompressDocument(const EmbeddedDocument& document) {
  std::string out(document.size, '\0');
  // Carries the buffer's capacity into the decoder and the number of bytes written out of it.
  std::size_t decodedSize = out.size();
  auto status = BrotliDecoderDecompress(document.compressed.size(),
                                        reinterpret_cast<const uint8_t*>(document.compressed.data()),
                                        &decodedSize, reinterpret_cast<uint8_t*>(out.data()));
  // A stream that decodes cleanly but to fewer bytes than the entry states also counts as corrupt.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decodedSize != document.size) return std::nullopt;
  return out;
}

const EmbeddedDocument* lookupEntry(DocumentTable table, std::string_view path) {
  // For "/about" the tries are "/about", "/about.html", "/about/index.html" and "/index.html".
  std::string requested(path.empty() || path == "/" ? "/index.html" : path);
  const EmbeddedDocument* entry = findExactDocument(table, requested);
  if (!entry) entry = findExactDocument(table, requested + ".html");
  if (!entry) entry = findExactDocument(table, requested + "/index.html");
  if (!entry) entry = findExactDocument(table, "/index.html");
  return entry;
}

std::optional<ServedDocument> lookupDocument(DocumentTable table, std::string_view path) {
  const EmbeddedDocument* entry = lookupEntry(table, path);
  if (!entry) return std::nullopt;
  auto body = decompressDocument(*entry);
  if (!body) return std::nullopt;
  // The type follows the entry that answered: "/about" served by "/about.html" is HTML.
  return ServedDocument{std::string(entry->path), contentTypeFor(entry->path), std::move(*body)};
}

std::string contentTypeFor(std::string_view path) {
  struct Kind { std::string_view extension, type; };
  static constexpr Kind kinds[] = {
      {".html", "text/html; charset=utf-8"},       {".svg", "image/svg+xml"},
      {".js", "text/javascript; charset=utf-8"},   {".json", "application/json"},
      {".webmanifest", "application/manifest+json"}, {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},                       {".wasm", "application/wasm"},
  };
  for (const auto& kind : kinds)
    if (path.ends_with(kind.extension)) return std::string(kind.type);
  return "application/octet-stream";
}
