#include "app/platform/shell.h"

#include <glib-unix.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <exception>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/util/diag.h"

namespace quillo_app::platform {

namespace {

using quillo_core::util::diag;

constexpr const char* kScheme = "quillo";
constexpr const char* kOrigin = "quillo://app";
constexpr const char* kBridgeWorld = "quillo";
constexpr const char* kHandlerName = "quillo";
// The longest the window waits hidden for its page to load.
constexpr guint kShowWindowMs = 3000;

std::thread::id g_main_thread;

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// True for addresses the page may show in its own frames.
bool is_app_url(std::string_view uri) { return starts_with(uri, "quillo://app/") || uri == kOrigin; }

std::string default_dir(const char* base, const std::string& given) {
  if (!given.empty()) return given;
  gchar* p = g_build_filename(base, "quillo", nullptr);
  std::string dir = p;
  g_free(p);
  return dir;
}

struct Task {
  std::function<void()> fn;
  std::shared_ptr<std::atomic<bool>> alive;
};

gboolean run_task(gpointer data) {
  auto* task = static_cast<Task*>(data);
  if (task->alive->load()) {
    try {
      task->fn();
    } catch (const std::exception& e) {
      diag(std::string("a main-thread task failed: ") + e.what());
    } catch (...) {
      diag("a main-thread task failed");
    }
  }
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<Task*>(data); }

// A call's large arguments reach the back end as the bodies of POSTs to this address
// (each handed over whole, at memory speed) rather than inside the script message (whose
// strings cross the process boundary slowly); the message then names them by the token
// the first POST was answered with. They come a piece at a time (the page's bridge cuts
// them), each later piece posted with "?to=" and the token, so that neither the web
// engine's handing over of a body nor anything done with it holds the window long; each
// piece is read on the worker pool.
constexpr std::string_view kArgsPath = "/__bridge/args";
constexpr std::string_view kArgsAppend = "to=";
// What one call may park, and all calls together; past the second the oldest
// arguments not yet picked up are dropped (their call fails).
constexpr std::size_t kMaxParkedCall = 256u << 20;
constexpr std::size_t kMaxParkedTotal = 512u << 20;
constexpr std::size_t kMaxParkedCount = 256;

// One call's arguments as far as they have come. While a piece is being read into it
// on the pool, `reading` is set and only that reader touches the text.
struct ParkedText {
  std::string text;
  bool reading = false;
};

// Arguments posted and not yet claimed by their call. Used on the main thread only (the
// scheme's requests and the script messages both arrive there); the text of an entry
// being read is the reader's until it is handed back with `done`.
class ParkedArguments {
 public:
  // A new entry for a call's first piece, held for its reader.
  std::pair<std::string, std::shared_ptr<ParkedText>> open() {
    gchar* uuid = g_uuid_string_random();
    std::string token = uuid;
    g_free(uuid);
    auto entry = std::make_shared<ParkedText>();
    entry->reading = true;
    parked_.emplace(token, entry);
    order_.push_back(token);
    drop_past_limits();
    return {token, entry};
  }

  // The entry `token` names, held for the reader of its next piece; none when there is
  // no such entry or a piece is being read into it already.
  std::shared_ptr<ParkedText> reopen(const std::string& token) {
    auto it = parked_.find(token);
    if (it == parked_.end() || it->second->reading) return nullptr;
    it->second->reading = true;
    total_ -= it->second->text.size();
    return it->second;
  }

  // The reader of `token`'s piece is done: the entry counts again, or is dropped when
  // the piece could not be read. False when the entry is gone (dropped meanwhile).
  bool done(const std::string& token, const std::shared_ptr<ParkedText>& entry, bool read) {
    entry->reading = false;
    auto it = parked_.find(token);
    if (it == parked_.end() || it->second != entry) return false;
    if (!read) {
      drop(token);
      return false;
    }
    total_ += entry->text.size();
    drop_past_limits();
    return parked_.count(token) > 0;
  }

  std::optional<std::string> claim(const std::string& token) {
    auto it = parked_.find(token);
    if (it == parked_.end() || it->second->reading) return std::nullopt;
    std::shared_ptr<ParkedText> entry = it->second;
    drop(token);
    return std::move(entry->text);
  }

