#include "app/platform/input_order.h"

#include <algorithm>
#include <utility>

#include "core/util/diag.h"

namespace quillo_app::platform {

namespace {

using quillo_core::util::diag;

// The flags GTK's asynchronous input-method modules put in a key's state: ibus
// (IBUS_HANDLED_MASK, IBUS_IGNORED_MASK, also called IBUS_FORWARD_MASK) and fcitx5
// (HandledMask, IgnoredMask) use the same two bits. "Handled": the module took the key
// and answers later; "ignored": a key the module has seen and hands back (put back into
// the display's queue, or forwarded), which the modules and their key snoopers pass on.
constexpr guint kImHandled = 1u << 24;
constexpr guint kImIgnored = 1u << 25;

// The probe that follows a key through an input method that answers later: a press of a
// modifier key, which input methods let through without ending a dead-key or Compose
// sequence.
constexpr guint kProbeKey = GDK_KEY_Hyper_R;

// The marker's key: no symbol at all. (The web view turns the void symbol into the
// "process" key code of an input method's composing keys, which the page must see.)
constexpr guint kMarkerKey = 0;

bool is_key(const GdkEvent* event) { return event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE; }

bool is_marker(const GdkEventKey* key) {
  return key->type == GDK_KEY_PRESS && key->keyval == kMarkerKey && key->send_event &&
         (key->state & kImIgnored) != 0;
}

bool is_probe(const GdkEventKey* key) {
  return key->type == GDK_KEY_PRESS && key->keyval == kProbeKey && key->send_event && key->hardware_keycode == 0;
}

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

bool is_shortcut(const GdkEvent* event) {
  return event->type == GDK_KEY_PRESS && !event->key.is_modifier &&
         (event->key.state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK)) != 0;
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
    default:
      return is_shortcut(event);
  }
}

// What was held, for the line that says it went on without the keys.
std::string describe(const GdkEvent* event) {
  switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
      return "a click";
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
      return "a double click";
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_END:
      return "a touch";
    case GDK_DELETE:
      return "the window's close button";
    default: {
      if (!is_shortcut(event)) return "input";
      gchar* label = gtk_accelerator_get_label(event->key.keyval,
                                               static_cast<GdkModifierType>(event->key.state & GDK_MODIFIER_MASK));
      std::string text = std::string("the shortcut ") + label;
      g_free(label);
      return text;
    }
  }
}

// The web view's input-method context hands every key to the input method; a marker is
// passed on untouched instead (answered "not filtered"), so it reaches the page behind
// the keys without ever entering an input method or a pending dead-key sequence.
// It also notes whether the input method kept the last key press it was given: took it
// without answering anything at once (no text committed, no composition changed), to
// hand it on later.
using FilterKey = gboolean (*)(WebKitInputMethodContext*, GdkEventKey*);
FilterKey g_filter_key = nullptr;
bool g_input_method_kept_key = false;
bool g_input_method_answered = false;

gboolean filter_key_but_markers(WebKitInputMethodContext* context, GdkEventKey* key) {
  if (is_marker(key)) return FALSE;
  g_input_method_answered = false;
  const gboolean taken = g_filter_key ? g_filter_key(context, key) : FALSE;
  if (key->type == GDK_KEY_PRESS && !is_probe(key)) g_input_method_kept_key = taken && !g_input_method_answered;
  return taken;
}

void input_method_answered() { g_input_method_answered = true; }

