// The document vault's commands through the headless dispatcher: opening (and
// reopening) a vault, reading, saving and searching documents, the state values, the
// journal and the proposals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/commands/vault.h"
#include "app/documents/dto.h"
#include "app/documents/vault_core.h"
#include "core/documents/document_service.h"
#include "core/util/sha256.h"
#include "tests/support/agent_runtime_probe.h"
#include "tests/support/headless.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_app;
using quillo_core::vault::DocId;
using quillo_test::Headless;
using quillo_test::TempDir;
using Sidecar = quillo_core::sidecar::Sidecar;

// Records the agent-process stops, and whether another thread could take the
// agent-runtime lock at that moment.
class FakeAgents : public AgentProcesses {
 public:
  quillo_core::util::Outcome<void> cancel_gemini_operations(const AgentRuntimeHandle&, AppHandle* app,
                                                            GoogleStop stop) override {
    record(std::string("gemini") + (stop == GoogleStop::All ? " stop" : "") + (app ? " app" : ""));
    if (gemini_error) return quillo_core::util::Outcome<void>::fail(*gemini_error);
    return quillo_core::util::Outcome<void>::ok();
  }
  void shutdown_host(std::shared_ptr<Sidecar> host) override { record(host == host1 ? "host 1" : "host 2"); }
  void shutdown_pi(PiSlot) override { record("pi"); }

  std::vector<std::string> steps() {
    std::lock_guard lock(mu_);
    return steps_;
  }

  std::shared_ptr<Sidecar> host1 = std::make_shared<Sidecar>();
  std::shared_ptr<Sidecar> host2 = std::make_shared<Sidecar>();
  std::optional<std::string> gemini_error;
  AgentRuntimeHandle runtime;  // when set, each step notes whether its lock was free

 private:
  void record(std::string step) {
    if (runtime) {
      bool free = std::async(std::launch::async, [&] { return quillo_test::try_agent_state(runtime).has_value(); }).get();
      step += free ? " (unlocked)" : " (locked)";
    }
    std::lock_guard lock(mu_);
    steps_.push_back(std::move(step));
  }
  std::mutex mu_;
  std::vector<std::string> steps_;
};

class VaultCommands : public ::testing::Test {
 protected:
  VaultCommands() : agents(std::make_shared<FakeAgents>()), h(agents) {
    agents->runtime = h.agent_runtime();
  }

