// How the program starts on a display and how it ends on a signal.
#pragma once

#include <string>

class QWidget;

// SIGTERM, SIGINT and SIGHUP close the main window as its close box does
// (settings saved, receiving stopped in order, files closed whole). The
// handler only writes a byte into a pipe; the window's thread reads it and
// closes the window. A second signal while the window is closing ends the
// program at once, as the signal normally would. windowToClose is asked for
// on each signal (the window may not exist yet, or any more); when it gives
// none the toolkit's loop is ended instead. Call once, after the
// QApplication exists.
void CloseOnTerminationSignals(QWidget* (*windowToClose)());

// Before the toolkit is started: false with a one-line reason when no display
// is named at all (neither DISPLAY nor WAYLAND_DISPLAY nor a chosen platform).
// Nothing connects to the display here; the toolkit's own connection decides.
bool DisplayNamed(std::string* reason);

// While the toolkit starts, a failure to open the display ends the program
// with one clear line and exit status 1 instead of the toolkit's abort.
// Returns a token for EndStartupWatch.
void BeginStartupWatch();
void EndStartupWatch();
