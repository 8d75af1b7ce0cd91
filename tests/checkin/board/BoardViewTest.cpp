#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"
#include "Kivo.Test.Journal.h"
#include "Kivo.Test.RecordingAppender.h"

#include "app/Kivo.Checkin.Principal.View.h"
#include "checkin/board/Kivo.Checkin.Board.View.h"
#include "checkin/door/Kivo.Checkin.DeskContact.h"
#include "infra/Kivo.Infra.Clock.h"
#include "infra/messages/Kivo.Infra.MessageContext.h"

#include <QAbstractSeries>
#include <QApplication>
#include <QDateTimeEdit>
#include <QFile>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <gtest/gtest.h>

namespace kivo {
namespace {

constexpr int kGuardMs = 60000;

QStringList RowOf(const QTableWidget& pTable, int pRow)
{
    QStringList cells;
    for (int column = 0; column < pTable.columnCount(); ++column) {
        const QTableWidgetItem* item = pTable.item(pRow, column);
        cells << (item ? item->text() : QString());
    }
    return cells;
}

// A main window over a database of the board's sample, with the board's clock at the sample's moment.
class BoardViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FRecorder = test::InstallRecordingMessageAppender();
        FDatabase = test::CreateUpgradedDatabase(FFolder.Path());
        FConnection = std::make_unique<test::TTestConnection>(FDatabase);
        test::InsertBoardSample(*FConnection);
        FFolder.WriteLines("KivoServer.properties", {"Server.Database=" + FDatabase});
        FFolder.WriteLines("KivoCheckin.properties", {"Checkin.AppName=Feira"});
        TClock::SetFixed(test::BoardSampleNow());

        FView.SetUpdateCheck([] {});
        FView.SetInternetCheck([] { return true; });
        FView.SetOpener([](const QString&) { return true; });
        FView.SetClock([] { return TClock::Now(); });
        FView.show();
        QApplication::setActiveWindow(&FView);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&FView));
    }
    void TearDown() override
    {
        for (QMdiSubWindow* window : FView.MdiArea()->subWindowList()) {
            window->close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        TCheckinBoardView::SetNextFileName(QString());
        TClock::Reset();
        CreateMessageContext();
    }

    // Opens the board from the navigation bar and waits for its first figures.
    TCheckinBoardView* OpenBoard()
    {
        auto* item = FView.findChild<QToolButton*>("NbiPainel");
        if (item == nullptr || item->text() != "Painel") {
            return nullptr;
        }
        QTest::mouseClick(item, Qt::LeftButton);
        QMdiSubWindow* window = FView.BoardWindow();
        auto* board = window ? qobject_cast<TCheckinBoardView*>(window->widget()) : nullptr;
        if (board == nullptr || !QTest::qWaitFor([&] { return board->Controller().HasFigures(); }, kGuardMs)) {
            return nullptr;
        }
        return board;
    }

    test::TTestFolder FFolder;
    std::shared_ptr<test::TRecordingMessageAppender> FRecorder;
    QString FDatabase;
    std::unique_ptr<test::TTestConnection> FConnection;
    TCheckinPrincipalView FView;
};

