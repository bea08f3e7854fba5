#pragma once
// Add-ons the user installs by dropping files into the configuration folder's
// `addons` folder: skills in `skills` (Markdown instructions, optionally with a YAML
// front matter giving `name` and `description`; a file "<id>.md" or a folder
// "<id>/SKILL.md") and extensions in `extensions` (a folder with manifest.json naming
// a JavaScript entry file, loaded by the agent runtimes themselves).
//
// load_catalog scans both folders afresh on every call; it never fails as a whole:
// each problem becomes an AddonError for its path and only that item is left out
// (the few problems that end the scan are noted at load_catalog). Nothing in the
// folders is ever written or removed; only missing folders are created.
#include <filesystem>
#include <string>
#include <vector>

#include "core/util/json.h"

namespace quillo_core::addons {

// Limits of one catalog.
inline constexpr std::size_t kMaxEntries = 256;           // per folder
inline constexpr std::size_t kMaxSkills = 32;
inline constexpr std::size_t kMaxSkillsBytes = 131'072;   // instructions of all skills together
inline constexpr std::size_t kMaxSkillFileBytes = 32'768;
inline constexpr std::size_t kMaxExtensions = 64;
inline constexpr std::size_t kMaxManifestBytes = 16'384;
inline constexpr std::uintmax_t kMaxEntryFileBytes = 1'048'576;

struct InstalledSkill {
  std::string id;            // the file name without ".md", or the folder's name, lower-cased
  std::string name;          // at most 160 bytes
  std::string description;   // at most 1,024 bytes
  std::string path;          // the skill file's path as listed (not resolved)
  std::string instructions;  // trimmed, never empty
};

struct InstalledExtension {
  std::string id;
  std::string name;
  std::string description;
  std::string path;   // the extension's folder
  std::string entry;  // the entry file inside it, as the manifest names it (not in the JSON form)
};

struct AddonError {
  std::string path;
  std::string message;
};

struct AddonCatalog {
  std::vector<InstalledSkill> skills;
  std::vector<InstalledExtension> extensions;
  std::vector<AddonError> errors;
  std::string skills_dir;
  std::string extensions_dir;
};

// The JSON forms, members in the order of the fields above. Paths that are not UTF-8
// carry replacement characters.
util::ordered_json to_json(const InstalledSkill& skill);
util::ordered_json to_json(const InstalledExtension& extension);
util::ordered_json to_json(const AddonError& error);
util::ordered_json to_json(const AddonCatalog& catalog);

// Scans the add-on root `root` (the configuration folder's `addons`). The root,
// `skills` and `extensions` are created when missing; a link or file in place of one
// of them ends the scan, as do an unreadable skills folder and more than 256 entries
// in it (then no extension is loaded either). Entries are taken in byte order of
// their names; at most 32 skills with 128 KiB of instructions in all and at most 64
// extensions are accepted, in that order.
AddonCatalog load_catalog(const std::filesystem::path& root);

// The accepted extensions as the agent runtimes load them: a JSON array of {"id",
// "folder", "entry"}, the folder's name inside the extensions folder and the entry file
// inside the folder, in catalog order. The coding agent takes it in one environment
// variable, which holds at most 128 KiB: entries that would take the array (as compact
// JSON) past kMaxRuntimeListBytes are left out.
inline constexpr std::size_t kMaxRuntimeListBytes = 100'000;
util::json runtime_list(const std::vector<InstalledExtension>& extensions);

// The block put in front of an agent prompt: empty without skills, otherwise a fixed
// header line and one compact JSON object per skill ({"description","id",
// "instructions","skill"}), each followed by a line feed.
std::string skills_prompt(const std::vector<InstalledSkill>& skills);

}  // namespace quillo_core::addons
