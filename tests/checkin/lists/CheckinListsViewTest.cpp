// The supervisor window's tab "Listas" over a real database file, driven as a supervisor would.
#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"
#include "Kivo.Test.RecordingAppender.h"

#include "checkin/journal/Kivo.Checkin.Journal.h"
#include "checkin/lists/Kivo.Checkin.ListStore.h"
#include "checkin/supervisor/Kivo.Checkin.Supervisor.Pin.h"
#include "checkin/supervisor/Kivo.Checkin.Supervisor.View.h"
#include "database/Kivo.Server.Database.Upgrade.h"
#include "infra/messages/Kivo.Infra.MessageContext.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace kivo {
namespace {

using test::TTestConnection;
using test::TTestFolder;

// Generous: a bound on waiting, never a measure of speed.
constexpr int kAnswerWithinMs = 60000;

const QString kAttention = QStringLiteral("CONFERIR DOCUMENTO — MEIA-ENTRADA");

// Event 1 (types 1..4) and event 2 (type 10) with one list already kept; the window of desk "Portaria 1" on the
// embedded file, where the supervisor's PIN guards each change.
class CheckinListsViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FRecorder = test::InstallRecordingMessageAppender();
        TSupervisorPinGuard::Instance().Reset();
        TSupervisorPinStore().Save(TSupervisorPin::Hash("2468"));
        FDatabase = test::CreateBaseDatabase(FFolder.Path());
        FDb = std::make_unique<TTestConnection>(FDatabase);
        TServerSchemaUpgrade(FDb->Adapter()).Run();
        FDb->Exec(QStringLiteral("INSERT INTO EVENTO (EVE_ID, EVE_ORG_ID, EVE_NOME, EVE_DATA) VALUES (2, 1, 'Feira de "
                                 "Janeiro', '2027-01-12 18:00:00')"));
        FDb->Exec(QStringLiteral("INSERT INTO INGRESSO (ING_ID, ING_EVE_ID, ING_PASSAPORTE, ING_VIAS, ING_DESCRICAO, "
                                 "ING_TIPO, ING_VALOR) VALUES (10, 2, 0, 1, 'Pista', 'Inteira', 80)"));
        TCheckinList camarote;
        camarote.Nome = QStringLiteral("Camarote");
        camarote.EventId = 1;
        camarote.Types = {{4, true, QString()}};
        FCamaroteId = TCheckinListStore(FDb->Adapter()).Create(camarote);

