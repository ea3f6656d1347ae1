// platform/web/host_web.cpp: the host inside the page. Each host function
// calls the JavaScript glue (page/glue.js, the global `TavoniHost`) through
// embind. Asynchronous answers come back through one entry, `complete(id,
// status, text)`, which looks up the callback registered under `id`; the
// glue's delegated event listeners call `dispatchAction`. Values cross as
// arguments, never as script text.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <map>
#include <utility>

#include "core/actions.h"
#include "core/app.h"
#include "platform/host.h"
#include "platform/host_codes.h"

using emscripten::val;

namespace {

// Carries the application's host calls over to JavaScript and brings the answers back. A call that
// is answered later first stores its callback with remember(), then passes the id to the glue, and
// complete() finds the callback again by that id. Status numbers are turned into the bool,
// optional or response that the caller expects inside the small lambdas registered here. Online
// and focus events take another path, through listener lists that are called directly. The
// bindings at the end are the entries JavaScript can call.
val glue() { return val::global("TavoniHost"); }

// A one-shot entry is removed by its first answer. A repeating one stays until clearTimer() or the
// camera code erases it.
struct Pending {
  std::function<void(int, std::string)> callback;
  bool repeating = false;
};
// The table belongs to the page's whole life and is built on first use. An id missing from it
// means that nobody waits for that answer any more.
std::map<int, Pending>& pending() {
  static std::map<int, Pending> callbacks;
  return callbacks;
}
// Starts at 1 and only counts up, so ids are not used twice and 0 is free to mean "none", as the
// camera ids below use it.
int nextId = 1;

// Has to come before the glue call that gets the id, because an answer for an id not yet in the
// table would be dropped.
int remember(std::function<void(int, std::string)> callback, bool repeating = false) {
  int id = nextId++;
  pending()[id] = Pending{std::move(callback), repeating};
  return id;
}

void complete(int id, int status, std::string text) {
  auto found = pending().find(id);
  if (found == pending().end()) return;  // a cleared timer
  // Copied out before the erase destroys the stored function. A repeating callback needs the copy
  // too, since it may clear its own timer while it runs.
  auto callback = found->second.callback;
  // The entry goes before the call, so when the callback runs its one-shot id is already finished,
  // and clearTimer() on it does nothing.
  if (!found->second.repeating) pending().erase(found);
  callback(status, std::move(text));
}

// Listeners are added and never removed, so what they capture has to live as long as the page.
std::vector<std::function<void(bool)>>& onlineListeners() {
  static std::vector<std::function<void(bool)>> listeners;
  return listeners;
}
std::vector<std::function<void()>>& focusListeners() {
  static std::vector<std::function<void()>> listeners;
  return listeners;
}

void windowFocused() {
  for (auto& listener : focusListeners()) listener();
}

void onlineChanged(bool online) {
  for (auto& listener : onlineListeners()) listener(online);
}

// Takes the strings by value, as embind converts the JavaScript strings into them, and passes them
// on unchanged.
void dispatchFromPage(std::string kind, std::string action, std::string data, std::string form) {
  dispatchAction(kind, action, data, form);
}

}  // namespace

