// platform/native/host_native.cpp: the host for native tests and benchmarks.
// One global state, reset by nativehost::reset(). Timers live in an ordered
// queue keyed by (due time, sequence), so equal due times keep their order;
// every host callback (HTTP replies, script loads, store writes) goes through
// that queue, as it would through a browser's event loop.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "platform/host.h"
#include "platform/host_codes.h"
#include "platform/native/native_host.h"

namespace {

// Plays the part of the page for code built on the host functions, keeping timers, stores,
// document and camera in one in-memory State. The host functions change or read that State at
// once, and answers meant for later are put in the timer queue through schedule(). Nothing queued
// runs by itself: runUntilIdle() and advance() take entries out through runNext(), which moves the
// virtual clock and calls them. The nativehost functions set up outcomes beforehand, such as
// failing writes or a chosen file, and read back afterwards what the application did. A test
// therefore sets the outcome, calls the application, turns the loop and then looks at the result.
struct Timer {
  std::function<void()> callback;
  int repeatMs = 0;  // 0: one-shot
};

// An element comes into being the first time its id is used, so these defaults are what an
// untouched id shows: no markup, visible, no attributes, empty value.
struct Element {
  std::string html;
  bool hidden = false;
  std::map<std::string, std::string> attributes;
  std::string value;
};

// The default member values are the starting state of a test, because reset() assigns a fresh
// State. A new field needs a default here, or it starts undefined after a reset.
struct State {
  double now = nativehost::kStartEpochMs;
  std::uint64_t sequence = 0;
  int nextTimerId = 1;
  // Ordering by due time first and sequence second makes begin() the next entry to run. The id
  // comes last and leads to the callback in `timers`.
  std::set<std::tuple<double, std::uint64_t, int>> queue;  // due, sequence, timer id
  // The queue and this map are kept apart so that clearing a timer only has to erase it here. Its
  // queue entry stays behind and is skipped when its turn comes.
  std::map<int, Timer> timers;

  nativehost::HttpHandler httpHandler;
  int httpLatencyMs = 0;
  std::vector<host::HttpRequest> sent;

  bool online = true;
  std::vector<std::function<void(bool)>> onlineListeners;
  std::vector<std::function<void()>> focusListeners;
  bool idleSupported = true;
  bool localWritesFail = false;
  std::function<bool(const std::string&)> scriptLoader;
  int scriptLatencyMs = 0;
  std::set<std::string> loadedLibraries;

  std::map<std::string, std::string> local, session, snapshots;
  bool snapshotsAvailable = true;
  std::map<std::string, Element> elements;
  std::string title, focused, clipboard;
  std::string address = "tavoni://app/index.html";
  std::string serverAddress = "http://127.0.0.1:8080/";
  std::vector<nativehost::Download> downloads;
  std::vector<std::string> printed;
  std::optional<host::ChosenFile> chosenFile;
  std::optional<std::string> chosenImage;
  bool workbookWritesFail = false;
  std::vector<nativehost::LogLine> logLines;
  int uuidCounter = 0;
  std::vector<std::string> qrCodes;
  bool focusSelectedText = false;
  std::map<std::string, std::function<void()>> nearView;  // watched elements
  int scrolledToTop = 0;
  std::string scrolledTo;
  std::vector<std::string> loadedPages;