TEST_F(BoardViewTest, OpensOnceFromTheNavigationBarAndShowsTheFigures)
{
    TCheckinBoardView* board = OpenBoard();
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->windowTitle(), "Painel de Entradas");

    EXPECT_EQ(board->findChild<QLabel*>("LblTotal")->text(), "Entraram 4 de 8 ingressos vendidos (50,0%), 6 entradas");
    EXPECT_EQ(board->findChild<QLabel*>("LblStatus")->text(), "Atualizado às 19:32:10.");
    const auto* types = board->findChild<QTableWidget*>("TblIngressos");
    ASSERT_EQ(types->rowCount(), 4);
    EXPECT_EQ(RowOf(*types, 1), (QStringList{"Passaporte 3 dias", "Camarote", "3", "2", "66,7%", "4"}));
    EXPECT_EQ(RowOf(*types, 3), (QStringList{"Total", "", "8", "4", "50,0%", "6"}));
    const auto* desks = board->findChild<QTableWidget*>("TblCaixas");
    ASSERT_EQ(desks->rowCount(), 3);
    EXPECT_EQ(RowOf(*desks, 0), (QStringList{"Portaria 1", "1", "19:31:00 (há 1 min)"}));
    EXPECT_EQ(RowOf(*desks, 2), (QStringList{"Portaria 4", "0", "15:40:00 (há 232 min)"}));
    EXPECT_EQ(board->findChild<QLabel*>("LblCaixas")->text(), "2 entradas na última hora");
    const auto* refusals = board->findChild<QTableWidget*>("TblRecusas");
    ASSERT_EQ(refusals->rowCount(), 3);
    EXPECT_EQ(RowOf(*refusals, 0), (QStringList{"Código de barra já fez check-in", "2"}));
    const auto* chart = board->findChild<QChartView*>("ChtEntradas");
    ASSERT_NE(chart, nullptr);
    ASSERT_EQ(chart->chart()->series().size(), 1);
    const auto* area = qobject_cast<QAreaSeries*>(chart->chart()->series().at(0));
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->upperSeries()->count(), 96) << "a flat top for each of the 48 buckets";
    EXPECT_TRUE(board->findChild<QWidget*>("GrpListas")->isHidden()) << "no list, no table of lists";

    // Again, by the item or Alt+P: the same board comes to the front.
    QTest::mouseClick(FView.findChild<QToolButton*>("NbiPainel"), Qt::LeftButton);
    QTest::keyClick(&FView, Qt::Key_P, Qt::AltModifier);
    EXPECT_EQ(FView.MdiArea()->subWindowList().size(), 1);
    EXPECT_EQ(FView.BoardWindow()->widget(), board);
    EXPECT_TRUE(FRecorder->Messages().empty());
}

TEST_F(BoardViewTest, ShowsEachListAndEveryDeskUnderTheOtherTables)
{
    test::InsertListsSample(*FConnection);
    TCheckinBoardView* board = OpenBoard();
    ASSERT_NE(board, nullptr);

    EXPECT_FALSE(board->findChild<QWidget*>("GrpListas")->isHidden());
    const auto* lists = board->findChild<QTableWidget*>("TblListas");
    ASSERT_NE(lists, nullptr);
    EXPECT_EQ(lists->horizontalHeaderItem(4)->text(), "Dentro agora");
    // The board's own sample adds its admitted sales of event 1 to both lists, and its refusals, which carry no
    // reason code, to every desk.
    ASSERT_EQ(lists->rowCount(), 3);
    EXPECT_EQ(RowOf(*lists, 0), (QStringList{"Camarote", "9", "0", "0", "8", "intervalo 1 · não encontrado 1"}));
    EXPECT_EQ(RowOf(*lists, 1), (QStringList{"Pista", "5", "2", "1", "4", "já usado 2 · outro evento 1"}));
    EXPECT_EQ(RowOf(*lists, 2), (QStringList{"Todas as mesas", "10", "2", "1", "9",
                                             "sem código 4 · já usado 2 · não encontrado 2 · intervalo 1 · outro "
                                             "evento 1"}));
    EXPECT_TRUE(lists->item(2, 0)->font().bold());
    EXPECT_EQ(board->findChild<QLabel*>("LblTotal")->text(),
              "Entraram 10 de 16 ingressos vendidos (62,5%), 12 entradas");

    FView.showNormal();
    FView.resize(1600, 980);
    QCoreApplication::processEvents();
    FView.BoardWindow()->showMaximized();
    QCoreApplication::processEvents();
    EXPECT_TRUE(FView.grab().save(test::ScreenshotPath("board-lists.png")));
}

