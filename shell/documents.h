// shell/documents.h: the embedded document table. Each entry is a path
// beginning with "/" and the document's bytes compressed with Brotli; the
// table is generated at build time (embed_documents.cpp) and compiled into
// the desktop shell and the shop server, so nothing is read from disk at run
// time. Lookup never fails: an unknown path yields the application page.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

struct EmbeddedDocument {
  std::string_view path;        // "/index.html"
  std::string_view compressed;  // Brotli stream
  std::size_t size;             // bytes after decompression
};

using DocumentTable = std::span<const EmbeddedDocument>;

struct ServedDocument {
  std::string path;         // the table entry that answered
  std::string contentType;  // from the entry's file kind
  std::string body;         // decompressed
};

// The entry for `path` itself, else `path` + ".html", else `path` +
// "/index.html", else "/index.html"; "/" and "" mean "/index.html". Returns
// nothing only when the table holds no page at all or an entry is corrupt.
std::optional<ServedDocument> lookupDocument(DocumentTable table, std::string_view path);

// The entry that lookupDocument serves for `path`, still compressed;
// nothing when the table holds no page.
const EmbeddedDocument* lookupEntry(DocumentTable table, std::string_view path);

// The entry for exactly `path`, or nothing.
const EmbeddedDocument* findExactDocument(DocumentTable table, std::string_view path);

std::optional<std::string> decompressDocument(const EmbeddedDocument& document);

std::string contentTypeFor(std::string_view path);

// The page and logo documents (generated from the page build's output).
DocumentTable pageDocuments();