 private:
  void drop_past_limits() {
    while (order_.size() > kMaxParkedCount || total_ > kMaxParkedTotal) drop(order_.front());
  }

  void drop(const std::string& token) {
    auto it = parked_.find(token);
    if (it != parked_.end()) {
      if (!it->second->reading) total_ -= it->second->text.size();
      parked_.erase(it);
    }
    std::erase(order_, token);
  }

  std::unordered_map<std::string, std::shared_ptr<ParkedText>> parked_;
  std::deque<std::string> order_;
  std::size_t total_ = 0;  // the texts of the entries not being read
};

ParkedArguments& parked_arguments() {
  static ParkedArguments parked;
  return parked;
}

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

// Answers a scheme request with `bytes`, never cached.
void finish_with(WebKitURISchemeRequest* request, std::string bytes, const std::string& type) {
  auto* owned = new std::string(std::move(bytes));
  GBytes* gb = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                          [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gb)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gb);
}

// Appends the rest of `body` to `out`; false when it cannot be read or would make `out`
// longer than `limit`. Any thread: the stream is the reader's alone.
bool read_body(GInputStream* body, std::string& out, std::size_t limit) {
  std::vector<char> chunk(1u << 20);
  for (;;) {
    gsize got = 0;
    if (!g_input_stream_read_all(body, chunk.data(), chunk.size(), &got, nullptr, nullptr)) return false;
    if (got > limit - std::min(limit, out.size())) return false;
    out.append(chunk.data(), got);
    if (got < chunk.size()) return true;
  }
}

// A request and its body, let go of where the holder ends (on the main thread).
struct PostedBody {
  WebKitURISchemeRequest* request;
  GInputStream* body;
  PostedBody(WebKitURISchemeRequest* r, GInputStream* b) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))), body(b) {}
  PostedBody(const PostedBody&) = delete;
  PostedBody& operator=(const PostedBody&) = delete;
  ~PostedBody() {
    g_object_unref(body);
    g_object_unref(request);
  }
};

std::string js_string(const JSCValue* object, const char* key, bool* is_string) {
  JSCValue* v = jsc_value_object_get_property(const_cast<JSCValue*>(object), key);
  std::string out;
  *is_string = v && jsc_value_is_string(v);
  if (*is_string) {
    // By its length: a NUL inside the text is part of it, for the argument reader to
    // refuse, not its end.
    if (GBytes* bytes = jsc_value_to_string_as_bytes(v)) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      if (data) out.assign(data, size);
      g_bytes_unref(bytes);
    }
  }
  if (v) g_object_unref(v);
  return out;
}

}  // namespace

Shell::Shell(ShellOptions options)
    : options_(std::move(options)),
      input_order_([this](std::function<void()> task) { post_main(std::move(task)); },
                   [this](const std::string& text) { set_notice(Notice::Input, text); }) {
  if (options_.home_dir.empty()) options_.home_dir = g_get_home_dir();
  options_.data_dir = default_dir(g_get_user_data_dir(), options_.data_dir);
  options_.cache_dir = default_dir(g_get_user_cache_dir(), options_.cache_dir);
}

Shell::~Shell() {
  alive_->store(false);
  input_order_.detach();
  if (show_timeout_) g_source_remove(show_timeout_);
  if (app_) g_object_unref(app_);
}

bool Shell::on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void Shell::post_main(std::function<void()> task) {
  // Always a later turn of the loop, also when called on the main thread (where
  // g_main_context_invoke would run the task at once, inside the caller); idle sources
  // of one priority run in the order they were added.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task{std::move(task), alive_}, free_task);
}

