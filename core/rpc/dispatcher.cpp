/*
 * Turns one line of JSON-RPC text into at most one reply line. A line is parsed, handle_message
 * separates requests from notifications, call picks the tool, and reply writes the outcome under
 * the request's id. Helpers report failure by throwing, and call turns what they throw into an
 * error code and text, so tool code can use each value directly. Image, reference and company
 * tools branch off before the check for a poisoned vault; the remaining methods pass that check
 * first. The with_ setters must be finished before threads share the object, because the fields
 * they set are read without a lock.
 */
#include "core/rpc/dispatcher.h"

#include <exception>
#include <limits>
#include <system_error>
#include <utility>

#include "core/rpc/tool_params.h"
#include "core/util/ascii.h"
#include "core/util/float_text.h"
#include "core/util/strict_json.h"
#include "core/util/unicode.h"

namespace quillo_core::rpc {

namespace fs = std::filesystem;
using util::json;
using Answer = util::Outcome<json, ToolError>;
using detail::fail;
using detail::text_param;
using detail::ToolFailure;
using agent_tools::Tool;

namespace {

// A document id parameter: a required string that makes a valid id; the vault
// error's text otherwise.
vault::DocId doc_id_param(const json& params, const char* name) {
  const std::string& text = text_param(params, name);
  try {
    return vault::DocId::make(text);
  } catch (const vault::VaultError& e) {
    // Translated here so that a malformed id is reported as -32602; left alone it would miss the
    // ToolFailure branch in call and lose that code.
    fail(kInvalidParams, e.what());
  }
}

// `limit` of tool.search_vault: 10 when absent, else a count (0 to 2^64-1).
std::size_t limit_param(const json& params) {
  const json* value = detail::param(params, "limit");
  // Only absence gives 10; an explicit 0 is a valid count and is passed on as 0.
  if (!value) return 10;
  std::optional<std::uint64_t> limit = detail::count_value(*value);
  if (!limit) fail(kInvalidParams, "invalid param: limit");
  return static_cast<std::size_t>(*limit);
}

// The vault's attached files are read through read_reference, never as documents:
// the id names them (ASCII case ignored), or the document's real path lies inside
// the references folder.
bool is_attached_file(const fs::path& root, const vault::DocId& id) {
  // Checked on the text alone, so an id such as ".Quillo/Refs/a.png" is caught even when no such
  // file exists and canonical would fail.
  if (util::ascii_lower(id.str()).starts_with(".quillo/refs/")) return true;
  std::error_code ec;
  // canonical resolves symbolic links, so an ordinary looking id that links into the references
  // folder is caught too. Without that folder the call fails and nothing can lie inside it.
  fs::path refs = fs::canonical(root / ".quillo/refs", ec);
  if (ec) return false;
  fs::path doc = fs::canonical(root / id.str(), ec);
  if (ec) return false;
  // The closing slash keeps a sibling such as ".quillo/refs-old" from matching.
  std::string prefix = util::ascii_lower(refs.string()) + "/";
  std::string target = util::ascii_lower(doc.string());
  return target.size() > prefix.size() && target.starts_with(prefix);
}

json image_result(const images::GeneratedImage& image, const std::string& markdown) {
  return json{{"path", image.path},   {"markdown", markdown},  {"width", image.width},
              {"height", image.height}, {"bytes", image.bytes}, {"mime", image.mime}};
}

// These characters are blanked, not escaped, so that the prompt cannot close or alter the Markdown
// image that generate_image builds around it.
bool alt_blank(char32_t c) {
  if (util::is_control_char(c)) return true;
  switch (c) {
    case U'(': case U')': case U'*': case U'<': case U'>': case U'[': case U'\\': case U']': case U'_': case U'`':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string alt_text(std::string_view prompt) {
  // The words, each a run of characters that are neither white space nor blanked.
  std::vector<std::string> chars;  // the joined text, one character an entry
  // A space is only noted here and written before the next kept character. That joins runs and
  // drops both ends: "  a [b] " becomes "a b".
  bool pending_space = false;
  util::for_each_char(prompt, [&](char32_t c, std::string_view bytes) {
    if (alt_blank(c) || util::is_white_space(c)) {
      pending_space = !chars.empty();
      return;
    }
    if (pending_space) chars.emplace_back(" ");
    pending_space = false;
    chars.emplace_back(bytes);
  });
  // Each entry holds one whole character, so the limit counts characters, not bytes, and a cut
  // never splits a UTF-8 sequence. 80 characters stay whole; 81 become 79 and the ellipsis, or
  // fewer when the cut falls after a space.
  std::size_t keep = chars.size();
  bool cut = keep > 80;
  if (cut) {
    keep = 79;
    while (keep > 0 && chars[keep - 1] == " ") --keep;
  }
  std::string out;
  for (std::size_t i = 0; i < keep; ++i) out += chars[i];
  if (cut) out += "\xE2\x80\xA6";
  return out;
}

Dispatcher::Dispatcher(documents::PinnedVault vault, StreamSender events)
    : vault_(std::move(vault)), events_(std::move(events)) {}

// Without this call images_ stays null and call answers the image tool as an unknown method.
Dispatcher& Dispatcher::with_images(std::shared_ptr<ImageTool> images) {
  images_ = std::move(images);
  return *this;
}

Dispatcher& Dispatcher::with_brand_loom(std::shared_ptr<orvane::BrandLoomSearch> backend) {
  brand_loom_ = std::move(backend);
  return *this;
}

Dispatcher& Dispatcher::with_authorizer(std::shared_ptr<const brand_loom::Authorizer> authorizer) {
  authorizer_ = std::move(authorizer);
  return *this;
}

std::optional<json> Dispatcher::read_message(std::string_view line) {
  try {
    // One value and nothing after it; nesting is capped, so a hostile line cannot
    // overflow the stack. A repeated member keeps its last value.
    return util::parse_json_noting_repeats(line).value;
  } catch (const util::StrictJsonError&) {
    return std::nullopt;
  }
}

namespace {

// Writes either result or error, never both, as JSON-RPC 2.0 demands.
std::string reply(const json& id, Answer answer) {
  json out = json::object();
  out["id"] = id;
  out["jsonrpc"] = "2.0";
  if (answer) {
    out["result"] = std::move(*answer);
  } else {
    out["error"] = json{{"code", answer.error.code}, {"message", answer.error.message}};
  }
  return util::dump(out);
}

}  // namespace

std::optional<std::string> Dispatcher::handle_line(std::string_view line) const {
  auto message = read_message(line);
  // The id is null because a line that could not be parsed has none to echo.
  if (!message) return reply(nullptr, Answer::fail({kParseError, "parse error"}));
  return handle_message(std::move(*message));
}

std::optional<std::string> Dispatcher::answer_line(std::string_view line) const {
  auto message = read_message(line);
  if (!message) return reply(nullptr, Answer::fail({kParseError, "parse error"}));
  // These are the shapes handle_message drops silently. Here [1] is answered with id null and
  // {"id":7} with id 7, so a waiting client is not left hanging.
  if (!message->is_object() || !message->contains("method")) {
    const json id = message->is_object() ? message->value("id", json()) : json();
    return reply(id, Answer::fail({kInvalidRequest, "invalid request"}));
  }
  return handle_message(std::move(*message));
}

std::optional<std::string> Dispatcher::handle_message(json message) const {
  try {
    if (!message.is_object()) return std::nullopt;
    auto method_it = message.find("method");
    if (method_it == message.end()) return std::nullopt;
    // A method that is not a string becomes empty text, so a request with an id still gets an
    // answer from call.
    const std::string method = method_it->is_string() ? method_it->get<std::string>() : std::string();
    auto params_it = message.find("params");
    // The message is ours: its parameters (an image's whole text, say) move, not copy.
    const json params = params_it != message.end() ? std::move(*params_it) : json::object();

    auto id_it = message.find("id");
    // Only a missing id makes a notification; an explicit "id": null is still answered.
    if (id_it == message.end()) {
      // A notification: only stream events are taken; nothing is answered.
      if (method == "event.stream") events_.send(stream_event_of(params));
      return std::nullopt;
    }
    return reply(*id_it, call(method, params));
  } catch (const std::exception& e) {
    // Only building the reply itself can get here (memory).
    return util::dump(json{{"error", {{"code", kToolFailed}, {"message", e.what()}}},
                           {"id", nullptr},
                           {"jsonrpc", "2.0"}});
  }
}

Answer Dispatcher::call(std::string_view method, const json& params) const {
  try {
    // Matched by its literal name before the tool lookup, and independent of images_, so importing
    // works without an image generator.
    if (method == "internal.import_generated_image") return Answer::ok(import_generated_image(params));
    const std::optional<Tool> tool = agent_tools::tool_of_method(method);
    // The tools outside the vault take its lock themselves, only as long as they need it.
    if (tool) {
      switch (*tool) {
        case Tool::GenerateImage:
          if (!images_) return Answer::fail({kUnknownMethod, "unknown method: tool.generate_image"});
          return Answer::ok(generate_image(params));
        case Tool::ReadReference:
          return Answer::ok(read_reference(params));
        case Tool::SearchBrandLoom:
          return Answer::ok(search_brand_loom(params));
        case Tool::CompanyKnowledge:
        case Tool::SiteArticleInventory:
        case Tool::StoredSiteAudit:
        case Tool::ValidatePreparedArticle:
          return Answer::ok(workflow_tool(*tool, params));
        // The vault tools leave the switch to reach the poison check below.
        case Tool::ListVault:
        case Tool::SearchVault:
        case Tool::ReadDocument:
        case Tool::CreateDocument:
        case Tool::ProposeEdit:
          break;
      }
    }

    // A poisoned vault refuses its methods, and any other, before their parameters
    // are looked at.
    if (vault_.poisoned()) return Answer::fail({kToolFailed, kCorePoisoned});
    return Answer::ok(vault_method(tool, method, params));
  } catch (const ToolFailure& f) {
    // A ToolFailure keeps the code chosen where it was thrown. Other exceptions become -32000 with
    // their text, or with a fixed text when they do not derive from std::exception.
    return Answer::fail(f.error);
  } catch (const std::exception& e) {
    return Answer::fail({kToolFailed, e.what()});
  } catch (...) {
    return Answer::fail({kToolFailed, "internal error"});
  }
}

namespace {

// The value of a vault call; its failure as a -32000 tool error with its text.
template <class T>
T vault_answer(util::Outcome<T> outcome) {
  if (!outcome) fail(kToolFailed, std::move(outcome.error));
  return std::move(*outcome);
}

}  // namespace

// Each branch reads its parameters before it calls on the vault for them, so a bad parameter is
// reported first. An empty tool matches no branch and falls through to the unknown-method error at
// the end.
json Dispatcher::vault_method(std::optional<Tool> tool, std::string_view method, const json& params) const {
  if (tool == Tool::ListVault) {
    json docs = json::array();
    for (const vault::DocMeta& meta : vault_answer(vault_.list())) {
      docs.push_back({{"id", meta.id.str()}, {"title", meta.title}});
    }
    return json{{"docs", std::move(docs)}};
  }
  if (tool == Tool::SearchVault) {
    const std::string& query = text_param(params, "query");
    const std::size_t limit = limit_param(params);
    json hits = json::array();
    for (const search::Hit& hit : vault_answer(vault_.search(query, limit))) {
      hits.push_back({{"id", hit.id.str()}, {"score", util::shortest_double(hit.score)}, {"snippet", hit.snippet}});
    }
    return json{{"hits", std::move(hits)}};
  }
  if (tool == Tool::ReadDocument) {
    vault::DocId id = doc_id_param(params, "id");
    // Must come before the read: attached files are reachable only through grants, which this
    // method does not look at.
    if (is_attached_file(vault_answer(vault_.root()), id)) fail(kToolFailed, kUseReadReference);
    vault::Document doc = vault_answer(vault_.read(id));
    return json{{"id", doc.id.str()},
                {"front_matter", std::move(doc.front_matter)},
                {"body", std::move(doc.body)},
                {"raw", std::move(doc.raw)},
                {"hash", std::move(doc.hash)}};
  }
  if (tool == Tool::CreateDocument) {
    const std::string& title = text_param(params, "title");
    vault::DocId id = vault_answer(vault_.create(title));
    return json{{"id", id.str()}};
  }
  if (tool == Tool::ProposeEdit) {
    vault::DocId id = doc_id_param(params, "doc_id");
    const std::string& old_text = text_param(params, "old_text");
    const std::string& new_text = text_param(params, "new_text");
    proposals::Proposal proposal = vault_answer(vault_.propose(id, old_text, new_text));
    return json{{"proposal_id", proposal.id}, {"status", "pending"}};
  }
  fail(kUnknownMethod, "unknown method: " + std::string(method));
}

fs::path Dispatcher::vault_root(const char* poisoned) const {
  auto root = vault_.root();
  // Only the Unavailable kind takes the caller's wording, so company tools can say "Workspace is
  // unavailable." where image tools keep the default text.
  if (!root) fail(kToolFailed, root.error.kind == util::ErrorKind::Unavailable ? std::string(poisoned) : root.error.text());
  return std::move(*root);
}

json Dispatcher::generate_image(const json& params) const {
  const std::string& prompt = text_param(params, "prompt");
  const fs::path root = vault_root();
  // No lock is held while the provider is asked (up to two minutes).
  images::GeneratedImage image = images_->generate(root, prompt);
  // The generator receives the prompt unchanged; only the alt text is cleaned. "a [red] fox" gives
  // "![a red fox](...)" with the image's path.
  return image_result(image, "![" + alt_text(prompt) + "](" + image.path + ")");
}

json Dispatcher::import_generated_image(const json& params) const {
  const std::string& png_base64 = text_param(params, "png_base64");
  const fs::path root = vault_root();
  images::GeneratedImage image = images::import_generated_png(root, png_base64);
  // The alt text is fixed because an import carries no prompt to derive one from.
  return image_result(image, "![Generated image](" + image.path + ")");
}

}  // namespace quillo_core::rpc