TEST_F(BoardViewTest, ShowsEachDesksStateOnceADeskHasReported)
{
    TCheckinBoardView* board = OpenBoard();
    ASSERT_NE(board, nullptr);
    EXPECT_TRUE(board->findChild<QWidget*>("GrpMesas")->isHidden()) << "no desk has reported yet";

    TCheckinDeskContact::Report(FConnection->Adapter(), "Portaria 1", false, 0);
    TCheckinDeskContact::Report(FConnection->Adapter(), "Portaria 2", true, 1234);
    TCheckinDeskContact::Report(FConnection->Adapter(), "Portaria 3", true, 1);
    FConnection->Exec("UPDATE CHECKIN_MESA SET MES_CONTATO = DATEADD(-1 HOUR TO CURRENT_TIMESTAMP) WHERE MES_NOME = "
                      "'Portaria 3'");
    const auto contact = [this](const char* pDesk) {
        return TBoardDeskText::Contact(
            FConnection->Value("SELECT MES_CONTATO FROM CHECKIN_MESA WHERE MES_NOME = ?", {pDesk}).toDateTime());
    };
    ASSERT_TRUE(board->Controller().RefreshNow());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !board->Controller().Busy(); }, kGuardMs));

    EXPECT_FALSE(board->findChild<QWidget*>("GrpMesas")->isHidden());
    const auto* desks = board->findChild<QTableWidget*>("TblMesas");
    ASSERT_NE(desks, nullptr);
    QStringList headers;
    for (int column = 0; column < desks->columnCount(); ++column) {
        headers << desks->horizontalHeaderItem(column)->text();
    }
    EXPECT_EQ(headers, (QStringList{"Mesa", "Estado", "Fila", "Último contato"}));
    ASSERT_EQ(desks->rowCount(), 3);
    EXPECT_EQ(RowOf(*desks, 0), (QStringList{"Portaria 1", "Online", "0", contact("Portaria 1")}));
    EXPECT_EQ(RowOf(*desks, 1), (QStringList{"Portaria 2", "Offline", "1.234", contact("Portaria 2")}));
    EXPECT_EQ(RowOf(*desks, 2), (QStringList{"Portaria 3", "Sem contato", "1", contact("Portaria 3")}));
    // The desks to go and look at stand out.
    EXPECT_NE(desks->item(0, 1)->foreground().color(), QColor(128, 0, 0));
    EXPECT_EQ(desks->item(1, 1)->foreground().color(), QColor(128, 0, 0));
    EXPECT_EQ(desks->item(2, 1)->foreground().color(), QColor(128, 0, 0));
    EXPECT_TRUE(FRecorder->Messages().empty());
}

TEST_F(BoardViewTest, AFailedRefreshShowsARedLineAndKeepsTheFigures)
{
    TCheckinBoardView* board = OpenBoard();
    ASSERT_NE(board, nullptr);
    auto* status = board->findChild<QLabel*>("LblStatus");
    const QColor normal = status->palette().color(QPalette::WindowText);

    RenameColumn(*FConnection, "CHECKIN_LEITURA", "CKL_MOTIVO", "CKL_RAZAO");
    TClock::Advance(5000);
    ASSERT_TRUE(board->Controller().RefreshNow());
    ASSERT_TRUE(QTest::qWaitFor([&] { return board->Controller().Failing(); }, kGuardMs));
    EXPECT_TRUE(status->text().startsWith("Falha ao atualizar o painel às 19:32:15: ")) << status->text().toStdString();
    EXPECT_TRUE(status->text().endsWith("Os números mostrados são das 19:32:10.")) << status->text().toStdString();
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(128, 0, 0));
    EXPECT_EQ(board->findChild<QLabel*>("LblTotal")->text(), "Entraram 4 de 8 ingressos vendidos (50,0%), 6 entradas");
    EXPECT_EQ(board->findChild<QTableWidget*>("TblCaixas")->rowCount(), 3);
    EXPECT_TRUE(FRecorder->Messages().empty()) << "no box in the supervisor's way";

    RenameColumn(*FConnection, "CHECKIN_LEITURA", "CKL_RAZAO", "CKL_MOTIVO");
    ASSERT_TRUE(QTest::qWaitFor([&] { return board->Controller().RefreshNow(); }, kGuardMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !board->Controller().Failing(); }, kGuardMs));
    EXPECT_EQ(status->text(), "Atualizado às 19:32:15. Vendas por ingresso lidas às 19:32:10 (a cada 60 s).");
    EXPECT_EQ(status->palette().color(QPalette::WindowText), normal);
}

