#pragma once
// The Linux desktop shell: one GtkApplication with one window, labelled "main", that
// hosts a WebKitWebView. The page is served from the compiled-in asset table under
// quillo://app/, reaches the commands through the script bridge window.__QUILLO__,
// and receives events in emission order.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge/assets.h"
#include "app/bridge/call.h"
#include "app/bridge/dispatch.h"
#include "app/bridge/worker_pool.h"
#include "app/platform/input_order.h"

namespace quillo_app::platform {

inline constexpr const char* kAppId = "app.quillo.desktop";
inline constexpr const char* kProductName = "Quillo";
inline constexpr const char* kPackageName = "quillo-app";
inline constexpr const char* kWindowLabel = "main";
inline constexpr const char* kPageUrl = "quillo://app/index.html";
inline constexpr int kWindowWidth = 1100;
inline constexpr int kWindowHeight = 720;

class Shell;

struct ShellOptions {
  const assets::Table* assets = nullptr;  // required; must hold "/index.html"
  const CommandTable* commands = nullptr;  // required
  std::string data_dir;                    // web data (local storage); default: XDG data folder/quillo
  std::string cache_dir;                   // default: XDG cache folder/quillo
  std::string home_dir;                    // what the page's homeDir() answers; default: $HOME
  std::string page_url = kPageUrl;
  bool spell_checking = true;
  // Lets a WebDriver session (WebKitWebDriver, reaching the inspector server that
  // WEBKIT_INSPECTOR_SERVER names) drive the window's web view. Test runs only.
  bool automation = false;

  // Called on the main thread once the window and web view exist, before the page
  // loads (menus and the close guard attach here).
  std::function<void(Shell&)> on_window;
  // A close request of the window (its close button, Ctrl+W): true keeps the window open.
  std::function<bool(Shell&)> on_close_request;
  // The main frame committed a new page load, or the web process ended.
  std::function<void(Shell&)> on_page_reset;
  // The page fired its load event.
  std::function<void(Shell&)> on_page_loaded;
};

class Shell final : public EventSink {
 public:
  explicit Shell(ShellOptions options);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs the application until it ends; returns its exit status. Call once, on the
  // thread that becomes the main thread.
  int run(int argc = 0, char** argv = nullptr);

  // Events, from any thread; delivered to the page in batches, in order.
  void emit(std::string_view name, std::string payload_json) override;

  // Runs `task` on the main thread in a later turn of the loop (from any thread).
  void post_main(std::function<void()> task);
  static bool on_main_thread();

  // Asks the window to close as its close button does (the close request hook applies).
  void request_close();
  // Destroys the window at once, without a close request.
  void destroy_window();
  // Ends the event loop with `code` (windows are destroyed first).
  void quit(int code);
  // Calls `reached` on the main thread, in a later turn of the loop, once the page has
  // taken every key pressed in the window before this call (see InputOrder), or once
  // the page is gone (a new load, or its web process ended). Never called while the page
  // takes none of them. At once when the window cannot have received keys yet.
  void after_pending_keys(std::function<void()> reached);
  // Pressed keys the page is not known to have taken yet.
  std::uint64_t keys_left() const;
  // A short word over the window's lower edge (empty: none), one for each speaker; the
  // close's is shown over the input's.
  enum class Notice { Input = 0, Close = 1 };
  void set_notice(Notice which, std::string text);
  InputOrder& input_order() { return input_order_; }

  GtkApplication* application() const { return app_; }
  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  const ShellOptions& options() const { return options_; }

  // Dispatches a call as if the page had made it; `done` runs on the main thread.
  // (The bridge uses this; tests may too.)
  void call(Call call, std::function<void(const Reply&)> done);

 private:
  static void on_activate(GtkApplication*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload*, gpointer self);
  static void on_window_destroyed(GtkWidget*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self);

  void build_window();
  // Shows the window, once: when its page has loaded, so that its first frame is
  // the page rather than a blank view, or after kShowWindowMs at the latest.
  void show_window();
  static gboolean on_show_timeout(gpointer self);
  void install_bridge(WebKitUserContentManager* manager);
  // A POST of a call's large arguments (or of their next piece, `query` "to=<token>"):
  // its body is read on the pool, and the request answered with the token it is parked
  // under, or refused.
  void park_arguments(WebKitURISchemeRequest* request, std::string_view path, std::string_view query);
  void flush_events();
  // The markers on their way are called: the page is gone, and its keys with it.
  void page_gone();

  ShellOptions options_;
  GtkApplication* app_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  int exit_code_ = 0;
  bool reload_armed_ = true;  // one reload after a web process ends, re-armed by a good load
  bool window_shown_ = false;
  guint show_timeout_ = 0;
  GtkWidget* notice_ = nullptr;
  std::string notices_[2];
  InputOrder input_order_;

  std::mutex events_mu_;
  std::vector<std::pair<std::string, std::string>> events_;
  bool flush_scheduled_ = false;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);

  WorkerPool pool_;
};

// The two halves of the script bridge: the page's frozen window.__QUILLO__ (main
// world, top frame of quillo://app/ only) and the private half that alone can reach
// the native message handler (its own script world, so no other frame can).
std::string bridge_main_world_script(const std::string& home_dir);
std::string bridge_isolated_world_script();

}  // namespace quillo_app::platform
