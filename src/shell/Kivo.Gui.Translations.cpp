/*
 * Loads Qt's own translation catalogs for a locale from Qt's translations folder and installs each
 * one found into the application for as long as the object lives; the destructor removes them
 * again. A catalog that fails to load is skipped, so an English locale or a missing file leaves
 * the list empty.
 */
#include "shell/Kivo.Gui.Translations.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

namespace kivo {

namespace {

const char* const kCatalogs[] = {"qtbase", "qtmultimedia"};

std::unique_ptr<QTranslator> Load(const QLocale& pLocale, const QString& pCatalog)
{
    auto translator = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // The file name is built from the catalog, "_" and the locale, as in "qtbase_pt_BR.qm".
    if (translator->load(pLocale, pCatalog, QStringLiteral("_"), folder)) {
        return translator;
    }
    // Qt translates its texts to Brazilian Portuguese only; any other Portuguese reads it well.
    if (pLocale.language() == QLocale::Portuguese &&
        translator->load(QLocale(QLocale::Portuguese, QLocale::Brazil), pCatalog, QStringLiteral("_"), folder)) {
        return translator;
    }
    return nullptr;
}

} // namespace

TQtTranslations::TQtTranslations(const QLocale& pLocale)
{
    for (const char* catalog : kCatalogs) {
        if (std::unique_ptr<QTranslator> translator = Load(pLocale, QLatin1String(catalog))) {
            // The application only borrows the translator; the vector owns it until the destructor
            // removes it.
            QCoreApplication::installTranslator(translator.get());
            FTranslators.push_back(std::move(translator));
        }
    }
}

TQtTranslations::~TQtTranslations()
{
    for (const std::unique_ptr<QTranslator>& translator : FTranslators) {
        QCoreApplication::removeTranslator(translator.get());
    }
}

QStringList TQtTranslations::Files() const
{
    QStringList files;
    for (const std::unique_ptr<QTranslator>& translator : FTranslators) {
        files << QFileInfo(translator->filePath()).fileName();
    }
    return files;
}

} // namespace kivo
