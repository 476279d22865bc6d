// The guild relay step of a scan pass: the sessions under the addon table's
// `relay`, each with the link code to send it with, its JSON text in base64
// and its sender. Unsent ones are sent like a character's sessions; the
// file's relayed sessions add up in one row named "Guild relay".
#pragma once

#include "lua/lua_value.hpp"
#include "main/scan.hpp"
#include "main/status.hpp"

namespace fh {

// Handles the relay value of one file; appends its row to `status` when the
// value has string-keyed entries.
void relay_step(const lua::LuaValue& relay, PassValues& pass, Status& status);

}  // namespace fh
