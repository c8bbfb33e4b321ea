// The connection to the display server, set up for a window that changes a
// little at a time: a log line and a few fields per fix, once or ten times a
// second.
//
// On X11 the toolkit normally hands window contents to the server through
// shared memory. The server reads such an image later, so before painting
// over a region it has handed over, the toolkit waits for a round trip to
// the server; and the log's newest line is painted at the same place fix
// after fix. That is one wait of the window thread, and one wake-up of the
// toolkit's X event thread, per fix. Sent in the request stream instead, a
// log line (tens of kilobytes) costs a copy and no wait, as long as it fits
// into the connection's send buffer at once; the buffer is widened for it.
#pragma once

// Before the application object exists: on X11, window contents go in the
// request stream (Qt's QT_XCB_NO_MITSHM), unless the user's environment
// already says how (the variable is then left as it is).
void PrepareDisplayConnection();

// After the application object exists: on X11, widens the connection's send
// buffer to what the system allows a socket. Elsewhere it does nothing.
// Returns the send buffer's size in bytes afterwards, 0 when there is no X
// connection or it could not be read.
int TuneDisplayConnection();