  struct Camera {
    host::CameraScan scan;
    std::function<void(std::string)> onCode;
  };
  // Set only between a successful start and the next stop or start. A refused start leaves it
  // empty.
  std::optional<Camera> camera;  // reading
  std::uint64_t cameraSession = 0;  // a new one per start: stale deliveries are dropped
  std::optional<std::string> cameraRefusal;
};

// Built on first use and then shared by both namespaces. reset() assigns to this same object, so
// references to it stay valid, while its contents are replaced.
State& state() {
  static State instance;
  return instance;
}

// A negative delay counts as 0, so an entry is never due before the current time. Even a delay of
// 0 only queues the callback: it runs on a later turn of the loop, not inside this call.
int schedule(int milliseconds, std::function<void()> callback, int repeatMs) {
  auto& s = state();
  int id = s.nextTimerId++;
  s.timers[id] = Timer{std::move(callback), repeatMs};
  s.queue.emplace(s.now + std::max(milliseconds, 0), s.sequence++, id);
  return id;
}

// Runs the earliest timer due at or before `until`; false when none is.
bool runNext(double until) {
  auto& s = state();
  if (s.queue.empty()) return false;
  // The binding holds a copy of the entry, so its values are still usable after the erase below.
  auto [due, sequence, id] = *s.queue.begin();
  // The queue is sorted by due time, so when the first entry is too late the others are as well.
  if (due > until) return false;
  s.queue.erase(s.queue.begin());
  auto found = s.timers.find(id);
  // A cleared timer counts as a step done, so the caller's loop goes on to the entries behind it.
  // The clock is not moved for it.
  if (found == s.timers.end()) return true;  // cleared
  s.now = std::max(s.now, due);
  // The function is copied out because the map entry may be gone before the call: a one-shot is
  // erased below, and a repeating callback may clear its own timer while it runs.
  auto callback = found->second.callback;
  // The next round is queued before the callback runs, so a callback that calls clearTimer on
  // itself stops the repetition. With a repeat of 500 ms set at time 0, advance(1200) runs it at
  // 500 and 1000 and leaves the next round due at 1500.
  if (found->second.repeatMs > 0)
    s.queue.emplace(s.now + found->second.repeatMs, s.sequence++, id);
  else
    s.timers.erase(found);
  callback();
  return true;
}

// Creates the element when the id is unknown, so even a query such as html() or hidden() adds an
// entry to the map.
Element& element(const std::string& id) { return state().elements[id]; }

}  // namespace

