#pragma once
// The close and quit guard. The page keeps unsaved edits in memory, so before the main
// window closes or the application quits the page is asked to save (the event
// quillo://before-close, payload null), and the close or exit goes ahead only once it
// answers with confirm_close. The guard is armed only after the page announced with
// close_guard_ready that it listens.
//
// Four roads lead to the end of the application and all pass here, on the main thread:
// the window's close request (its close button, Ctrl+W, File > Close Window:
// guard_close), the Quit item and Ctrl+Q (an exit request: intercept_exit through the
// run events), any other exit request of the shell, and a terminate request
// (SIGTERM, SIGINT, SIGHUP: should_terminate). A terminate request never waits on a
// person: the page is asked (it puts its unsaved text in the journal first), and the
// application ends once it confirms, or after a few seconds whatever the page shows
// (a conflict or close alert waiting for an answer, say).
//
// Keys come first. The window hands key events to the page one at a time, and a slow
// page can be many keys behind the window; an event sent to the page overtakes them. So
// once a key order is set, each of the four roads holds the request until the page has
// taken every key the window received before it, and only then asks the page (or, when
// the page is gone, lets the close or exit go ahead). Once a request has waited a
// second the window says so, with the keys left. A close or quit waits for as long as
// the page goes on taking keys, however long that is; when it has taken none for a
// while, the window stays open, says why and offers to quit anyway, and closes once the
// keys are in. A terminate request waits the same way, on the page's progress, within a
// bound of its own, then has the page journal what reached it.
//
// The guard only keeps flags and decides; what it does to the world goes through the
// application handle (events, exit request, window) and TerminateReplies (the deadline
// timer and the final answer to a terminate request), so it runs the same in tests.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "app/bridge/app_handle.h"
#include "app/lifecycle/run_events.h"