// True when the input method GTK picks for this display may keep a key and hand it on
// later (ibus, fcitx5, XIM: a round trip to a daemon): GTK's own simple one answers at
// once, so a key it keeps is one it has taken (a dead key, a Compose sequence).
bool input_method_answers_later() {
  // As GTK picks it: the environment's choice, the setting's, or its own by the locale.
  std::string name;
  if (const char* chosen = g_getenv("GTK_IM_MODULE")) name = chosen;
  if (name.empty()) {
    gchar* setting = nullptr;
    if (GtkSettings* settings = gtk_settings_get_default()) g_object_get(settings, "gtk-im-module", &setting, nullptr);
    if (setting) name = setting;
    g_free(setting);
  }
  if (name.empty()) {
    GtkIMContext* context = gtk_im_multicontext_new();
    if (const char* id = gtk_im_multicontext_get_context_id(GTK_IM_MULTICONTEXT(context))) name = id;
    g_object_unref(context);
  }
  return !name.empty() && name != "gtk-im-context-simple" && name != "simple";
}

void keep_markers_out_of_input_methods(WebKitWebView* view) {
  WebKitInputMethodContext* context = webkit_web_view_get_input_method_context(view);
  if (!context) return;
  auto* klass = WEBKIT_INPUT_METHOD_CONTEXT_GET_CLASS(context);
  for (const char* answer : {"preedit-started", "preedit-changed", "preedit-finished", "committed"}) {
    g_signal_connect_swapped(context, answer, G_CALLBACK(input_method_answered), nullptr);
  }
  if (klass->filter_key_event == filter_key_but_markers) return;
  g_filter_key = klass->filter_key_event;
  klass->filter_key_event = filter_key_but_markers;
}

GdkEvent* new_key(GdkWindow* window, guint keyval, guint32 serial, guint16 keycode, guint state) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(window));
  event->key.send_event = TRUE;
  event->key.time = serial;
  event->key.keyval = keyval;
  event->key.state = state;
  event->key.hardware_keycode = keycode;
  if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window))) {
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
  }
  return event;
}

}  // namespace

InputOrder::InputOrder(std::function<void(std::function<void()>)> post_main,
                       std::function<void(const std::string&)> notice)
    : post_main_(std::move(post_main)), notice_(std::move(notice)) {}

InputOrder::~InputOrder() { detach(); }

void InputOrder::attach(GtkWindow* window, WebKitWebView* view) {
  window_ = window;
  view_ = view;
  keep_markers_out_of_input_methods(view);
  probe_input_method_ = g_filter_key && input_method_answers_later();
  key_handler_ = g_signal_connect(window, "key-press-event", G_CALLBACK(on_window_key), this);
  gdk_event_handler_set(on_event, this, nullptr);
  set_state(State::Passing);
}

void InputOrder::detach() {
  if (state_ == State::Detached) return;
  gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
  for (GdkEvent* event : held_) gdk_event_free(event);
  held_.clear();
  stop_looking();
  if (window_ && key_handler_) g_signal_handler_disconnect(window_, key_handler_);
  key_handler_ = 0;
  window_ = nullptr;
  view_ = nullptr;
  markers_.clear();
  probes_.clear();
  keys_taken_ = keys_sent_;
  for (auto& waiter : std::exchange(waiters_, {})) post_main_(std::move(waiter.reached));
  state_ = State::Detached;
}

void InputOrder::set_state(State state) {
  if (state_ == State::Detached && state != State::Passing) return;
  state_ = state;
}

bool InputOrder::to_window(const GdkEvent* event) const {
  GdkWindow* main = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
  return main && event->any.window && gdk_window_get_toplevel(event->any.window) == main;
}

bool InputOrder::must_wait(const GdkEvent* event) const {
  return to_window(event) && acts_on_page(event) && std::max(keys_taken_, let_go_) < keys_sent_;
}

void InputOrder::dispatch(GdkEvent* event) {
  if (!is_key(event)) {
    gtk_main_do_event(event);
    return;
  }
  ++from_display_;
  gtk_main_do_event(event);
  --from_display_;
}

