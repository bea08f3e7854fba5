#include "app/platform/desktop_guard.h"

#include <glib-unix.h>

#include <csignal>
#include <cstring>
#include <exception>
#include <string_view>

#include "app/lifecycle/menus.h"
#include "core/util/diag.h"

namespace quillo_app {

namespace {

using quillo_core::util::diag;

// ---- Menus ------------------------------------------------------------------------

struct ItemAction {
  menus::Item item;
  platform::Shell* shell;
  AppHandle* app;
};

std::string app_action(std::string_view id) { return "app." + std::string(id); }

void run_item(const menus::Item& item, platform::Shell& shell, AppHandle& app) {
  switch (item.kind) {
    case menus::Kind::Quit:
      app.request_exit(0);
      break;
    case menus::Kind::PageEvent:
      app.emit(item.event, std::string(item.payload));
      break;
    case menus::Kind::CloseWindow:
      // The same close request as the window's close button, so the close guard applies.
      shell.request_close();
      break;
    case menus::Kind::Editing:
      if (shell.web_view()) {
        webkit_web_view_execute_editing_command(shell.web_view(), std::string(item.command).c_str());
      }
      break;
  }
}

void on_item_activated(GSimpleAction*, GVariant*, gpointer data) {
  auto* action = static_cast<ItemAction*>(data);
  try {
    run_item(action->item, *action->shell, *action->app);
  } catch (...) {
    // A menu choice that cannot be carried out (an event that cannot be sent) is dropped.
  }
}

// Registers the item's action on the application and, where it has one, binds its
// shortcut.
void add_action(platform::Shell& shell, AppHandle& app, const menus::Item& item) {
  GSimpleAction* action = g_simple_action_new(std::string(item.id).c_str(), nullptr);
  g_signal_connect_data(
      action, "activate", G_CALLBACK(on_item_activated), new ItemAction{item, &shell, &app},
      [](gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); }, GConnectFlags(0));
  g_action_map_add_action(G_ACTION_MAP(shell.application()), G_ACTION(action));
  g_object_unref(action);
  if (menus::binds_shortcut(item)) {
    std::string accel(item.accel);
    const gchar* accels[] = {accel.c_str(), nullptr};
    gtk_application_set_accels_for_action(shell.application(), app_action(item.id).c_str(), accels);
  }
}

// The menu entry of an item. A shortcut that is not bound is still shown beside it.
GMenuItem* menu_entry(const menus::Item& item) {
  GMenuItem* entry = g_menu_item_new(std::string(item.label).c_str(), app_action(item.id).c_str());
  if (!item.accel.empty() && !menus::binds_shortcut(item)) {
    g_menu_item_set_attribute(entry, "accel", "s", std::string(item.accel).c_str());
  }
  return entry;
}

void append_entry(GMenu* menu, const menus::Item& item) {
  GMenuItem* entry = menu_entry(item);
  g_menu_append_item(menu, entry);
  g_object_unref(entry);
}

std::string item_label(GMenuModel* menu, int index) {
  gchar* label = nullptr;
  if (!g_menu_model_get_item_attribute(menu, index, G_MENU_ATTRIBUTE_LABEL, "s", &label)) return {};
  std::string text = label;
  g_free(label);
  return text;
}

// The first top-level submenu labelled exactly `label`, when it can be changed.
GMenu* find_submenu(GMenuModel* bar, std::string_view label) {
  for (int i = 0; i < g_menu_model_get_n_items(bar); ++i) {
    if (item_label(bar, i) != label) continue;
    GMenuModel* submenu = g_menu_model_get_item_link(bar, i, G_MENU_LINK_SUBMENU);
    if (!submenu) continue;
    GMenu* menu = G_IS_MENU(submenu) ? G_MENU(submenu) : nullptr;
    g_object_unref(submenu);  // the menu bar keeps it
    return menu;
  }
  return nullptr;
}

}  // namespace

