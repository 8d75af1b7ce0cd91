#pragma once

#include <QLocale>
#include <QStringList>
#include <memory>
#include <vector>

class QTranslator;

namespace kivo {

// Qt's own texts (the buttons of message boxes, the file dialog) in the user's language, from the
// translation files that come with Qt. Installed while the object lives.
class TQtTranslations
{
public:
    explicit TQtTranslations(const QLocale& pLocale = QLocale::system());
    ~TQtTranslations();
    TQtTranslations(const TQtTranslations&) = delete;
    TQtTranslations& operator=(const TQtTranslations&) = delete;

    // The files loaded, e.g. "qtbase_pt_BR.qm"; empty for English or when Qt has no translation.
    QStringList Files() const;

private:
    std::vector<std::unique_ptr<QTranslator>> FTranslators;
};

} // namespace kivo
