#pragma once
// Stored and generated images: PNG files in the vault's private folder
// ".quillo/assets", each under a fresh name "generated-<uuid>.png". This module is the
// only code that creates, checks and reads them. Images arrive as PNG bytes (the
// Word import), as base64 text (the agent's tool server) or from the OpenAI Images
// API (the agent's image tool); the editor reads them back through read_asset.
//
// Everything is plain blocking file and network work on the caller's thread; no
// state is kept between calls and no lock is taken. Every failure is an ImageError,
// whose what() is the text the callers pass on unchanged: store_png and read_asset
// answer it as their Outcome's failure, the rest throw it. A failed store leaves no
// partial image (at most the assets folder it created).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/util/outcome.h"

namespace quillo_core::images {

// The vault-relative assets folder, and the prefix of every image path.
inline constexpr std::string_view kAssetsFolder = ".quillo/assets";
inline constexpr std::string_view kPngMime = "image/png";

// Limits.
inline constexpr std::size_t kMaxImageBytes = 12'582'912;       // stored, read, generated, decoded
inline constexpr std::size_t kMinPngBytes = 45;                 // signature, header chunk, end chunk
inline constexpr std::uint32_t kMaxDimension = 16384;           // width and height, pixels
inline constexpr std::size_t kMaxPromptChars = 4000;            // after trimming, Unicode scalar values
inline constexpr std::size_t kMaxBase64Chars = 16'778'240;      // base64 text of one image
inline constexpr std::size_t kMaxAnswerBytes = 16'843'776;      // provider answer body
inline constexpr std::chrono::seconds kProviderTimeLimit{120};  // the whole provider exchange
inline constexpr int kNameAttempts = 8;                         // names tried per store
inline constexpr std::size_t kMinAssetPath = 15;
inline constexpr std::size_t kMaxAssetPath = 128;

// Where images are generated.
inline constexpr std::string_view kOpenAiImagesUrl = "https://api.openai.com/v1/images/generations";

class ImageError : public std::runtime_error {
 public:
  enum class Kind {
    MissingApiKey,
    KeychainUnavailable,
    InvalidApiKey,
    EmptyPrompt,
    PromptTooLong,
    ProviderUnreachable,
    ProviderStatus,
    NoImageInAnswer,
    NotPng,
    TooLarge,
    InvalidAssetPath,
    AssetNotFound,
    AssetsNotDirectory,
    AssetNotPlainFile,
    NotAVault,
    Storage,
  };

  // Any case that carries nothing (not ProviderStatus, not Storage).
  explicit ImageError(Kind kind);
  // ProviderStatus: "the image provider answered HTTP {status}".
  static ImageError provider_status(std::uint16_t status);
  // Storage: "image storage failed: {text}".
  static ImageError storage(std::string text);

  Kind kind() const noexcept { return kind_; }
  // The HTTP status of ProviderStatus; 0 otherwise.
  std::uint16_t status() const noexcept { return status_; }

 private:
  ImageError(Kind kind, std::uint16_t status, const std::string& text)
      : std::runtime_error(text), kind_(kind), status_(status) {}
  Kind kind_;
  std::uint16_t status_ = 0;
};

// Storage carrying the system's text for `code`.
ImageError storage(std::error_code code);

// The result of every store.
struct GeneratedImage {
  std::string path;  // ".quillo/assets/generated-<uuid>.png"
  std::string mime;  // always "image/png"
  std::uint64_t bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The result of a read.
struct AssetRead {
  std::string path;  // ".quillo/assets/" + the file name
  std::vector<unsigned char> bytes;
  std::string mime;  // "image/png"
};

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The PNG check: 45 to 12,582,912 bytes (more is TooLarge, less NotPng), the PNG
// signature, a 13-byte IHDR chunk first, the IEND chunk as the last 12 bytes, and a
// width and height of 1 to 16384 each. No checksum is verified and nothing is
// decoded. Returns the size from the header; NotPng or TooLarge otherwise.
PngSize check_png(std::string_view bytes);

// ".quillo/assets/generated-<uuid>.png" and nothing else.
bool is_asset_path(std::string_view path);

// The assets folder of the vault at `vault_root`: the canonical root joined with
// ".quillo/assets". Both levels must be real directories (a symbolic link is
// AssetsNotDirectory, never followed). A missing level is AssetNotFound when
// `reading`; otherwise it is created on its own with mode 0777 before the umask.
// NotAVault when the root cannot be resolved or is no directory.
std::filesystem::path assets_dir(const std::filesystem::path& vault_root, bool reading);

// A new random (version 4) UUID in lower-case hyphenated text.
std::string random_uuid();
using UuidSource = std::function<std::string()>;

// Stores checked PNG bytes in the assets folder `assets` under a new name drawn from
// `uuid` (random_uuid when empty): a temporary file created exclusively with mode
// 0600, written, flushed to disk and moved to the name without replacing anything.
// A taken name means another draw, up to 8; then Storage "could not pick an unused
// asset name". Any other failure removes the temporary file and is Storage.
GeneratedImage write_png(const std::filesystem::path& assets, std::string_view bytes,
                         const UuidSource& uuid = {});

// Checks and stores PNG bytes; bad input touches nothing on disk. The failure is the
// ImageError's text.
util::Outcome<GeneratedImage> store_png(const std::filesystem::path& vault_root, std::string_view bytes);
inline util::Outcome<GeneratedImage> store_png(const std::filesystem::path& vault_root,
                                               std::span<const unsigned char> bytes) {
  return store_png(vault_root, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Decodes canonical standard base64 (padding required, no white space) and stores
// the PNG. Text over 16,778,240 characters is TooLarge; text that does not decode
// is NoImageInAnswer.
GeneratedImage import_generated_png(const std::filesystem::path& vault_root, std::string_view base64);

// Where generate_image sends its request: the OpenAI Images API over HTTPS with 120
// seconds for the whole exchange unless told otherwise. Tests give a fake server on
// 127.0.0.1, reached over plain HTTP, with a shorter time limit.
struct Endpoint {
  std::string url{kOpenAiImagesUrl};
  std::chrono::milliseconds time_limit = kProviderTimeLimit;
  bool https_only = true;
};

// Asks the image provider at `endpoint` for one 1024x1024 PNG from `prompt` (trimmed
// of Unicode white space, 1 to 4000 characters) with `api_key`, and stores it. One
// POST, no redirects followed, the answer capped at 16,843,776 bytes; nothing is
// retried. Blocks the caller meanwhile: hold no lock.
GeneratedImage generate_image(const std::filesystem::path& vault_root, std::string_view api_key,
                              std::string_view prompt, const Endpoint& endpoint = {});

// Reads the image at the image path `path`: the path's form, the folder (nothing is
// created), a plain file inside the folder (links refused, also while opening), at
// most 12,582,912 bytes, and the PNG check. The failure is the ImageError's text.
util::Outcome<AssetRead> read_asset(const std::filesystem::path& vault_root, std::string_view path);

}  // namespace quillo_core::images
