/*
 * Loads a Qt translation catalogue and installs it, with the application object as the
 * translator's parent and so its owner.
 */
#include "platform/qt/toolkit_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

QTranslator* InstallToolkitTranslation(QCoreApplication& application, const QLocale& locale, const QString& folder) {
    const QString from = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    auto* translator = new QTranslator(&application);
    // qtbase_ja.qm: the widgets' and the standard dialogs' texts.
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), from) ||
        !QCoreApplication::installTranslator(translator)) {
        // Deleting it also takes it off its parent's list, so a failed call leaves nothing behind
        // in the application.
        delete translator;
        return nullptr;
    }
    return translator;
}
