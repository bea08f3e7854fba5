// The desktop's file dialogs: pick_word and save_word through the command table open
// a GtkFileChooserNative (GTK's own chooser here, no portal) with their titles, filter
// and proposed name, and a cancel answers null and false. Runs in a child process.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/bridge/registry.h"
#include "app/commands/command_specs.h"
#include "app/platform/file_dialogs_gtk.h"
#include "tests/support/child_process.h"
#include "tests/support/headless.h"
#include "tests/support/page_checks.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace quillo_app;

// One command to run and what its dialog and its answer must look like. `title` is compared
// together with the filter's name, and `current_name` is compared only when `action` is the save
// action.
struct Step {
  Call call;
  std::string title;
  GtkFileChooserAction action;
  std::string current_name;  // save dialogs
  std::string reply;         // the answer's JSON after a cancel
};

// The state shared by the main loop's callbacks, which get it as a raw pointer. It lives on
// window_main's stack and stays valid because gtk_main runs inside that function. `next` indexes
// the running step and moves on only once the answer has come.
struct Child {
  quillo_test::ResultsFile* results;
  CommandTable* table;
  WorkerPool* pool;
  std::vector<Step> steps;
  std::size_t next = 0;
  // Reset for each step and set by the poll, so a command that answers without having shown a
  // dialog fails its answer check.
  bool dialog_seen = false;
};

void check(Child& c, const std::string& name, bool ok, const std::string& detail) {
  c.results->line(std::string(ok ? "PASS " : "FAIL ") + name + " " + detail);
}

// The visible chooser of the running step, if it is up yet.
GtkFileChooserDialog* find_chooser() {
  GtkFileChooserDialog* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    // Without a portal the native chooser is backed by a GtkFileChooserDialog, which is why it
    // turns up among the toplevels. The visibility test passes over a chooser that exists but is
    // not on screen.
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
      found = GTK_FILE_CHOOSER_DIALOG(w->data);
    }
  }
  // Frees the list only; the windows in it belong to GTK.
  g_list_free(windows);
  return found;
}

void start(Child& c);

gboolean poll_for_dialog(gpointer data) {
  auto& c = *static_cast<Child*>(data);
  GtkFileChooserDialog* dialog = find_chooser();
  // Keeps the 20 ms timer running until the chooser is on screen.
  if (!dialog) return G_SOURCE_CONTINUE;
  const Step& step = c.steps[c.next];
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
  // For the first step this gives "Import Word document | Word document". A missing filter becomes
  // "(no filter)", which makes the comparison fail instead of building a string from null.
  std::string shown = std::string(gtk_window_get_title(GTK_WINDOW(dialog))) + " | " +
                      (filter ? gtk_file_filter_get_name(filter) : "(no filter)");
  bool ok = shown == step.title + " | Word document" && gtk_file_chooser_get_action(chooser) == step.action;
  if (step.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    shown += std::string(" | ") + (name ? name : "");
    // `name` is tested before the comparison because a std::string must not be compared with a
    // null pointer.
    ok = ok && name && step.current_name == name && gtk_file_chooser_get_do_overwrite_confirmation(chooser);
    g_free(name);
  }
  check(c, step.call.name + "-dialog", ok, shown);
  // Set before the response is sent: the response signal runs its handlers at once, so the
  // answer's check may read the flag before gtk_dialog_response returns.
  c.dialog_seen = true;
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  return G_SOURCE_REMOVE;
}

void start(Child& c) {
  if (c.next == c.steps.size()) {
    gtk_main_quit();
    return;
  }
  c.dialog_seen = false;
  // The timer is armed before the dispatch, so it is in place whether the command returns at once
  // or holds on until the dialog closes.
  g_timeout_add(20, poll_for_dialog, &c);
  c.table->dispatch(c.steps[c.next].call,
                    [&c](Reply reply) {
                      // A cancel answers from the dialog's response, on the main thread.
                      const Step& step = c.steps[c.next];
                      check(c, step.call.name + "-answer", c.dialog_seen && reply.ok() && reply.json_text == step.reply,
                            reply.json_text);
                      ++c.next;
                      // The next step starts from an idle callback, so the handlers of the dialog
                      // just cancelled can return before another chooser opens.
                      g_idle_add(
                          [](gpointer data) -> gboolean {
                            start(*static_cast<Child*>(data));
                            return G_SOURCE_REMOVE;
                          },
                          &c);
                    },
                    *c.pool);
}

// The child: args hold the results file.
[[noreturn]] void window_main(const std::vector<std::string>& args) {
  g_unsetenv("GTK_USE_PORTAL");
  gtk_init(nullptr, nullptr);
  quillo_test::ResultsFile results(args.at(0));
  Services services{std::make_shared<orvane_auth::OrvaneState>(),
                    std::make_shared<quillo_test::RecordingApp>(), std::make_shared<AgentProcesses>()};
  services.dialogs = std::make_shared<platform::GtkFileDialogs>();
  CommandTable table = make_command_table(command_specs(), services);
  WorkerPool pool;

  Child c{&results, &table, &pool, {}};
  c.steps.push_back({Call{"pick_word", "{}", false}, "Import Word document", GTK_FILE_CHOOSER_ACTION_OPEN, "", "null"});
  c.steps.push_back({Call{"save_word", R"({"name":"Report","bytes":[80,75,3,4]})", false}, "Export Word document",
                     GTK_FILE_CHOOSER_ACTION_SAVE, "Report.docx", "false"});
  // Ends the loop if a dialog or an answer never comes. The child still exits with 0 then, and the
  // parent notices by the names missing from the results.
  g_timeout_add_seconds(
      30,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  g_idle_add(
      [](gpointer data) -> gboolean {
        start(*static_cast<Child*>(data));
        return G_SOURCE_REMOVE;
      },
      &c);
  gtk_main();
  // Closed by hand because _exit runs no destructors.
  results.close();
  _exit(0);
}

const quillo_test::ChildEntry kWindow("dialogs-window", window_main);

TEST(FileDialogsInWindow, DialogCommandsOpenTheNativeChooserAndACancelAnswers) {
  quillo_test::TempDir dir;
  const std::string out_path = (dir / "results.txt").string();
  const int status = quillo_test::run_child("dialogs-window", {out_path});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit status " << status;

  quillo_test::PageChecks checks;
  std::ifstream in(out_path);
  for (std::string line; std::getline(in, line);) quillo_test::read_check_line(line, checks);
  // The names are listed here rather than taken from the file, so a step that never ran counts as
  // a failure.
  for (const char* name : {"pick_word-dialog", "pick_word-answer", "save_word-dialog", "save_word-answer"}) {
    ASSERT_TRUE(checks.count(name)) << name << " was not reported";
    EXPECT_TRUE(checks[name].first) << name << ": " << checks[name].second;
  }
}

}  // namespace
