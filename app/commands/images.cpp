/*
 * Answers with a stored image's bytes, or with the error of the first step that fails: finding the
 * vault root or reading the image.
 */
#include "app/commands/images.h"

#include <filesystem>
#include <utility>

#include "app/bridge/errors.h"
#include "core/documents/document_service.h"
#include "core/images/images.h"

namespace quillo_app {

void read_asset_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    auto root = context.documents().root();
    if (!root) return Reply::error_text(root.error);
    auto image = quillo_core::images::read_asset(*root, args.text("path"));
    if (!image) return Reply::error_text(image.error);
    // Moved, so a large image is not copied.
    return Reply::binary(std::move(image->bytes));
  });
}

}  // namespace quillo_app
