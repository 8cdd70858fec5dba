// SIGINT and SIGTERM end the demo as Esc does: the handler only notes the signal, and the host's
// event pump turns it into an Esc key, so the demo shuts down normally.
#pragma once

namespace tesmarak {

void stop_on_signals();
// True once after a signal came: the caller sends Esc.
bool take_stop_request();

}  // namespace tesmarak