namespace host {

// The request is recorded at once, but the handler is called only when the reply falls due. With a
// latency of 200 ms, advance(199) gives no answer and one more millisecond does.
void sendHttp(const HttpRequest& request, std::function<void(HttpResponse)> done) {
  auto& s = state();
  s.sent.push_back(request);
  // Handler and latency are those in force when the request is sent. Setting another handler later
  // does not change replies already under way.
  auto handler = s.httpHandler;
  schedule(s.httpLatencyMs, [handler, request, done] { done(handler ? handler(request) : HttpResponse{}); }, 0);
}

double nowMs() { return state().now; }
int setTimer(int milliseconds, std::function<void()> callback) { return schedule(milliseconds, std::move(callback), 0); }
// The repeat is at least 1 ms. With 0, schedule() would treat the timer as one-shot, and a round
// due again at the same moment would keep runUntilIdle() from ending.
int setRepeatingTimer(int milliseconds, std::function<void()> callback) {
  return schedule(milliseconds, std::move(callback), std::max(milliseconds, 1));
}
// An unknown id, or a one-shot that has already run, is simply not found and nothing happens.
void clearTimer(int timer) { state().timers.erase(timer); }

// On false the callback has not been queued and will not run, so the caller has to arrange the
// work in another way.
bool whenIdle(int timeoutMs, std::function<void()> callback) {
  if (!state().idleSupported) return false;
  // The native loop is idle as soon as the current turn ends.
  schedule(std::min(timeoutMs, 0), std::move(callback), 0);
  return true;
}

void onNextFrame(std::function<void()> callback) { schedule(0, std::move(callback), 0); }
// Holds one callback per element: watching the same id again replaces the earlier callback. It
// waits here until scrollNear() is called, as the clock has no effect on it.
void whenNearView(const std::string& elementId, std::function<void()> callback) {
  state().nearView[elementId] = std::move(callback);
}
void scrollToTop() { ++state().scrolledToTop; }
void scrollToElement(const std::string& elementId) { state().scrolledTo = elementId; }

// Counts up from 1 after a reset, so the first result ends in 000000000001 and a test can expect
// exact values. The text is 36 characters, which fits the buffer with its terminator.
std::string randomUuid() {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", ++state().uuidCounter);
  return text;
}
// Repeatable rather than random, and it shares its counter with randomUuid(), so a call to either
// changes what the other gives next. As the first such call after a reset, randomHex(3) has n = 1
// and gives the bytes 31, 38 and 45, that is "1f262d". Zero or fewer bytes give an empty string
// but still use up a count.
std::string randomHex(int bytes) {
  std::string hex;
  int n = ++state().uuidCounter;
  for (int i = 0; i < bytes; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", (n * 31 + i * 7) & 0xff);
    hex += pair;
  }
  return hex;
}
bool isOnline() { return state().online; }
void onOnlineChange(std::function<void(bool)> listener) { state().onlineListeners.push_back(std::move(listener)); }
void onWindowFocus(std::function<void()> listener) { state().focusListeners.push_back(std::move(listener)); }

std::optional<std::string> localGet(const std::string& key) {
  auto& local = state().local;
  auto found = local.find(key);
  if (found == local.end()) return std::nullopt;
  return found->second;
}
// The value can be read back as soon as this returns, while `done` hears of it through the loop.
// On a failing write the earlier value stays in place. `done` may be empty.
void localSet(const std::string& key, const std::string& value, std::function<void(bool)> done) {
  bool ok = !state().localWritesFail;
  if (ok) state().local[key] = value;
  schedule(0, [done, ok] { if (done) done(ok); }, 0);
}
void localRemove(const std::string& key) { state().local.erase(key); }

std::optional<std::string> sessionGet(const std::string& key) {
  auto& session = state().session;
  auto found = session.find(key);
  if (found == session.end()) return std::nullopt;
  return found->second;
}
bool sessionSet(const std::string& key, const std::string& value) {
  state().session[key] = value;
  return true;
}
void sessionRemove(const std::string& key) { state().session.erase(key); }

// The outcome is settled at the call, so changing the availability before the loop turns does not
// alter what `done` is told.
void snapshotWrite(const std::string& key, const std::string& recordJson, std::function<void(bool)> done) {
  bool ok = state().snapshotsAvailable;
  if (ok) state().snapshots[key] = recordJson;
  schedule(0, [done, ok] { done(ok); }, 0);
}
// Gives three outcomes: (false, nothing) when snapshots are unavailable, (true, nothing) when the
// key has no record, and (true, record) when it has. The record is copied now, so a write made
// before the loop turns is not seen by this read.
void snapshotRead(const std::string& key, std::function<void(bool, std::optional<std::string>)> done) {
  auto& s = state();
  bool ok = s.snapshotsAvailable;
  std::optional<std::string> record;
  if (ok && s.snapshots.count(key)) record = s.snapshots[key];
  schedule(0, [done, ok, record] { done(ok, record); }, 0);
}

void setHtml(const std::string& elementId, const std::string& html) { element(elementId).html = html; }
void setHidden(const std::string& elementId, bool hidden) { element(elementId).hidden = hidden; }
void setAttribute(const std::string& elementId, const std::string& name, const std::string& value) {
  element(elementId).attributes[name] = value;
}
// Native elements keep their values through setHtml: nothing to carry over.
void holdTypedField() {}
void restoreTypedField() {}
void focusElement(const std::string& elementId) {
  state().focused = elementId;
  state().focusSelectedText = false;
}
void focusField(const std::string& elementId, TextSelection selection) {
  // The in-memory document has no layout: a hidden or disabled field is one
  // marked so through setHidden or setAttribute.
  Element& field = element(elementId);
  // A refused focus leaves the earlier focus and its selection flag as they were. The attribute
  // counts by its presence, so "disabled" set to an empty value also refuses.
  if (field.hidden || field.attributes.count("disabled")) return;
  state().focused = elementId;
  state().focusSelectedText = selection == TextSelection::SelectAll;
}
std::string inputValue(const std::string& elementId) { return element(elementId).value; }
void setInputValue(const std::string& elementId, const std::string& value) { element(elementId).value = value; }
void setTitle(const std::string& title) { state().title = title; }
std::string pageAddress() { return state().address; }
std::string shopServerAddress() { return state().serverAddress; }
void replacePageAddress(const std::string& url) { state().address = url; }
// Only noted down: the page address and the rest of the state stay, so a test can go on after the
// application has left for another page.
void loadPage(const std::string& url) { state().loadedPages.push_back(url); }

void downloadFile(const std::string& fileName, const std::string& mimeType, const std::string& content) {
  state().downloads.push_back({fileName, mimeType, content});
}
// The file is the one set when the chooser opens, so setChosenFile() has to come before the
// application asks.
void chooseFile(const std::string&, std::function<void(std::optional<ChosenFile>)> done) {
  auto file = state().chosenFile;
  schedule(0, [done, file] { done(file); }, 0);
}
void chooseSpreadsheetFile(const std::string& accept, std::function<void(std::optional<ChosenFile>)> done) {
  chooseFile(accept, std::move(done));
}
void chooseImage(int, int, std::function<void(std::optional<std::string>)> done) {
  auto image = state().chosenImage;
  schedule(0, [done, image] { done(image); }, 0);
}
bool openPrintWindow(const std::string& html, int, int, int) {
  state().printed.push_back(html);
  return true;
}
void printMainWindow() { state().printed.push_back("<main window>"); }
void copyText(const std::string& text, std::function<void(bool)> done) {
  state().clipboard = text;
  schedule(0, [done] { done(true); }, 0);
}

bool libraryPresent(const std::string& name) { return state().loadedLibraries.count(name) > 0; }
// The returned address is the same for each text, so a test checks what was drawn through
// qrCodesDrawn(). Without the library nothing is recorded.
std::string qrCodeImage(const std::string& text, int, const std::string&, const std::string&, const std::string&) {
  if (!libraryPresent("qrcode")) return "";
  state().qrCodes.push_back(text);
  return "data:image/png;base64,UVI=";
}
bool downloadWorkbook(const std::string& fileName, const std::string& sheetsJson) {
  auto& s = state();
  if (s.workbookWritesFail) return false;
  s.downloads.push_back({fileName, nativehost::kWorkbookType, sheetsJson});
  return true;
}
// The loader decides the result when the script falls due, not at the call. On success the name is
// registered before `done` runs, so `done` can already use the library. Without a loader the load
// fails.
void loadScript(const std::string& name, std::function<void(bool)> done) {
  auto& s = state();
  auto loader = s.scriptLoader;
  schedule(s.scriptLatencyMs, [name, loader, done] {
    bool ok = loader && loader(name);
    if (ok) state().loadedLibraries.insert(name);
    done(ok);
  }, 0);
}

// Starting again ends the reading before it, and the raised session number drops codes still
// queued for it.
void startCameraScanner(const CameraScan& scan, std::function<void(std::string)> onCode,
                        std::function<void(std::string)> onError) {
  auto& s = state();
  s.camera.reset();
  std::uint64_t session = ++s.cameraSession;
  if (s.cameraRefusal) {
    std::string reason = *s.cameraRefusal;
    // The refusal comes through the loop, after the caller has returned. It is dropped when the
    // scanner was stopped or started again in the meantime.
    schedule(0, [session, reason, onError] {
      if (state().cameraSession == session) onError(reason);
    }, 0);
    return;
  }
  s.camera = State::Camera{scan, std::move(onCode)};
}
// Raising the session silences what is already queued. A code shown in session 1 and delivered
// after a stop finds session 2 and is not passed on.
void stopCameraScanner() {
  state().camera.reset();
  ++state().cameraSession;
}

void log(LogLevel level, const std::string& text) { state().logLines.push_back({level, text}); }

}  // namespace host