namespace close_guard {

bool install_quit_guard(platform::Shell& shell, AppHandle& app) {
  if (!shell.application()) return false;
  GMenu* bar = g_menu_new();
  for (const auto& submenu : menus::standard_menu()) {
    GMenu* menu = g_menu_new();
    for (const auto& item : submenu.items) {
      append_entry(menu, item);
      add_action(shell, app, item);
    }
    g_menu_append_submenu(bar, std::string(submenu.label).c_str(), G_MENU_MODEL(menu));
    g_object_unref(menu);
  }
  gtk_application_set_menubar(shell.application(), G_MENU_MODEL(bar));
  g_object_unref(bar);
  // Setting the menu bar also binds the shortcuts its items show; those the page's
  // editor handles itself are taken back, so their keys keep reaching the page.
  const gchar* none[] = {nullptr};
  for (const auto& submenu : menus::standard_menu()) {
    for (const auto& item : submenu.items) {
      if (!menus::binds_shortcut(item)) {
        gtk_application_set_accels_for_action(shell.application(), app_action(item.id).c_str(), none);
      }
    }
  }
  return true;
}

bool install_file_items(platform::Shell& shell, AppHandle& app) {
  GMenuModel* bar = shell.application() ? gtk_application_get_menubar(shell.application()) : nullptr;
  if (!bar) return false;
  const auto items = menus::file_items();
  if (GMenu* file = find_submenu(bar, menus::kFileMenu)) {
    // New, Open, Import and Export at the top, before the items File had.
    for (int i = 0; i + 1 < static_cast<int>(items.size()); ++i) {
      GMenuItem* entry = menu_entry(items[i]);
      g_menu_insert_item(file, i, entry);
      g_object_unref(entry);
    }
    // Close Window at the bottom, in place of any standard close item.
    for (int i = g_menu_model_get_n_items(G_MENU_MODEL(file)) - 1; i >= 0; --i) {
      std::string label = item_label(G_MENU_MODEL(file), i);
      if (label == "Close" || label == "Close Window") g_menu_remove(file, i);
    }
    append_entry(file, items.back());
  }
  for (const auto& item : items) add_action(shell, app, item);
  return true;
}

}  // namespace close_guard

namespace platform {

// ---- Terminate requests -----------------------------------------------------------

namespace {

constexpr int kTerminateSignals[] = {SIGTERM, SIGINT, SIGHUP};

struct Timer {
  std::function<void()> task;
};

gboolean run_timer(gpointer data) {
  try {
    static_cast<Timer*>(data)->task();
  } catch (const std::exception& e) {
    diag(std::string("a close guard timer failed: ") + e.what());
  } catch (...) {
    diag("a close guard timer failed");
  }
  return G_SOURCE_REMOVE;
}

// Runs `task` on the main thread once `delay` has passed.
void arm_main_timer(std::chrono::milliseconds delay, std::function<void()> task) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_timer, new Timer{std::move(task)},
                     [](gpointer data) { delete static_cast<Timer*>(data); });
}

}  // namespace

TerminateSignals::~TerminateSignals() {
  for (guint id : sources_) g_source_remove(id);
  if (answer_) g_source_remove(answer_);
}

quillo_core::util::Outcome<void> TerminateSignals::install(Shell& shell, AppHandle& app) {
  using Result = quillo_core::util::Outcome<void>;
  if (!sources_.empty()) return Result::fail("the terminate hook is already installed");
  shell_ = &shell;
  app_ = &app;
  for (int sig : kTerminateSignals) {
    guint id = g_unix_signal_add(sig, on_signal, this);
    if (id == 0) {
      for (guint installed : sources_) g_source_remove(installed);
      sources_.clear();
      return Result::fail({quillo_core::util::ErrorKind::Unavailable,
                           std::string(strsignal(sig)) + " cannot be handled in the main loop"});
    }
    sources_.push_back(id);
  }
  guard_.set_terminate_replies(this);
  return Result::ok();
}

gboolean TerminateSignals::on_signal(gpointer data) {
  auto* self = static_cast<TerminateSignals*>(data);
  // Answered once the window has handled the events already waiting for it: keys typed
  // just before the signal go to the page ahead of it.
  if (!self->answer_) self->answer_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, answer_signal, self, nullptr);
  return G_SOURCE_CONTINUE;
}

