// How the program starts on a display and how it ends on a signal.
#pragma once

#include <string>

class QWidget;

// SIGTERM, SIGINT and SIGHUP close the main window as its close box does
// (settings saved, receiving stopped in order, files closed whole). The
// handler only writes a byte into a pipe; the window's thread reads it and
// closes the window. More signals within a second of the first ask for the
// same close (a process-group signal arrives twice at once); one that comes
// later, while the window is still closing, ends the program at once, as the
// signal normally would - but not in the middle of writing the settings
// (see EndingDeferred). windowToClose is asked for
// on each signal (the window may not exist yet, or any more); when it gives
// none the toolkit's loop is ended instead. Call once, after the
// QApplication exists.
void CloseOnTerminationSignals(QWidget* (*windowToClose)());

// While one exists, a signal that would end the program at once waits
// until it is gone: for writing the settings, so that they are whole.
class EndingDeferred {
public:
    EndingDeferred();
    ~EndingDeferred();
    EndingDeferred(const EndingDeferred&) = delete;
    EndingDeferred& operator=(const EndingDeferred&) = delete;
};

// Before the toolkit is started: false with a one-line reason when no display
// is named at all (neither DISPLAY nor WAYLAND_DISPLAY nor a chosen platform).
// Nothing connects to the display here; the toolkit's own connection decides.
bool DisplayNamed(std::string* reason);

// While the toolkit starts, a failure to open the display ends the program
// with one clear line and exit status 1 instead of the toolkit's abort.
// Returns a token for EndStartupWatch.
void BeginStartupWatch();
void EndStartupWatch();
