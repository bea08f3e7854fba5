// The close guard and the menus in the real window: a test page plays one scenario
// per run (a close request held until confirm_close, Quit, the File items' events,
// Select All, SIGTERM held and answered, a reloaded page) and reports its checks
// through the bridge; the native side records how the run ended. The shell runs in a
// child process of its own, one per scenario.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <cctype>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "app/bridge/registry.h"
#include "app/commands/command_specs.h"
#include "app/lifecycle/close_guard.h"
#include "app/lifecycle/run_events.h"
#include "app/platform/desktop_guard.h"
#include "app/platform/shell.h"
#include "app/platform/shell_handle.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_http.h"
#include "tests/support/headless.h"
#include "tests/support/page_checks.h"
#include "tests/support/temp_dir.h"

const quillo_app::assets::Table& quillo_guard_test_assets();

namespace {

using namespace quillo_app;
using platform::Shell;

using quillo_test::CountingAgents;

// A shortcut as the user reads it ("Ctrl+Q").
std::string shortcut_label(const char* accel) {
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(accel, &key, &mods);
  gchar* label = gtk_accelerator_get_label(key, mods);
  std::string text = label;
  g_free(label);
  return text;
}

std::string string_attribute(GMenuModel* menu, int i, const char* name) {
  gchar* value = nullptr;
  if (!g_menu_model_get_item_attribute(menu, i, name, "s", &value)) return "";
  std::string text = value;
  g_free(value);
  return text;
}

// The menu bar as the user finds it: each submenu's items with their texts, actions,
// the shortcut shown and the shortcuts bound; the editing keys and whether the
// window shows the bar.
json describe_menus(Shell& shell) {
  GtkApplication* app = shell.application();
  GMenuModel* bar = gtk_application_get_menubar(app);
  json menus = json::array();
  for (int i = 0; bar && i < g_menu_model_get_n_items(bar); ++i) {
    GMenuModel* sub = g_menu_model_get_item_link(bar, i, G_MENU_LINK_SUBMENU);
    json items = json::array();
    for (int j = 0; sub && j < g_menu_model_get_n_items(sub); ++j) {
      std::string action = string_attribute(sub, j, G_MENU_ATTRIBUTE_ACTION);
      std::string shown = string_attribute(sub, j, "accel");
      json bound = json::array();
      gchar** accels = gtk_application_get_accels_for_action(app, action.c_str());
      for (gchar** a = accels; a && *a; ++a) bound.push_back(shortcut_label(*a));
      g_strfreev(accels);
      bool exists = action.rfind("app.", 0) == 0 && g_action_group_has_action(G_ACTION_GROUP(app), action.c_str() + 4);
      items.push_back({{"label", string_attribute(sub, j, G_MENU_ATTRIBUTE_LABEL)},
                       {"action", exists ? action : "(missing) " + action},
                       {"shown", shown.empty() ? "" : shortcut_label(shown.c_str())},
                       {"bound", bound}});
    }
    if (sub) g_object_unref(sub);
    menus.push_back({{"label", string_attribute(bar, i, G_MENU_ATTRIBUTE_LABEL)}, {"items", items}});
  }
  json taken = json::array();
  for (const char* key : {"<Control>z", "<Shift><Control>z", "<Control>x", "<Control>c", "<Control>v", "<Control>a"}) {
    gchar** actions = gtk_application_get_actions_for_accel(app, key);
    if (actions && *actions) taken.push_back(key);
    g_strfreev(actions);
  }
  bool bar_shown = false;
  gtk_container_forall(
      GTK_CONTAINER(shell.window()),
      [](GtkWidget* w, gpointer shown) {
        if (GTK_IS_MENU_BAR(w) && gtk_widget_get_visible(w)) *static_cast<bool*>(shown) = true;
      },
      &bar_shown);
  return {{"menus", menus}, {"editing_keys_taken", taken}, {"bar_in_window", bar_shown}};
}

// Presses and releases a shortcut on the window, as the keyboard does, with the web
// view holding the focus: the events join the display's queue, as a person's keys do.
void press(Shell& shell, const std::string& accel) {
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(accel.c_str(), &key, &mods);
  gtk_widget_grab_focus(GTK_WIDGET(shell.web_view()));
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(shell.window()));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  GdkKeymapKey* keys = nullptr;
  gint n_keys = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(window)), key, &keys, &n_keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = key;
    event->key.state = mods;
    event->key.hardware_keycode = n_keys > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    gdk_event_put(event);
    gdk_event_free(event);
  }
  g_free(keys);
}