void InputOrder::on_event(GdkEvent* event, gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  if (is_key(event) && is_probe(&event->key)) {
    // A probe handed back by the input method: the keys before it have left it, and
    // the marker follows them to the page.
    auto it = self->probes_.find(event->key.time);
    if (it != self->probes_.end()) {
      auto [keys, keycode] = it->second;
      self->probes_.erase(it);
      self->send_marker(keys, keycode);
      return;
    }
  }
  // Not input, or a key an input method hands back (counted when it first came): on
  // its way at once.
  if (!is_input(event) || (is_key(event) && (event->key.state & (kImHandled | kImIgnored)) != 0)) {
    self->dispatch(event);
    return;
  }
  if (!self->held_.empty()) {
    // Behind held input: kept, in order. A pointer's moves while it waits count only as
    // the last one.
    GdkEvent* last = self->held_.back();
    if (event->type == GDK_MOTION_NOTIFY && last->type == GDK_MOTION_NOTIFY &&
        last->motion.window == event->motion.window && gdk_event_get_device(last) == gdk_event_get_device(event)) {
      gdk_event_free(last);
      self->held_.back() = gdk_event_copy(event);
      return;
    }
    self->held_.push_back(gdk_event_copy(event));
    return;
  }
  if (self->must_wait(event)) {
    self->hold(gdk_event_copy(event));
    return;
  }
  self->pass(event);
}

void InputOrder::pass(GdkEvent* event) {
  const bool press = event->type == GDK_KEY_PRESS && to_window(event);
  if (press) ++keys_sent_;
  g_input_method_kept_key = false;
  dispatch(event);
  if (press) follow(event->key, g_input_method_kept_key || (event->key.state & kImHandled) != 0);
}

void InputOrder::follow(const GdkEventKey& key, bool kept) {
  if (!view_ || !window_) return;
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!window) return;
  // The same key code as the key it follows, so that the web view still tells a key
  // held down (repeated presses of one code) from a new one.
  const guint16 keycode = key.hardware_keycode;
  if (kept && probe_input_method_) {
    // The input method kept the key and may hand it on later (its own queue, or a round
    // trip to its daemon): a probe goes the same way, and the marker follows once the
    // input method hands the probe back.
    if (WebKitInputMethodContext* context = webkit_web_view_get_input_method_context(view_)) {
      const guint32 serial = ++last_serial_;
      GdkEvent* probe = new_key(window, kProbeKey, serial, 0, 0);
      probes_[serial] = {keys_sent_, keycode};
      const gboolean later = g_filter_key(context, &probe->key);
      gdk_event_free(probe);
      if (later) return;
      probes_.erase(serial);
    }
  }
  send_marker(keys_sent_, keycode);
}

void InputOrder::send_marker(std::uint64_t keys, guint16 keycode) {
  GdkWindow* window = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
  if (!window || !view_) return;
  const guint32 serial = ++last_serial_;
  markers_[serial] = keys;
  GdkEvent* event = new_key(window, kMarkerKey, serial, keycode, kImIgnored);
  // Straight to the web view (the window's shortcuts have nothing to do with it), by its
  // signal: gtk_widget_event() would drop it while the window is not viewable.
  gboolean handled = FALSE;
  g_signal_emit_by_name(view_, "key-press-event", &event->key, &handled);
  gdk_event_free(event);
}

gboolean InputOrder::on_window_key(GtkWidget*, GdkEventKey* key, gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  // A marker comes back only from the web view, once the page has left it unhandled;
  // one passing from the display's queue (an input method that put it back) is still on
  // its way to the page.
  if (!is_marker(key) || self->from_display_ > 0) return FALSE;
  auto it = self->markers_.find(key->time);
  if (it == self->markers_.end()) return FALSE;
  const std::uint64_t keys = it->second;
  self->markers_.erase(it);
  // The web view handed the marker back set to pass the next key event it gets on to
  // the window: it passes this one, so that the next real key goes to the page again.
  if (self->view_) {
    gboolean handled = FALSE;
    g_signal_emit_by_name(self->view_, "key-press-event", key, &handled);
  }
  self->taken(keys);
  return TRUE;
}