        FArea.resize(1200, 800);
        FArea.show();
        FView =
            new TCheckinSupervisorView({FDatabase, "SYSDBA", "masterkey", {}}, TCheckinJournal("Portaria 1", "ana"), 2);
        FView->SetPinPrompt([this](QWidget*, const QString& pLabel) -> std::optional<QString> {
            FPinLabels << pLabel;
            return QString("2468");
        });
        FSubWindow = FView->AddToMdiArea(FArea);
        FSubWindow->resize(1150, 760);
        QApplication::setActiveWindow(&FArea);
    }
    void TearDown() override
    {
        FSubWindow->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        FDb.reset();
        CreateMessageContext();
    }

    void WaitForTheDatabase()
    {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !FView->Waiting(); }, kAnswerWithinMs));
    }

    void OpenListsTab()
    {
        FView->TabTrabalho->setCurrentIndex(1);
        WaitForTheDatabase();
        ASSERT_EQ(FView->GrdListas->rowCount(), 1);
    }

    static void Type(QLineEdit* pEdit, const QString& pText)
    {
        pEdit->selectAll();
        QTest::keyClick(pEdit, Qt::Key_Delete);
        QTest::keyClicks(pEdit, pText);
    }

    // The row of the type grid for ticket type pId.
    int TypeRow(qint64 pId) const
    {
        for (int row = 0; row < FView->GrdListaTipos->rowCount(); ++row) {
            if (FView->GrdListaTipos->item(row, 1)->text().startsWith(QString::number(pId) + QStringLiteral(" - "))) {
                return row;
            }
        }
        return -1;
    }

    // Ticks a type's "Admitido" box and types its attention text, as with the mouse and the keyboard.
    void SetType(qint64 pId, bool pAdmitted, const QString& pAttention)
    {
        const int row = TypeRow(pId);
        ASSERT_GE(row, 0) << pId;
        QTableWidget* grid = FView->GrdListaTipos;
        if ((grid->item(row, 0)->checkState() == Qt::Checked) != pAdmitted) {
            grid->item(row, 0)->setCheckState(pAdmitted ? Qt::Checked : Qt::Unchecked);
        }
        if (!pAttention.isEmpty()) {
            // The grid's own editor, as a double click opens it; the text goes in as typed (an em dash included)
            // and stays in the open editor until the next click takes the focus away.
            grid->editItem(grid->item(row, 2));
            auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            ASSERT_NE(editor, nullptr);
            editor->insert(pAttention);
        }
    }

    std::vector<TCheckinList> Lists() { return TCheckinListStore(FDb->Adapter()).All(); }

    TTestFolder FFolder;
    std::shared_ptr<test::TRecordingMessageAppender> FRecorder;
    QString FDatabase;
    std::unique_ptr<TTestConnection> FDb;
    qint64 FCamaroteId = 0;
    QMdiArea FArea;
    TCheckinSupervisorView* FView = nullptr;
    QMdiSubWindow* FSubWindow = nullptr;
    QStringList FPinLabels;
};

TEST_F(CheckinListsViewTest, ASupervisorCreatesAListThatTheDatabaseThenHolds)
{
    OpenListsTab();
    EXPECT_EQ(FView->GrdListas->item(0, 1)->text(), "Camarote");
    EXPECT_EQ(FView->GrdListas->item(0, 6)->text(), "4");

    QTest::mouseClick(FView->BtnNovaLista, Qt::LeftButton);
    Type(FView->EdtListaNome, QStringLiteral("Portaria Principal"));
    FView->CmbListaEvento->setCurrentIndex(FView->CmbListaEvento->findData(1));
    // Only the event's own types are offered.
    EXPECT_EQ(FView->GrdListaTipos->rowCount(), 4);
    EXPECT_EQ(TypeRow(10), -1);
    QTest::mouseClick(FView->ChkListaDe, Qt::LeftButton);
    FView->DtmListaDe->setDateTime(QDateTime(QDate(2026, 12, 12), QTime(17, 0)));
    QTest::mouseClick(FView->ChkListaAte, Qt::LeftButton);
    FView->DtmListaAte->setDateTime(QDateTime(QDate(2026, 12, 12), QTime(22, 0)));
    QTest::mouseClick(FView->ChkListaReentrada, Qt::LeftButton);
    SetType(1, true, QString());
    SetType(2, true, kAttention);
    QTest::mouseClick(FView->BtnSalvarLista, Qt::LeftButton);
    WaitForTheDatabase();

    for (const test::TRecordedMessage& message : FRecorder->Messages()) {
        ADD_FAILURE() << message.Text.toStdString();
    }
    EXPECT_EQ(FPinLabels, QStringList{"PIN do supervisor:"});
    EXPECT_EQ(FView->StatusText(), "Lista \"Portaria Principal\" gravada.");
    const std::vector<TCheckinList> lists = Lists();
    ASSERT_EQ(lists.size(), 2u);
    const TCheckinList& made = lists[1];
    EXPECT_EQ(made.Nome, "Portaria Principal");
    EXPECT_EQ(made.EventId, 1);
    EXPECT_EQ(made.De, QDateTime(QDate(2026, 12, 12), QTime(17, 0)));
    EXPECT_EQ(made.Ate, QDateTime(QDate(2026, 12, 12), QTime(22, 0)));
    EXPECT_TRUE(made.Reentrada);
    EXPECT_TRUE(made.Ativa);
    EXPECT_EQ(made.Types, (std::vector<TCheckinListType>{{1, true, QString()}, {2, true, kAttention}}));
    // The window shows it, chosen, as saved.
    ASSERT_EQ(FView->GrdListas->rowCount(), 2);
    EXPECT_EQ(FView->GrdListas->item(1, 1)->text(), "Portaria Principal");
    EXPECT_EQ(FView->GrdListas->item(1, 3)->text(), "12/12/2026 17:00 até 12/12/2026 22:00");
    EXPECT_EQ(FView->GrdListas->item(1, 6)->text(), "1, 2");
    EXPECT_EQ(FView->EdtListaNome->text(), "Portaria Principal");
    FArea.grab().save(test::ScreenshotPath("supervisor-lists.png"));

    // Disabling it asks first, then the desks of the list stop.
    FRecorder->QueueAnswer(reYes);
    QTest::mouseClick(FView->BtnAtivarLista, Qt::LeftButton);
    WaitForTheDatabase();
    ASSERT_EQ(FRecorder->Questions().size(), 1u);
    EXPECT_TRUE(FRecorder->Questions()[0].Text.startsWith("Desativar a lista \"Portaria Principal\"?"));
    EXPECT_FALSE(Lists()[1].Ativa);
    EXPECT_EQ(FView->StatusText(), "Lista \"Portaria Principal\" desativada.");
    EXPECT_EQ(FView->BtnAtivarLista->text(), "Ativar lista");
}