// Clicks the web view at (x, y) of its page: a press and a release of the first button,
// into the display's queue; twice, with the double press GDK adds after the second
// press, for a double click.
void click(Shell& shell, double x, double y, bool twice = false) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(shell.web_view()));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  std::vector<GdkEventType> types = {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE};
  if (twice) types = {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE, GDK_BUTTON_PRESS, GDK_2BUTTON_PRESS, GDK_BUTTON_RELEASE};
  for (GdkEventType type : types) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.button = 1;
    event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    gdk_event_put(event);
    gdk_event_free(event);
  }
}

// A key the page cannot finish until held input has been let go without it: the page's
// handler of that key asks `url` synchronously, which answers "let go" only once the
// window has held input and then let it go while the key was still on its way
// ("waiting" after a while, and the page asks again). Held input waits for the page
// without end until the page is inside that key, and from then on goes on once the
// page has taken no key for 600 ms: however long the keys took to reach the page (an
// input method's round trip on a loaded machine), the click is let go while the page
// is stuck in the key.
class StuckKey {
 public:
  StuckKey() {
    server_->on("GET", "/stuck", [this](const quillo_test::FakeRequest&) {
      g_idle_add(on_inside, this);
      std::unique_lock lock(mu_);
      // Within the web view's bound on a synchronous request; the page asks again.
      cv_.wait_for(lock, std::chrono::seconds(5), [this] { return let_go_; });
      quillo_test::FakeResponse answer = quillo_test::FakeResponse::text(200, let_go_ ? "let go" : "waiting");
      answer.headers.emplace_back("Access-Control-Allow-Origin", "*");
      return answer;
    });
  }
  ~StuckKey() {
    end();
    server_.reset();  // its handlers have returned; none adds a source any more
    while (g_source_remove_by_user_data(this)) {
    }
  }

  std::string url() const { return server_->url("/stuck"); }

  // Follows the window's held input from now on, on the main thread.
  void watch(Shell& shell) {
    shell_ = &shell;
    set_no_progress(std::chrono::hours(1));
    g_timeout_add(10, on_look, this);
  }

 private:
  void set_no_progress(std::chrono::milliseconds limit) {
    platform::InputOrder::Limits limits;
    limits.no_progress = limit;
    shell_->input_order().set_limits(limits);
  }

  static gboolean on_inside(gpointer data) {
    static_cast<StuckKey*>(data)->set_no_progress(std::chrono::milliseconds(600));
    return G_SOURCE_REMOVE;
  }

  static gboolean on_look(gpointer data) {
    auto* self = static_cast<StuckKey*>(data);
    const bool holding = self->shell_->input_order().state() == platform::InputOrder::State::Holding;
    if (holding) self->held_ = true;
    if (!self->held_ || holding) return G_SOURCE_CONTINUE;
    self->end();
    return G_SOURCE_REMOVE;
  }