int Shell::run(int argc, char** argv) {
  g_main_thread = std::this_thread::get_id();
  if (!options_.assets || !assets::find(*options_.assets, "/index.html")) {
    diag("the embedded front end has no index.html");
    return 101;
  }
  app_ = gtk_application_new(kAppId, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
  int status = g_application_run(G_APPLICATION(app_), argc, argv);
  return status != 0 ? status : exit_code_;
}

void Shell::on_activate(GtkApplication*, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (shell->window_) {
    gtk_window_present(shell->window_);
    return;
  }
  try {
    shell->build_window();
  } catch (const std::exception& e) {
    diag(std::string("cannot build the window: ") + e.what());
    shell->quit(1);
  }
}

void Shell::build_window() {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", options_.data_dir.c_str(), "base-cache-directory", options_.cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  webkit_web_context_register_uri_scheme(context_, kScheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  webkit_web_context_set_spell_checking_enabled(context_, options_.spell_checking);
  if (options_.spell_checking) {
    const gchar* const* langs = g_get_language_names();
    std::vector<const gchar*> list;
    for (; langs && *langs; ++langs) {
      if (std::strchr(*langs, '.') || std::strchr(*langs, '@') || std::strcmp(*langs, "C") == 0) continue;
      list.push_back(*langs);
      break;
    }
    if (list.empty()) list.push_back("en_US");
    list.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context_, list.data());
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_bridge(content);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                       "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  GtkWidget* window = gtk_application_window_new(app_);
  window_ = GTK_WINDOW(window);
  gtk_widget_set_name(window, kWindowLabel);
  gtk_window_set_title(window_, kProductName);
  gtk_window_set_default_size(window_, kWindowWidth, kWindowHeight);
  // The page, with a short word over its lower edge while the window waits for it.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
  notice_ = gtk_label_new("");
  gtk_widget_set_halign(notice_, GTK_ALIGN_END);
  gtk_widget_set_valign(notice_, GTK_ALIGN_END);
  gtk_widget_set_margin_end(notice_, 16);
  gtk_widget_set_margin_bottom(notice_, 12);
  gtk_style_context_add_class(gtk_widget_get_style_context(notice_), "app-notification");
  gtk_widget_set_no_show_all(notice_, TRUE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), notice_);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), notice_, TRUE);
  gtk_container_add(GTK_CONTAINER(window), overlay);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), this);
  // Every event from the display passes the input order first, so that input keeps its
  // order.
  input_order_.attach(window_, view_);

  if (options_.on_window) options_.on_window(*this);

  // Everything in the window is ready to show; the window itself waits for the page.
  gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(window)));
  // Keys go to the page from the start, not only once it has been clicked.
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  show_timeout_ = g_timeout_add(kShowWindowMs, on_show_timeout, this);
  webkit_web_view_load_uri(view_, options_.page_url.c_str());
}

void Shell::show_window() {
  if (show_timeout_) {
    g_source_remove(show_timeout_);
    show_timeout_ = 0;
  }
  if (window_shown_ || !window_) return;
  window_shown_ = true;
  gtk_widget_show(GTK_WIDGET(window_));
}

gboolean Shell::on_show_timeout(gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  shell->show_timeout_ = 0;
  shell->show_window();
  return G_SOURCE_REMOVE;
}

// A WebDriver session began: it is told who the browser is and drives the one web view.
void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kProductName);
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
}

WebKitWebView* Shell::on_automation_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<Shell*>(self)->view_;
}

void Shell::install_bridge(WebKitUserContentManager* manager) {
  const char* allow[] = {"quillo://app/*", nullptr};
  std::string main_script = bridge_main_world_script(options_.home_dir);
  WebKitUserScript* page = webkit_user_script_new(main_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  std::string private_script = bridge_isolated_world_script();
  WebKitUserScript* bridge =
      webkit_user_script_new_for_world(private_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow, nullptr);
  // The private half first, so its listener exists before the page can call.
  webkit_user_content_manager_add_script(manager, bridge);
  webkit_user_content_manager_add_script(manager, page);
  webkit_user_script_unref(bridge);
  webkit_user_script_unref(page);

  g_signal_connect(manager, "script-message-with-reply-received::quillo", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, kBridgeWorld);
}

gboolean Shell::on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  webkit_script_message_reply_ref(reply);
  // The answer goes back as the reply's error message: a text the web engine carries as
  // it is, from which the page's half of the bridge takes it. A reply value would be a
  // script value made in this process, which WebKitGTK hands over in a script context
  // of its own, and a string value made in any other context leaves the engine's table
  // of texts pointing at memory that context frees (a later answer of the same text
  // then freed it again and stopped the program in the engine's allocator).
  auto answer = [reply](const Reply& r) {
    const std::string envelope = r.envelope();
    webkit_script_message_reply_return_error_message(reply, envelope.c_str());
    webkit_script_message_reply_unref(reply);
  };
  try {
    const gchar* uri = shell->view_ ? webkit_web_view_get_uri(shell->view_) : nullptr;
    if (!uri || !is_app_url(uri)) {
      answer(Reply::error_text("Commands are only open to Quillo's own page"));
      return TRUE;
    }
    bool name_ok = false, args_ok = false;
    Call call;
    if (jsc_value_is_object(message)) {
      call.name = js_string(message, "c", &name_ok);
      bool parked = false;
      std::string token = js_string(message, "p", &parked);
      if (parked) {
        auto args = parked_arguments().claim(token);
        if (!args) {
          answer(Reply::error_text("The call's arguments were lost before it ran"));
          return TRUE;
        }
        call.args = std::move(*args);
        args_ok = true;
      } else {
        call.args = js_string(message, "a", &args_ok);
      }
      JSCValue* b = jsc_value_object_get_property(message, "b");
      call.bytes_payload = b && jsc_value_is_boolean(b) && jsc_value_to_boolean(b);
      if (b) g_object_unref(b);
    }
    if (!name_ok || !args_ok) {
      answer(Reply::error_text("Malformed command call"));
      return TRUE;
    }
    shell->call(std::move(call), answer);
  } catch (const std::exception& e) {
    answer(Reply::error_text(std::string("Command failed: ") + e.what()));
  }
  return TRUE;
}