TEST_F(BoardViewTest, ExportsThePeriodChosenInTheWindow)
{
    TCheckinBoardView* board = OpenBoard();
    ASSERT_NE(board, nullptr);
    auto* from = board->findChild<QDateTimeEdit*>("EdtDe");
    auto* to = board->findChild<QDateTimeEdit*>("EdtAte");
    auto* button = board->findChild<QPushButton*>("BtnExportar");
    EXPECT_EQ(from->dateTime(), QDateTime(QDate(2024, 3, 9), QTime(0, 0))) << "today, by the desk's clock";
    EXPECT_EQ(to->dateTime(), QDateTime(QDate(2024, 3, 10), QTime(0, 0)));

    // The attendant cancels the save dialog: nothing happens.
    TCheckinBoardView::SetNextFileName(QString());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(FRecorder->Messages().empty());

    const QString file = FFolder.FilePath("noite.csv");
    from->setDateTime(QDateTime(QDate(2024, 3, 9), QTime(18, 0)));
    to->setDateTime(QDateTime(QDate(2024, 3, 9), QTime(19, 0)));
    TCheckinBoardView::SetNextFileName(file);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !FRecorder->Messages().empty(); }, kGuardMs));
    EXPECT_EQ(FRecorder->Messages().at(0).Text, "2 leituras exportadas para " + file + ".");
    EXPECT_EQ(FRecorder->Messages().at(0).Severity, svInfo);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(QFile::exists(file));

    // A period that ends before it starts never reaches the dialog.
    TCheckinBoardView::SetNextFileName(FFolder.FilePath("errado.csv"));
    to->setDateTime(QDateTime(QDate(2024, 3, 9), QTime(17, 0)));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(FRecorder->Messages().size(), 2u);
    EXPECT_EQ(FRecorder->Messages().at(1).Text, "O início do período deve ser anterior ao fim.");
    EXPECT_EQ(FRecorder->Messages().at(1).Severity, svWarn);
    EXPECT_FALSE(QFile::exists(FFolder.FilePath("errado.csv")));
}

// A busier evening for the picture in the README: 20,000 sales and 1,500 scans over the chart's span.
TEST_F(BoardViewTest, ScreenshotOfABusyEvening)
{
    FConnection->Exec(
        "EXECUTE BLOCK AS DECLARE I INTEGER = 100; BEGIN WHILE (I < 20100) DO BEGIN "
        "INSERT INTO VENDA (VEN_ID, VEN_POV_ID, VEN_ING_ID, VEN_EVE_ID, VEN_EAN, VEN_VALOR, VEN_TIPO, VEN_DTHR, "
        "VEN_ONLINE, VEN_ORIGEM, VEN_CHECKIN, VEN_QTDE_LIDA) VALUES (:I, 1, MOD(:I, 4) + 1, 1, "
        "'789' || LPAD(:I, 10, '0'), 80, 'BALCAO', TIMESTAMP '2024-03-01 10:00:00', 1, 'PDV', "
        "IIF(MOD(:I, 7) < 4, 1, 0), IIF(MOD(:I, 7) < 4, IIF(MOD(:I, 4) = 3, 2, 1), NULL)); I = I + 1; END END");
    FConnection->Exec(
        "EXECUTE BLOCK AS DECLARE J INTEGER = 0; BEGIN WHILE (J < 1500) DO BEGIN "
        "INSERT INTO CHECKIN_LEITURA (CKL_ID, CKL_DTHR, CKL_EAN, CKL_VEN_ID, CKL_RESULTADO, CKL_MOTIVO, CKL_CAIXA) "
        "VALUES (1000 + :J, DATEADD(SECOND, CAST(14000 * SQRT(CAST(:J AS DOUBLE PRECISION) / 1500) AS INTEGER) + "
        "MOD(:J * 7919, 120), "
        "TIMESTAMP '2024-03-09 15:35:00'), '789' || LPAD(100 + :J, 10, '0'), 100 + :J, "
        "IIF(MOD(:J, 23) = 0, 2, IIF(MOD(:J, 61) = 0, 3, 1)), "
        "IIF(MOD(:J, 23) = 0, IIF(MOD(:J, 2) = 0, 'Código de barra já fez check-in', "
        "'Já aconteceu um check-in de uma VIA nas últimas 2 horas.'), NULL), "
        "'Portaria ' || (MOD(:J, 3) + 1)); J = J + 1; END END");

    TCheckinBoardView* board = OpenBoard();
    ASSERT_NE(board, nullptr);
    EXPECT_TRUE(board->findChild<QLabel*>("LblTotal")->text().startsWith("Entraram 11.433 de 20.008"))
        << board->findChild<QLabel*>("LblTotal")->text().toStdString();

    FView.TmrDataHoraTimer();
    FView.showNormal();
    FView.resize(1600, 980);
    QCoreApplication::processEvents();
    FView.BoardWindow()->showMaximized();
    QCoreApplication::processEvents();
    EXPECT_TRUE(FView.grab().save(test::ScreenshotPath("board.png")));
}

} // namespace
} // namespace kivo
