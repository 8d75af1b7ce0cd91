// What a person at the door reads when the database file has gone: the real window on the offscreen platform.
#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"

#include "checkin/door/Kivo.Checkin.ReadCodeBar.View.h"
#include "config/Kivo.Checkin.Config.h"
#include "database/Kivo.Server.Database.Session.h"
#include "database/Kivo.Server.Database.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(CheckinErrorViewTest, AMissingDatabaseFileReadsAsAPlainPortugueseSentence)
{
    test::TTestFolder folder;
    SetConnectOnConfigure(false);
    const QString database = test::CreateBaseDatabase(folder.Path());
    {
        test::TTestConnection connection(database);
        test::InsertSale(connection, 1, "7891000100103", 1);
    }
    folder.WriteLines("KivoServer.properties", {"Server.Database=" + database});
    folder.WriteLines("KivoCheckin.properties", {"Checkin.Desk=Portaria 2", "Checkin.Sounds=0"});
    TCheckinConfig::Release();

    // The file is gone (a pen drive pulled out, a folder renamed) before the desk opens it: a desk that still held
    // it would go on reading the renamed file.
    ASSERT_TRUE(QFile::rename(database, database + ".fora"));

    QMdiArea area;
    area.resize(1280, 800); // a desk screen
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&area));
    QPointer<TCheckinReadCodeBarView> view = new TCheckinReadCodeBarView;
    view->AddToMdiArea(area);
    auto* field = view->findChild<QLineEdit*>("EdtCodeBar");
    auto* answer = view->findChild<QLabel*>("LblResposta");
    auto* detail = view->findChild<QLabel*>("LblDetalhe");
    ASSERT_TRUE(field && answer && detail);

    QTest::keyClicks(field, "7891000100103");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->Readings() >= 1; }, 60000));

    EXPECT_EQ(answer->text().toStdString(),
              "7891000100103\nO ARQUIVO DO BANCO DE DADOS NÃO FOI ENCONTRADO; CONFIRA O CAMINHO DO "
              "BANCO DE DADOS NA CONFIGURAÇÃO.");
    EXPECT_EQ(answer->palette().color(QPalette::Window), QColor(128, 0, 0));
    EXPECT_TRUE(detail->text().startsWith("Falha do sistema, não do ingresso (código 7891000100103): a leitura não foi "
                                          "registrada — leia o ingresso novamente · detalhe técnico: I/O error"))
        << detail->text().toStdString();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QString path = test::ScreenshotPath("error-pt.png");
    EXPECT_TRUE(view->grab().save(path)) << path.toStdString();
}

} // namespace
} // namespace kivo
