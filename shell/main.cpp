// shell/main.cpp: the desktop shell `tavoni-pos`. One GTK window, "main",
// holding a WebKitGTK view of tavoni://app/index.html. The shell is a pure
// document server: the `tavoni` scheme answers every request from the
// embedded page table (shell/documents.h) and the page talks to the shop
// server over HTTP on its own, so there is no bridge into the shell. The
// scheme is secure and CORS-enabled, which makes the page's origin
// `tavoni://app` a secure context whose fetches carry that Origin. The web
// view's stores live under the user's data and cache folders so they survive
// restarts. A link the page opens in a new window to a web address opens in
// the system's browser instead. A failure to start, or losing the web view's
// process, prints one line and exits with status 101.
#include "shell/documents.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

namespace {

struct Identity {
  const char* productName;
  const char* version;
  const char* applicationId;
  const char* userAgentName;  // a user-agent token cannot hold a space
};
constexpr Identity identity{"TAVONI POS", "1.0.0", "com.tavonipos.mainpos.desktop", "TavoniPOS"};

struct WindowSettings {
  const char* label;
  const char* title;
  const char* address;
  int width, height;        // initial inner size
  int minWidth, minHeight;  // smallest inner size the window manager may give
};
constexpr WindowSettings mainWindow{"main", "TAVONI POS — Main POS", "tavoni://app/index.html", 1280, 820, 960, 640};

constexpr const char* scheme = "tavoni";
constexpr int failureStatus = 101;

int reportFailure(std::string_view cause) {
  std::cerr << "error while running " << identity.productName << " desktop application: " << cause << std::endl;
  return failureStatus;
}

// gtk_init_check says only that it failed; opening the display is what fails.
std::string displayFailure() {
  const char* display = gdk_get_display_arg_name();
  if (!display) display = g_getenv("DISPLAY");
  if (display && *display) return std::string("cannot open display ") + display;
  return "no display to open (DISPLAY and WAYLAND_DISPLAY are not set)";
}

// Every request is answered from the table, and every path that is not in it
// yields the page; only a table without a page or with a corrupt entry fails.
void serveDocument(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto document = lookupDocument(pageDocuments(), path ? path : "");
  if (!document) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no embedded document for %s",
                                webkit_uri_scheme_request_get_uri(request));
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(document->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, document->contentType.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// localStorage and IndexedDB persist in these folders across restarts; they
// are named here because WebKit's default would follow the program name.
WebKitWebContext* createWebContext() {
  gchar* dataDirectory = g_build_filename(g_get_user_data_dir(), "tavoni-pos", nullptr);
  gchar* cacheDirectory = g_build_filename(g_get_user_cache_dir(), "tavoni-pos", nullptr);
  WebKitWebsiteDataManager* dataManager = webkit_website_data_manager_new(
      "base-data-directory", dataDirectory, "base-cache-directory", cacheDirectory, nullptr);
  g_free(dataDirectory);
  g_free(cacheDirectory);

  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(dataManager);
  g_object_unref(dataManager);
  webkit_web_context_register_uri_scheme(context, scheme, serveDocument, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  return context;
}

bool developerToolsRequested() {
  const char* value = std::getenv("TAVONI_DEVTOOLS");
  return value && std::string_view(value) == "1";
}

void applyWebSettings(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_html5_local_storage(settings, TRUE);
  webkit_settings_set_enable_html5_database(settings, TRUE);  // IndexedDB
  webkit_settings_set_enable_developer_extras(settings, developerToolsRequested());
  // Lets the shop server's logs tell the desktop shell's version from a browser.
  webkit_settings_set_user_agent_with_application_details(settings, identity.userAgentName, identity.version);
}

// The window then shows WebKit's error page; the console says why. A load that
// the page itself replaced by another is no failure.
gboolean reportLoadFailure(WebKitWebView*, WebKitLoadEvent, gchar* address, GError* error, gpointer) {
  if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    std::cerr << "tavoni-pos: could not load " << address << ": " << error->message << std::endl;
  return FALSE;
}

// The page saves every change as it is made, so a crashed web process leaves
// nothing to rescue: report it like any other failure of the application.
void quitOnWebProcessCrash(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  std::exit(reportFailure(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the web view ran out of memory"
                                                                           : "the web view's process ended"));
}

// A link the page opens in a new window (target="_blank") to a web address,
// such as a statutory rule's official source, goes to the system browser:
// the shell's one window shows only the application. Other new windows (the
// page's print windows) are left to WebKit.
gboolean openWebLinksOutside(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                             gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view uri = address ? address : "";
  if (!uri.starts_with("https://") && !uri.starts_with("http://")) return FALSE;
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), address, GDK_CURRENT_TIME, &error)) {
    std::cerr << "tavoni-pos: could not open " << address << " in the system browser: " << error->message << std::endl;
    g_error_free(error);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The window is placed by the window manager (not centred) and can be
// resized, maximised and closed; closing it ends the event loop.
GtkWindow* createWindow(const WindowSettings& settings) {
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_role(window, settings.label);
  gtk_window_set_title(window, settings.title);
  gtk_window_set_icon_name(window, identity.applicationId);
  gtk_window_set_default_size(window, settings.width, settings.height);
  GdkGeometry hints{};
  hints.min_width = settings.minWidth;
  hints.min_height = settings.minHeight;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  g_set_prgname(identity.applicationId);
  g_set_application_name(identity.productName);
  if (!gtk_init_check(&argc, &argv)) return reportFailure(displayFailure());

  WebKitWebContext* context = createWebContext();
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);
  applyWebSettings(WEBKIT_WEB_VIEW(view));
  g_signal_connect(view, "load-failed", G_CALLBACK(reportLoadFailure), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(quitOnWebProcessCrash), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(openWebLinksOutside), nullptr);

  GtkWindow* window = createWindow(mainWindow);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), mainWindow.address);
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_present(window);
  gtk_main();
  return EXIT_SUCCESS;
}