void Shell::call(Call call, std::function<void(const Reply&)> done) {
  auto alive = alive_;
  auto sink = [this, alive, done = std::move(done)](Reply reply) {
    if (on_main_thread()) {
      done(reply);
      return;
    }
    auto shared = std::make_shared<Reply>(std::move(reply));
    post_main([done, shared] { done(*shared); });
  };
  options_.commands->dispatch(std::move(call), std::move(sink), pool_,
                              [this](std::function<void()> task) { post_main(std::move(task)); });
}

void Shell::emit(std::string_view name, std::string payload_json) {
  {
    std::lock_guard lock(events_mu_);
    events_.emplace_back(std::string(name), std::move(payload_json));
    if (flush_scheduled_) return;
    flush_scheduled_ = true;
  }
  post_main([this] { flush_events(); });
}

void Shell::flush_events() {
  std::vector<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard lock(events_mu_);
    batch.swap(events_);
    flush_scheduled_ = false;
  }
  if (batch.empty() || !view_) return;
  std::string text = "[";
  for (size_t i = 0; i < batch.size(); ++i) {
    if (i) text += ',';
    text += '[';
    text += quillo_core::util::dump(nlohmann::json(batch[i].first));
    text += ',';
    text += batch[i].second.empty() ? "null" : batch[i].second;
    text += ']';
  }
  text += ']';
  std::string script = "window.__quilloDeliver && window.__quilloDeliver(" +
                       quillo_core::util::dump(nlohmann::json(text)) + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld,
                                      "quillo://bridge/events", nullptr, nullptr, nullptr);
}

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  try {
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    if (!starts_with(uri, kOrigin) ||
        (uri.size() > std::strlen(kOrigin) && uri[std::strlen(kOrigin)] != '/')) {
      finish_not_found(request);
      return;
    }
    std::string_view path = uri.substr(std::strlen(kOrigin));
    std::string_view query;
    size_t cut = path.find_first_of("?#");
    if (cut != std::string_view::npos) {
      if (path[cut] == '?') query = path.substr(cut + 1, path.find('#', cut) - cut - 1);
      path = path.substr(0, cut);
    }
    const gchar* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::string_view(method) == "POST") {
      shell->park_arguments(request, path, query);
      return;
    }
    const assets::Entry* entry = assets::resolve(*shell->options_.assets, path);
    std::optional<std::string> bytes = entry ? assets::unpack(*entry) : std::nullopt;
    if (!bytes) {
      finish_not_found(request);
      return;
    }
    std::string type = assets::content_type(entry->path, *bytes);
    finish_with(request, std::move(*bytes), type);
  } catch (const std::exception& e) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s", e.what());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
  }
}

