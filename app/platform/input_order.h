#pragma once
// Input in the order it was made. The web view hands key events to the page one at a
// time, each after the page has handled the one before, so a busy page can be many keys
// behind the window; a click, a shortcut or the close button that overtook those keys
// would act on a text that misses them. This unit sees every event of the display first
// (GDK's event handler) and:
//
// - counts the key presses passed to the window, and learns how many of them the page
//   has taken from a marker that follows each press on the page's own road: a key press
//   of no symbol, flagged as a key an input method has already seen (the flag
//   ibus and fcitx5 put on the keys they hand back), sent straight to the web view. The
//   web view queues it behind the keys before it, the page leaves it unhandled, and the
//   web view hands it back to the window, where it is recognised. The marker never
//   enters an input method (the web view's input-method context passes it on untouched,
//   so a pending dead key or Compose sequence stays pending), and the page's scripts
//   never see it (the bridge's private script stops it first);
// - when the input method kept a press and is one that may hand keys on later (ibus,
//   fcitx5: a round trip to their daemon, or their own queue while they connect), first
//   sends a probe through that input method behind it, and the marker only once the
//   input method hands the probe back: keys the input method still holds are not
//   overtaken;
// - passes events an input method puts back into the display's queue (flagged) at once:
//   they are the keys typed before, never counted twice nor held behind later input;
// - holds a click, a release, a touch, a shortcut or the close button that comes while
//   pressed keys are still on their way to the page, with everything after it, and lets
//   it go, exactly as it came, as soon as the page has taken them; a press that GDK
//   paired with the double or triple press behind it is let go the way the web view
//   takes it from the display (left out in favour of the double press), so a double
//   click stays a double click;
// - lets held input go without the keys only once the page has taken none for a while
//   (its progress, not the time held, decides), with a "quillo: " line naming what was
//   held, and says in the window that it is catching up while input is held.
//
// Everything else (drawing, focus, configure events) passes through untouched.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

namespace quillo_app::platform {

class InputOrder {
 public:
  enum class State {
    Detached,   // no window: every event passes through
    Passing,    // nothing held
    Holding,    // input waits for the keys before it
    Releasing,  // held input is being let go of, in order
  };

  struct Limits {
    // Held input goes on without the keys before it once the page has taken no key
    // for this long.
    std::chrono::milliseconds no_progress{8000};
    // The window says it is catching up once input has been held this long.
    std::chrono::milliseconds tell_after{1000};
    // How often held input looks at the page's progress.
    std::chrono::milliseconds look_every{250};
  };

  // `post_main` runs a task on the main thread in a later turn of the loop; `notice`
  // shows a short text over the window (empty: none).
  InputOrder(std::function<void(std::function<void()>)> post_main, std::function<void(const std::string&)> notice);
  ~InputOrder();
  InputOrder(const InputOrder&) = delete;
  InputOrder& operator=(const InputOrder&) = delete;

  // Takes the display's events for this window and web view (until detach()).
  void attach(GtkWindow* window, WebKitWebView* view);
  // The window is going: held input is dropped, waiters are called, events pass through.
  void detach();

  // Calls `reached` on the main thread, in a later turn of the loop, once the page has
  // taken every key pressed before this call, or once the page is gone. Never called
  // while the page takes none of them.
  void after_keys(std::function<void()> reached);
  // Pressed keys passed to the window that the page is not known to have taken.
  std::uint64_t keys_left() const { return keys_sent_ - keys_taken_; }
  // Pressed keys the page has taken so far (grows as it takes them).
  std::uint64_t keys_taken() const { return keys_taken_; }
  // The page went (a new load, or its web process ended): no key on its way reaches it
  // any more; waiters and held input go on.
  void page_gone();

  State state() const { return state_; }
  void set_limits(Limits limits) { limits_ = limits; }

 private:
  struct Waiter {
    std::uint64_t keys;
    std::function<void()> reached;
  };

  static void on_event(GdkEvent* event, gpointer self);
  static gboolean on_window_key(GtkWidget*, GdkEventKey* key, gpointer self);
  static gboolean on_look(gpointer self);

  void dispatch(GdkEvent* event);
  bool to_window(const GdkEvent* event) const;
  bool must_wait(const GdkEvent* event) const;
  void pass(GdkEvent* event);
  void hold(GdkEvent* event);
  void wait_for_keys(const GdkEvent* head);
  void release();
  void let_go_without_keys();
  void follow(const GdkEventKey& key, bool kept);
  void send_marker(std::uint64_t keys, guint16 keycode);
  void taken(std::uint64_t keys);
  void set_state(State state);
  void stop_looking();

  std::function<void(std::function<void()>)> post_main_;
  std::function<void(const std::string&)> notice_;
  Limits limits_;
  State state_ = State::Detached;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  gulong key_handler_ = 0;
  // The input method may keep keys and hand them on later: a key it kept is followed by
  // a probe through it before the marker.
  bool probe_input_method_ = false;

  std::uint64_t keys_sent_ = 0;
  std::uint64_t keys_taken_ = 0;
  // Held input no longer waits for keys up to this count (the page stopped taking them).
  std::uint64_t let_go_ = 0;
  guint32 last_serial_ = 0;
  // Markers on their way through the page, and probes on their way through an input
  // method, by serial, with the count of keys pressed before each.
  std::map<guint32, std::uint64_t> markers_;
  std::map<guint32, std::pair<std::uint64_t, guint16>> probes_;
  std::deque<Waiter> waiters_;

  // Held input, oldest first; copies owned here.
  std::deque<GdkEvent*> held_;
  std::string held_what_;
  guint look_ = 0;
  std::chrono::milliseconds held_for_{0};
  std::chrono::milliseconds stalled_for_{0};
  std::uint64_t taken_at_look_ = 0;
  bool told_ = false;
  bool release_due_ = false;  // a release is posted for a later turn
  // A key event of the display is being handled (a marker seen then is not its return).
  int from_display_ = 0;
};

}  // namespace quillo_app::platform
