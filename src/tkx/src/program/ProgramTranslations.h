// The program's texts in the language the user chose: its own catalogue ("tkx_<locale>") and
// Qt's ("qtbase_<language>": the standard dialog buttons, the file dialog), both compiled into
// the "translations" folder of the application folder, and installed in the application for as
// long as this object lives.
#pragma once

#include <QString>
#include <QTranslator>

class ProgramTranslations {
 public:
    // Installs both catalogues in the application; they stay empty until `load`.
    void install();
    // Loads the catalogues of `localeName` ("en_US", "ru_RU") from `folder`, in place of the
    // language's before. A language without catalogues (English: the texts as written) leaves
    // both empty. Returns whether the program's own catalogue loaded.
    bool load(const QString& localeName, const QString& folder);

 private:
    QTranslator own;
    QTranslator qt;
};
