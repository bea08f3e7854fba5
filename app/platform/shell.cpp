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

// Input held behind keys on their way to the page is let go of, with a line on standard
// error, once the page has taken no event for this long, or at the latest after the
// second (a marker lost, with the page answering all along).
constexpr std::chrono::milliseconds kInputWatch{250};
constexpr std::chrono::seconds kInputNoProgress{10};
constexpr std::chrono::seconds kInputHoldLimit{60};

bool is_key(const GdkEvent* event) { return event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE; }

// What a person does with the keyboard, the pointer or the window's close button: what
// has to keep its order.
bool is_input(const GdkEvent* event) {
  switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
    case GDK_DELETE:
      return true;
    default:
      return false;
  }
}

// Input that acts on what the page shows, and so must come after the keys typed before
// it: a press or release of a button, a touch, the close button, and a key with Ctrl,
// Alt or Super held (a shortcut, which the window's menus may take at once while plain
// keys queue for the page).
bool acts_on_page(const GdkEvent* event) {
  switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_END:
    case GDK_DELETE:
      return true;
    case GDK_KEY_PRESS:
      return !event->key.is_modifier &&
             (event->key.state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK)) != 0;
    default:
      return false;
  }
}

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

Shell::Shell(ShellOptions options) : options_(std::move(options)) {
  if (options_.home_dir.empty()) options_.home_dir = g_get_home_dir();
  options_.data_dir = default_dir(g_get_user_data_dir(), options_.data_dir);
  options_.cache_dir = default_dir(g_get_user_cache_dir(), options_.cache_dir);
}

Shell::~Shell() {
  alive_->store(false);
  drop_held_input();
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
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), this);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_window_key), this);
  // Every event from the display passes here first, so that input keeps its order.
  gdk_event_handler_set(on_input_event, this, nullptr);
  input_handler_ = true;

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
  shell->drop_held_input();
  shell->key_markers_.clear();
  shell->window_ = nullptr;
  shell->view_ = nullptr;
  if (shell->context_) {
    g_object_unref(shell->context_);
    shell->context_ = nullptr;
  }
}

void Shell::after_pending_keys(std::function<void()> reached) {
  GdkWindow* window = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
  if (!window || !view_) {
    // Not shown yet (or gone): no key has reached the window.
    post_main(std::move(reached));
    return;
  }
  // The marker: a press of no key, sent to the page as the window sends keys, told apart
  // on its way back by the flag of a sent event, the key code 0 and its serial in the
  // time field.
  const guint32 serial = ++last_marker_;
  key_markers_[serial] = KeyMarker{std::move(reached), keys_sent_};
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(window));
  event->key.send_event = TRUE;
  event->key.time = serial;
  event->key.keyval = GDK_KEY_VoidSymbol;
  event->key.hardware_keycode = 0;
  if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window))) {
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
  }
  // Straight to the web view (the window's accelerators have nothing to do with it), by
  // its signal: gtk_widget_event() would drop it while the window is not viewable.
  gboolean handled = FALSE;
  g_signal_emit_by_name(view_, "key-press-event", &event->key, &handled);
  gdk_event_free(event);
}

bool Shell::page_taking_keys() const { return !view_ || webkit_web_view_get_is_web_process_responsive(view_); }

void Shell::page_gone() {
  keys_taken_ = keys_sent_;
  auto markers = std::exchange(key_markers_, {});
  for (auto& [serial, marker] : markers) post_main(std::move(marker.reached));
}

gboolean Shell::on_window_key(GtkWidget*, GdkEventKey* key, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (key->keyval != GDK_KEY_VoidSymbol || !key->send_event || key->hardware_keycode != 0) return FALSE;
  auto it = shell->key_markers_.find(key->time);
  if (it == shell->key_markers_.end()) return FALSE;
  KeyMarker marker = std::move(it->second);
  shell->key_markers_.erase(it);
  shell->keys_taken_ = std::max(shell->keys_taken_, marker.keys);
  // The web view handed the marker back unhandled, set to pass the next key event it
  // gets on to the window: it passes this one, so that the next real key goes to the
  // page again.
  if (shell->view_) {
    gboolean handled = FALSE;
    g_signal_emit_by_name(shell->view_, "key-press-event", key, &handled);
  }
  shell->post_main(std::move(marker.reached));
  return TRUE;
}