namespace quillo_app::close_guard {

inline constexpr std::string_view kBeforeCloseEvent = "quillo://before-close";
// How long a terminate request waits for the page's confirmation before the
// application ends all the same: time for the page to journal its unsaved text.
inline constexpr std::chrono::seconds kTerminateDeadline{3};
// A request that waits for keys says so in the window once it has waited this long.
inline constexpr std::chrono::seconds kSayWaiting{1};
// How long the page may take no key at all while a request waits for the keys before
// it: then a close or quit says why the window stays open and offers to quit anyway, and
// a terminate request has the page asked all the same.
inline constexpr std::chrono::seconds kNoProgress{10};
// How often a waiting request looks at the page's progress.
inline constexpr std::chrono::milliseconds kProgressPoll{500};
// The longest a terminate request waits for the keys, even while the page takes them:
// with the page's time to confirm it stays well within what a session's end or a
// service manager gives a program before killing it (commonly 90 s).
inline constexpr std::chrono::seconds kTerminateKeysDeadline{60};

// What the window says while a request waits for the keys before it.
enum class WaitNotice {
  None,     // nothing (the keys are in, or a second has not passed)
  Saving,   // "Saving what you typed…", with the keys left
  Stalled,  // the page has taken no key for a while: the window stays open, with "Quit anyway"
};

// The keys on their way from the window to the page.
class KeyOrder {
 public:
  virtual ~KeyOrder() = default;
  // Calls `reached` on the main thread, in a later turn of the loop, once the page has
  // taken every key the window passed to it before this call, or once the page is
  // gone (nothing more will reach it). Never called while the page takes none of them.
  virtual void after_keys(std::function<void()> reached) = 0;
  // Keys the page has taken so far (it only grows), and the keys passed to it that it
  // is not known to have taken.
  virtual std::uint64_t keys_taken() = 0;
  virtual std::uint64_t keys_left() = 0;
  // Tells the writer what the window waits for; `quit_anyway` ends without the keys
  // (offered with Stalled).
  virtual void tell(WaitNotice notice, std::uint64_t keys_left, std::function<void()> quit_anyway) = 0;
  // Runs `task` on the main thread once `delay` has passed.
  virtual void arm_timer(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// The immediate answer to a terminate request.
enum class TerminateAnswer {
  Now,    // end the application now
  Later,  // held: the page was asked; the final answer comes later
};

// Where a held terminate request gets its final answer.
class TerminateReplies {
 public:
  virtual ~TerminateReplies() = default;
  // Runs `task` on the main thread once `delay` has passed.
  virtual void arm_deadline(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Final answer yes: the application ends now (not through a new exit request).
  virtual void terminate_now() = 0;
  // The page did not confirm in time: the application ends now all the same, with
  // what is saved and journalled.
  virtual void terminate_unconfirmed() = 0;
};

class Guard final : public CloseGuard {
 public:
  // The flags as they stand, for diagnostics and tests.
  struct Flags {
    bool ready = false;        // the page listens for quillo://before-close
    bool pending = false;      // a question waits for its answer
    bool allowed = false;      // the page confirmed; nothing is asked again
    bool exit_intent = false;  // what confirm_close does: exit (true) or close the window
    bool awaiting_reply = false;  // a terminate request waits for its final answer
    std::uint64_t reply_generation = 0;
    bool waiting_keys = false;  // a request is held until the page has taken the keys before it
    bool operator==(const Flags&) const = default;
  };

  // close_guard_ready: arms the guard. Calling it again changes nothing.
  void ready();
  // The page is gone: its main frame committed a new load, or its web process ended.
  // Clears ready and the pending question, so a page that reloaded or crashed after
  // arming the guard cannot leave a window that never closes; the new page arms it
  // again.
  void page_reset();

  // A close request of the main window: true keeps it open (the page was asked, or will
  // be once it has taken the keys before the request).
  bool guard_close(AppHandle& app) override;
  // An exit request: true when the page was asked to save first, or will be once it has
  // taken the keys before the request (the exit is held).
  bool intercept_exit(AppHandle& app) override;
  // "Quit anyway", offered once the page has taken no key for kNoProgress while a close
  // or quit waits for them: the page is asked once more (it saves and journals what
  // reached it), and the close or exit goes ahead once it confirms, or after
  // kTerminateDeadline all the same.
  void quit_anyway(AppHandle& app);
  // confirm_close: when a question is pending, allows closing and acts on the latest
  // intent: an exit request with code 0, or the main window destroyed at once (no new
  // close request). Otherwise nothing.
  void confirm_close(AppHandle& app);
  // The run events' step after an exit request that was let through: a held terminate
  // request is taken and answered yes; true then, since that answer ends the
  // application itself.
  bool answer_waiting_terminate(AppHandle& app) override;

  // Where terminate requests are answered; set once at start-up, before the first
  // terminate request. Without it every terminate request is answered Now. `replies`
  // must outlive the guard's use.
  void set_terminate_replies(TerminateReplies* replies) { replies_ = replies; }
  // Where requests wait for the keys before them; set once at start-up. Without it the
  // page is asked at once. `keys` must outlive the guard's use.
  void set_key_order(KeyOrder* keys) { keys_ = keys; }
  // A terminate request: Now when it is not intercepted; Later when the page was (or
  // will be) asked, with a deadline that ends the application unless a confirmation
  // answered first, armed once the page is asked. A request while one waits changes
  // nothing: its deadline stands.
  TerminateAnswer should_terminate(AppHandle& app);

  Flags flags() const;

 private:
  // Asks the page; true when the shell accepted the event. The flags are set first
  // and stay set when it was not sent.
  bool ask(AppHandle& app, bool exit_intent);
  // Holds a close (false) or exit (true) request: asks the page once the keys before it
  // have reached the page, or at once without a key order. True when held.
  bool hold(AppHandle& app, bool exit_intent);
  // The keys before the held request of key generation `generation` have reached the
  // page (`in_time`), or a terminate request stopped waiting for them: the page is
  // asked, or the request goes ahead. Keys that reach the page after a terminate request
  // stopped waiting have it asked once more.
  void keys_taken(AppHandle& app, std::uint64_t generation, bool in_time);
  // One look, every kProgressPoll, at whether the page still takes the keys the held
  // request of key generation `generation` waits for.
  void watch_keys(AppHandle& app, std::uint64_t generation);
  // Arms the terminate deadline of reply generation `generation`.
  void arm_terminate_deadline(std::uint64_t generation);
  // The deadline of the deferral with reply generation `generation`.
  void deadline_passed(std::uint64_t generation);

  std::atomic<bool> ready_{false};
  std::atomic<bool> pending_{false};
  std::atomic<bool> allowed_{false};
  std::atomic<bool> exit_intent_{false};
  std::atomic<bool> awaiting_reply_{false};
  std::atomic<std::uint64_t> reply_generation_{0};
  TerminateReplies* replies_ = nullptr;
  // Used on the main thread only.
  KeyOrder* keys_ = nullptr;
  bool waiting_keys_ = false;
  std::uint64_t keys_generation_ = 0;
  // How long the held request has waited, and how long the page has taken no key.
  std::chrono::milliseconds keys_waited_{0};
  std::chrono::milliseconds keys_stalled_{0};
  std::uint64_t keys_taken_seen_ = 0;
  // What the writer was told, and whether the stall was written to standard error.
  WaitNotice told_ = WaitNotice::None;
  bool stall_logged_ = false;
  // "Quit anyway" was chosen: the close or exit goes ahead without the keys.
  bool quitting_anyway_ = false;
  // Ends the close or exit without asking the page again.
  void go_ahead(AppHandle& app, bool exit);
  // The terminate request (its reply generation) whose deadline starts once the keys
  // are taken and the page asked; 0 for none.
  std::uint64_t deadline_after_keys_ = 0;
  // A terminate request had the page asked before the keys reached it.
  bool asked_without_keys_ = false;
  // The next exit request goes ahead: the page could not be asked.
  bool pass_exit_ = false;
};

}  // namespace quillo_app::close_guard
