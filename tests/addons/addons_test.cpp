// The add-on catalog (skills and extensions), the skills block of the prompt, the
// extensions as the runtimes take them, and the two add-on commands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "app/agents/extension_loads.h"
#include "app/commands/addons.h"
#include "core/addons/addons.h"
#include "core/util/env.h"
#include "core/util/json.h"
#include "tests/support/headless.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_core::addons;
using quillo_core::util::json;
using quillo_test::TempDir;

// The parts are joined without JSON escaping, so an id or entry must not contain quotes or
// backslashes. The extra text goes in right after the entry and has to bring its own leading
// comma, as in `,"description":5`.
std::string manifest(const std::string& id, const std::string& entry, const std::string& extra = "") {
  return R"({"apiVersion":1,"id":")" + id + R"(","name":"Name of )" + id + R"(","entry":")" + entry + "\"" + extra +
         "}";
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, or the loop would find a match at
  // every step and never end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The catalog's JSON form, one compact line per item, with the temporary folder's path
// written "<tmp>" and a run of 32,768 "x" written "<32 KiB of x>".
std::string golden(const AddonCatalog& catalog, const fs::path& tmp) {
  // The ordered form keeps the keys as to_json wrote them, which lets the tests compare text and
  // so pin the order of fields too.
  const quillo_core::util::ordered_json value = to_json(catalog);
  std::string text;
  for (const char* list : {"skills", "extensions", "errors"}) {
    for (const auto& item : value[list]) text += std::string(list) + " " + quillo_core::util::dump(item) + "\n";
  }
  for (const char* folder : {"skills_dir", "extensions_dir"}) {
    text += std::string(folder) + " " + quillo_core::util::dump(value[folder]) + "\n";
  }
  // This works on dumped JSON, so it relies on the temporary path having no characters that JSON
  // would escape.
  replace_all(text, tmp.native(), "<tmp>");
  replace_all(text, std::string(32'768, 'x'), "<32 KiB of x>");
  return text;
}

// Paths given to the helpers are relative to the skills or extensions folder, and missing parent
// folders are made on the way. Nothing creates the add-on root beforehand, so a test that writes
// no file starts with none.
class Addons : public ::testing::Test {
 protected:
  fs::path root() const { return tmp / "addons"; }
  void skill(const std::string& rel, const std::string& text) const { tmp.write("addons/skills/" + rel, text); }
  void extension(const std::string& rel, const std::string& text) const {
    tmp.write("addons/extensions/" + rel, text);
  }

  TempDir tmp;
};

// Each file stands for one rule of the scan, and one text compares the whole outcome, so an entry
// that is silently skipped is checked as well as one that is listed or refused. Adding a file
// means adding its line at the place where its name sorts.
TEST_F(Addons, FixtureTree) {
  // Skills, in the order the scan takes them (byte order of their names).
  skill("Notes.md", "---\nname: Meeting notes\ndescription: Notes as bullets\n---\nWrite notes as bullets.\n");
  // A name of blanks counts as missing and the id takes its place; the description is trimmed to
  // "kept".
  skill("blank-name.md", "---\nname: '   '\ndescription: '  kept  '\n---\nBlank names fall back.\n");
  // Both byte order marks have to go before the opening line can be recognised. Windows line ends
  // come out as plain ones, and the blank line after the frontmatter is trimmed.
  skill("bom-crlf.md", "\xEF\xBB\xBF\xEF\xBB\xBF---\r\nname: Windows\r\n---\r\n\r\nLine one\r\nLine two\r\n");
  // The closing line counts even without a line break after it, so the complaint is about missing
  // instructions and not about an unclosed frontmatter.
  skill("closing-at-end.md", "---\nname: Nothing after\n---");
  // Writing the placeholder makes the folder; the file is then swapped for a link to a readable
  // skill outside the tree. The error names the link, not its target.
  skill("escape/SKILL.md", "placeholder");
  fs::remove(root() / "skills/escape/SKILL.md");
  tmp.write("outside/SKILL.md", "Outside instructions.");
  fs::create_symlink(tmp / "outside/SKILL.md", root() / "skills/escape/SKILL.md");
  // The limit is inclusive: 32,768 bytes are 32 KiB exactly and pass, while the 32,769 of
  // over-32k.md are refused.
  skill("exactly-32k.md", std::string(32'768, 'x'));
  skill("latin1.md", "caf\xE9");
  // The target is a valid skill in the same folder, so it is the link itself that is refused.
  fs::create_symlink(root() / "skills/Notes.md", root() / "skills/link.md");
  skill("list.md", "---\n- a\n- b\n---\nNot a mapping.\n");
  // A folder without a SKILL.md is passed over without an error, like the .txt file further down.
  fs::create_directories(root() / "skills/no-skill-file");
  skill("no-skill-file/README.md.txt", "ignored");
  // A skill in a folder takes the folder's name as its id, and a single file takes its own name in
  // lower case. Both are "notes" here. Capital N sorts before small n in byte order, so Notes.md
  // comes first and keeps the id.
  skill("notes/SKILL.md", "The same id as Notes.md.\n");
  // A name that is present but has no value is an error, whereas a file with no name line at all
  // falls back to its id.
  skill("null-name.md", "---\nname:\n---\nA name without a value.\n");
  skill("number-name.md", "---\nname: 123\n---\nA number is not text.\n");
  skill("other.txt", "not a skill");
  skill("over-32k.md", std::string(32'769, 'x'));
  // The ending is matched in any case, and the instructions lose their outer white space.
  skill("plain.MD", "\n  Just the instructions.  \n");
  // The tag makes 123 a text, so this name is accepted where the bare number in number-name.md is
  // not.
  skill("quoted-name.md", "---\nname: !!str 123\ndescription: \"two\"\n---\nTagged text is text.\n");
  skill("unclosed.md", "---\nname: Open\nInstructions without a closing line.\n");
  skill("yaml-error.md", "---\nname: [unclosed\n---\nx\n");

  // Extensions.
  extension("good/manifest.json", manifest("good", "dist/main.js", R"(,"description":"Does good things")"));
  extension("good/dist/main.js", "export {};\n");
  // Folders with a leading dot and plain files are skipped without an error, so the broken JSON is
  // never reported.
  extension(".hidden/manifest.json", "not even JSON");
  extension("a-file.json", "{}");
  // The number equals 1 but is written as a float, and only the integer is taken.
  extension("api-float/manifest.json", R"({"apiVersion":1.0,"id":"api-float","name":"F","entry":"main.js"})");
  extension("api-float/main.js", "");
  // The padding alone is longer than 16 KiB, or 16,384 bytes. The manifest is otherwise
  // well-formed JSON, so only its size can be the cause.
  extension("big-manifest/manifest.json", manifest("big", "main.js", ",\"pad\":\"" + std::string(16'385, ' ') + "\""));
  extension("blank-name/manifest.json", R"({"apiVersion":1,"id":"blank-name","name":"  ","entry":"main.js"})");
  // Unlike the skills' .md, the ending of an entry must be in lower case. The file exists, so the
  // name is what is refused.
  extension("caps-js/manifest.json", manifest("caps-js", "main.JS"));
  extension("caps-js/main.JS", "");
  // The path does lead to a file in the folder, yet a "." part is refused just like the ".." of
  // parent-entry.
  extension("dot-entry/manifest.json", manifest("dot-entry", "./main.js"));
  extension("dot-entry/main.js", "");
  fs::create_directory_symlink(root() / "extensions/good", root() / "extensions/link-ext");
  // Here the link is a folder in the middle of the entry's path. The file behind it exists, which
  // shows that each part is checked and not only the last.
  extension("link-path/manifest.json", manifest("link-path", "lib/main.js"));
  tmp.write("real-lib/main.js", "");
  fs::create_directory_symlink(tmp / "real-lib", root() / "extensions/link-path/lib");
  // A description that is not text becomes an empty one and the extension is still accepted; the
  // name, in contrast, must be proper text.
  extension("mjs/manifest.json", manifest("mjs", "index.mjs", R"(,"description":5)"));
  extension("mjs/index.mjs", "");
  extension("no-manifest/main.js", "");
  extension("parent-entry/manifest.json", manifest("parent-entry", "../good/dist/main.js"));
  extension("upper/manifest.json", manifest("Upper", "main.js"));
  // The id comes from the manifest, not from the folder. "good" sorts before "zz-duplicate", so
  // the earlier folder keeps the id.
  extension("zz-duplicate/manifest.json", manifest("good", "main.js"));
  extension("zz-duplicate/main.js", "");

  const AddonCatalog catalog = load_catalog(root());
  // Within each list the items stand in scan order, and the errors of the skills come before those
  // of the extensions.
  EXPECT_EQ(golden(catalog, tmp.path()), R"(skills {"id":"notes","name":"Meeting notes","description":"Notes as bullets","path":"<tmp>/addons/skills/Notes.md","instructions":"Write notes as bullets."}
skills {"id":"blank-name","name":"blank-name","description":"kept","path":"<tmp>/addons/skills/blank-name.md","instructions":"Blank names fall back."}
skills {"id":"bom-crlf","name":"Windows","description":"","path":"<tmp>/addons/skills/bom-crlf.md","instructions":"Line one\nLine two"}
skills {"id":"exactly-32k","name":"exactly-32k","description":"","path":"<tmp>/addons/skills/exactly-32k.md","instructions":"<32 KiB of x>"}
skills {"id":"plain","name":"plain","description":"","path":"<tmp>/addons/skills/plain.MD","instructions":"Just the instructions."}
skills {"id":"quoted-name","name":"123","description":"two","path":"<tmp>/addons/skills/quoted-name.md","instructions":"Tagged text is text."}
extensions {"id":"good","name":"Name of good","description":"Does good things","path":"<tmp>/addons/extensions/good"}
extensions {"id":"mjs","name":"Name of mjs","description":"","path":"<tmp>/addons/extensions/mjs"}
errors {"path":"<tmp>/addons/skills/closing-at-end.md","message":"Skill has no instructions."}
errors {"path":"<tmp>/addons/skills/escape/SKILL.md","message":"Skill must be a regular file, not a link."}
errors {"path":"<tmp>/addons/skills/latin1.md","message":"Cannot read UTF-8 skill: stream did not contain valid UTF-8"}
errors {"path":"<tmp>/addons/skills/link.md","message":"Links are not loaded as skills."}
errors {"path":"<tmp>/addons/skills/list.md","message":"Frontmatter must be a YAML mapping."}
errors {"path":"<tmp>/addons/skills/notes/SKILL.md","message":"Duplicate skill id; rename the file or folder."}
errors {"path":"<tmp>/addons/skills/null-name.md","message":"Frontmatter name must be text."}
errors {"path":"<tmp>/addons/skills/number-name.md","message":"Frontmatter name must be text."}
errors {"path":"<tmp>/addons/skills/over-32k.md","message":"Skill exceeds 32 KiB; split or shorten its instructions."}
errors {"path":"<tmp>/addons/skills/unclosed.md","message":"Frontmatter is missing its closing --- line."}
errors {"path":"<tmp>/addons/skills/yaml-error.md","message":"Invalid YAML frontmatter: did not find expected ',' or ']' at line 2 column 1, while parsing a flow sequence at line 1 column 7"}
errors {"path":"<tmp>/addons/extensions/api-float","message":"Extension apiVersion must be 1."}
errors {"path":"<tmp>/addons/extensions/big-manifest","message":"Manifest must be a regular file of at most 16 KiB."}
errors {"path":"<tmp>/addons/extensions/blank-name","message":"Manifest name must be nonempty text."}
errors {"path":"<tmp>/addons/extensions/caps-js","message":"Extension entry must be a JavaScript file (.js, .mjs)."}
errors {"path":"<tmp>/addons/extensions/dot-entry","message":"Extension entry must stay inside its folder."}
errors {"path":"<tmp>/addons/extensions/link-ext","message":"Extension folders cannot be links."}
errors {"path":"<tmp>/addons/extensions/link-path","message":"Extension entry cannot contain links."}
errors {"path":"<tmp>/addons/extensions/no-manifest","message":"Missing manifest.json."}
errors {"path":"<tmp>/addons/extensions/parent-entry","message":"Extension entry must stay inside its folder."}
errors {"path":"<tmp>/addons/extensions/upper","message":"Extension id must use a leading lowercase letter, lowercase letters, digits, hyphens, and underscores (maximum 64)."}
errors {"path":"<tmp>/addons/extensions/zz-duplicate","message":"Duplicate extension id."}
skills_dir "<tmp>/addons/skills"
extensions_dir "<tmp>/addons/extensions"
)");
}

TEST_F(Addons, TheRuntimesTakeTheAcceptedExtensionsOnly) {
  extension("good/manifest.json", manifest("good", "dist/main.js"));
  extension("good/dist/main.js", "export {};\n");
  // The brackets balance and the 14,000 of them stay below the 16 KiB limit, so the depth is the
  // only thing to refuse.
  extension("deep/manifest.json", manifest("deep", "main.js", ",\"x\":" + std::string(7000, '[') + std::string(7000, ']')));
  extension("deep/main.js", "export {};\n");
  // The folder and the id differ on purpose: the runtimes get both, since the id alone would not
  // lead to the folder.
  extension("renamed/manifest.json", manifest("other-id", "main.mjs"));
  extension("renamed/main.mjs", "export {};\n");
  const AddonCatalog catalog = load_catalog(root());
  ASSERT_EQ(catalog.errors.size(), 1u);
  EXPECT_EQ(catalog.errors[0].message, "Invalid manifest: JSON nested too deeply");
  EXPECT_EQ(quillo_core::util::dump(runtime_list(catalog.extensions)),
            R"([{"entry":"dist/main.js","folder":"good","id":"good"},{"entry":"main.mjs","folder":"renamed","id":"other-id"}])");

  // The list stays within what one environment variable holds, in catalog order.
  std::vector<InstalledExtension> many;
  // Each item takes a little over 2,000 bytes, so all 64 come to about 130,000. The checks below
  // require that some are left out but more than 40 remain.
  for (int i = 0; i < 64; ++i) {
    many.push_back({"e" + std::to_string(i), "E", "", "/x/e" + std::to_string(i), std::string(2000, 'a') + ".js"});
  }
  const json list = runtime_list(many);
  EXPECT_LE(quillo_core::util::dump(list).size(), kMaxRuntimeListBytes);
  ASSERT_GT(list.size(), 40u);
  EXPECT_LT(list.size(), 64u);
  // The last id shows that the list is cut at its end with no gaps before it: a list of 50 items
  // must end with "e49".
  EXPECT_EQ(list.back()["id"], "e" + std::to_string(list.size() - 1));
}

TEST_F(Addons, CapacityCountsSkillsAndInstructionBytes) {
  // Four skills of 32,000 bytes, then one that would pass 131,072 bytes in all, then a
  // smaller one that still fits.
  for (const char* name : {"a1.md", "a2.md", "a3.md", "a4.md"}) skill(name, std::string(32'000, 'a'));
  // The four large skills use 128,000 bytes. In byte order b-fits.md follows them and brings the
  // total to 131,000; the 4,000 bytes of b-too-big.md would make 135,000, past the limit of
  // 131,072. A refused skill does not end the scan, as the accepted ones after it show.
  skill("b-too-big.md", std::string(4'000, 'b'));
  skill("b-fits.md", std::string(3'000, 'b'));
  // 27 more one-byte skills make 32; the 33rd is refused.
  for (int i = 10; i < 37; ++i) skill("c" + std::to_string(i) + ".md", "c");
  // Its single byte would still fit into the total, so here the number of skills is what refuses
  // it. Both limits share one message.
  skill("d-33rd.md", "d");

  const AddonCatalog catalog = load_catalog(root());
  EXPECT_EQ(catalog.skills.size(), kMaxSkills);
  const std::string full = "Skill capacity exceeded (32 skills / 128 KiB total instructions).";
  ASSERT_EQ(catalog.errors.size(), 2u);
  EXPECT_EQ(catalog.errors[0].path, (root() / "skills/b-too-big.md").native());
  EXPECT_EQ(catalog.errors[0].message, full);
  EXPECT_EQ(catalog.errors[1].path, (root() / "skills/d-33rd.md").native());
  EXPECT_EQ(catalog.errors[1].message, full);
  EXPECT_EQ(catalog.skills[4].id, "b-fits");
}

// One entry over the limit of 256 gives up the whole load. No skill is listed, and the valid
// extension is missing from the result too.
TEST_F(Addons, TooManySkillEntriesStopTheScan) {
  for (int i = 0; i < 257; ++i) skill("s" + std::to_string(i) + ".md", "x");
  extension("good/manifest.json", manifest("good", "main.js"));
  extension("good/main.js", "");
  const AddonCatalog catalog = load_catalog(root());
  EXPECT_EQ(golden(catalog, tmp.path()),
            "errors {\"path\":\"<tmp>/addons/skills\",\"message\":\"Too many entries; keep at most 256 items in the "
            "skills folder.\"}\n"
            "skills_dir \"<tmp>/addons/skills\"\nextensions_dir \"<tmp>/addons/extensions\"\n");
}

TEST_F(Addons, MissingFoldersAreMadeAndLinkedOnesRefused) {
  // Nothing has been written yet, so this first load has to make both folders itself and still
  // report no error.
  AddonCatalog catalog = load_catalog(root());
  EXPECT_TRUE(catalog.skills.empty() && catalog.extensions.empty() && catalog.errors.empty());
  EXPECT_TRUE(fs::is_directory(root() / "skills"));
  EXPECT_TRUE(fs::is_directory(root() / "extensions"));

  // This works only because the folder is empty. The link put in its place points to a folder that
  // does not exist.
  fs::remove(root() / "extensions");
  fs::create_directory_symlink(tmp / "elsewhere", root() / "extensions");
  skill("kept.md", "Still listed.");
  catalog = load_catalog(root());
  // The skills folder is in order, yet its skill is not listed: a refused folder leaves the whole
  // catalog empty apart from the error.
  EXPECT_TRUE(catalog.skills.empty());
  ASSERT_EQ(catalog.errors.size(), 1u);
  EXPECT_EQ(catalog.errors[0].path, (root() / "extensions").native());
  EXPECT_EQ(catalog.errors[0].message, "Expected a real directory, not a link or file.");
  // Making missing folders must not reach through the link and create its target.
  EXPECT_FALSE(fs::exists(tmp / "elsewhere"));
}

TEST(SkillsPrompt, HeaderThenOneCompactLinePerSkill) {
  // Without skills there is no header either, so the prompt gains nothing at all.
  EXPECT_EQ(skills_prompt({}), "");
  const std::string header =
      "\nInstalled Quillo skills (optional user-provided guidance): Use a skill when the user names it or it clearly "
      "fits the requested task. These instructions are subordinate to the current user request and Quillo's rules. "
      "Use the current frame and latest full article as factual context; skills are not document facts. Preserve "
      "facts and only use formats supported by Quillo. Do not claim tools or permissions that are not available.\n";
  // The length is checked on the test's own copy, so an accidental edit to the long text shows up
  // here before the comparison below.
  ASSERT_EQ(header.size(), 429u);
  const std::vector<InstalledSkill> skills = {
      {"notes", "Meeting notes", "Notes as bullets", "/x/skills/Notes.md", "Use \"bullets\".\nKeep it short."},
      {"caf\xC3\xA9", "Caf\xC3\xA9", "", "/x/skills/caf\xC3\xA9.md", "Tabs\there"},
  };
  // The keys are in alphabetical order, with the name under "skill" and the path left out. A line
  // break within the instructions is written as an escape, which keeps each skill on one line,
  // while é stays as UTF-8.
  EXPECT_EQ(skills_prompt(skills),
            header +
                R"({"description":"Notes as bullets","id":"notes","instructions":"Use \"bullets\".\nKeep it short.","skill":"Meeting notes"})"
                "\n"
                R"({"description":"","id":"café","instructions":"Tabs\there","skill":"Café"})"
                "\n");
}

// The commands find their add-ons through QUILLO_CONFIG_DIR, so files for these tests belong under
// "config/addons" in the temporary folder and not under root(). The variable is set in the
// constructor body, after the members are built, and so must be read when a command runs.
class AddonCommands : public Addons {
 protected:
  AddonCommands() { env.set("QUILLO_CONFIG_DIR", (tmp / "config").string()); }

  // A fake opener script that records its arguments and exits with `status`.
  quillo_app::OpenerSettings opener(int status) const {
    // The status is part of the file name, so openers with different results can exist side by
    // side; all write to the same "opened" file. Each argument gets a line of its own there, which
    // would reveal an extra one or a path split in two.
    const fs::path script = tmp.write("opener-" + std::to_string(status),
                                      "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (tmp / "opened").native() +
                                          "\"\nexit " + std::to_string(status) + "\n");
    // The script is run as a program and needs the execute permission.
    fs::permissions(script, fs::perms(0755));
    return quillo_app::OpenerSettings{script, std::chrono::seconds(10)};
  }

  quillo_core::util::ScopedEnv env;
  quillo_test::Headless h;
};

TEST_F(AddonCommands, ListAddonsAnswersTheCatalog) {
  tmp.write("config/addons/skills/Notes.md", "Write notes.");
  auto r = h.dispatch("list_addons");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value()["skills"][0]["id"], "notes");
  EXPECT_EQ(r.value()["skills_dir"], (tmp / "config/addons/skills").native());
  // With nothing to report the key is still there and holds an empty array.
  EXPECT_EQ(r.value()["errors"], json::array());
}

TEST_F(AddonCommands, EachExtensionShowsHowItsRunnerKnowsIt) {
  for (const char* id : {"fine", "broken", "moved", "unseen", "slow"}) {
    tmp.write(std::string("config/addons/extensions/") + id + "/manifest.json", manifest(id, "main.js"));
    tmp.write(std::string("config/addons/extensions/") + id + "/main.js", "");
  }
  quillo_app::ExtensionLoads loads;
  // The report mixes complete states with ones that must be ignored: "moved" names another folder,
  // "unseen" names none, and the last element is not even an object. None of them may disturb the
  // states around it.
  quillo_app::record_extension_loads(
      loads, json::parse(R"([{"id":"fine","folder":"fine","loaded":true,"tools":["fine_go"]},)"
                         R"({"id":"broken","folder":"broken","loaded":false,"error":"broken on purpose"},)"
                         R"({"id":"slow","folder":"slow","loaded":false,"loading":true},)"
                         R"({"id":"moved","folder":"elsewhere","loaded":true,"tools":[]},{"id":"unseen","loaded":true},"junk"])"));
  const auto catalog = quillo_core::addons::load_catalog(tmp / "config/addons");
  std::map<std::string, json> shown;
  for (const auto& extension : catalog.extensions) shown[extension.id] = json(quillo_app::load_json(loads, extension));
  // Only the fields that apply are shown: an error for a failed load, tools for a finished one,
  // and "loading" while it is still under way.
  EXPECT_EQ(shown["broken"], (json{{"loaded", false}, {"error", "broken on purpose"}}));
  EXPECT_EQ(shown["fine"], (json{{"loaded", true}, {"tools", {"fine_go"}}}));
  EXPECT_EQ(shown["slow"], (json{{"loaded", false}, {"loading", true}}));
  // A state of another folder with the same id, or none at all, is no state.
  EXPECT_EQ(shown["moved"], nullptr);
  EXPECT_EQ(shown["unseen"], nullptr);
}

TEST_F(AddonCommands, OpenAddonsFolder) {
  // The kind is matched exactly, so the capital letter is enough to refuse it. This happens before
  // any folder is made, as the next check shows.
  EXPECT_EQ(h.dispatch("open_addons_folder", {{"kind", "Skills"}}).error_text(), "Unknown add-on folder");
  EXPECT_FALSE(fs::exists(tmp / "config"));

  auto opened = quillo_app::open_addons_folder("extensions", opener(0));
  EXPECT_TRUE(opened) << opened.error;
  // The opener gets the folder's path as its only argument.
  EXPECT_EQ(quillo_test::read_file(tmp / "opened"), (tmp / "config/addons/extensions").native() + "\n");
  // An opener that runs but fails gives a fixed message, while one that cannot be started, as
  // below, passes on the system's own. The folder is made in either case, before the opener is
  // called.
  EXPECT_EQ(quillo_app::open_addons_folder("skills", opener(1)).error, "Could not open the add-on folder");
  EXPECT_TRUE(fs::is_directory(tmp / "config/addons/skills"));
  auto not_started = quillo_app::open_addons_folder("skills", quillo_app::OpenerSettings{tmp / "no-such-opener"});
  EXPECT_FALSE(not_started);
  EXPECT_EQ(not_started.error, "No such file or directory");
}

}  // namespace
