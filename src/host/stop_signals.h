// SIGINT, SIGTERM and SIGHUP end the demo as Esc does: the handler only notes the signal, and the
// host's event pump turns it into an Esc key, so the demo shuts down normally. Any further signal
// ends the process at once.
#pragma once

namespace tesmarak {

void stop_on_signals();
// True once after the first signal came: the caller sends Esc.
bool take_stop_request();
// Whether a stop signal has come (taken or not).
bool stop_requested();

}  // namespace tesmarak
