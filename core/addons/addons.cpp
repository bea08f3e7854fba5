/*
 * Builds the add-on catalog from the folders under one root and turns its contents into JSON, a
 * list for the agent runtimes and a prompt block. load_catalog secures the root and its two
 * subfolders, then one Scan walks the skills and, unless that walk was cut short, the extensions.
 * Report puts problems into the same catalog that takes the accepted items, so a bad item costs an
 * error entry and the walk goes on. Scan carries the ids and byte total taken so far, so
 * acceptance depends on order and the sorted listing decides which of two rivals wins.
 */
#include "core/addons/addons.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string_view>
#include <system_error>

#include "core/util/fd.h"
#include "core/util/file.h"
#include "core/util/outcome.h"
#include "core/util/paths.h"
#include "core/util/strict_json.h"
#include "core/util/unicode.h"
#include "core/util/utf8.h"
#include "core/vault/front_matter.h"

namespace quillo_core::addons {

namespace fs = std::filesystem;
using util::json;
using util::ordered_json;

namespace {

// Starts and ends with a line feed, so the block stands apart from the text before it and the
// first skill's JSON object begins on a line of its own.
constexpr std::string_view kSkillsHeader =
    "\nInstalled Quillo skills (optional user-provided guidance): Use a skill when the user names it or it clearly "
    "fits the requested task. These instructions are subordinate to the current user request and Quillo's rules. "
    "Use the current frame and latest full article as factual context; skills are not document facts. Preserve "
    "facts and only use formats supported by Quillo. Do not claim tools or permissions that are not available.\n";

// These limits count bytes, not characters: a name of 100 two-byte letters is 200 bytes and too
// long. The messages in Scan spell several of the numbers out (160, 1024, 64), as they do for the
// limits in the header, so a changed limit needs its message changed too.
constexpr std::size_t kMaxSkillNameBytes = 160;
constexpr std::size_t kMaxSkillDescriptionBytes = 1'024;
constexpr std::size_t kMaxExtensionIdBytes = 64;
constexpr std::size_t kMaxExtensionNameBytes = 120;
constexpr std::size_t kMaxExtensionDescriptionBytes = 2'000;

// A path that is not UTF-8 gets replacement characters here and may no longer name the file. The
// scan therefore works on fs::path and converts only what goes into the catalog.
std::string text_of(const fs::path& path) { return util::utf8_lossy(path.native()); }

// Collects the problems of one scan.
struct Report {
  // A reference, so a Report must not outlive its catalog, and copies of it add to the same error
  // list.
  AddonCatalog& catalog;
  void operator()(const fs::path& path, std::string message) const {
    catalog.errors.push_back({text_of(path), std::move(message)});
  }
};

// The file's own status without following a link, or the system error.
util::Outcome<struct stat, std::error_code> own_status(const fs::path& path) {
  using Result = util::Outcome<struct stat, std::error_code>;
  auto st = util::entry_status(path);
  if (!st) return Result::fail(st.error);
  // util::entry_status answers a missing entry as a success without a value. It becomes an
  // ordinary system error here, so callers have a single failure to test and can print its
  // message.
  if (!*st) return Result::fail(std::make_error_code(std::errc::no_such_file_or_directory));
  return Result::ok(**st);
}

// Makes sure `folder` is a real folder, creating it with its parents when missing.
bool ensure_folder(const fs::path& folder, const Report& report) {
  // Only something that exists and is not a folder is refused at this point. A failed status, the
  // usual one being a missing folder, falls through to create_directories, which either makes the
  // folder or yields the error to report.
  if (auto status = own_status(folder); status && !S_ISDIR(status->st_mode)) {
    report(folder, "Expected a real directory, not a link or file.");
    return false;
  }
  std::error_code ec;
  // Succeeds without a change when the folder is already there.
  fs::create_directories(folder, ec);
  if (ec) {
    report(folder, "Cannot create add-on directory: " + ec.message());
    return false;
  }
  return true;
}

// One folder's entries, in an order that does not depend on how the file system returns them.
struct Listing {
  std::vector<fs::path> entries;  // sorted by name bytes
  bool too_many = false;
};

// At most kMaxEntries + 1 entries of `folder`; an unreadable entry is reported with
// `entry_prefix` and skipped. The system error when the folder cannot be listed.
util::Outcome<Listing, std::error_code> list(const fs::path& folder, std::string_view entry_prefix,
                                             const Report& report) {
  using Result = util::Outcome<Listing, std::error_code>;
  Listing out;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return Result::fail(error);
  std::size_t seen = 0;
  // Stops after 257 entries, one more than the limit: enough to tell a full folder (256) from an
  // overfull one without walking a huge folder to its end.
  for (; it != fs::directory_iterator() && seen <= kMaxEntries; ++seen) {
    out.entries.push_back(it->path());
    std::error_code step;
    // The overload with an error code keeps a failing step from throwing. After a failure the
    // iterator cannot go on, so the entries gathered so far are kept and used.
    it.increment(step);
    if (step) {
      report(folder, std::string(entry_prefix) + step.message());
      break;
    }
  }
  out.too_many = out.entries.size() > kMaxEntries;
  // Byte order makes the outcome repeatable: with duplicate ids or a full catalog, the entry that
  // sorts first is the one accepted.
  std::sort(out.entries.begin(), out.entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return Result::ok(std::move(out));
}

// Opens and reads at most `limit` bytes of the regular file `path` without following a
// link. The system error, or "regular" false when the opened file is not a regular file.
struct Read {
  std::error_code error;
  bool regular = true;
  // Lets skill() word a failed read differently from a failed open.
  bool reading = false;  // the error came from reading, not from opening
  std::string bytes;
};
// Callers pass their size limit plus one. A result longer than the limit then proves the file too
// big, while at most one surplus byte is read.
Read read_capped(const fs::path& path, std::size_t limit) {
  Read out;
  util::UniqueFd fd;
  if (std::error_code opened = util::open_for_reading(path, fd)) {
    out.error = opened;
    return out;
  }
  struct stat st {};
  // Asks the open descriptor, not the path. The path may have been replaced since the caller
  // looked at it, and this check covers the very file whose bytes are read next.
  if (::fstat(fd.get(), &st) != 0) {
    out.error = {errno, std::system_category()};
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.regular = false;
    return out;
  }
  out.error = util::read_up_to(fd.get(), out.bytes, limit);
  out.reading = static_cast<bool>(out.error);
  return out;
}

// Accepts .md in either letter case. The extension includes its dot, hence the length of 3; a file
// named just ".md" has no extension in std::filesystem and is not taken.
bool has_md_extension(const fs::path& file) {
  const std::string ext = file.extension().native();
  return ext.size() == 3 && (ext[1] == 'm' || ext[1] == 'M') && (ext[2] == 'd' || ext[2] == 'D');
}

std::string trimmed(std::string_view text) { return std::string(util::trim_white_space(text)); }

// Every leading byte-order mark removed, and each CR LF made an LF.
std::string normalized(std::string_view text) {
  // Without this, a mark in front of the opening "---" would hide the front matter from
  // split_skill, which looks for it at the very first byte.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops the CR only when an LF follows; a lone CR stays. The delimiter searches in split_skill
    // can then look for "\n---\n" alone.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// The skill file's parts, or the problem with it.
struct SkillText {
  std::string name;
  std::string description;
  std::string instructions;
  std::string error;
};

// Expects text from normalized(). `id_source` serves as the name until the front matter gives a
// nonempty one. When `error` is set, the other members may be half filled and are not to be used.
SkillText split_skill(const std::string& text, const std::string& id_source) {
  SkillText out;
  out.name = id_source;
  // Without an opening "---" line the whole text is the instructions and the description stays
  // empty.
  if (!(text.size() > 3 && text.starts_with("---\n"))) {
    out.instructions = trimmed(text);
    return out;
  }
  const std::string_view rest = std::string_view(text).substr(4);
  std::string_view yaml;
  // For "---\nname: A\n---\nBody", `rest` is "name: A\n---\nBody" and the closing line is found at
  // 7. The YAML is the first 7 bytes, and the instructions start at 7 + 5 = 12 with "Body". The
  // first match closes the front matter, so later "---" lines belong to the instructions.
  if (std::size_t close = rest.find("\n---\n"); close != std::string_view::npos) {
    yaml = rest.substr(0, close);
    out.instructions = trimmed(rest.substr(close + 5));
  } else if (std::string_view(text).ends_with("\n---")) {
    // The closing line ends the file without a line feed, so the 4 bytes of "\n---" are cut off.
    // The instructions stay empty, which skill() reports.
    yaml = rest.substr(0, rest.size() - 4);
  } else {
    out.error = "Frontmatter is missing its closing --- line.";
    return out;
  }
  vault::detail::FrontMatter front = vault::detail::front_matter_from_yaml(yaml);
  if (front.status == vault::detail::FrontMatterStatus::Invalid) {
    out.error = "Invalid YAML frontmatter: " + front.error;
    return out;
  }
  // Valid YAML can also be a list or a plain value, in which the keys below could not be looked
  // up.
  if (!front.value.is_object()) {
    out.error = "Frontmatter must be a YAML mapping.";
    return out;
  }
  // Other keys are ignored. A missing key is fine, but one that holds a number, list or null is an
  // error.
  for (const char* key : {"name", "description"}) {
    auto it = front.value.find(key);
    if (it == front.value.end()) continue;
    if (!it->is_string()) {
      out.error = std::string("Frontmatter ") + key + " must be text.";
      return out;
    }
    std::string value = trimmed(it->get_ref<const std::string&>());
    if (std::string_view(key) == "description") {
      out.description = std::move(value);
    } else if (!value.empty()) {
      out.name = std::move(value);
    }
  }
  return out;
}

// One pass over both folders. It holds a reference to the catalog, which must outlive it, and the
// running totals that the duplicate and capacity checks compare against. Use a fresh Scan for each
// catalog.
class Scan {
 public:
  explicit Scan(AddonCatalog& catalog) : catalog_(catalog), report_{catalog} {}

  // False when the scan must stop.
  bool skills(const fs::path& folder) {
    auto listing = list(folder, "Cannot read entry: ", report_);
    if (!listing) {
      report_(folder, "Cannot read skills: " + listing.error.message());
      return false;
    }
    if (listing->too_many) {
      report_(folder, "Too many entries; keep at most 256 items in the skills folder.");
      return false;
    }
    std::error_code ec;
    // Resolved once for the whole folder, since the root may lie below links. skill() compares
    // resolved file paths with it, and an unresolved folder would make genuine skills look as if
    // they were outside.
    const fs::path canonical = fs::canonical(folder, ec);
    if (ec) {
      report_(folder, ec.message());
      return false;
    }
    for (const fs::path& entry : listing->entries) skill(entry, canonical);
    return true;
  }

  // Answers nothing because nothing comes after it: a folder that cannot be listed or is overfull
  // simply leaves the catalog without extensions.
  void extensions(const fs::path& folder) {
    auto listing = list(folder, "", report_);
    if (!listing) {
      report_(folder, listing.error.message());
      return;
    }
    if (listing->too_many) {
      report_(folder, "Too many extension entries (maximum 256).");
      return;
    }
    for (const fs::path& entry : listing->entries) extension(entry);
  }

 private:
  // Runs from cheap checks to costly ones and leaves at the first problem. Entries that are
  // plainly no skill, such as other file types or a folder without SKILL.md, are passed over
  // without an error.
  void skill(const fs::path& entry, const fs::path& canonical_folder) {
    auto status = own_status(entry);
    if (!status) return report_(entry, status.error.message());
    if (S_ISLNK(status->st_mode)) return report_(entry, "Links are not loaded as skills.");
    fs::path file;
    std::string id_source;
    if (S_ISDIR(status->st_mode)) {
      file = entry / "SKILL.md";
      std::error_code ec;
      // fs::exists follows links, so a SKILL.md linking to nothing counts as absent. One linking
      // to a real file gets past this line and is refused by the status check below.
      if (!fs::exists(file, ec)) return;
      id_source = entry.filename().native();
    } else if (S_ISREG(status->st_mode) && has_md_extension(entry)) {
      file = entry;
      id_source = entry.stem().native();
    } else {
      return;
    }

    // Needed for the folder form, where only the folder has been looked at so far; the file inside
    // could still be a link or a folder.
    status = own_status(file);
    if (!status) return report_(file, status.error.message());
    if (!S_ISREG(status->st_mode)) return report_(file, "Skill must be a regular file, not a link.");
    std::error_code ec;
    const fs::path real = fs::canonical(file, ec);
    if (ec) return report_(file, ec.message());
    // Both sides are fully resolved, so the comparison concerns the places the paths really lead
    // to and not their spelling.
    if (!util::is_within(canonical_folder, real)) {
      return report_(file, "Skill path escapes the skills directory.");
    }
    Read read = read_capped(file, kMaxSkillFileBytes + 1);
    if (!read.regular) return report_(file, "Skill must be a regular file.");
    if (read.error && read.reading) return report_(file, "Cannot read UTF-8 skill: " + read.error.message());
    if (read.error) return report_(file, read.error.message());
    if (!util::is_valid_utf8(read.bytes)) {
      return report_(file, "Cannot read UTF-8 skill: " + std::string(util::kNotUtf8Text));
    }
    if (read.bytes.size() > kMaxSkillFileBytes) {
      return report_(file, "Skill exceeds 32 KiB; split or shorten its instructions.");
    }

    // The name falls back to `id_source` in its original letter case; only the id is lower-cased.
    SkillText parts = split_skill(normalized(read.bytes), util::utf8_lossy(id_source));
    if (!parts.error.empty()) return report_(file, parts.error);
    if (parts.instructions.empty()) return report_(file, "Skill has no instructions.");
    if (parts.name.size() > kMaxSkillNameBytes || parts.description.size() > kMaxSkillDescriptionBytes) {
      return report_(file, "Skill name or description is too long (160 / 1024 bytes).");
    }
    // "Notes.md" and a folder "notes" both give the id "notes". "Notes.md" sorts first because
    // upper-case letters have lower byte values, so the folder is reported as the duplicate.
    std::string id = util::to_lower(util::utf8_lossy(id_source));
    if (skill_ids_.contains(id)) return report_(file, "Duplicate skill id; rename the file or folder.");
    // A skill that does not fit is skipped without ending the scan, so a later, shorter one may
    // still fit within the byte total. Its id is not recorded either.
    if (catalog_.skills.size() >= kMaxSkills || skills_bytes_ + parts.instructions.size() > kMaxSkillsBytes) {
      return report_(file, "Skill capacity exceeded (32 skills / 128 KiB total instructions).");
    }
    skill_ids_.insert(id);
    // Has to come before the push_back, which moves the instructions out of `parts`.
    skills_bytes_ += parts.instructions.size();
    catalog_.skills.push_back({std::move(id), std::move(parts.name), std::move(parts.description), text_of(file),
                               std::move(parts.instructions)});
  }

  // Reports manifest problems under the extension's folder, not under the manifest's own path.
  // Hidden entries and plain files are passed over silently.
  void extension(const fs::path& entry) {
    if (entry.filename().native().starts_with('.')) return;
    auto status = own_status(entry);
    if (!status) return report_(entry, status.error.message());
    if (S_ISLNK(status->st_mode)) return report_(entry, "Extension folders cannot be links.");
    if (!S_ISDIR(status->st_mode)) return;

    const fs::path manifest_path = entry / "manifest.json";
    status = own_status(manifest_path);
    if (!status) return report_(entry, "Missing manifest.json.");
    if (!S_ISREG(status->st_mode) || static_cast<std::uintmax_t>(status->st_size) > kMaxManifestBytes) {
      return report_(entry, "Manifest must be a regular file of at most 16 KiB.");
    }
    Read read = read_capped(manifest_path, kMaxManifestBytes + 1);
    if (!read.regular) return report_(entry, "Manifest must be a regular file of at most 16 KiB.");
    if (read.error) return report_(entry, read.error.message());
    // The size was checked before opening, but the file may have grown since. The extra byte
    // requested from read_capped reveals that.
    if (read.bytes.size() > kMaxManifestBytes) return report_(entry, "Manifest exceeds 16 KiB.");
    json manifest;
    try {
      manifest = util::parse_json_noting_repeats(read.bytes).value;
    } catch (const util::StrictJsonError& e) {
      return report_(entry, std::string("Invalid manifest: ") + e.what());
    }
    // A list or plain value is treated as an empty manifest, so it fails at apiVersion with the
    // same message as a manifest that lacks it.
    if (!manifest.is_object()) manifest = json::object();

    const auto api = manifest.find("apiVersion");
    // The type test comes first so that 1.0, "1" and true are refused; only the integer 1 passes.
    if (api == manifest.end() || !api->is_number_integer() || *api != 1) {
      return report_(entry, "Extension apiVersion must be 1.");
    }
    // Reports the problem itself, so callers just return on null. The pointer leads into
    // `manifest`, which must stay unchanged while it is in use. Blanks are trimmed for the test
    // only: the value comes back as written.
    auto nonempty = [&](const char* key) -> const std::string* {
      auto it = manifest.find(key);
      if (it == manifest.end() || !it->is_string() || trimmed(it->get_ref<const std::string&>()).empty()) {
        report_(entry, std::string("Manifest ") + key + " must be nonempty text.");
        return nullptr;
      }
      return it->get_ptr<const std::string*>();
    };
    const std::string* id = nonempty("id");
    if (!id) return;
    if (!valid_extension_id(*id)) {
      return report_(entry,
                     "Extension id must use a leading lowercase letter, lowercase letters, digits, hyphens, and "
                     "underscores (maximum 64).");
    }
    const std::string* name = nonempty("name");
    if (!name) return;
    std::string description;
    // Optional: a description that is missing or not text is left empty and is no error.
    if (auto it = manifest.find("description"); it != manifest.end() && it->is_string()) description = *it;
    if (name->size() > kMaxExtensionNameBytes || description.size() > kMaxExtensionDescriptionBytes) {
      return report_(entry, "Extension name or description is too long.");
    }
    const std::string* entry_file = nonempty("entry");
    if (!entry_file) return;
    if (auto usable = check_entry_file(entry, *entry_file); !usable) return report_(entry, usable.error);

    // Placed after the manifest and entry file checks, so a broken extension does not take the id
    // away from a sound one that sorts later.
    if (!extension_ids_.insert(*id).second) return report_(entry, "Duplicate extension id.");
    if (catalog_.extensions.size() >= kMaxExtensions) {
      return report_(entry, "At most 64 extensions can be installed.");
    }
    catalog_.extensions.push_back({*id, *name, description, text_of(entry), *entry_file});
  }

  // Accepts "a-1_b", but not "1a", "-a" or "A". The emptiness test must stay first because id[0]
  // is read in the same condition.
  static bool valid_extension_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxExtensionIdBytes || !(id[0] >= 'a' && id[0] <= 'z')) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
  }

  // The entry file named by `relative` inside the extension folder `folder`: plain names
  // only, no link on the way, a regular .js or .mjs file of at most 1 MiB.
  static util::Outcome<void> check_entry_file(const fs::path& folder, std::string_view relative) {
    using Result = util::Outcome<void>;
    constexpr const char* kOutside = "Extension entry must stay inside its folder.";
    if (relative.starts_with('/')) return Result::fail(kOutside);
    // Splits at slashes and drops empty names: "dist//main.js" gives "dist" and "main.js". A "."
    // is refused like "..", so "./main.js" does not pass.
    std::vector<std::string_view> names;
    for (std::string_view rest = relative; !rest.empty();) {
      const std::size_t slash = rest.find('/');
      std::string_view name = rest.substr(0, slash);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      if (name.empty()) continue;
      if (name == "." || name == "..") return Result::fail(kOutside);
      names.push_back(name);
    }
    if (names.empty()) return Result::fail(kOutside);
    // Tests each step from the folder down, because a link in the middle would lead elsewhere even
    // when the last name is a regular file. After the loop `st` holds the status of the last name,
    // which the checks below rely on.
    fs::path path = folder;
    struct stat st {};
    for (std::string_view name : names) {
      path /= name;
      auto status = own_status(path);
      if (!status) return Result::fail("Extension entry is missing.");
      st = *status;
      if (S_ISLNK(st.st_mode)) return Result::fail("Extension entry cannot contain links.");
    }
    // The comparison is case-sensitive, unlike the one for skill files: "main.JS" is refused.
    const std::string ext = path.extension().native();
    if (!S_ISREG(st.st_mode) || (ext != ".js" && ext != ".mjs")) {
      return Result::fail("Extension entry must be a JavaScript file (.js, .mjs).");
    }
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxEntryFileBytes) {
      return Result::fail("Extension entry exceeds 1 MiB.");
    }
    return Result::ok();
  }

