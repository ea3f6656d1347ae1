// tests/shell/documents_test.cpp: the desktop shell's document lookup, over
// the real page table compiled into the shell and over a small fixture table
// for the fallback steps and the failures that the `tavoni` scheme turns
// into an error. The logo's expected bytes are read from the source tree.
#include "shell/documents.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Binary mode keeps the bytes untranslated, which the byte-for-byte comparison needs. A path that
// cannot be opened gives an empty string rather than an error, so it shows up as a mismatch in the
// caller's expectation.
std::string readSourceFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string brotli(const std::string& text) {
  // The buffer starts at brotli's worst-case length. `size` goes in as that capacity and comes
  // back as the number of bytes written, and the resize below trims to it.
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// Owns the compressed bytes that a fixture table points into.
struct FixtureTable {
  std::vector<std::string> packed;
  std::vector<EmbeddedDocument> entries;

  FixtureTable(std::initializer_list<std::pair<std::string_view, std::string>> documents) {
    // Entries refer to bytes held by these strings. Without the reserve, a growing vector would
    // move the strings, and a short one keeps its bytes inside the string object, so earlier
    // entries would be left pointing at freed memory.
    packed.reserve(documents.size());
    for (const auto& [path, text] : documents) {
      packed.push_back(brotli(text));
      // The recorded size is that of the uncompressed text, 4 for "page", not of the packed bytes.
      // The path is only a view, so callers pass string literals, which outlive the table.
      entries.push_back({path, packed.back(), text.size()});
    }
  }
  DocumentTable table() const { return entries; }
};

}  // namespace

TEST(PageDocuments, EveryPathOutsideTheTableYieldsThePage) {
  struct Case { const char* name; const char* path; const char* entry; const char* contentType; };
  // The content type follows the entry that was found, not the path asked for: "/offline-sync.js"
  // falls back to the page and so is expected as text/html, not JavaScript.
  for (auto c : {Case{"empty path", "", "/index.html", "text/html; charset=utf-8"},
                 Case{"root", "/", "/index.html", "text/html; charset=utf-8"},
                 Case{"the page itself", "/index.html", "/index.html", "text/html; charset=utf-8"},
                 Case{"a page address the application routes", "/pos", "/index.html", "text/html; charset=utf-8"},
                 Case{"a folder", "/pos/", "/index.html", "text/html; charset=utf-8"},
                 Case{"a file served only by the shop server", "/offline-sync.js", "/index.html",
                      "text/html; charset=utf-8"},
                 Case{"the logo", "/tavoni-pos-logo-mark.svg", "/tavoni-pos-logo-mark.svg", "image/svg+xml"}}) {
    SCOPED_TRACE(c.name);
    auto document = lookupDocument(pageDocuments(), c.path);
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->path, c.entry);
    EXPECT_EQ(document->contentType, c.contentType);
    if (document->path == "/index.html") {
      EXPECT_TRUE(document->body.starts_with("<!DOCTYPE html>"));
    }
  }
}

TEST(PageDocuments, LogoIsServedByteForByte) {
  auto logo = lookupDocument(pageDocuments(), "/tavoni-pos-logo-mark.svg");
  ASSERT_TRUE(logo.has_value());
  EXPECT_EQ(logo->body, readSourceFile(TAVONI_LOGO_SOURCE));
}

TEST(DocumentLookup, TriesExactThenHtmlThenFolderIndexThenThePage) {
  // "/help" has no "/help.html" here and so reaches its folder index, while "/faq" has both
  // candidates and shows which wins. "/help/missing" matches none of the steps and gets the root
  // page, not the index of the folder above it.
  FixtureTable fixture{{"/index.html", "page"},
                       {"/guide.html", "guide"},
                       {"/help/index.html", "help"},
                       {"/faq.html", "faq page"},
                       {"/faq/index.html", "faq folder"}};
  struct Case { const char* name; const char* path; const char* body; };
  for (auto c : {Case{"exact entry", "/guide.html", "guide"},
                 Case{"missing extension adds .html", "/guide", "guide"},
                 Case{"a folder yields its index", "/help", "help"},
                 Case{".html comes before a folder index", "/faq", "faq page"},
                 Case{"anything else yields the page", "/help/missing", "page"}}) {
    SCOPED_TRACE(c.name);
    auto document = lookupDocument(fixture.table(), c.path);
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->body, c.body);
  }
}

// The shell answers these with an error instead of serving broken bytes.
TEST(DocumentLookup, FailsOnlyWithoutAPageOrOnACorruptEntry) {
  // With no "/index.html" the last fallback has nothing to return, so "/pos" fails, yet an exact
  // entry is still found.
  FixtureTable noPage{{"/tavoni-pos-logo-mark.svg", "<svg/>"}};
  EXPECT_FALSE(lookupDocument(noPage.table(), "/pos").has_value());
  EXPECT_TRUE(lookupDocument(noPage.table(), "/tavoni-pos-logo-mark.svg").has_value());

  // 17 is the literal's own length, so the bytes agree with the recorded size and the lookup has
  // to fail on decoding them.
  const EmbeddedDocument garbled[] = {{"/index.html", "not brotli at all", 17}};
  EXPECT_FALSE(lookupDocument(garbled, "/").has_value());

  FixtureTable truncated{{"/index.html", "<!DOCTYPE html><p>page</p>"}};
  // The stream itself stays valid and decodes to 26 bytes, but the entry now claims 27. The change
  // must come before table() is called.
  truncated.entries[0].size += 1;  // a table whose recorded size disagrees with its stream
  EXPECT_FALSE(lookupDocument(truncated.table(), "/").has_value());
}

TEST(DocumentLookup, ContentTypeFollowsTheFileKind) {
  struct Case { const char* path; const char* contentType; };
  // The type is worked out from the path alone, so these files need not be in any table. "/README"
  // has no extension and gets the generic binary type.
  for (auto c : {Case{"/index.html", "text/html; charset=utf-8"}, Case{"/tavoni-pos-logo-mark.svg", "image/svg+xml"},
                 Case{"/sw.js", "text/javascript; charset=utf-8"}, Case{"/manifest.json", "application/json"},
                 Case{"/app.wasm", "application/wasm"}, Case{"/style.css", "text/css; charset=utf-8"},
                 Case{"/icon.png", "image/png"}, Case{"/README", "application/octet-stream"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(contentTypeFor(c.path), c.contentType);
  }
}
