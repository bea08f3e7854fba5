#pragma once
// The image command: read_asset gives the page the bytes of a stored image.
#include "app/bridge/registry.h"

namespace quillo_app {

// Copies the open vault's root under the vault lock, lets the lock go, then
// reads the image: the reply is the raw PNG bytes (a binary body), or the image
// error's text; "no vault open" while no vault is open.
void read_asset_command(Args& args, const CommandContext& context, Responder respond);

}  // namespace quillo_app
