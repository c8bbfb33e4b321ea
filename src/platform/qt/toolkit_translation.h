// The toolkit's own texts (the entries of a text box's context menu, the
// buttons of standard dialogs) in the language of the user interface, which
// is Japanese whatever the system's locale: a menu in English among Japanese
// windows reads as a fault.
#pragma once

#include <QLocale>
#include <QString>

class QCoreApplication;
class QTranslator;

// Loads the toolkit's translation of its base module for locale from folder
// (the toolkit's own translations folder when empty) and installs it into
// application, which owns it. Returns it, or NULL when none was found (the
// toolkit's texts then stay in English).
QTranslator* InstallToolkitTranslation(QCoreApplication& application,
                                       const QLocale& locale = QLocale(QLocale::Japanese, QLocale::Japan),
                                       const QString& folder = QString());
