// platform/host.h: everything the application needs from its host, as free
// functions. Two implementations are linked, never both: platform/web (the
// page, through the JavaScript glue) and platform/native (unit tests and
// benchmarks: a deterministic event loop with a virtual clock and an
// in-memory document). Callbacks always run later from the host's event loop,
// never inside the call that registers them. core/async.h turns callbacks
// into awaitable tasks; nothing here knows about the shop.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host {

// --- HTTP ---------------------------------------------------------------
struct HttpRequest {
  std::string method = "GET";
  std::string url;  // relative ("/api/...") resolves against the page's base address
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool noCache = false;      // ask every cache on the way to stay out of it
  bool withCookies = false;  // send the client's cookies (checkout)
};
struct HttpResponse {
  int status = 0;  // 0: the request could not be sent or answered
  std::string body;
};
void sendHttp(const HttpRequest& request, std::function<void(HttpResponse)> done);

// --- Time ---------------------------------------------------------------
double nowMs();  // milliseconds since the Unix epoch, UTC
int setTimer(int milliseconds, std::function<void()> callback);  // one-shot; returns an id > 0
int setRepeatingTimer(int milliseconds, std::function<void()> callback);
void clearTimer(int timer);  // unknown or finished ids are ignored
// Runs `callback` when the host is next idle, at most `timeoutMs` later.
// Returns false, scheduling nothing, where the host has no idle scheduling.
bool whenIdle(int timeoutMs, std::function<void()> callback);
// Runs `callback` once the document changed so far is on screen (the next
// display frame), so that it acts on elements just drawn.
void onNextFrame(std::function<void()> callback);
// Runs `callback` once, when the element comes near the visible part of the
// page (so long lists draw more as the user scrolls); never for an element
// that is not in the document.
void whenNearView(const std::string& elementId, std::function<void()> callback);
// Scrolls the page back to its top (a newly opened view starts there).
void scrollToTop();
// Scrolls the element into view; nothing when it is not in the document.
void scrollToElement(const std::string& elementId);

// --- Identity and connectivity ------------------------------------------
std::string randomUuid();  // empty where the host has no random source
bool isOnline();
void onOnlineChange(std::function<void(bool online)> listener);
void onWindowFocus(std::function<void()> listener);  // the window is brought back to the front

// --- Stores -------------------------------------------------------------
// Device-local store: persistent per device. Reads are synchronous from a
// copy loaded before the application starts; a write is persisted in the
// background and `done` reports whether it reached the disk.
std::optional<std::string> localGet(const std::string& key);
void localSet(const std::string& key, const std::string& value, std::function<void(bool ok)> done);
void localRemove(const std::string& key);
// Session store: per window, gone when the window closes.
std::optional<std::string> sessionGet(const std::string& key);
bool sessionSet(const std::string& key, const std::string& value);
void sessionRemove(const std::string& key);

// Local snapshot database: one object per key in a per-device object store.
// The record travels as JSON text and is kept as a structured object.
void snapshotWrite(const std::string& key, const std::string& recordJson, std::function<void(bool ok)> done);
// `recordJson` is empty when there is no record; `ok` is false when the database
// cannot be opened or read.
void snapshotRead(const std::string& key, std::function<void(bool ok, std::optional<std::string> recordJson)> done);

// --- Document -----------------------------------------------------------
void setHtml(const std::string& elementId, const std::string& html);
void setHidden(const std::string& elementId, bool hidden);
void setAttribute(const std::string& elementId, const std::string& name, const std::string& value);
void focusElement(const std::string& elementId);
enum class TextSelection { Keep, SelectAll };
// Focuses a text field without scrolling the page, selecting its text when
// asked. Nothing when the field is missing, disabled or not shown.
void focusField(const std::string& elementId, TextSelection selection);
// A redraw the user did not ask for (another device's change) must not
// wipe what they are typing: holdTypedField before it keeps the focused text
// field's value and caret, restoreTypedField after puts them back into the
// field of the same id.
void holdTypedField();
void restoreTypedField();
std::string inputValue(const std::string& elementId);
void setInputValue(const std::string& elementId, const std::string& value);
void setTitle(const std::string& title);
std::string pageAddress();                       // the page's full address
std::string shopServerAddress();                 // the shop server the page talks to (its base address)
void replacePageAddress(const std::string& url);  // without reloading
void loadPage(const std::string& url);            // leaves this page for `url`

// --- Files and documents ------------------------------------------------
void downloadFile(const std::string& fileName, const std::string& mimeType, const std::string& content);
struct ChosenFile {
  std::string name;
  std::string content;
};
void chooseFile(const std::string& accept, std::function<void(std::optional<ChosenFile>)> done);
// Lets the user choose one picture and yields it as a data URL, scaled down
// to at most `maxSide` pixels on its long side and re-encoded as JPEG of at
// most `maxBytes` bytes: pictures are stored inside collections that are
// saved whole. Nothing when the user cancels; an empty text when the file
// is not a picture this host can read.
void chooseImage(int maxSide, int maxBytes, std::function<void(std::optional<std::string> dataUrl)> done);
// Opens a document window (0 × 0: the system's size), writes `html` into it,
// focuses it and prints it `printAfterMs` later (0: at once). False when
// the window is refused.
bool openPrintWindow(const std::string& html, int width, int height, int printAfterMs);
void printMainWindow();
void copyText(const std::string& text, std::function<void(bool ok)> done);

// --- Optional facilities --------------------------------------------------
bool libraryPresent(const std::string& name);  // loader keys: qrScanner, xlsx, barcode, qrcode
void loadScript(const std::string& name, std::function<void(bool ok)> done);

// --- Spreadsheet workbook ---------------------------------------------------
// Downloads an .xlsx workbook of the sheets `sheetsJson`, a JSON array of
// {name, rows} in order, each sheet's rows an array of arrays (text cells
// stay text, numbers stay numbers). Needs the "xlsx" facility loaded. False,
// with nothing downloaded, when the workbook could not be written.
bool downloadWorkbook(const std::string& fileName, const std::string& sheetsJson);
// Lets the user choose a CSV file or a workbook, as chooseFile. A name
// ending in ".csv" yields its text; any other file is read as a workbook
// when the "xlsx" facility is loaded: its content is then its first sheet's
// rows as a JSON array of objects keyed by the header row, every cell as
// text and an empty cell as empty text; empty content when the facility is
// missing or the file is no workbook.
void chooseSpreadsheetFile(const std::string& accept, std::function<void(std::optional<ChosenFile>)> done);

// --- Camera scanner --------------------------------------------------------
// Reads barcodes and QR codes with the rear camera, `framesPerSecond` frames
// a second within a square reading box of `boxSide` pixels, its picture drawn
// into the element `elementId`. Needs the "qrScanner" facility loaded. Each
// decoded text goes to `onCode` (a code held before the camera is decoded on
// every frame); frames without a code are not reported. `onError` gets the
// reason, once, when the camera cannot be started. Starting again replaces
// the reading under way.
struct CameraScan {
  std::string elementId;
  int framesPerSecond = 0;
  int boxSide = 0;
};
void startCameraScanner(const CameraScan& scan, std::function<void(std::string text)> onCode,
                        std::function<void(std::string reason)> onError);
// Stops reading and lets the camera go; a failure to stop is ignored. After
// it, neither callback runs again.
void stopCameraScanner();

// --- Diagnostics ----------------------------------------------------------
enum class LogLevel { Info, Warning, Error };
void log(LogLevel level, const std::string& text);

}  // namespace host