  AddonCatalog& catalog_;
  Report report_;
  // Lower-cased ids of the accepted skills.
  std::set<std::string> skill_ids_;
  // Ids of the extensions that passed their checks, including those then turned away because the
  // catalog was full.
  std::set<std::string> extension_ids_;
  std::size_t skills_bytes_ = 0;
};

}  // namespace

// ordered_json keeps members in the order they are assigned, so moving a line here changes the
// output.
ordered_json to_json(const InstalledSkill& skill) {
  ordered_json out = ordered_json::object();
  out["id"] = skill.id;
  out["name"] = skill.name;
  out["description"] = skill.description;
  out["path"] = skill.path;
  out["instructions"] = skill.instructions;
  return out;
}

ordered_json to_json(const InstalledExtension& extension) {
  ordered_json out = ordered_json::object();
  out["id"] = extension.id;
  out["name"] = extension.name;
  out["description"] = extension.description;
  out["path"] = extension.path;
  return out;
}

ordered_json to_json(const AddonError& error) {
  ordered_json out = ordered_json::object();
  out["path"] = error.path;
  out["message"] = error.message;
  return out;
}

ordered_json to_json(const AddonCatalog& catalog) {
  // The generic lambda lets overload resolution pick the to_json that fits each list's element
  // type.
  auto array = [](const auto& items) {
    ordered_json out = ordered_json::array();
    for (const auto& item : items) out.push_back(to_json(item));
    return out;
  };
  ordered_json out = ordered_json::object();
  out["skills"] = array(catalog.skills);
  out["extensions"] = array(catalog.extensions);
  out["errors"] = array(catalog.errors);
  out["skills_dir"] = catalog.skills_dir;
  out["extensions_dir"] = catalog.extensions_dir;
  return out;
}