  void end() {
    std::lock_guard lock(mu_);
    let_go_ = true;
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool let_go_ = false;
  Shell* shell_ = nullptr;
  bool held_ = false;
  // Its handler waits on mu_ and cv_, so it is stopped before they go.
  std::unique_ptr<quillo_test::FakeHttpServer> server_ = std::make_unique<quillo_test::FakeHttpServer>();
};

struct GoneRun {
  Shell* shell;
  quillo_test::ResultsFile* results;
};

// The child: args are the scenario, a folder for the web view's data and the results file.
[[noreturn]] void window_main(const std::vector<std::string>& args) {
  const std::string& scenario = args.at(0);
  const std::string& dir = args.at(1);
  quillo_test::ResultsFile results(args.at(2));

  auto agents = std::make_shared<CountingAgents>();
  auto guard = std::make_shared<close_guard::Guard>();
  platform::GuardedDesktop hooks(*guard);
  AgentRuntimeHandle runtime = new_agent_runtime();
  RunEvents run_events(runtime, *agents, *guard);
  auto app = std::make_shared<platform::ShellHandle>(run_events);
  Shell* shell_ptr = nullptr;
  int deletes = 0, loads = 0;
  GoneRun gone{nullptr, &results};
  std::optional<StuckKey> stuck;

  CommandTable table = make_command_table(
      command_specs(), Services{std::make_shared<orvane_auth::OrvaneState>(), app, agents, guard, nullptr, runtime});
  table.add({"test_scenario", Mode::Sync, [&](const Call&, Responder r) {
               r(Reply::value(json{{"scenario", scenario}, {"load", ++loads}}));
             }});
  table.add(results.report_command("test_report"));
  table.add({"test_activate", Mode::Sync, [&](const Call& c, Responder r) {
               std::string action = json::parse(c.args)["action"];
               g_action_group_activate_action(G_ACTION_GROUP(shell_ptr->application()), action.c_str(), nullptr);
               r(Reply::null());
             }});
  table.add({"test_window", Mode::Sync, [&](const Call&, Responder r) {
               r(Reply::value(json{{"window", shell_ptr->window() != nullptr}, {"deletes", deletes}}));
             }});
  table.add({"test_menus", Mode::Sync, [&](const Call&, Responder r) {
               results.line("MENU " + quillo_core::util::dump(describe_menus(*shell_ptr)));
               r(Reply::null());
             }});
  table.add({"test_key", Mode::Sync, [&](const Call& c, Responder r) {
               r(Reply::null());
               press(*shell_ptr, json::parse(c.args)["accel"]);
             }});
  // Presses each shortcut in turn, in one go, as fast keys come in; "SIGTERM" is the
  // signal, "click:X,Y" a click at that point of the page.
  table.add({"test_keys", Mode::Sync, [&](const Call& c, Responder r) {
               r(Reply::null());
               const json args = json::parse(c.args);
               for (const std::string accel : args["accels"]) {
                 double x = 0, y = 0;
                 if (accel == "SIGTERM") {
                   kill(getpid(), SIGTERM);
                 } else if (std::sscanf(accel.c_str(), "click:%lf,%lf", &x, &y) == 2) {
                   click(*shell_ptr, x, y);
                 } else if (std::sscanf(accel.c_str(), "dblclick:%lf,%lf", &x, &y) == 2) {
                   click(*shell_ptr, x, y, true);
                 } else {
                   press(*shell_ptr, accel);
                 }
               }
             }});
  // The address a key's handler asks to stay stuck until input held behind it is let go.
  table.add({"test_stuck_key", Mode::Sync, [&](const Call&, Responder r) {
               stuck.emplace();
               stuck->watch(*shell_ptr);
               r(Reply::value(json{{"url", stuck->url()}}));
             }});
  // Keys into a page that takes a second for each, then its web process ends while they
  // are on their way: what waits for them is called.
  table.add({"test_gone", Mode::Sync, [&](const Call&, Responder r) {
               r(Reply::null());
               for (const char* key : {"a", "b", "c"}) press(*shell_ptr, key);
               g_timeout_add(
                   300,
                   [](gpointer data) -> gboolean {
                     auto* run = static_cast<GoneRun*>(data);
                     const std::uint64_t left = run->shell->keys_left();
                     run->shell->after_pending_keys([run, left] {
                       run->results->line(std::string(left > 0 ? "PASS " : "FAIL ") + "gone-releases keys left " +
                                          std::to_string(left));
                       run->shell->quit(0);
                     });
                     webkit_web_view_terminate_web_process(run->shell->web_view());
                     return G_SOURCE_REMOVE;
                   },
                   &gone);
             }});
  table.add({"test_signal", Mode::Sync, [](const Call&, Responder r) {
               kill(getpid(), SIGTERM);
               r(Reply::null());
             }});
  table.add({"test_reload", Mode::Sync, [&](const Call&, Responder r) {
               r(Reply::null());
               webkit_web_view_reload(shell_ptr->web_view());
             }});

  platform::ShellOptions options;
  options.assets = &quillo_guard_test_assets();
  options.commands = &table;
  options.data_dir = dir + "/data";
  options.cache_dir = dir + "/cache";
  // Wired as start-up wires them.
  options.on_close_request = [&](Shell&) {
    ++deletes;
    return guard->guard_close(*app);
  };
  options.on_page_reset = [&](Shell&) { guard->page_reset(); };
  options.on_window = [&](Shell& shell) {
    hooks.install_menus(shell, *app);
    hooks.install_key_order(shell);
    if (auto installed = hooks.install_terminate_hook(shell, *app); !installed) {
      results.line("FAIL terminate-hook " + installed.error);
    }
  };
  Shell shell(std::move(options));
  shell_ptr = &shell;
  gone.shell = &shell;
  app->attach(shell);
  g_timeout_add_seconds(
      60,
      [](gpointer s) -> gboolean {
        static_cast<Shell*>(s)->quit(3);
        return G_SOURCE_REMOVE;
      },
      &shell);
  int code = shell.run();
  run_events.exited();
  auto flags = guard->flags();
  results.line("EXIT code=" + std::to_string(code) + " deletes=" + std::to_string(deletes) +
               " stops=" + std::to_string(agents->stops) + " allowed=" + std::to_string(flags.allowed) +
               " ready=" + std::to_string(flags.ready) + " awaiting=" + std::to_string(flags.awaiting_reply) +
               " generation=" + std::to_string(flags.reply_generation));
  results.close();
  _exit(code);
}

const quillo_test::ChildEntry kWindow("guard-window", window_main);

struct Outcome {
  int status = -1;
  quillo_test::PageChecks checks;
  json menu;
  std::string exit;