// A list the store refuses is told in the window's message area, before the PIN is asked, and nothing changes.
TEST_F(CheckinListsViewTest, ABadListIsShownAndNothingChanges)
{
    OpenListsTab();
    FView->GrdListas->selectRow(0);
    ASSERT_EQ(FView->EdtListaNome->text(), "Camarote");
    const std::vector<TCheckinList> before = Lists();

    QTest::mouseClick(FView->ChkListaDe, Qt::LeftButton);
    FView->DtmListaDe->setDateTime(QDateTime(QDate(2026, 12, 12), QTime(22, 0)));
    QTest::mouseClick(FView->ChkListaAte, Qt::LeftButton);
    FView->DtmListaAte->setDateTime(QDateTime(QDate(2026, 12, 12), QTime(17, 0)));
    QTest::mouseClick(FView->BtnSalvarLista, Qt::LeftButton);
    WaitForTheDatabase();
    ASSERT_EQ(FRecorder->Messages().size(), 1u);
    EXPECT_EQ(FRecorder->Messages()[0].Text,
              "O início da janela (12/12/2026 22:00) deve ser antes do fim (12/12/2026 17:00).");
    EXPECT_EQ(FRecorder->Messages()[0].Severity, svWarn);
    EXPECT_TRUE(FPinLabels.isEmpty());

    // A name another list has is only found by the database: the answer is shown the same way.
    QTest::mouseClick(FView->BtnNovaLista, Qt::LeftButton);
    Type(FView->EdtListaNome, QStringLiteral("Camarote"));
    QTest::mouseClick(FView->BtnSalvarLista, Qt::LeftButton);
    WaitForTheDatabase();
    ASSERT_EQ(FRecorder->Messages().size(), 2u);
    EXPECT_EQ(FRecorder->Messages()[1].Text, "Já existe uma lista com o nome \"Camarote\".");
    EXPECT_EQ(FRecorder->Messages()[1].Severity, svWarn);
    EXPECT_EQ(FView->EdtListaNome->text(), "Camarote") << "what was typed stays to be corrected";

    const std::vector<TCheckinList> after = Lists();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[0].De, before[0].De);
    EXPECT_EQ(after[0].Ate, before[0].Ate);
    EXPECT_EQ(after[0].Types, before[0].Types);
}

} // namespace
} // namespace kivo