namespace nativehost {

// Also drops queued callbacks, listeners and handlers and starts the timer ids and counters again,
// so nothing carries over from one test to the next.
void reset() { state() = State{}; }

// The clock stands still here, since entries due now are the only ones taken. Timers set for later
// stay queued until advance() is called.
void runUntilIdle() {
  while (runNext(state().now)) {
  }
}

// The end time is fixed before the loop starts, so timers set by callbacks on the way also run if
// they fall due within it. During each callback the clock shows that timer's due time, and it
// jumps to the end afterwards.
void advance(int milliseconds) {
  double until = state().now + milliseconds;
  while (runNext(until)) {
  }
  state().now = until;
}

// Counts live timers, including queued replies and repeating timers. Cleared ones are left out
// although their queue entries may remain.
std::size_t pendingTimers() { return state().timers.size(); }

void setHttpHandler(HttpHandler handler, int latencyMs) {
  state().httpHandler = std::move(handler);
  state().httpLatencyMs = latencyMs;
}
const std::vector<host::HttpRequest>& sentRequests() { return state().sent; }

void focusWindow() {
  for (auto& listener : state().focusListeners) schedule(0, listener, 0);
}

// isOnline() gives the new state at once, while the listeners hear of it when the loop turns. Each
// delivery carries the value of its own change, so going offline and back online quickly is told
// as two events.
void setOnline(bool online) {
  auto& s = state();
  if (s.online == online) return;
  s.online = online;
  for (auto& listener : s.onlineListeners) schedule(0, [listener, online] { listener(online); }, 0);
}
void setIdleSupported(bool supported) { state().idleSupported = supported; }
void setLocalWritesFail(bool fail) { state().localWritesFail = fail; }
void setWorkbookWritesFail(bool fail) { state().workbookWritesFail = fail; }
void setSnapshotsAvailable(bool available) { state().snapshotsAvailable = available; }
std::optional<std::string> snapshot(const std::string& key) {
  auto& snapshots = state().snapshots;
  auto found = snapshots.find(key);
  if (found == snapshots.end()) return std::nullopt;
  return found->second;
}
void setPageAddress(const std::string& url) { state().address = url; }
void setShopServerAddress(const std::string& url) { state().serverAddress = url; }
void setScriptLoader(std::function<bool(const std::string&)> loader, int latencyMs) {
  state().scriptLoader = std::move(loader);
  state().scriptLatencyMs = latencyMs;
}

std::string html(const std::string& elementId) { return element(elementId).html; }
bool hidden(const std::string& elementId) { return element(elementId).hidden; }
std::string attribute(const std::string& elementId, const std::string& name) {
  auto& attributes = element(elementId).attributes;
  auto found = attributes.find(name);
  return found == attributes.end() ? std::string() : found->second;
}
std::string focused() { return state().focused; }
bool scrollNear(const std::string& elementId) {
  auto found = state().nearView.find(elementId);
  if (found == state().nearView.end()) return false;
  // Taken out of the map before the call, so that the callback runs once and can watch the same
  // element again. The loop is turned afterwards, so work it queued for now is done when this
  // returns.
  auto callback = std::move(found->second);
  state().nearView.erase(found);
  callback();
  runUntilIdle();
  return true;
}
int scrolledToTop() { return state().scrolledToTop; }
std::string scrolledTo() { return state().scrolledTo; }
const std::vector<std::string>& loadedPages() { return state().loadedPages; }
bool focusSelectedText() { return state().focusSelectedText; }
std::string title() { return state().title; }
const std::vector<Download>& downloads() { return state().downloads; }
const std::vector<std::string>& printedDocuments() { return state().printed; }
std::string clipboard() { return state().clipboard; }
const std::vector<std::string>& qrCodesDrawn() { return state().qrCodes; }
void setChosenFile(std::optional<host::ChosenFile> file) { state().chosenFile = std::move(file); }
void setChosenImage(std::optional<std::string> dataUrl) { state().chosenImage = std::move(dataUrl); }
const std::vector<LogLine>& logLines() { return state().logLines; }

std::optional<host::CameraScan> cameraReading() {
  if (!state().camera) return std::nullopt;
  return state().camera->scan;
}
// Does nothing while no reading is under way. The session is noted now and compared on delivery,
// as a stop may come in between.
void showToCamera(const std::string& text) {
  auto& s = state();
  if (!s.camera) return;
  std::uint64_t session = s.cameraSession;
  auto onCode = s.camera->onCode;
  schedule(0, [session, onCode, text] {
    if (state().cameraSession == session) onCode(text);
  }, 0);
}
// Looked at only when a scanner starts, so a reading already under way goes on. The reason applies
// to further starts until it is set to nothing.
void setCameraRefusal(std::optional<std::string> reason) { state().cameraRefusal = std::move(reason); }

}  // namespace nativehost