void Shell::on_input_event(GdkEvent* event, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (!is_input(event) || (!shell->holding_input_ && shell->held_input_.empty())) {
    if (!shell->pass_input(event)) {
      shell->held_input_.push_back(gdk_event_copy(event));
      shell->hold_input();
    }
    return;
  }
  // Behind held input: kept, in order. A pointer's moves while it waits count only as
  // the last one.
  GdkEvent* last = shell->held_input_.empty() ? nullptr : shell->held_input_.back();
  if (last && event->type == GDK_MOTION_NOTIFY && last->type == GDK_MOTION_NOTIFY &&
      last->motion.window == event->motion.window && gdk_event_get_device(last) == gdk_event_get_device(event)) {
    gdk_event_free(last);
    shell->held_input_.back() = gdk_event_copy(event);
    return;
  }
  shell->held_input_.push_back(gdk_event_copy(event));
}

bool Shell::pass_input(GdkEvent* event) {
  GdkWindow* main = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
  const bool to_main = main && event->any.window && gdk_window_get_toplevel(event->any.window) == main;
  if (to_main && acts_on_page(event) && keys_taken_ < keys_sent_) return false;
  if (to_main && is_key(event)) ++keys_sent_;
  gtk_main_do_event(event);
  return true;
}

void Shell::hold_input() {
  holding_input_ = true;
  input_held_ = input_stalled_ = std::chrono::milliseconds{0};
  if (!input_watch_) input_watch_ = g_timeout_add(kInputWatch.count(), on_input_watch, this);
  const std::uint64_t hold = ++input_hold_;
  after_pending_keys([this, hold] {
    // An earlier hold's marker, come after that hold was let go of, leaves a later one be.
    if (!holding_input_ || hold != input_hold_) return;
    holding_input_ = false;
    release_input();
  });
}

void Shell::release_input() {
  // Called again from inside an event it lets go of (a nested main loop): the loop below
  // goes on with the rest.
  if (releasing_input_) return;
  releasing_input_ = true;
  while (!holding_input_ && !held_input_.empty()) {
    GdkEvent* event = held_input_.front();
    held_input_.pop_front();
    if (!pass_input(event)) {
      held_input_.push_front(event);
      hold_input();
      break;
    }
    gdk_event_free(event);
  }
  releasing_input_ = false;
  if (!holding_input_ && input_watch_) {
    g_source_remove(input_watch_);
    input_watch_ = 0;
  }
}

gboolean Shell::on_input_watch(gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (!shell->holding_input_) {
    shell->input_watch_ = 0;
    return G_SOURCE_REMOVE;
  }
  shell->input_held_ += kInputWatch;
  shell->input_stalled_ = shell->page_taking_keys() ? std::chrono::milliseconds{0} : shell->input_stalled_ + kInputWatch;
  if (shell->input_stalled_ < kInputNoProgress && shell->input_held_ < kInputHoldLimit) return G_SOURCE_CONTINUE;
  diag(shell->input_stalled_ >= kInputNoProgress
           ? "the page has taken no key for " + std::to_string(kInputNoProgress.count()) +
                 " seconds; the input held behind its keys goes on"
           : "the keys typed before a click had not reached the page after " +
                 std::to_string(kInputHoldLimit.count()) + " seconds; the input held behind them goes on");
  shell->input_watch_ = 0;
  shell->keys_taken_ = shell->keys_sent_;
  shell->holding_input_ = false;
  shell->release_input();
  return G_SOURCE_REMOVE;
}

void Shell::drop_held_input() {
  for (GdkEvent* event : held_input_) gdk_event_free(event);
  held_input_.clear();
  holding_input_ = false;
  if (input_watch_) {
    g_source_remove(input_watch_);
    input_watch_ = 0;
  }
  if (input_handler_) {
    gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
    input_handler_ = false;
  }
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