AddonCatalog load_catalog(const fs::path& root) {
  AddonCatalog catalog;
  const fs::path skills = root / "skills";
  const fs::path extensions = root / "extensions";
  catalog.skills_dir = text_of(skills);
  catalog.extensions_dir = text_of(extensions);
  Report report{catalog};
  // The root goes first: creating `skills` beneath a root that is a link would write through that
  // link. On failure the catalog returned already carries both folder paths and the error.
  for (const fs::path& folder : {root, skills, extensions}) {
    if (!ensure_folder(folder, report)) return catalog;
  }
  Scan scan(catalog);
  if (scan.skills(skills)) scan.extensions(extensions);
  return catalog;
}

json runtime_list(const std::vector<InstalledExtension>& extensions) {
  json list = json::array();
  // Tracks the exact length of the compact array. With two items of 50 bytes it goes from 2 to 52
  // and then, with the comma, to 103.
  std::size_t size = 2;  // []
  for (const InstalledExtension& extension : extensions) {
    json item = {{"id", extension.id},
                 {"folder", text_of(fs::path(extension.path).filename())},
                 {"entry", extension.entry}};
    const std::size_t item_size = util::dump(item).size() + (list.empty() ? 0 : 1);
    // Skips just this item, so a shorter one later in the catalog can still be included.
    if (size + item_size > kMaxRuntimeListBytes) continue;
    size += item_size;
    list.push_back(std::move(item));
  }
  return list;
}

std::string skills_prompt(const std::vector<InstalledSkill>& skills) {
  if (skills.empty()) return "";
  std::string out(kSkillsHeader);
  for (const InstalledSkill& skill : skills) {
    // A plain json object writes its keys in ascending order.
    json line = {{"description", skill.description},
                 {"id", skill.id},
                 {"instructions", skill.instructions},
                 {"skill", skill.name}};
    // JSON escapes the line feeds inside the instructions, so each skill stays on a single line
    // however long its text is.
    out += util::dump(line);
    out += '\n';
  }
  return out;
}

}  // namespace quillo_core::addons
