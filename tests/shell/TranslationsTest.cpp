/*
 * Checks that a TQtTranslations object installs Qt's own texts for a locale only while it lives.
 * The Yes button of a question box is used as the probe. Files lists the loaded translation files,
 * and is empty for the C locale.
 */
#include "shell/Kivo.Gui.Translations.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <gtest/gtest.h>

namespace kivo {
namespace {

QString YesButtonText()
{
    // A new box is built on each call, so its button text reflects the translators installed at
    // that moment.
    QMessageBox box(QMessageBox::Question, "ATENÇÃO", "Deseja continuar?", QMessageBox::Yes | QMessageBox::No);
    return box.button(QMessageBox::Yes)->text();
}

TEST(QtTranslationsTest, QtsOwnTextsFollowTheUsersLanguageWhileInstalled)
{
    struct TCase
    {
        const char* Locale;
        QString Yes;
        bool Loaded;
    };
    const TCase cases[] = {
        {"pt_BR", "&Sim", true},
        // Qt has no European Portuguese of its own texts; the Brazilian one reads well there.
        {"pt_PT", "&Sim", true},
        {"de_DE", "&Ja", true},
        {"C", "&Yes", false},
    };
    const QString english = YesButtonText();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Locale);
        {
            // The inner scope ends the object's life before the check at 659, which expects
            // English again.
            const TQtTranslations translations{QLocale(QString::fromLatin1(c.Locale))};
            EXPECT_EQ(!translations.Files().isEmpty(), c.Loaded) << translations.Files().join(',').toStdString();
            EXPECT_EQ(YesButtonText(), c.Yes);
        }
        EXPECT_EQ(YesButtonText(), english) << "removed with the object";
    }
    const TQtTranslations brazil{QLocale("pt_BR")};
    EXPECT_TRUE(brazil.Files().contains("qtbase_pt_BR.qm")) << brazil.Files().join(',').toStdString();
}

} // namespace
} // namespace kivo
