#include "program/ProgramTranslations.h"

#include <QCoreApplication>
#include <QLocale>

void ProgramTranslations::install() {
    QCoreApplication::installTranslator(&qt);
    QCoreApplication::installTranslator(&own);
}

bool ProgramTranslations::load(const QString& localeName, const QString& folder) {
    // Qt's own lookup for the language ("qtbase_ru" for "ru_RU"); the program's file is named
    // by the whole locale name, and a missing one leaves the texts as they are written. A load
    // that finds nothing also empties the catalogue, so English drops the Russian texts.
    qt.load(QLocale(localeName), QStringLiteral("qtbase"), QStringLiteral("_"), folder);
    return own.load(QStringLiteral("tkx_%1").arg(localeName), folder, QString(), QString());
}
