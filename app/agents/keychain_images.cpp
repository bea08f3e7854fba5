/*
 * Looks the OpenAI key up anew for each image instead of keeping it, turns a failed lookup into an
 * ImageError, and leaves the rest to generate_image.
 */
#include "app/agents/keychain_images.h"

#include <string>
#include <utility>

#include "core/util/unicode.h"

namespace quillo_app {

using quillo_core::images::ImageError;

KeychainImages::KeychainImages() : keys_(std::make_shared<quillo_core::config::KeychainStore>()) {}

KeychainImages::KeychainImages(std::shared_ptr<quillo_core::config::KeyStore> keys,
                               quillo_core::images::Endpoint endpoint)
    : keys_(std::move(keys)), endpoint_(std::move(endpoint)) {}

quillo_core::images::GeneratedImage KeychainImages::generate(const std::filesystem::path& vault_root,
                                                             std::string_view prompt) {
  std::optional<std::string> key;
  try {
    key = keys_->get(quillo_core::config::keychain_account("openai"));
  } catch (const quillo_core::config::ConfigError&) {
    // Only a ConfigError is translated, and its text is dropped; other exceptions pass through.
    throw ImageError(ImageError::Kind::KeychainUnavailable);
  }
  // Trimming serves this test alone: a key of two spaces counts as missing.
  if (!key || quillo_core::util::trim_white_space(*key).empty()) throw ImageError(ImageError::Kind::MissingApiKey);
  return quillo_core::images::generate_image(vault_root, *key, prompt, endpoint_);
}

}  // namespace quillo_app