  // Every named check was reported and passed, and nothing else failed.
  void expect_passed(const std::vector<const char*>& names) const {
    for (const char* name : names) EXPECT_TRUE(checks.count(name)) << name << " was not reported";
    for (const auto& [name, check] : checks) EXPECT_TRUE(check.first) << name << ": " << check.second;
  }
};

Outcome run_scenario(const std::string& scenario) {
  quillo_test::TempDir dir;
  std::string out_path = (dir / "results.txt").string();
  Outcome run;
  run.status = quillo_test::run_child("guard-window", {scenario, dir.path().string(), out_path});
  std::ifstream in(out_path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("EXIT ", 0) == 0) {
      run.exit = line.substr(5);
    } else if (line.rfind("MENU ", 0) == 0) {
      run.menu = json::parse(line.substr(5));
    } else {
      quillo_test::read_check_line(line, run.checks);
    }
  }
  return run;
}

bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// One run of the page: the scenario, the checks it must report, and how it ended
// (exit status, close requests seen, agent stops, and the guard's flags afterwards).
struct Scenario {
  const char* name;
  std::vector<const char*> checks;
  const char* exit;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class GuardInWindow : public testing::TestWithParam<Scenario> {};

TEST_P(GuardInWindow, EndsAsTheGuardDecides) {
  const Scenario& s = GetParam();
  Outcome run = run_scenario(s.name);
  EXPECT_TRUE(exited_with(run.status, 0)) << run.status;
  run.expect_passed(s.checks);
  EXPECT_EQ(run.exit, s.exit);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, GuardInWindow,
    testing::Values(
        // Ctrl+W is held until confirm_close, which destroys the window without a
        // second close request.
        Scenario{"close", {"close-held"}, "code=0 deletes=1 stops=1 allowed=1 ready=1 awaiting=0 generation=0"},
        // Ctrl+Q and the Quit item each ask; one confirmation ends the application.
        Scenario{"quit", {"quit-held", "quit-held-again"},
                 "code=0 deletes=0 stops=1 allowed=1 ready=1 awaiting=0 generation=0"},
        // SIGTERM deferred once (generation 1) and answered yes once (generation 2).
        Scenario{"terminate", {"terminate-held"}, "code=0 deletes=0 stops=1 allowed=1 ready=1 awaiting=0 generation=2"},
        // SIGTERM before the page is ready ends the application at once.
        Scenario{"terminate-unarmed", {}, "code=0 deletes=0 stops=1 allowed=0 ready=0 awaiting=0 generation=0"},
        // A page that armed the guard and reloaded leaves it unarmed: the close goes ahead.
        Scenario{"reload", {"reloaded"}, "code=0 deletes=1 stops=1 allowed=0 ready=0 awaiting=0 generation=0"},
        // Keys still on their way to a slow page when the window is told to close or
        // quit: each road asks the page only once it has taken them.
        Scenario{"keys:<Control>q", {"keys-before-asking"},
                 "code=0 deletes=0 stops=1 allowed=1 ready=1 awaiting=0 generation=0"},
        Scenario{"keys:<Control>w", {"keys-before-asking"},
                 "code=0 deletes=1 stops=1 allowed=1 ready=1 awaiting=0 generation=0"},
        Scenario{"keys:SIGTERM", {"keys-before-asking"},
                 "code=0 deletes=0 stops=1 allowed=1 ready=1 awaiting=0 generation=2"},
        // A click right after keys typed into a slow page acts on the whole text.
        Scenario{"click", {"click-after-keys"}, "code=0 deletes=0 stops=1 allowed=0 ready=0 awaiting=0 generation=0"},
        // A shortcut, a double click, and a click after a dead key, each right after keys
        // typed into a slow page, act after the keys, as they came.
        Scenario{"shortcut", {"shortcut-after-keys"},
                 "code=0 deletes=0 stops=1 allowed=0 ready=0 awaiting=0 generation=0"},
        Scenario{"dblclick", {"dblclick-after-keys"},
                 "code=0 deletes=0 stops=1 allowed=0 ready=0 awaiting=0 generation=0"},
        Scenario{"deadkey:dead_acute", {"click-after-dead-key"},
                 "code=0 deletes=0 stops=1 allowed=0 ready=0 awaiting=0 generation=0"},
        Scenario{"deadkey:Multi_key", {"click-after-dead-key"},
                 "code=0 deletes=0 stops=1 allowed=0 ready=0 awaiting=0 generation=0"},
        // A page that takes no key for a while lets the click held behind them go.
        Scenario{"stall", {"let-go-on-no-progress"},
                 "code=0 deletes=0 stops=1 allowed=0 ready=0 awaiting=0 generation=0"},
        // An ended web process releases what waits for its keys.
        Scenario{"gone", {"gone-releases"}, "code=0 deletes=0 stops=1 allowed=0 ready=0 awaiting=0 generation=0"}),
    [](const testing::TestParamInfo<Scenario>& info) {
      std::string name = info.param.name;
      name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }),
                 name.end());
      return name;
    });

