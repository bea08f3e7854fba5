#pragma once
// The agent's image tool: generates an image with the OpenAI key stored for the
// "openai" provider and stores it in the vault's assets folder.
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/config/config.h"
#include "core/images/images.h"
#include "core/rpc/dispatcher.h"

namespace quillo_app {

class KeychainImages : public quillo_core::rpc::ImageTool {
 public:
  // The process's key store and the real image provider.
  KeychainImages();
  // Another key store (tests), and the provider at `endpoint`.
  KeychainImages(std::shared_ptr<quillo_core::config::KeyStore> keys, quillo_core::images::Endpoint endpoint);

  // The stored key, or an ImageError: KeychainUnavailable when the store cannot be
  // read, MissingApiKey when no key (or a blank one) is stored. The key goes to the
  // provider as stored.
  quillo_core::images::GeneratedImage generate(const std::filesystem::path& vault_root,
                                               std::string_view prompt) override;

 private:
  std::shared_ptr<quillo_core::config::KeyStore> keys_;
  quillo_core::images::Endpoint endpoint_;
};

}  // namespace quillo_app
