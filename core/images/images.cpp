/*
 * Turns raw bytes, base64 text or a provider's answer into PNG files in the vault, and reads them
 * back. All three inputs end in write_png, which returns an image path in the form that
 * is_asset_path accepts for a later read. The helpers report failure by throwing ImageError, which
 * store_png and read_asset turn into an Outcome at the edge. Input is checked before the folder is
 * created, and generation settles key, prompt and folder before it contacts the provider.
 */
#include "core/images/images.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/images/provider.h"
#include "core/util/paths.h"
#include "core/util/base64.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "core/util/platform_words.h"
#include "core/util/strict_json.h"
#include "core/util/unicode.h"
#include "core/util/uuid.h"

namespace quillo_core::images {

namespace fs = std::filesystem;
using Kind = ImageError::Kind;

namespace {

constexpr std::string_view kNamePrefix = "generated-";
constexpr std::string_view kNameSuffix = ".png";
constexpr std::string_view kNoUnusedName = "could not pick an unused asset name";

std::string message_of(Kind kind) {
  switch (kind) {
    case Kind::MissingApiKey:
      return "add an OpenAI API key in provider settings to generate images";
    case Kind::KeychainUnavailable:
      return util::platform_words(
          "the credential store could not be read -- unlock your login keychain and try again");
    case Kind::InvalidApiKey:
      return "that API key cannot be sent in a request header";
    case Kind::EmptyPrompt:
      return "the image prompt is empty";
    case Kind::PromptTooLong:
      return "the image prompt is longer than " + std::to_string(kMaxPromptChars) + " characters";
    case Kind::ProviderUnreachable:
      return "the image provider could not be reached";
    case Kind::NoImageInAnswer:
      return "the image provider's answer was not a single generated image";
    case Kind::NotPng:
      return "that file is not a PNG image";
    case Kind::TooLarge:
      return "the image is larger than " + std::to_string(kMaxImageBytes) + " bytes";
    case Kind::InvalidAssetPath:
      return "not a generated image path (expected " + std::string(kAssetsFolder) + "/generated-<uuid>.png)";
    case Kind::AssetNotFound:
      return "no such generated image";
    case Kind::AssetsNotDirectory:
      return std::string(kAssetsFolder) + "' is not a plain directory in this vault";
    case Kind::AssetNotPlainFile:
      return "that generated image is not a plain file in this vault";
    case Kind::NotAVault:
      return "not a vault directory";
    // These two need a detail that a Kind alone cannot supply, so their factories build the text
    // and use the private constructor.
    case Kind::ProviderStatus:
    case Kind::Storage:
      break;
  }
  return "image error";
}

// Reads four bytes, highest first, without a bounds check: the caller must ensure that at + 4 <=
// b.size(). The bytes 00 00 04 00 give 4 << 8 = 1024. Going through unsigned char keeps a byte
// such as 0x80 from being sign-extended where char is signed.
std::uint32_t be32(std::string_view b, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// Unicode scalar values in `text` (ill-formed sequences count one each).
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  util::for_each_char(text, [&](char32_t, std::string_view) { ++n; });
  return n;
}

// "<assets>/<name>" as the image path the rest of the system uses.
std::string image_path(std::string_view file_name) {
  return std::string(kAssetsFolder) + "/" + std::string(file_name);
}

// Decoded base64 of an image, or NoImageInAnswer / TooLarge.
std::vector<unsigned char> decode_image(std::string_view base64) {
  // Refuses oversized text before any decoding. The largest allowed image needs 12,582,912 / 3 * 4
  // = 16,777,216 characters, which is 1,024 below this limit, so no image of a permitted size is
  // lost here.
  if (char_count(base64) > kMaxBase64Chars) throw ImageError(Kind::TooLarge);
  std::optional<std::vector<unsigned char>> bytes = util::base64_decode_strict(base64);
  if (!bytes) throw ImageError(Kind::NoImageInAnswer);
  // Still needed after the text limit: 16,778,240 characters can decode to 12,583,680 bytes, 768
  // too many.
  if (bytes->size() > kMaxImageBytes) throw ImageError(Kind::TooLarge);
  return std::move(*bytes);
}

// The view borrows the vector's memory, so the vector must outlive it and stay unchanged
// meanwhile.
std::string_view as_chars(const std::vector<unsigned char>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The request body: one compact JSON object, members in this order.
std::string request_body(std::string_view prompt) {
  util::ordered_json body;
  body["model"] = "gpt-image-2";
  body["n"] = 1;
  body["output_format"] = "png";
  body["prompt"] = std::string(prompt);
  body["quality"] = "low";
  body["size"] = "1024x1024";
  return util::dump(body);
}

// The b64_json text of the first element of `data`, or NoImageInAnswer.
std::string image_text_of(std::string_view answer) {
  util::json doc;
  try {
    // The body of an answer that broke off arrives here empty, which is not JSON, so it also ends
    // as NoImageInAnswer.
    doc = util::parse_strict_json(answer);
  } catch (const util::StrictJsonError&) {
    throw ImageError(Kind::NoImageInAnswer);
  }
  if (!doc.is_object()) throw ImageError(Kind::NoImageInAnswer);
  auto data = doc.find("data");
  // The test for an empty array must come first, because front() on one is undefined.
  if (data == doc.end() || !data->is_array() || data->empty()) throw ImageError(Kind::NoImageInAnswer);
  const util::json& first = data->front();
  if (!first.is_object()) throw ImageError(Kind::NoImageInAnswer);
  auto text = first.find("b64_json");
  if (text == first.end() || !text->is_string()) throw ImageError(Kind::NoImageInAnswer);
  return text->get<std::string>();
}

// Works on a copy of `target`, which brings only the address and limits, and fills in key and
// body. The key is held as a view, so the caller's text must live until the exchange is over.
GeneratedImage generate(const detail::ProviderRequest& target, const fs::path& vault_root, std::string_view api_key,
                        std::string_view prompt) {
  if (api_key.empty()) throw ImageError(Kind::MissingApiKey);
  for (char c : api_key) {
    // Only visible ASCII passes, so a line break in the key cannot end the authorization header
    // and start another. Bytes from 0x80 up fail whether char is signed (below 0x21) or unsigned
    // (above 0x7E).
    if (c < 0x21 || c > 0x7E) throw ImageError(Kind::InvalidApiKey);
  }
  std::string_view trimmed = util::trim_white_space(prompt);
  if (trimmed.empty()) throw ImageError(Kind::EmptyPrompt);
  if (char_count(trimmed) > kMaxPromptChars) throw ImageError(Kind::PromptTooLong);

  // Done before the request, so a vault that cannot hold the image fails without asking the
  // provider for one.
  const fs::path assets = assets_dir(vault_root, false);

  detail::ProviderRequest request = target;
  request.api_key = api_key;
  request.body = request_body(trimmed);
  detail::ProviderAnswer answer = detail::post_to_provider(request);
  // An over-long body counts only with status 200. With any other status the status itself is
  // reported, whatever became of the body.
  if (answer.status == 200 && answer.over_cap) throw ImageError(Kind::TooLarge);
  if (answer.status != 200) {
    // The error holds 16 bits. Without the clamp a status of 65,936 would wrap round to 400.
    throw ImageError::provider_status(static_cast<std::uint16_t>(std::clamp(answer.status, 0L, 65535L)));
  }

  std::vector<unsigned char> png = decode_image(image_text_of(answer.body));
  return write_png(assets, as_chars(png));
}

}  // namespace

ImageError::ImageError(Kind kind) : std::runtime_error(message_of(kind)), kind_(kind) {}

ImageError ImageError::provider_status(std::uint16_t status) {
  return ImageError(Kind::ProviderStatus, status, "the image provider answered HTTP " + std::to_string(status));
}

ImageError ImageError::storage(std::string text) {
  return ImageError(Kind::Storage, 0, "image storage failed: " + text);
}

ImageError storage(std::error_code code) { return ImageError::storage(code.message()); }

PngSize check_png(std::string_view b) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  static constexpr unsigned char kHeader[8] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  static constexpr unsigned char kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  if (b.size() > kMaxImageBytes) throw ImageError(Kind::TooLarge);
  // Must come before the comparisons and be32. The minimum is 8 signature bytes, a 25-byte header
  // chunk and a 12-byte end chunk, 45 in all, so each offset used below lies inside the data.
  if (b.size() < kMinPngBytes) throw ImageError(Kind::NotPng);
  auto matches = [&](std::size_t at, const unsigned char* want, std::size_t n) {
    return std::equal(want, want + n, reinterpret_cast<const unsigned char*>(b.data()) + at);
  };
  if (!matches(0, kSignature, sizeof kSignature) || !matches(8, kHeader, sizeof kHeader) ||
      !matches(b.size() - sizeof kEnd, kEnd, sizeof kEnd)) {
    throw ImageError(Kind::NotPng);
  }
  // The signature takes bytes 0 to 7 and the header chunk's length and type 8 to 15, so width
  // starts at 16 and height at 20.
  PngSize size{be32(b, 16), be32(b, 20)};
  auto fits = [](std::uint32_t d) { return d >= 1 && d <= kMaxDimension; };
  if (!fits(size.width) || !fits(size.height)) throw ImageError(Kind::NotPng);
  return size;
}

bool is_asset_path(std::string_view path) {
  // A cheap first filter, since a matching path has exactly 14 + 1 + 10 + 36 + 4 = 65 characters.
  // The lower bound of 15 covers the folder and its slash, which keeps the later substr from
  // running past the end.
  if (path.size() < kMinAssetPath || path.size() > kMaxAssetPath) return false;
  if (!path.starts_with(kAssetsFolder) || path.substr(kAssetsFolder.size(), 1) != "/") return false;
  std::string_view name = path.substr(kAssetsFolder.size() + 1);
  if (!name.starts_with(kNamePrefix) || !name.ends_with(kNameSuffix)) return false;
  // The prefix holds no "." and the suffix begins with one, so the two cannot overlap and both
  // removals stay inside the name.
  name.remove_prefix(kNamePrefix.size());
  name.remove_suffix(kNameSuffix.size());
  return util::is_lower_uuid(name);
}

fs::path assets_dir(const fs::path& vault_root, bool reading) {
  std::error_code ec;
  // Links in the vault root itself are resolved here, so a vault may be opened through one. The
  // rule against links applies to the two levels below it.
  fs::path root = fs::canonical(vault_root, ec);
  if (ec || !fs::is_directory(root, ec)) throw ImageError(Kind::NotAVault);

  fs::path dir = root;
  for (const char* level : {".quillo", "assets"}) {
    dir /= level;
    auto st = util::entry_status(dir);
    if (!st) throw storage(st.error);
    if (*st) {
      // The status is the entry's own, so a link to a directory fails this test as a plain file
      // does.
      if (!S_ISDIR((*st)->st_mode)) throw ImageError(Kind::AssetsNotDirectory);
      continue;
    }
    if (reading) throw ImageError(Kind::AssetNotFound);
    const std::error_code made = util::make_folder(dir);
    if (!made) continue;
    if (made != std::errc::file_exists) throw storage(made);
    // Made meanwhile by someone else: a directory is fine.
    auto again = util::entry_status(dir);
    if (!again) throw storage(again.error);
    // The entry was there when creation failed and is gone now. This is reported as an error
    // rather than tried again.
    if (!*again) throw storage(std::make_error_code(std::errc::no_such_file_or_directory));
    if (!S_ISDIR((*again)->st_mode)) throw ImageError(Kind::AssetsNotDirectory);
  }
  return dir;
}

// `assets` should come from assets_dir, since the folder is not checked or created here. The bytes
// are checked even if the caller did so, because the result needs the width and height.
GeneratedImage write_png(const fs::path& assets, std::string_view bytes, const UuidSource& uuid) {
  const PngSize size = check_png(bytes);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = std::string(kNamePrefix) + (uuid ? uuid() : util::random_uuid()) + std::string(kNameSuffix);
    util::AtomicWriteOptions options;
    options.sync = true;
    options.no_follow = true;
    // Makes a taken name fail at the rename step instead of overwriting an existing image. The
    // retry below depends on it.
    options.no_replace = true;
    auto written = util::atomic_write(assets / name, bytes, options);
    if (written) return GeneratedImage{image_path(name), std::string(kPngMime), bytes.size(), size.width, size.height};
    const util::AtomicWriteError& error = written.error;
    // Only a name already in use is worth another draw. The same code from an earlier step, or
    // another code from the rename, ends the store at once.
    if (error.step == util::AtomicWriteError::Step::Rename && error.code == std::errc::file_exists) continue;
    throw storage(error.code);
  }
  throw ImageError::storage(std::string(kNoUnusedName));
}

