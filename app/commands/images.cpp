#include "app/commands/images.h"

#include <filesystem>
#include <utility>

#include "app/bridge/errors.h"
#include "app/documents/vault_core.h"
#include "core/images/images.h"

namespace quillo_app {

void read_asset_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    auto core = core_of(context.state());
    const std::filesystem::path root = core->lock()->vault.root();
    auto image = quillo_core::images::read_asset(root, args.text("path"));
    return Reply::binary(std::move(image.bytes));
  });
}

}  // namespace quillo_app