TEST(MenusInWindow, ModelItemsAndActions) {
  Outcome run = run_scenario("menu");
  EXPECT_TRUE(exited_with(run.status, 0)) << run.status;
  run.expect_passed({"file-events", "select-all-key", "select-all-item", "editor-keys"});
  // Quit with the page not ready ends at once.
  EXPECT_EQ(run.exit, "code=0 deletes=0 stops=1 allowed=0 ready=0 awaiting=0 generation=0");

  auto item = [](const char* label, const char* id, const char* shown, json bound) {
    return json{{"label", label}, {"action", std::string("app.") + id}, {"shown", shown}, {"bound", bound}};
  };
  const json none = json::array();
  json expected = {
      {"menus",
       {{{"label", "Quillo"}, {"items", {item("Quit", "quillo-quit", "", {"Ctrl+Q"})}}},
        {{"label", "File"},
         {"items",
          {item("New Document\u2026", "quillo.new-document", "", {"Ctrl+N"}),
           item("Open Document\u2026", "quillo.open-document", "", {"Ctrl+O"}),
           item("Import Word Document\u2026", "quillo.import-word", "", none),
           item("Export as Word Document\u2026", "quillo.export-word", "", none),
           item("Close Window", "quillo.close-document", "", {"Ctrl+W"})}}},
        {{"label", "Edit"},
         {"items",
          {item("Undo", "undo", "Ctrl+Z", none), item("Redo", "redo", "Shift+Ctrl+Z", none),
           item("Cut", "cut", "Ctrl+X", none), item("Copy", "copy", "Ctrl+C", none),
           item("Paste", "paste", "Ctrl+V", none), item("Select All", "select-all", "Ctrl+A", none)}}}}},
      {"editing_keys_taken", none},
      {"bar_in_window", true},
  };
  EXPECT_EQ(run.menu, expected) << run.menu.dump(2);
}

}  // namespace
