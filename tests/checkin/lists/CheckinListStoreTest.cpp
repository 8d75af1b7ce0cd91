/*
 * Exercises the check-in list store on a real database that has the server schema upgrade applied.
 * Lists are created, read back, edited, switched on and off, and refused when invalid. Each test
 * starts from the Portaria fixture and saves it through a new store on the shared connection. It
 * then checks both what the store returns and what a desk scope, read from the same database,
 * decides for sample ticket rows. Refusals are checked by comparing a text snapshot of every
 * stored list before and after, so any partial write shows up.
 */
#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"

#include "checkin/Kivo.Checkin.Sale.h"
#include "checkin/Kivo.Checkin.Scope.h"
#include "checkin/lists/Kivo.Checkin.ListStore.h"
#include "database/Kivo.Server.Database.Upgrade.h"

#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;

namespace {

// Builds a timestamp on day pDay of one fixed month, so tests can write windows as day and hour.
// For example, At(12, 17) is day 12 at 17:00, and it must compare equal to what the store reads
// back.
QDateTime At(int pDay, int pHour, int pMinute = 0)
{
    return QDateTime(QDate(2026, 12, pDay), QTime(pHour, pMinute));
}

// The attention text contains a non-ASCII dash, so comparing it after a round trip also checks
// that the stored text comes back unchanged.
const QString kAttention = QStringLiteral("CONFERIR DOCUMENTO — MEIA-ENTRADA");

// Everything a list's rows hold, to compare the database before and after a refused change.
QString Snapshot(const std::vector<TCheckinList>& pLists)
{
    // Produces one line per list with each compared field, then one indented line per type row, in
    // the order All returns them. Two snapshots match only if none of those fields changed.
    QStringList lines;
    for (const TCheckinList& list : pLists) {
        lines << QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                     .arg(list.Id)
                     .arg(list.Nome)
                     .arg(list.EventId)
                     .arg(list.De.toString(Qt::ISODate), list.Ate.toString(Qt::ISODate))
                     .arg(int(list.Reentrada))
                     .arg(int(list.Ativa));
        // The Atencao text is part of the line, so a changed attention text alone makes snapshots
        // differ.
        for (const TCheckinListType& type : list.Types) {
            lines << QStringLiteral("  %1|%2|%3").arg(type.IngId).arg(int(type.Admite)).arg(type.Atencao);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Event 1 (types 1..4) and event 2 (type 10), on a database with the schema upgrade.
class CheckinListStoreTest : public ::testing::Test
{
protected:
    // Each test gets a new base database in its own folder. Event 2 and its type 10 exist so that
    // one case can use a type that belongs to another event.
    void SetUp() override
    {
        FDatabase = CreateBaseDatabase(FFolder.Path());
        FConnection = std::make_unique<TTestConnection>(FDatabase);
        TServerSchemaUpgrade(FConnection->Adapter()).Run();
        FConnection->Exec(QStringLiteral("INSERT INTO EVENTO (EVE_ID, EVE_ORG_ID, EVE_NOME, EVE_DATA) VALUES (2, 1, "
                                         "'Feira de Janeiro', '2027-01-12 18:00:00')"));
        FConnection->Exec(QStringLiteral("INSERT INTO INGRESSO (ING_ID, ING_EVE_ID, ING_PASSAPORTE, ING_VIAS, "
                                         "ING_DESCRICAO, ING_TIPO, ING_VALOR) VALUES (10, 2, 0, 1, 'Pista', "
                                         "'Inteira', 80)"));
    }

    // Builds a new store on each call over the fixture's adapter, so one call's result reaches the
    // next only through the database.
    TCheckinListStore Store() { return TCheckinListStore(FConnection->Adapter()); }

    // The baseline valid list has event 1, a window on day 12 from 17:00 to 22:00, type 1 admitted
    // plainly and type 2 admitted with the attention text. Reentrada and Ativa keep their
    // defaults, which the first test reads back as false and true.
    static TCheckinList Portaria()
    {
        TCheckinList list;
        list.Nome = QStringLiteral("Portaria Principal");
        list.EventId = 1;
        list.De = At(12, 17);
        list.Ate = At(12, 22);
        list.Types = {{1, true, QString()}, {2, true, kAttention}};
        return list;
    }

    TTestFolder FFolder;
    QString FDatabase;
    std::unique_ptr<TTestConnection> FConnection;
};

// What the store saves is what a desk reads through its procedure: window, admitted types and attention texts.
TEST_F(CheckinListStoreTest, ASavedListIsWhatTheDeskReads)
{
    const qint64 id = Store().Create(Portaria());
    // Create returns the new row's id.
    ASSERT_GT(id, 0);

    const std::optional<TCheckinList> read = Store().Find(QStringLiteral("Portaria Principal"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Id, id);
    EXPECT_EQ(read->De, At(12, 17));
    EXPECT_EQ(read->Ate, At(12, 22));
    EXPECT_TRUE(read->Ativa);
    EXPECT_FALSE(read->Reentrada);
    EXPECT_EQ(read->Types, (std::vector<TCheckinListType>{{1, true, QString()}, {2, true, kAttention}}));

    const TCheckinScope scope = TCheckinScope::ForList(FConnection->Adapter(), QStringLiteral("Portaria Principal"));
    // On failure, Problem's text is printed next to the assertion.
    ASSERT_TRUE(scope.Usable()) << scope.Problem().toStdString();
    TCheckinRow half;
    half.EveId = 1;
    half.IngId = 2;
    TCheckinRow passport = half;
    passport.IngId = 3;
    // The window's start counts as inside and its end as outside: 17:00 is None, 22:00 is
    // OutsideWindow.
    EXPECT_EQ(scope.Check(half, At(12, 17)), TCheckinReason::None);
    EXPECT_EQ(scope.Attention(half), kAttention);
    EXPECT_EQ(scope.Check(half, At(12, 22)), TCheckinReason::OutsideWindow);
    // Type 3 is not among the list's types, so at 18:00, inside the window, the reason is
    // NotOnList.
    EXPECT_EQ(scope.Check(passport, At(12, 18)), TCheckinReason::NotOnList);
}

// An edit replaces the list and its type rows together; a list without types admits every type, and its texts stay.
TEST_F(CheckinListStoreTest, AnEditReplacesTheTypeRowsAndDisablingStopsTheDesk)
{
    TCheckinList list = Portaria();
    // Update finds the row by this Id, so every field below, the name included, may change.
    list.Id = Store().Create(list);
    list.Nome = QStringLiteral("Portão 2");
    list.EventId = 1;
    // Clearing both bounds leaves the window open at each end, and they read back as invalid.
    list.De = QDateTime();
    list.Ate = QDateTime();
    list.Reentrada = true;
    list.Types = {{2, false, QStringLiteral("CONFERIR IDADE")}, {3, false, QString()}};
    Store().Update(list);

    const std::vector<TCheckinList> all = Store().All();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].Nome, QStringLiteral("Portão 2"));
    EXPECT_FALSE(all[0].De.isValid());
    EXPECT_FALSE(all[0].Ate.isValid());
    EXPECT_TRUE(all[0].Reentrada);
    // The row without a text nor an admission says nothing, so it is not kept.
    EXPECT_EQ(all[0].Types, (std::vector<TCheckinListType>{{2, false, QStringLiteral("CONFERIR IDADE")}}));
    // The old name finds nothing, so the edit renamed the row rather than adding one.
    EXPECT_FALSE(Store().Find(QStringLiteral("Portaria Principal")));

    TCheckinRow passport;
    passport.EveId = 1;
    passport.IngId = 3;
    const TCheckinScope open = TCheckinScope::ForList(FConnection->Adapter(), QStringLiteral("Portão 2"));
    // No type is admitted, so the list admits every type of event 1. With an open window, type 3
    // at day 20, 03:00 passes.
    EXPECT_EQ(open.Check(passport, At(20, 3)), TCheckinReason::None);

    // SetActive returns whether a list of that name was found; an inactive list gives an unusable
    // scope.
    EXPECT_TRUE(Store().SetActive(QStringLiteral("Portão 2"), false));
    EXPECT_FALSE(TCheckinScope::ForList(FConnection->Adapter(), QStringLiteral("Portão 2")).Usable());
    EXPECT_TRUE(Store().SetActive(QStringLiteral("Portão 2"), true));
    EXPECT_TRUE(TCheckinScope::ForList(FConnection->Adapter(), QStringLiteral("Portão 2")).Usable());
    EXPECT_FALSE(Store().SetActive(QStringLiteral("Não existe"), false));
}

// Each bad list is refused with its message, as a new list and as an edit of an existing one, and nothing changes.
TEST_F(CheckinListStoreTest, ABadListIsRefusedWithItsReasonAndChangesNothing)
{
    // Camarote exists so that a duplicate name can be tried; existing is the row each edit case
    // changes.
    TCheckinList other = Portaria();
    other.Nome = QStringLiteral("Camarote");
    other.Types = {{4, true, QString()}};
    Store().Create(other);
    TCheckinList existing = Portaria();
    existing.Id = Store().Create(existing);

    struct TCase
    {
        const char* Name;
        std::function<void(TCheckinList&)> Change;
        const char* Message;
    };
    // Each case changes one field of a valid list and expects this exact message.
    const TCase cases[] = {
        {"empty name", [](TCheckinList& l) { l.Nome = QStringLiteral("   "); }, "Informe o nome da lista."},
        {"name too long", [](TCheckinList& l) { l.Nome = QString(61, QLatin1Char('x')); },
         "O nome da lista tem 61 caracteres; o máximo é 60."},
        {"name of another list", [](TCheckinList& l) { l.Nome = QStringLiteral(" Camarote "); },
         "Já existe uma lista com o nome \"Camarote\"."},
        {"no event", [](TCheckinList& l) { l.EventId = 0; }, "Informe o evento da lista."},
        {"unknown event", [](TCheckinList& l) { l.EventId = 99; }, "O evento 99 não existe."},
        {"unknown ticket type",
         [](TCheckinList& l) {
             // No INGRESSO row has id 77.
             l.Types.push_back({77, true, QString()});
         },
         "O tipo de ingresso 77 não existe."},
        {"ticket type of another event",
         [](TCheckinList& l) {
             l.Types.push_back({10, true, QString()});
         },
         "O tipo de ingresso 10 é do evento 2, não do evento 1."},
        {"ticket type twice",
         [](TCheckinList& l) {
             // Type 1 is already in Portaria's types.
             l.Types.push_back({1, true, QString()});
         },
         "O tipo de ingresso 1 foi informado mais de uma vez."},
        {"attention on a type the list does not admit",
         [](TCheckinList& l) {
             // Here other types are admitted, so a text on a type outside them is refused. In the
             // edit test no type was admitted, so such a text was kept.
             l.Types.push_back({3, false, QStringLiteral("CONFERIR")});
         },
         "O tipo de ingresso 3 tem texto de atenção mas não está entre os tipos admitidos pela lista."},
        {"attention too long", [](TCheckinList& l) { l.Types[1].Atencao = QString(201, QLatin1Char('a')); },
         "O texto de atenção do tipo de ingresso 2 tem 201 caracteres; o máximo é 200."},
        {"window that ends when it starts", [](TCheckinList& l) { l.Ate = l.De; },
         "O início da janela (12/12/2026 17:00) deve ser antes do fim (12/12/2026 17:00)."},
        {"window that ends before it starts", [](TCheckinList& l) { l.De = At(13, 1); },
         "O início da janela (13/12/2026 01:00) deve ser antes do fim (12/12/2026 22:00)."},
    };
    // The snapshot is taken once, so every case, new or edit, must leave all rows as they were.
    const QString before = Snapshot(Store().All());
    for (const TCase& test : cases) {
        for (const bool edit : {false, true}) {
            SCOPED_TRACE(std::string(test.Name) + (edit ? " (edit)" : " (new)"));
            TCheckinList list = edit ? existing : Portaria();
            if (!edit) {
                // A new list gets its own name, so only the cases that set a name can clash.
                list.Nome = QStringLiteral("Nova");
            }
            test.Change(list);
            try {
                if (edit) {
                    Store().Update(list);
                } else {
                    Store().Create(list);
                }
                // Reaching this line means the store accepted the list.
                ADD_FAILURE() << "saved";
            } catch (const ECheckinListException& error) {
                EXPECT_EQ(error.Message().toStdString(), test.Message);
            }
            EXPECT_EQ(Snapshot(Store().All()).toStdString(), before.toStdString());
        }
    }
}

// A list that is gone by the time it is saved is not made again.
TEST_F(CheckinListStoreTest, AnEditOfAListThatIsGoneIsRefused)
{
    TCheckinList list = Portaria();
    list.Id = Store().Create(list);
    // Deletes the row behind the store's back, so Update meets an Id with no row.
    FConnection->Exec(QStringLiteral("DELETE FROM CHECKIN_LISTA WHERE LIS_ID = ?"), {list.Id});
    EXPECT_THROW(Store().Update(list), ECheckinListException);
    // Update threw and inserted nothing.
    EXPECT_TRUE(Store().All().empty());
}