namespace host {

void sendHttp(const HttpRequest& request, std::function<void(HttpResponse)> done) {
  // Headers cross as an array of [name, value] pairs, in the order the request lists them.
  val headers = val::array();
  for (const auto& [name, value] : request.headers) {
    val pair = val::array();
    pair.call<void>("push", name);
    pair.call<void>("push", value);
    headers.call<void>("push", pair);
  }
  int id = remember([done](int status, std::string body) { done(HttpResponse{status, std::move(body)}); });
  glue().call<void>("sendHttp", id, request.method, request.url, headers, request.body, request.noCache,
                    request.withCookies);
}

// A double, because milliseconds since 1970 do not fit a 32-bit int.
double nowMs() { return val::global("Date").call<double>("now"); }

// The id returned is both the key in the pending table and the id the glue knows the timer by, so
// clearTimer() can cancel on both sides with one number.
int setTimer(int milliseconds, std::function<void()> callback) {
  int id = remember([callback](int, std::string) { callback(); });
  glue().call<void>("setTimer", id, milliseconds, false);
  return id;
}
// Repetition is told to both sides: the glue keeps firing, and the table keeps the entry. Without
// the flag in remember() the second tick would find no callback.
int setRepeatingTimer(int milliseconds, std::function<void()> callback) {
  int id = remember([callback](int, std::string) { callback(); }, true);
  glue().call<void>("setTimer", id, milliseconds, true);
  return id;
}
// The glue is called only when the id was still waiting. A tick that arrives after the erase finds
// no entry in complete() and is ignored.
void clearTimer(int timer) {
  if (pending().erase(timer)) glue().call<void>("clearTimer", timer);
}
// Support is asked for before remember(), so a false return leaves no entry behind that nothing
// would ever answer.
bool whenIdle(int timeoutMs, std::function<void()> callback) {
  if (!glue().call<bool>("idleSupported")) return false;
  int id = remember([callback](int, std::string) { callback(); });
  glue().call<void>("whenIdle", id, timeoutMs);
  return true;
}

void onNextFrame(std::function<void()> callback) {
  int id = remember([callback](int, std::string) { callback(); });
  glue().call<void>("nextFrame", id);
}

// Registered as one-shot: the first report for this id removes the callback, and later ones are
// ignored.
void whenNearView(const std::string& elementId, std::function<void()> callback) {
  int id = remember([callback](int, std::string) { callback(); });
  glue().call<void>("whenNearView", id, elementId);
}

void scrollToTop() { glue().call<void>("scrollToTop"); }
void scrollToElement(const std::string& elementId) { glue().call<void>("scrollToElement", elementId); }

std::string randomUuid() { return glue().call<std::string>("randomUuid"); }
std::string randomHex(int bytes) { return glue().call<std::string>("randomHex", bytes); }
bool isOnline() { return glue().call<bool>("isOnline"); }
void onOnlineChange(std::function<void(bool)> listener) { onlineListeners().push_back(std::move(listener)); }
void onWindowFocus(std::function<void()> listener) { focusListeners().push_back(std::move(listener)); }

std::optional<std::string> localGet(const std::string& key) {
  val value = glue().call<val>("localGet", key);
  // Null and undefined both mean that there is no value. An empty string is a stored value and is
  // returned as such.
  if (value.isNull() || value.isUndefined()) return std::nullopt;
  return value.as<std::string>();
}
// Status 1 alone counts as success. `done` may be empty, and an entry is registered even then, so
// that the answer is handled in the same way.
void localSet(const std::string& key, const std::string& value, std::function<void(bool)> done) {
  int id = remember([done](int status, std::string) { if (done) done(status == 1); });
  glue().call<void>("localSet", id, key, value);
}
void localRemove(const std::string& key) { glue().call<void>("localRemove", key); }

std::optional<std::string> sessionGet(const std::string& key) {
  val value = glue().call<val>("sessionGet", key);
  if (value.isNull() || value.isUndefined()) return std::nullopt;
  return value.as<std::string>();
}
bool sessionSet(const std::string& key, const std::string& value) {
  return glue().call<bool>("sessionSet", key, value);
}
void sessionRemove(const std::string& key) { glue().call<void>("sessionRemove", key); }

void snapshotWrite(const std::string& key, const std::string& recordJson, std::function<void(bool)> done) {
  int id = remember([done](int status, std::string) { done(status == 1); });
  glue().call<void>("snapshotWrite", id, key, recordJson);
}
void snapshotRead(const std::string& key, std::function<void(bool, std::optional<std::string>)> done) {
  // status: 0 failed, 1 found (text is the record), 2 no record
  int id = remember([done](int status, std::string text) {
    if (status == 1) return done(true, std::move(text));
    // Status 2 becomes (true, nothing), so a caller can tell a store without this record from one
    // that could not be read, which gives (false, nothing).
    done(status == 2, std::nullopt);
  });
  glue().call<void>("snapshotRead", id, key);
}

void setHtml(const std::string& elementId, const std::string& html) { glue().call<void>("setHtml", elementId, html); }
void setHidden(const std::string& elementId, bool hidden) { glue().call<void>("setHidden", elementId, hidden); }
void setAttribute(const std::string& elementId, const std::string& name, const std::string& value) {
  glue().call<void>("setAttribute", elementId, name, value);
}
void focusElement(const std::string& elementId) { glue().call<void>("focusElement", elementId); }
void holdTypedField() { glue().call<void>("holdTypedField"); }
void restoreTypedField() { glue().call<void>("restoreTypedField"); }
void focusField(const std::string& elementId, TextSelection selection) {
  glue().call<void>("focusField", elementId, selection == TextSelection::SelectAll);
}
std::string inputValue(const std::string& elementId) { return glue().call<std::string>("inputValue", elementId); }
void setInputValue(const std::string& elementId, const std::string& value) {
  glue().call<void>("setInputValue", elementId, value);
}
void setTitle(const std::string& title) { val::global("document").set("title", title); }
std::string pageAddress() { return val::global("location")["href"].as<std::string>(); }
// Uses the document's base address, which a base element can set apart from the page's own
// address.
std::string shopServerAddress() { return val::global("document")["baseURI"].as<std::string>(); }
void replacePageAddress(const std::string& url) { glue().call<void>("replacePageAddress", url); }
// Leaves the page through location.assign, which keeps the current one in the browser's history.
// replacePageAddress() goes through the glue instead.
void loadPage(const std::string& url) { val::global("location").call<void>("assign", url); }

void downloadFile(const std::string& fileName, const std::string& mimeType, const std::string& content) {
  glue().call<void>("downloadFile", fileName, mimeType, content);
}
void chooseFile(const std::string& accept, std::function<void(std::optional<ChosenFile>)> done) {
  int id = remember([done](int status, std::string text) {
    if (status != 1) return done(std::nullopt);
    // Only the first line break separates, so "a.csv\nx\ny" gives the name "a.csv" and the content
    // "x\ny". Without a line break the whole text is the name and the content is empty.
    auto separator = text.find('\n');  // the glue sends "name\ncontent"
    done(ChosenFile{text.substr(0, separator), separator == std::string::npos ? "" : text.substr(separator + 1)});
  });
  glue().call<void>("chooseFile", id, accept);
}
void chooseSpreadsheetFile(const std::string& accept, std::function<void(std::optional<ChosenFile>)> done) {
  int id = remember([done](int status, std::string text) {
    if (status != 1) return done(std::nullopt);
    auto separator = text.find('\n');  // as chooseFile: "name\ncontent"
    done(ChosenFile{text.substr(0, separator), separator == std::string::npos ? "" : text.substr(separator + 1)});
  });
  glue().call<void>("chooseSpreadsheetFile", id, accept);
}
void chooseImage(int maxSide, int maxBytes, std::function<void(std::optional<std::string>)> done) {
  // status: 0 cancelled, 1 chosen (text is the data URL), 2 not a readable picture
  int id = remember([done](int status, std::string text) {
    if (status == 0) return done(std::nullopt);
    // An unreadable picture gives an empty string and a cancelled choice gives nothing at all, so
    // callers have to tell the two apart before using the value.
    done(status == 1 ? std::move(text) : std::string());
  });
  glue().call<void>("chooseImage", id, maxSide, maxBytes);
}
bool openPrintWindow(const std::string& html, int width, int height, int printAfterMs) {
  return glue().call<bool>("openPrintWindow", html, width, height, printAfterMs);
}
void printMainWindow() { val::global("window").call<void>("print"); }
void copyText(const std::string& text, std::function<void(bool)> done) {
  int id = remember([done](int status, std::string) { done(status == 1); });
  glue().call<void>("copyText", id, text);
}

bool libraryPresent(const std::string& name) { return glue().call<bool>("libraryPresent", name); }
std::string qrCodeImage(const std::string& text, int side, const std::string& dark, const std::string& light,
                        const std::string& level) {
  return glue().call<std::string>("qrCodeImage", text, side, dark, light, level);
}
bool downloadWorkbook(const std::string& fileName, const std::string& sheetsJson) {
  return glue().call<bool>("downloadWorkbook", fileName, sheetsJson);
}
// Success is reported for status 1 only. The callback is one-shot, so each call gets its own id
// and its own answer.
void loadScript(const std::string& name, std::function<void(bool)> done) {
  int id = remember([done](int status, std::string) { done(status == 1); });
  glue().call<void>("loadScript", id, name);
}

namespace {
// The callbacks of the reading under way; stopping forgets them, so a code
// the glue still delivers after a stop finds nobody.
int cameraCodeId = 0, cameraErrorId = 0;
}  // namespace

// Can be called at any time: a code id of 0 means that no reading is under way, and the glue is
// left alone.
void stopCameraScanner() {
  if (!cameraCodeId) return;
  // The exchange sets the id to 0 in the same step as it erases the callback, so a second stop
  // returns early.
  pending().erase(std::exchange(cameraCodeId, 0));
  pending().erase(std::exchange(cameraErrorId, 0));
  glue().call<void>("stopCamera");
}
void startCameraScanner(const CameraScan& scan, std::function<void(std::string)> onCode,
                        std::function<void(std::string)> onError) {
  // One reading at a time: the two ids below have room for a single one, and overwriting them
  // would leave the earlier callbacks in the table.
  stopCameraScanner();
  // Registered as repeating, because one reading can deliver many codes. It ends when the entry is
  // erased.
  cameraCodeId = remember([onCode](int, std::string text) { onCode(std::move(text)); }, true);
  cameraErrorId = remember([onError](int, std::string reason) {
    // A camera that failed to start is not reading: nothing is left to stop.
    pending().erase(std::exchange(cameraCodeId, 0));
    // complete() has already removed this one-shot entry, so just the id is cleared. Both ids are
    // 0 before onError runs, which lets it start the scanner again without its new ids being
    // overwritten.
    cameraErrorId = 0;
    onError(std::move(reason));
  });
  glue().call<void>("startCamera", cameraCodeId, cameraErrorId, scan.elementId, scan.framesPerSecond, scan.boxSide);
}

void log(LogLevel level, const std::string& text) {
  // Levels other than Error and Warning go to console.info.
  const char* method = level == LogLevel::Error ? "error" : level == LogLevel::Warning ? "warn" : "info";
  val::global("console").call<void>(method, text);
}

}  // namespace host

// The quoted names are what JavaScript calls on the module, so renaming one here breaks the page
// unless its caller changes too. "dispatchAction" leads to dispatchFromPage above.
EMSCRIPTEN_BINDINGS(tavoni_host) {
  emscripten::function("complete", &complete);
  emscripten::function("onlineChanged", &onlineChanged);
  emscripten::function("windowFocused", &windowFocused);
  emscripten::function("dispatchAction", &dispatchFromPage);
  emscripten::function("start", &startApplication);
}
