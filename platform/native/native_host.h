// platform/native/native_host.h: controls of the native host for tests and
// benchmarks. The event loop is deterministic: nothing runs until the test
// turns the loop (runUntilIdle) or moves the virtual clock (advance), and
// timers due at the same moment run in the order they were set. The document
// is a map from element id to its markup and attributes; the camera scanner
// is a fake that the test shows codes to.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"

namespace nativehost {

constexpr double kStartEpochMs = 1798761600000.0;  // 2027-01-01T00:00:00.000Z, a fixed day for tests

void reset();  // fresh loop, clock at kStartEpochMs, empty stores and document
void runUntilIdle();            // runs everything due now, including work it schedules
void advance(int milliseconds);  // moves the clock, running timers as they fall due
std::size_t pendingTimers();

// HTTP: the handler answers every request after `latencyMs`; with no handler
// every request fails as unsent (status 0).
using HttpHandler = std::function<host::HttpResponse(const host::HttpRequest&)>;
void setHttpHandler(HttpHandler handler, int latencyMs = 0);
const std::vector<host::HttpRequest>& sentRequests();

void setOnline(bool online);  // tells the listeners when it changes
void focusWindow();           // as when the user brings the window back
void setIdleSupported(bool supported);
void setLocalWritesFail(bool fail);
void setSnapshotsAvailable(bool available);
std::optional<std::string> snapshot(const std::string& key);
void setPageAddress(const std::string& url);
void setShopServerAddress(const std::string& url);
void setScriptLoader(std::function<bool(const std::string& name)> loader, int latencyMs = 0);

std::string html(const std::string& elementId);
bool hidden(const std::string& elementId);
std::string attribute(const std::string& elementId, const std::string& name);
std::string focused();
// Scrolls the watched element near the view: its whenNearView callback runs
// (once); false when nothing watches it.
bool scrollNear(const std::string& elementId);
int scrolledToTop();  // how often the page went back to its top
std::string scrolledTo();  // the element last scrolled into view
// The addresses loadPage left for, in order (the native page stays).
const std::vector<std::string>& loadedPages();
bool focusSelectedText();  // whether the last focus selected the field's text
std::string title();

struct Download {
  std::string fileName, mimeType, content;
};
// A workbook's download: its content is the sheets' JSON as the application
// handed it over.
constexpr const char* kWorkbookType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
const std::vector<Download>& downloads();
void setWorkbookWritesFail(bool fail);  // the workbook writer throws: nothing is downloaded
const std::vector<std::string>& printedDocuments();
std::string clipboard();
// The texts drawn as QR codes (the "qrcode" facility loaded), in order.
const std::vector<std::string>& qrCodesDrawn();
// What chooseFile and chooseSpreadsheetFile yield (a workbook's content as
// the rows' JSON the glue would give); nothing: cancelled.
void setChosenFile(std::optional<host::ChosenFile> file);
// What chooseImage yields, as given (no scaling here); nothing: cancelled.
void setChosenImage(std::optional<std::string> dataUrl);

// The camera scanner: what it is reading into (none while stopped), a code
// held before it (one decoded text, delivered through the loop like a
// camera frame), and the reason the next start fails with (none: it starts).
std::optional<host::CameraScan> cameraReading();
void showToCamera(const std::string& text);
void setCameraRefusal(std::optional<std::string> reason);

struct LogLine {
  host::LogLevel level;
  std::string text;
};
const std::vector<LogLine>& logLines();

}  // namespace nativehost