namespace {

// The check comes before assets_dir because that call creates missing folders, which rejected
// bytes must not cause.
GeneratedImage store_checked(const fs::path& vault_root, std::string_view bytes) {
  check_png(bytes);
  return write_png(assets_dir(vault_root, false), bytes);
}

}  // namespace

util::Outcome<GeneratedImage> store_png(const fs::path& vault_root, std::string_view bytes) {
  return util::caught<ImageError>([&] { return store_checked(vault_root, bytes); });
}

GeneratedImage import_generated_png(const fs::path& vault_root, std::string_view base64) {
  std::vector<unsigned char> bytes = decode_image(base64);
  return store_checked(vault_root, as_chars(bytes));
}

GeneratedImage generate_image(const fs::path& vault_root, std::string_view api_key, std::string_view prompt,
                              const Endpoint& endpoint) {
  detail::ProviderRequest target;
  target.url = endpoint.url;
  target.time_limit = endpoint.time_limit;
  target.https_only = endpoint.https_only;
  return generate(target, vault_root, api_key, prompt);
}

namespace {

// Goes from the path's text to the folder, the entry's status, its real location and at last its
// content. Each step relies on the one before, so keep the order.
AssetRead read_checked(const fs::path& vault_root, std::string_view path) {
  if (!is_asset_path(path)) throw ImageError(Kind::InvalidAssetPath);
  // Cannot run past the end, as is_asset_path has confirmed the folder and the slash after it.
  const std::string_view name = path.substr(kAssetsFolder.size() + 1);
  const fs::path assets = assets_dir(vault_root, true);
  const fs::path file = assets / name;

  auto looked = util::entry_status(file);
  if (!looked) throw storage(looked.error);
  if (!*looked) throw ImageError(Kind::AssetNotFound);
  // Refers into `looked`, which must stay alive until the read below has compared the opened file
  // with it.
  const struct stat& seen = **looked;
  if (!S_ISREG(seen.st_mode)) throw ImageError(Kind::AssetNotPlainFile);
  if (static_cast<std::uint64_t>(seen.st_size) > kMaxImageBytes) throw ImageError(Kind::TooLarge);

  std::error_code ec;
  fs::path resolved = fs::canonical(file, ec);
  // `assets` is already canonical, so the two paths can be compared directly. A result outside the
  // folder means that the entry now leads elsewhere.
  if (ec || resolved == assets || !util::is_within(assets, resolved)) throw ImageError(Kind::AssetNotPlainFile);

  // Non-blocking, so a pipe swapped in since the look above cannot stall the caller;
  // a file that grew meanwhile is noticed without being read whole.
  auto read = util::read_looked_at(file, seen, util::RegularFile{kMaxImageBytes});
  if (!read) {
    using Step = util::RegularReadError::Step;
    switch (read.error.step) {
      case Step::Open:
        // The file vanished between the look and the open, so the answer is the same as if it had
        // never been there.
        if (read.error.code == std::errc::no_such_file_or_directory) throw ImageError(Kind::AssetNotFound);
        // An open that refuses links reports one with this code, which here means that the entry
        // was swapped after the look.
        if (read.error.code == std::errc::too_many_symbolic_link_levels) throw ImageError(Kind::AssetNotPlainFile);
        throw storage(read.error.code);
      case Step::NotRegular:
        throw ImageError(Kind::AssetNotPlainFile);
      case Step::TooLarge:
      case Step::Grew:
        throw ImageError(Kind::TooLarge);
      case Step::Stat:
      case Step::Read:
        throw storage(read.error.code);
    }
  }
  AssetRead result{image_path(name), std::vector<unsigned char>(read->begin(), read->end()), std::string(kPngMime)};
  // Runs on the very bytes being returned, so a change on disk after the earlier steps cannot get
  // round it.
  check_png(as_chars(result.bytes));
  return result;
}

}  // namespace

util::Outcome<AssetRead> read_asset(const fs::path& vault_root, std::string_view path) {
  return util::caught<ImageError>([&] { return read_checked(vault_root, path); });
}


}  // namespace quillo_core::images