void Shell::park_arguments(WebKitURISchemeRequest* request, std::string_view path, std::string_view query) {
  // Only the window's own page parks arguments, and only for its next calls.
  const gchar* page = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  GInputStream* body = nullptr;
  if (path == kArgsPath && webkit_uri_scheme_request_get_web_view(request) == view_ && page && is_app_url(page)) {
    body = webkit_uri_scheme_request_get_http_body(request);
  }
  if (!body) {
    finish_not_found(request);
    return;
  }
  auto posted = std::make_shared<PostedBody>(request, body);
  std::string token;
  std::shared_ptr<ParkedText> entry;
  if (query.empty()) {
    std::tie(token, entry) = parked_arguments().open();
  } else if (query.starts_with(kArgsAppend)) {
    token = std::string(query.substr(kArgsAppend.size()));
    entry = parked_arguments().reopen(token);
  }
  if (!entry) {
    finish_not_found(request);
    return;
  }
  // The piece is read on the pool (a copy of up to several megabytes) and answered here,
  // where the request is let go of too (also when the window has gone meanwhile: the
  // task is dropped unrun on this thread, or never).
  pool_.submit([this, posted = std::move(posted), token = std::move(token), entry = std::move(entry)]() mutable {
    const bool read = read_body(posted->body, entry->text, kMaxParkedCall);
    post_main([posted = std::move(posted), token = std::move(token), entry = std::move(entry), read] {
      if (parked_arguments().done(token, entry, read)) {
        finish_with(posted->request, token, "text/plain");
      } else {
        finish_not_found(posted->request);
      }
    });
  });
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      std::string_view u = uri ? uri : "";
      if (is_app_url(u) || u == "about:blank" || u == "about:srcdoc") return FALSE;
      diag("refused to navigate away from Quillo's page");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_ignore(decision);  // would be a download
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

gboolean Shell::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  static constexpr WebKitContextMenuAction kRemoved[] = {
      WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
      WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
      WEBKIT_CONTEXT_MENU_ACTION_STOP,
      WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
  };
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    for (auto removed : kRemoved) {
      if (action == removed) {
        webkit_context_menu_remove(menu, item);
        break;
      }
    }
  }
  g_list_free(items);
  return FALSE;
}

void Shell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (event == WEBKIT_LOAD_COMMITTED) {
    if (shell->options_.on_page_reset) shell->options_.on_page_reset(*shell);
    shell->page_gone();
  } else if (event == WEBKIT_LOAD_FINISHED) {
    shell->show_window();
    shell->reload_armed_ = true;
    if (shell->options_.on_page_loaded) shell->options_.on_page_loaded(*shell);
  }
}

void Shell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED             ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                         : "was ended";
  if (shell->options_.on_page_reset) shell->options_.on_page_reset(*shell);
  shell->page_gone();
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  if (!shell->reload_armed_) {
    diag(std::string("the page's web process ") + why + " again; not reloading");
    return;
  }
  diag(std::string("the page's web process ") + why + "; reloading the page");
  shell->reload_armed_ = false;
  webkit_web_view_load_uri(view, shell->options_.page_url.c_str());
}

void Shell::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

gboolean Shell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  try {
    if (shell->options_.on_close_request && shell->options_.on_close_request(*shell)) return TRUE;
  } catch (const std::exception& e) {
    diag(std::string("the close request failed: ") + e.what());
  }
  return FALSE;
}

void Shell::on_window_destroyed(GtkWidget*, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  shell->input_order_.detach();
  shell->window_ = nullptr;
  shell->view_ = nullptr;
  if (shell->context_) {
    g_object_unref(shell->context_);
    shell->context_ = nullptr;
  }
}

void Shell::after_pending_keys(std::function<void()> reached) { input_order_.after_keys(std::move(reached)); }

std::uint64_t Shell::keys_left() const { return input_order_.keys_left(); }

void Shell::page_gone() { input_order_.page_gone(); }

void Shell::set_notice(Notice which, std::string text) {
  notices_[static_cast<int>(which)] = std::move(text);
  if (!notice_) return;
  // The close's word first: it says more than the input's.
  const std::string& shown = !notices_[1].empty() ? notices_[1] : notices_[0];
  gtk_label_set_text(GTK_LABEL(notice_), shown.c_str());
  gtk_widget_set_visible(notice_, !shown.empty());
}

void Shell::request_close() {
  if (window_) gtk_window_close(window_);
}

void Shell::destroy_window() {
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void Shell::quit(int code) {
  exit_code_ = code;
  destroy_window();
  if (app_) g_application_quit(G_APPLICATION(app_));
}

}  // namespace quillo_app::platform