  json open(const fs::path& path) {
    auto r = h.dispatch("open_vault", {{"path", path.string()}});
    EXPECT_TRUE(r.ok()) << r.error_text();
    return r.value();
  }
  json write(const std::string& id, const std::string& raw) {
    auto r = h.dispatch("write_doc", {{"id", id}, {"raw", raw}});
    EXPECT_TRUE(r.ok()) << r.error_text();
    return r.value();
  }
  std::vector<std::string> found(const std::string& query) {
    auto r = h.dispatch("search", {{"query", query}, {"limit", 10}});
    EXPECT_TRUE(r.ok()) << r.error_text();
    std::vector<std::string> ids;
    for (auto& hit : r.value()) ids.push_back(hit["id"]);
    return ids;
  }
  // What the agent's tool server does: a proposal made on the open core.
  std::uint64_t propose(const std::string& id, std::string old_text, std::string new_text) {
    auto proposed = h.services().documents->pinned().propose(DocId::make(id), std::move(old_text), std::move(new_text));
    EXPECT_TRUE(proposed) << proposed.error;
    return proposed ? proposed->id : ~std::uint64_t{0};
  }
  // Waits up to 10 s for vault:changed with this id.
  bool changed_reported(const std::string& id) {
    for (int i = 0; i < 200; ++i) {
      for (const auto& e : h.app().events("vault:changed")) {
        if (e.payload == json{{"id", id}}) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  json pending(const std::string& id) { return h.dispatch("list_proposals", {{"doc_id", id}}).value(); }

  TempDir tmp;
  std::shared_ptr<FakeAgents> agents;
  Headless h;
};

TEST_F(VaultCommands, OpeningAMissingFolderCreatesItWithJournalAndState) {
  fs::path vault = tmp / "deep/new vault";
  EXPECT_EQ(open(vault), json::array());
  EXPECT_TRUE(fs::is_directory(vault / ".quillo/journal"));
  EXPECT_TRUE(fs::is_directory(vault / ".quillo/state"));
  // Another folder: the Google operations are cancelled without the lock, then the
  // hosts and coding agents are stopped under it.
  EXPECT_EQ(agents->steps(), std::vector<std::string>{"gemini stop app (unlocked)"});
}

TEST_F(VaultCommands, ListsDocumentsInIdOrderWithTheirTitles) {
  tmp.write("v/b.md", "# Beta\n");
  tmp.write("v/a/z.html", "<h1>Zed</h1>");
  tmp.write("v/.quillo/hidden.md", "x");
  auto list = h.dispatch("open_vault", {{"path", (tmp / "v").string()}});
  EXPECT_EQ(list.reply.json_text, R"([{"id":"a/z.html","title":"z"},{"id":"b.md","title":"Beta"}])");
}

// Texts whose escaping differs: quotes, controls, other scripts, broken UTF-8.
const std::vector<std::string>& awkward_texts() {
  using namespace std::string_literals;
  static const std::vector<std::string> texts = {
      "", "Plain", "Quote \" and \\ back", "tab\tline\nfeed\rback\bform\f", "nul \0 and \x01 \x1f \x7f"s,
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "broken \xFF\xC3 end", "</script>"};
  return texts;
}

// The listing is written straight into its text; it must read as the records' dump.
TEST(ListingText, IsTheDumpOfTheListEntries) {
  using quillo_core::vault::DocMeta;
  const auto& titles = awkward_texts();
  std::vector<DocMeta> list;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    list.push_back(DocMeta{DocId::make("f\xC3\xB6lder/n\"ote " + std::to_string(i) + ".md"), titles[i]});
  }
  EXPECT_EQ(doc_meta_list_json(list), quillo_core::util::dump(dto_array(list, doc_meta_dto)));
  EXPECT_EQ(doc_meta_list_json({}), "[]");
}

// So is a document's record, with or without front matter.
TEST(ListingText, DocumentReplyIsTheDumpOfTheRecord) {
  const std::vector<json> front_matters = {
      nullptr, json::parse(R"({"title":"T\"q","tags":["x",2,1.5,true,null],"b":{"z":1,"a":"caf\u00e9"}})")};
  for (const auto& front_matter : front_matters) {
    for (const auto& text : awkward_texts()) {
      quillo_core::vault::Document doc{DocId::make("f\xC3\xB6lder/n\"ote.md"), front_matter, text, "---\n\n---\n" + text,
                                       std::string(64, 'a')};
      EXPECT_EQ(doc_reply(doc).json_text, quillo_core::util::dump(ordered_json(doc_dto(doc))));
    }
  }
}

TEST_F(VaultCommands, WithoutAVaultEveryCommandSaysSo) {
  // read_doc looks for the core first, whatever the id; write_doc checks the id first.
  EXPECT_EQ(h.dispatch("read_doc", {{"id", "../x.txt"}}).error_text(), "no vault open");
  EXPECT_EQ(h.dispatch("write_doc", {{"id", "../x.txt"}, {"raw", ""}}).error_text(), "invalid doc id: ../x.txt");
  EXPECT_EQ(h.dispatch("journal_doc", {{"id", "x.txt"}, {"buffer", ""}}).error_text(), "no vault open");
  const std::vector<std::pair<std::string, json>> calls = {
      {"write_doc", {{"id", "a.md"}, {"raw", ""}}},
      {"search", {{"query", "a"}, {"limit", 1}}},
      {"state_read", {{"key", "a"}}},
      {"state_write", {{"key", "a"}, {"value", "b"}}},
      {"recover_journal", json::object()},
      {"list_proposals", {{"doc_id", "a.md"}}},
      {"apply_proposal", {{"id", 0}}},
      {"reject_proposal", {{"id", 0}}},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(h.dispatch(name, args).error_text(), "no vault open") << name;
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(VaultCommands, ReadDocGivesTheRecordWithItsMembersInOrder) {
  tmp.write("v/a.md", "---\ntitle: A\ntags: [x, 2]\n---\nBody\n");
  tmp.write("v/odd.md", "---\n? [a, b]\n: c\n---\nafter\n");
  open(tmp / "v");

  auto r = h.dispatch("read_doc", {{"id", "a.md"}});
  std::string hash = quillo_core::util::sha256_hex("---\ntitle: A\ntags: [x, 2]\n---\nBody\n");
  EXPECT_EQ(r.reply.json_text, R"({"id":"a.md","front_matter":{"tags":["x",2],"title":"A"},"body":"Body\n",)"
                               R"("raw":"---\ntitle: A\ntags: [x, 2]\n---\nBody\n","hash":")" +
                                   hash + R"("})");

  // A mapping key that is a sequence has no JSON form: null, and the body after the block.
  auto odd = h.dispatch("read_doc", {{"id", "odd.md"}, {"unknown", 1}}).value();
  EXPECT_EQ(odd["front_matter"], nullptr);
  EXPECT_EQ(odd["body"], "after\n");

  EXPECT_EQ(h.dispatch("read_doc", {{"id", "missing.md"}}).error_text(), "document not found: missing.md");
  EXPECT_EQ(h.dispatch("read_doc", {{"id", "a.txt"}}).error_text(), "invalid doc id: a.txt");
}

TEST_F(VaultCommands, WriteDocSavesQuietlyClearsTheJournalAndIsSearchable) {
  tmp.write("v/note.md", "old words here\n");
  open(tmp / "v");
  ASSERT_TRUE(h.dispatch("journal_doc", {{"id", "note.md"}, {"buffer", "unsaved"}}).ok());
  ASSERT_TRUE(h.dispatch("journal_doc", {{"id", "other.md"}, {"buffer", "kept"}}).ok());

  json doc = write("note.md", "fresh zebra text\n");
  EXPECT_EQ(doc["raw"], "fresh zebra text\n");
  EXPECT_EQ(doc["hash"], quillo_core::util::sha256_hex("fresh zebra text\n"));
  EXPECT_EQ(quillo_test::read_file(tmp / "v/note.md"), "fresh zebra text\n");

  EXPECT_EQ(found("zebra"), std::vector<std::string>{"note.md"});
  EXPECT_TRUE(found("old").empty());
  EXPECT_EQ(h.dispatch("recover_journal").value(), json::parse(R"([{"id":"other.md","buffer":"kept","base":""}])"));

  // A document under .quillo (a canvas frame) is written and indexed as well.
  write(".quillo/canvas/s/frame-1.md", "quokka\n");
  EXPECT_EQ(found("quokka"), std::vector<std::string>{".quillo/canvas/s/frame-1.md"});

  // Its own save reaches the page as no event; an outside edit after it does. The
  // watcher reports in the order the changes happened, so once an outside change made
  // after the saves is reported, an event for the saves can no longer come.
  tmp.write("v/after.md", "written elsewhere\n");
  ASSERT_TRUE(changed_reported("after.md"));
  EXPECT_EQ(h.app().events().size(), 1u);
  tmp.write("v/note.md", "edited elsewhere\n");
  EXPECT_TRUE(changed_reported("note.md"));
}

TEST_F(VaultCommands, WriteDocChecksTheExpectedVault) {
  tmp.write("v/a.md", "before\n");
  fs::create_directories(tmp / "other");
  fs::create_symlink(tmp / "v", tmp / "link");
  open(tmp / "v");

  auto wrong = h.dispatch("write_doc", {{"id", "a.md"}, {"raw", "after\n"}, {"expected_vault", (tmp / "other").string()}});
  EXPECT_EQ(wrong.error_text(), "The document folder changed during Word import. Try again.");
  auto missing = h.dispatch("write_doc", {{"id", "a.md"}, {"raw", "after\n"}, {"expected_vault", (tmp / "gone").string()}});
  EXPECT_EQ(missing.error_text(), "No such file or directory");
  EXPECT_EQ(quillo_test::read_file(tmp / "v/a.md"), "before\n");

  // The open folder through a symbolic link is the same folder; null means no check.
  EXPECT_TRUE(h.dispatch("write_doc", {{"id", "a.md"}, {"raw", "1\n"}, {"expected_vault", (tmp / "link").string()}}).ok());
  EXPECT_TRUE(h.dispatch("write_doc", {{"id", "a.md"}, {"raw", "2\n"}, {"expected_vault", nullptr}}).ok());
  EXPECT_EQ(quillo_test::read_file(tmp / "v/a.md"), "2\n");
}

// A save carries the hash of the text the page's buffer was based on; another
// program's save in between is never written over unseen.
TEST_F(VaultCommands, WriteDocRefusesToOverwriteAnOutsideChange) {
  tmp.write("v/a.md", "mine\n");
  open(tmp / "v");
  std::string seen = h.dispatch("read_doc", {{"id", "a.md"}}).value()["hash"];
  tmp.write("v/a.md", "saved by another program\n");

  auto conflict = h.dispatch("write_doc", {{"id", "a.md"}, {"raw", "mine, edited\n"}, {"expected_hash", seen}});
  EXPECT_EQ(conflict.error_text(), kSaveConflict);
  EXPECT_EQ(quillo_test::read_file(tmp / "v/a.md"), "saved by another program\n");
  // Below the command the refusal is told by its reason, which the answer is made
  // from; the same for a taken name.
  using quillo_core::documents::SaveRefusal;
  quillo_core::documents::SaveOptions stale;
  stale.expected_hash = seen;
  auto refused = h.services().documents->save(DocId::make("a.md"), "mine, edited\n", stale);
  ASSERT_TRUE(refused);
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error.reason, SaveRefusal::Conflict);
  EXPECT_EQ(refused->error.text(), kSaveConflict);
  quillo_core::documents::SaveOptions create_only;
  create_only.create_only = true;
  auto taken = h.services().documents->save(DocId::make("a.md"), "x", create_only);
  ASSERT_TRUE(taken);
  ASSERT_FALSE(*taken);
  EXPECT_EQ(taken->error.reason, SaveRefusal::NameTaken);
  EXPECT_EQ(taken->error.text(), std::string(kNameTaken) + "a.md");
  EXPECT_EQ(quillo_test::read_file(tmp / "v/a.md"), "saved by another program\n");

  // Keeping mine after seeing theirs: the save names the hash now on disk.
  std::string theirs = quillo_core::util::sha256_hex("saved by another program\n");
  EXPECT_TRUE(h.dispatch("write_doc", {{"id", "a.md"}, {"raw", "mine, kept\n"}, {"expected_hash", theirs}}).ok());
  EXPECT_EQ(quillo_test::read_file(tmp / "v/a.md"), "mine, kept\n");
  // A document that is not on disk (new, or deleted meanwhile) has nothing to lose.
  EXPECT_TRUE(h.dispatch("write_doc", {{"id", "new.md"}, {"raw", "x"}, {"expected_hash", seen}}).ok());
  // Without the argument, a save writes as before.
  EXPECT_TRUE(h.dispatch("write_doc", {{"id", "a.md"}, {"raw", "plain\n"}}).ok());
}

// A new document never replaces a file at its name, even one the listing leaves out
// (here one larger than any document it reads): the page is told, and tries the
// next name.
TEST_F(VaultCommands, CreatingOnlyNeverReplacesAFile) {
  const fs::path big = tmp.write("v/untitled.md", "");
  fs::resize_file(big, quillo_core::vault::kMaxDocumentBytes + 1);  // sparse: costs no disk
  tmp.write("v/listed.md", "listed\n");
  fs::create_directories(tmp / "v/folder.md");
  open(tmp / "v");
  ASSERT_EQ(h.dispatch("open_vault", {{"path", (tmp / "v").string()}}).value().size(), 1u);

  for (const char* id : {"untitled.md", "listed.md", "folder.md"}) {
    auto taken = h.dispatch("write_doc", {{"id", id}, {"raw", "# Untitled\n"}, {"create_only", true}});
    EXPECT_EQ(taken.error_text(), std::string(kNameTaken) + id);
  }
  EXPECT_EQ(fs::file_size(big), quillo_core::vault::kMaxDocumentBytes + 1);
  EXPECT_EQ(quillo_test::read_file(tmp / "v/listed.md"), "listed\n");

  auto made = h.dispatch("write_doc", {{"id", "untitled-2.md"}, {"raw", "# Untitled\n"}, {"create_only", true}});
  ASSERT_TRUE(made.ok()) << made.error_text();
  EXPECT_EQ(quillo_test::read_file(tmp / "v/untitled-2.md"), "# Untitled\n");
  // false (or null) is an ordinary save.
  EXPECT_TRUE(h.dispatch("write_doc", {{"id", "listed.md"}, {"raw", "saved\n"}, {"create_only", false}}).ok());
  EXPECT_TRUE(h.dispatch("write_doc", {{"id", "listed.md"}, {"raw", "saved\n"}, {"create_only", nullptr}}).ok());
}

// A NUL cut a path short at the system call: ".git/config\0.md" wrote ".git/config".
TEST_F(VaultCommands, ControlCharactersInPathsIdsAndKeysAreRefused) {
  using namespace std::string_literals;
  tmp.write("v/.git/config", "[core]\n");
  tmp.write("v/notes.md", "notes\n");
  open(tmp / "v");
  struct Case {
    const char* command;
    json args;
    const char* key;
  };
  const Case cases[] = {
      {"open_vault", {{"path", (tmp / "x").string() + "\0y"s}}, "path"},
      {"read_doc", {{"id", "notes.md\0.md"s}}, "id"},
      {"write_doc", {{"id", ".git/config\0.md"s}, {"raw", "[core]\n\tpager = evil\n"}}, "id"},
      {"write_doc", {{"id", "notes\n.md"}, {"raw", "x"}}, "id"},
      {"journal_doc", {{"id", "notes.md\0.md"s}, {"buffer", "x"}}, "id"},
      {"state_read", {{"key", "a\x01"}}, "key"},
      {"state_write", {{"key", "a\0b"s}, {"value", "x"}}, "key"},
      {"add_reference",
       {{"frame_key", "f"}, {"name", "a\0.txt"s}, {"mime", "text/plain"}, {"data_base64", "eA=="}},
       "name"},
      {"read_asset", {{"path", ".quillo/assets/x\0.png"s}}, "path"},
  };
  for (const Case& c : cases) {
    auto r = h.dispatch(c.command, c.args);
    EXPECT_EQ(r.error_text().rfind("invalid args `" + std::string(c.key) + "` for command `" + c.command + "`", 0), 0u)
        << c.command << ": " << r.error_text();
  }
  EXPECT_EQ(quillo_test::read_file(tmp / "v/.git/config"), "[core]\n");
  EXPECT_EQ(quillo_test::read_file(tmp / "v/notes.md"), "notes\n");
  EXPECT_FALSE(fs::exists(tmp / "x"));
}

// An id as long as the platform's path limit names no file: refused with the system's
// text, before anything is written or journalled.
TEST_F(VaultCommands, AnIdBeyondThePathLimitIsRefused) {
  open(tmp / "v");
  const std::string id = std::string(quillo_core::vault::kMaxIdBytes, 'a') + ".md";
  EXPECT_EQ(h.dispatch("write_doc", {{"id", id}, {"raw", "x"}}).error_text(), "File name too long");
  EXPECT_EQ(h.dispatch("journal_doc", {{"id", id}, {"buffer", "x"}}).error_text(), "File name too long");
  EXPECT_EQ(h.dispatch("read_doc", {{"id", id}}).error_text(), "File name too long");
  EXPECT_EQ(h.dispatch("recover_journal").value(), json::array());
}

TEST_F(VaultCommands, AFailedWriteLeavesTheIndexAndJournalAlone) {
  tmp.write("v/a.md", "alpha\n");
  open(tmp / "v");
  ASSERT_TRUE(h.dispatch("journal_doc", {{"id", "sub/b.md"}, {"buffer", "unsaved"}}).ok());
  tmp.write("v/sub", "a file where the folder would go");
  auto r = h.dispatch("write_doc", {{"id", "sub/b.md"}, {"raw", "beta\n"}});
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(r.error_text().empty());
  EXPECT_EQ(h.dispatch("recover_journal").value().size(), 1u);
  EXPECT_TRUE(found("beta").empty());
}

TEST_F(VaultCommands, SearchAnswersHitsInOrderAndRefusesBadQueries) {
  tmp.write("v/a.md", "first line\nthe walrus sings\n");
  tmp.write("v/b.md", "walrus\n");
  tmp.write("v/c.md", "nothing\n");
  open(tmp / "v");

  auto r = h.dispatch("search", {{"query", "walrus"}, {"limit", 10}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  std::map<std::string, std::string> snippets;
  for (const auto& hit : r.value()) snippets[hit["id"]] = hit["snippet"];
  EXPECT_EQ(snippets, (std::map<std::string, std::string>{{"a.md", "the walrus sings"}, {"b.md", "walrus"}}));
  auto first = ordered_json::parse(r.reply.json_text)[0];
  std::vector<std::string> keys;
  for (auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "score", "snippet"}));
  EXPECT_TRUE(first["score"].is_number());

  EXPECT_EQ(h.dispatch("search", {{"query", "walrus"}, {"limit", 0}}).value().size(), 1u);
  EXPECT_EQ(h.dispatch("search", {{"query", "nomatch"}, {"limit", 5}}).value(), json::array());

  auto bad = h.dispatch("search", {{"query", "(walrus"}, {"limit", 5}});
  EXPECT_FALSE(bad.ok());
  EXPECT_FALSE(bad.error_text().empty());
  EXPECT_EQ(h.dispatch("search", {{"query", "walrus"}, {"limit", -1}}).error_text().rfind("invalid args `limit`", 0), 0u);
}

TEST_F(VaultCommands, StateValuesRoundTrip) {
  open(tmp / "v");
  EXPECT_EQ(h.dispatch("state_read", {{"key", "canvas/abc/layout"}}).value(), nullptr);
  const std::string value = "{\"a\":\"ü \\\" \\n\"}";
  EXPECT_TRUE(h.dispatch("state_write", {{"key", "canvas/abc/layout"}, {"value", value}}).ok());
  EXPECT_EQ(h.dispatch("state_read", {{"key", "canvas/abc/layout"}}).value(), value);
  EXPECT_EQ(quillo_test::read_file(tmp / "v/.quillo/state/canvas/abc/layout"), value);
  EXPECT_EQ(h.dispatch("state_write", {{"key", "Bad.Key"}, {"value", ""}}).error_text(), "invalid state key: Bad.Key");
  EXPECT_EQ(h.dispatch("state_read", {{"key", "canvas/abc"}}).error_text(), "Is a directory");
  EXPECT_TRUE(h.app().events().empty());
}

TEST_F(VaultCommands, JournalRecordsAndRecovers) {
  open(tmp / "v");
  const std::string buffer = "quote \" backslash \\ tab \t é";
  EXPECT_EQ(h.dispatch("journal_doc", {{"id", "a.md"}, {"buffer", "first"}}).value(), nullptr);
  EXPECT_TRUE(h.dispatch("journal_doc", {{"id", "a.md"}, {"buffer", buffer}}).ok());
  EXPECT_EQ(h.dispatch("journal_doc", {{"id", "a.txt"}, {"buffer", "x"}}).error_text(), "invalid doc id: a.txt");
  auto r = h.dispatch("recover_journal");
  EXPECT_EQ(r.reply.json_text,
            quillo_core::util::dump(ordered_json::array({{{"id", "a.md"}, {"buffer", buffer}, {"base", ""}}})));
}

TEST_F(VaultCommands, ApplyingAProposalWritesIndexesAndIsReported) {
  tmp.write("v/a.md", "one two three\n");
  open(tmp / "v");
  EXPECT_EQ(propose("a.md", "two", "zebra"), 0u);
  EXPECT_EQ(propose("a.md", "", " tail"), 1u);
  EXPECT_EQ(h.dispatch("list_proposals", {{"doc_id", "a.md"}}).reply.json_text,
            R"([{"id":0,"doc_id":"a.md","old_text":"two","new_text":"zebra","status":"pending"},)"
            R"({"id":1,"doc_id":"a.md","old_text":"","new_text":" tail","status":"pending"}])");

  auto applied = h.dispatch("apply_proposal", {{"id", 0}});
  ASSERT_TRUE(applied.ok()) << applied.error_text();
  EXPECT_EQ(applied.value()["raw"], "one zebra three\n");
  EXPECT_EQ(quillo_test::read_file(tmp / "v/a.md"), "one zebra three\n");
  EXPECT_EQ(found("zebra"), std::vector<std::string>{"a.md"});
  EXPECT_TRUE(changed_reported("a.md"));

  EXPECT_EQ(h.dispatch("apply_proposal", {{"id", 0}}).error_text(), "proposal is not pending");
  EXPECT_EQ(h.dispatch("reject_proposal", {{"id", 1}}).value(), nullptr);
  EXPECT_EQ(h.dispatch("reject_proposal", {{"id", 1}}).error_text(), "proposal is not pending");
  EXPECT_EQ(h.dispatch("apply_proposal", {{"id", 7}}).error_text(), "unknown proposal");
  EXPECT_EQ(pending("a.md"), json::array());
  EXPECT_EQ(h.dispatch("list_proposals", {{"doc_id", "/a.md"}}).error_text(), "invalid doc id: /a.md");
}

// Accepting a proposal saves the document: its journal entry, written before, goes
// like after any save, and no other document's entry does.
TEST_F(VaultCommands, ApplyingAProposalClearsTheJournalEntry) {
  tmp.write("v/a.md", "one two\n");
  open(tmp / "v");
  ASSERT_TRUE(h.dispatch("journal_doc", {{"id", "a.md"}, {"buffer", "one two, typed\n"}}).ok());
  ASSERT_TRUE(h.dispatch("journal_doc", {{"id", "b.md"}, {"buffer", "other\n"}}).ok());
  const fs::path entry = tmp / "v/.quillo/journal" / (quillo_core::util::sha256_hex("a.md") + ".json");
  ASSERT_TRUE(fs::exists(entry));

  ASSERT_EQ(propose("a.md", "two", "zebra"), 0u);
  auto applied = h.dispatch("apply_proposal", {{"id", 0}});
  ASSERT_TRUE(applied.ok()) << applied.error_text();
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(h.dispatch("recover_journal").value(), json::parse(R"([{"id":"b.md","buffer":"other\n","base":""}])"));
}

// Recovery offers every entry whose text the file lacks, a file saved by another
// program since included (which clears no entry), each with the base it was based on:
// the one the page gave, else the file's hash when it was journalled. An entry is
// removed by a journal_doc without a buffer (the page gave it up).
TEST_F(VaultCommands, RecoveryOffersTextTheFileLacksWithItsBase) {
  for (const char* name : {"kept.md", "saved-after.md", "same.md", "old.md", "old-same.md", "given-up.md"}) {
    tmp.write(std::string("v/") + name, "saved\n");
  }
  open(tmp / "v");
  const std::string saved = quillo_core::util::sha256_hex("saved\n");
  for (const char* id : {"kept.md", "saved-after.md", "same.md", "never-saved.md", "created-after.md", "given-up.md"}) {
    ASSERT_TRUE(h.dispatch("journal_doc", {{"id", id}, {"buffer", "typed\n"}}).ok()) << id;
  }
  // The page names the text its buffer was based on, here one saved before "saved\n".
  ASSERT_TRUE(h.dispatch("journal_doc", {{"id", "kept.md"}, {"buffer", "typed\n"}, {"base", "earlier"}}).ok());
  ASSERT_TRUE(h.dispatch("journal_doc", {{"id", "given-up.md"}, {"buffer", nullptr}}).ok());
  ASSERT_TRUE(h.dispatch("journal_doc", {{"id", "no-entry.md"}}).ok());
  // Entries of an older Quillo carry no base: only the text itself decides.
  for (const char* id : {"old.md", "old-same.md"}) {
    tmp.write("v/.quillo/journal/" + quillo_core::util::sha256_hex(id) + ".json",
              R"({"doc_id":")" + std::string(id) + R"(","buffer":"typed\n"})");
  }
  tmp.write("v/saved-after.md", "saved again\n");
  tmp.write("v/same.md", "typed\n");
  tmp.write("v/old-same.md", "typed\n");
  tmp.write("v/created-after.md", "saved\n");

  std::map<std::string, json> offered;
  for (const auto& e : h.dispatch("recover_journal").value()) offered[e["id"].get<std::string>()] = e["base"];
  EXPECT_EQ(offered, (std::map<std::string, json>{{"kept.md", "earlier"},
                                                  {"saved-after.md", saved},
                                                  {"never-saved.md", ""},
                                                  {"created-after.md", ""},
                                                  {"old.md", nullptr}}));
  EXPECT_FALSE(fs::exists(tmp / "v/.quillo/journal" / (quillo_core::util::sha256_hex("given-up.md") + ".json")));
}

TEST_F(VaultCommands, WhatFollowsTheOpenSeesTheWholeIndex) {
  // Enough text that its index is still being made when the open answers.
  std::string filler;
  for (int i = 0; i < 200; ++i) filler += "some common words of a note " + std::to_string(i) + "\n";
  constexpr int kDocs = 300;
  for (int i = 0; i < kDocs; ++i) tmp.write("v/d" + std::to_string(i) + ".md", "# D\nshared\n" + filler);
  tmp.write("v/last.md", "walrus\n");
  EXPECT_EQ(open(tmp / "v").size(), kDocs + 1u);
  EXPECT_EQ(found("walrus"), std::vector<std::string>{"last.md"});
  EXPECT_EQ(h.dispatch("search", {{"query", "shared"}, {"limit", kDocs + 10}}).value().size(), kDocs);

  // A save and a refresh made at once land on the whole index too.
  tmp.write("w/a.md", "old aardvark\n" + filler);
  for (int i = 0; i < kDocs; ++i) tmp.write("w/d" + std::to_string(i) + ".md", "bison\n" + filler);
  open(tmp / "w");
  write("d7.md", "antelope\n");
  EXPECT_EQ(found("antelope"), std::vector<std::string>{"d7.md"});
  EXPECT_EQ(h.dispatch("search", {{"query", "bison"}, {"limit", kDocs + 10}}).value().size(), kDocs - 1u);
  open(tmp / "w");
  EXPECT_EQ(found("aardvark"), std::vector<std::string>{"a.md"});
}

TEST_F(VaultCommands, AFailedOpenKeepsTheOpenVault) {
  tmp.write("v/a.md", "kept\n");
  tmp.write("a file", "x");
  open(tmp / "v");
  std::uint64_t id = propose("a.md", "kept", "changed");

  EXPECT_EQ(h.dispatch("open_vault", {{"path", (tmp / "a file").string()}}).error_text(), "Not a directory");
  agents->gemini_error = "Google sign-in could not be cancelled.";
  EXPECT_EQ(h.dispatch("open_vault", {{"path", (tmp / "w").string()}}).error_text(),
            "Google sign-in could not be cancelled.");

  EXPECT_EQ(h.dispatch("read_doc", {{"id", "a.md"}}).value()["raw"], "kept\n");
  EXPECT_EQ(pending("a.md")[0]["id"], id);
  // The watcher of the open vault still reports.
  tmp.write("v/a.md", "outside\n");
  EXPECT_TRUE(changed_reported("a.md"));
}

TEST_F(VaultCommands, ReopeningTheOpenFolderKeepsProposalsAndAgents) {
  tmp.write("v/a.md", "one two\n");
  open(tmp / "v");
  {
    auto s = quillo_test::agent_state(h.agent_runtime());
    s->host_slots[kAccountHostSlot] = agents->host1;
    s->pi_slots["a.md"] = PiSlot{};
  }
  EXPECT_EQ(propose("a.md", "one", "uno"), 0u);
  tmp.write("v/b.md", "new walrus\n");

  // The page refreshes through another spelling of the same folder.
  fs::create_symlink(tmp / "v", tmp / "link");
  EXPECT_EQ(open(tmp / "link").size(), 2u);
  EXPECT_EQ(found("walrus"), std::vector<std::string>{"b.md"});  // the index was rebuilt
  EXPECT_EQ(pending("a.md")[0]["id"], 0);
  EXPECT_EQ(propose("a.md", "two", "dos"), 1u);  // ids go on
  EXPECT_EQ(agents->steps().size(), 1u);         // only the first open's Google step
  {
    auto s = quillo_test::agent_state(h.agent_runtime());
    EXPECT_EQ(s->host_slots[kAccountHostSlot], agents->host1);
    EXPECT_EQ(s->pi_slots.size(), 1u);
  }
  ASSERT_TRUE(h.dispatch("apply_proposal", {{"id", 0}}).ok());

  // The kept watcher still reports.
  tmp.write("v/c.md", "later\n");
  EXPECT_TRUE(changed_reported("c.md"));
}

TEST_F(VaultCommands, RefreshingTheOpenFolderUpdatesTheIndexForWhatChanged) {
  tmp.write("v/a.md", "old aardvark\n");
  tmp.write("v/b.md", "bison\n");
  tmp.write("v/c.md", "camel\n");
  open(tmp / "v");
  write("frame.md", "ferret\n");

  tmp.write("v/a.md", "new antelope\n");
  fs::remove(tmp / "v/b.md");
  tmp.write("v/d.md", "# Dingo\n");
  json list = open(tmp / "v");
  EXPECT_EQ(list.size(), 4u);
  EXPECT_EQ(list[3], (json{{"id", "frame.md"}, {"title", "frame"}}));
  EXPECT_EQ(found("antelope"), std::vector<std::string>{"a.md"});
  EXPECT_TRUE(found("aardvark").empty());
  EXPECT_TRUE(found("bison").empty());
  EXPECT_EQ(found("dingo"), std::vector<std::string>{"d.md"});
  EXPECT_EQ(found("camel"), std::vector<std::string>{"c.md"});
  EXPECT_EQ(found("ferret"), std::vector<std::string>{"frame.md"});
}

TEST_F(VaultCommands, OpeningAnotherFolderStopsTheAgentsAndDropsTheProposals) {
  tmp.write("v/a.md", "one two\n");
  tmp.write("w/a.md", "one two\n");
  open(tmp / "v");
  // One folder's watcher reports to the page.
  const long holders = h.app_holders();
  EXPECT_EQ(propose("a.md", "one", "uno"), 0u);
  EXPECT_EQ(propose("a.md", "two", "dos"), 1u);
  auto old_core = h.services().documents->pinned();
  {
    auto s = quillo_test::agent_state(h.agent_runtime());
    s->host_slots[kAccountHostSlot] = agents->host1;
    s->host_slots[kApiKeyHostSlot] = agents->host2;
    s->pi_slots["a.md"] = PiSlot{};
    s->pi_slots["__documentless__"] = PiSlot{};
    s->turn_locks["turn"] = TurnLock(quillo_core::util::UniqueFd(::dup(0)));
  }

  open(tmp / "w");
  EXPECT_EQ(agents->steps(), (std::vector<std::string>{"gemini stop app (unlocked)", "gemini stop app (unlocked)",
                                                       "host 1 (unlocked)", "host 2 (unlocked)",
                                                       "pi (unlocked)", "pi (unlocked)"}));
  {
    auto s = quillo_test::agent_state(h.agent_runtime());
    EXPECT_EQ(s->host_slots[kAccountHostSlot], nullptr);
    EXPECT_EQ(s->host_slots[kApiKeyHostSlot], nullptr);
    EXPECT_TRUE(s->pi_slots.empty());
    EXPECT_TRUE(s->turn_locks.empty());
  }
  EXPECT_EQ(pending("a.md"), json::array());
  EXPECT_EQ(propose("a.md", "one", "uno"), 0u);

  // The previous vault stays usable for whoever still holds it, its two proposals
  // with it: its next id is its own.
  auto later = old_core.propose(DocId::make("a.md"), "two", "zwei");
  ASSERT_TRUE(later) << later.error;
  EXPECT_EQ(later->id, 2u);

  // Changes in the previous folder are no longer reported; the new folder's are. Once
  // the previous folder's relay has let go of the page, it can report nothing more.
  tmp.write("v/a.md", "old folder\n");
  tmp.write("w/a.md", "new folder\n");
  ASSERT_TRUE(h.app().wait_for("vault:changed"));
  EXPECT_TRUE(quillo_test::eventually([&] { return h.app_holders() == holders; }))
      << "the previous folder's watcher still reports";
  EXPECT_EQ(h.app().events("vault:changed").size(), 1u);
}

}  // namespace
