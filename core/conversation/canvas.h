#pragma once
// Canvas ownership: a canvas saved under a slug of its own belongs to the first
// document that claims it. The records live beside the vault's conversations
// (conversation.h): conversations/<vault digest>/legacy-canvases/ holds per slug
// <slug digest>.lock (locked during a claim, never written, kept) and <slug digest>.json,
// a Binding {"version":1,"id":<slug>,"document":<owner>} that never changes once
// written. Failures throw ConversationError with the text the front end shows.
#include <filesystem>
#include <string_view>

namespace quillo_core::conversation {

// The longest canvas slug accepted, in bytes.
inline constexpr std::size_t kMaxCanvasSlugBytes = 512;

// Claims the canvas `slug` (1 to 512 bytes, otherwise uninterpreted) for `document` in
// the vault at `workspace`, with the configuration folder `config_dir`. The first
// claim records the owner; the owner may claim again at any time; any other document
// is refused, as is a damaged record, which nothing repairs. A claim of the same slug
// running meanwhile (in any process) makes this one fail at once.
void claim_canvas(const std::filesystem::path& config_dir, const std::filesystem::path& workspace,
                  std::string_view slug, std::string_view document);

}  // namespace quillo_core::conversation