void InputOrder::taken(std::uint64_t keys) {
  keys_taken_ = std::max(keys_taken_, keys);
  while (!waiters_.empty() && waiters_.front().keys <= keys_taken_) {
    post_main_(std::move(waiters_.front().reached));
    waiters_.pop_front();
  }
  // In a later turn of the loop, not inside the web view's handing back of the marker;
  // input that comes meanwhile joins the held input behind.
  if (!held_.empty() && !release_due_) {
    release_due_ = true;
    post_main_([this] {
      release_due_ = false;
      if (!held_.empty()) release();
    });
  }
}

void InputOrder::after_keys(std::function<void()> reached) {
  if (keys_taken_ >= keys_sent_ || state_ == State::Detached) {
    post_main_(std::move(reached));
    return;
  }
  waiters_.push_back({keys_sent_, std::move(reached)});
}

void InputOrder::page_gone() {
  markers_.clear();
  probes_.clear();
  taken(keys_sent_);
}

void InputOrder::hold(GdkEvent* event) {
  held_.push_back(event);
  wait_for_keys(event);
}

void InputOrder::wait_for_keys(const GdkEvent* head) {
  held_what_ = describe(head);
  set_state(State::Holding);
  held_for_ = stalled_for_ = std::chrono::milliseconds{0};
  taken_at_look_ = keys_taken_;
  if (!look_) look_ = g_timeout_add(static_cast<guint>(limits_.look_every.count()), on_look, this);
}

void InputOrder::release() {
  // Called again from inside an event it lets go of (a nested main loop): the loop below
  // goes on with the rest.
  if (state_ == State::Releasing) return;
  set_state(State::Releasing);
  while (!held_.empty()) {
    GdkEvent* event = held_.front();
    if (must_wait(event)) {
      // Input held behind keys typed while the earlier input waited.
      wait_for_keys(event);
      return;
    }
    held_.pop_front();
    // The web view leaves out a press that GDK followed with a double or triple press (it
    // looks at the display's queue): with that press held here, it is left out here.
    const bool paired = event->type == GDK_BUTTON_PRESS && to_window(event) && !held_.empty() &&
                        (held_.front()->type == GDK_2BUTTON_PRESS || held_.front()->type == GDK_3BUTTON_PRESS) &&
                        held_.front()->button.window == event->button.window;
    if (!paired) pass(event);
    gdk_event_free(event);
  }
  set_state(State::Passing);
  stop_looking();
}

void InputOrder::stop_looking() {
  if (look_) g_source_remove(look_);
  look_ = 0;
  if (told_) {
    told_ = false;
    notice_("");
  }
}

gboolean InputOrder::on_look(gpointer data) {
  auto* self = static_cast<InputOrder*>(data);
  if (self->held_.empty()) {
    self->look_ = 0;
    self->stop_looking();
    return G_SOURCE_REMOVE;
  }
  self->held_for_ += self->limits_.look_every;
  if (self->keys_taken_ > self->taken_at_look_) {
    self->taken_at_look_ = self->keys_taken_;
    self->stalled_for_ = std::chrono::milliseconds{0};
  } else {
    self->stalled_for_ += self->limits_.look_every;
  }
  if (!self->told_ && self->held_for_ >= self->limits_.tell_after) {
    self->told_ = true;
    self->notice_("Catching up with your typing\u2026");
  }
  if (self->stalled_for_ < self->limits_.no_progress) return G_SOURCE_CONTINUE;
  self->look_ = 0;
  self->let_go_without_keys();
  return G_SOURCE_REMOVE;
}

void InputOrder::let_go_without_keys() {
  const auto seconds = (limits_.no_progress.count() + 999) / 1000;
  diag("the page has taken none of the last " + std::to_string(keys_left()) + " keys for " + std::to_string(seconds) +
       " seconds; " + held_what_ + " held behind them goes on");
  let_go_ = keys_sent_;
  stop_looking();
  release();
}

}  // namespace quillo_app::platform