gboolean TerminateSignals::answer_signal(gpointer data) {
  auto* self = static_cast<TerminateSignals*>(data);
  self->answer_ = 0;
  try {
    if (self->guard_.should_terminate(*self->app_) == close_guard::TerminateAnswer::Now) self->terminate_now();
  } catch (const std::exception& e) {
    diag(std::string("the terminate request failed: ") + e.what());
  } catch (...) {
    diag("the terminate request failed");
  }
  return G_SOURCE_REMOVE;
}

void TerminateSignals::arm_deadline(std::chrono::milliseconds delay, std::function<void()> task) {
  arm_main_timer(delay, std::move(task));
}

void TerminateSignals::terminate_now() { shell_->quit(0); }

void TerminateSignals::terminate_unconfirmed() {
  diag("the page did not confirm closing within " + std::to_string(close_guard::kTerminateDeadline.count()) +
       " seconds; Quillo ends with what is saved and journalled");
  terminate_now();
}

// ---- The keys before a close ------------------------------------------------------

void WebViewKeys::install(Shell& shell) {
  shell_ = &shell;
  guard_.set_key_order(this);
}

WebViewKeys::~WebViewKeys() {
  if (message_) g_signal_handlers_disconnect_by_data(message_, this);
}

void WebViewKeys::after_keys(std::function<void()> reached) { shell_->after_pending_keys(std::move(reached)); }

std::uint64_t WebViewKeys::keys_taken() { return shell_->input_order().keys_taken(); }

std::uint64_t WebViewKeys::keys_left() { return shell_->keys_left(); }

void WebViewKeys::tell(close_guard::WaitNotice notice, std::uint64_t keys_left, std::function<void()> quit_anyway) {
  using close_guard::WaitNotice;
  quit_anyway_ = std::move(quit_anyway);
  if (notice == WaitNotice::None) {
    shell_->set_notice(Shell::Notice::Close, "");
  } else {
    shell_->set_notice(Shell::Notice::Close, "Saving what you typed\u2026 (" + std::to_string(keys_left) +
                                                 (keys_left == 1 ? " key left)" : " keys left)"));
  }
  if (notice != WaitNotice::Stalled) {
    if (message_) gtk_widget_destroy(message_);
    return;
  }
  if (message_ || !shell_->window()) return;
  // Over the window, not modal: the writer may go on typing into the page once it wakes.
  message_ = gtk_message_dialog_new(shell_->window(), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE,
                                    "Quillo is waiting for the page");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(message_),
      "The last keys you typed have not reached the document yet, and the page has not taken any for %d seconds. "
      "Quillo stays open so that nothing you typed is lost, and closes as soon as they are in.",
      static_cast<int>(close_guard::kNoProgress.count()));
  gtk_dialog_add_button(GTK_DIALOG(message_), "Quit anyway", kQuitAnyway);
  gtk_dialog_add_button(GTK_DIALOG(message_), "Wait", GTK_RESPONSE_CLOSE);
  gtk_dialog_set_default_response(GTK_DIALOG(message_), GTK_RESPONSE_CLOSE);
  g_signal_connect(message_, "response", G_CALLBACK(on_message_response), this);
  g_signal_connect(message_, "destroy", G_CALLBACK(on_message_gone), this);
  gtk_widget_show(message_);
}

void WebViewKeys::on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* self = static_cast<WebViewKeys*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (response == kQuitAnyway && self->quit_anyway_) {
    auto quit = std::move(self->quit_anyway_);
    quit();
  }
}

void WebViewKeys::on_message_gone(GtkWidget*, gpointer self) { static_cast<WebViewKeys*>(self)->message_ = nullptr; }

void WebViewKeys::arm_timer(std::chrono::milliseconds delay, std::function<void()> task) {
  arm_main_timer(delay, std::move(task));
}

// ---- Start-up hooks ---------------------------------------------------------------

void GuardedDesktop::install_menus(Shell& shell, AppHandle& app) {
  // Without the guarded Quit item the application keeps whatever menu it has; the
  // File items need a menu bar.
  (void)close_guard::install_quit_guard(shell, app);
  (void)close_guard::install_file_items(shell, app);
}

void GuardedDesktop::install_key_order(Shell& shell) { keys_.install(shell); }

quillo_core::util::Outcome<void> GuardedDesktop::install_terminate_hook(Shell& shell, AppHandle& app) {
  return signals_.install(shell, app);
}

}  // namespace platform

}  // namespace quillo_app
