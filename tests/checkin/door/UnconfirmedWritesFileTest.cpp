/*
 * Tests the file that keeps a desk's unconfirmed check-in writes. A write saved and loaded again
 * keeps every field. Saving an empty list reads back empty and leaves no ".novo" file beside the
 * path. A damaged file is moved to ".danificado" while Load returns the writes it could still
 * read. SampleWrite builds the writes both tests store.
 */
#include "Kivo.Test.Folder.h"

#include "checkin/door/Kivo.Checkin.UnconfirmedWritesFile.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;

namespace {

// A null pCheckinDtHr gives a sale never checked in, with Checkin, CheckinDtHrText and QtdeLida
// null; any other value gives a sale already entered once.
TCheckinWrite SampleWrite(qint64 pVenId, const QVariant& pCheckinDtHr)
{
    TCheckinWrite write;
    write.BarCode = QStringLiteral("78910000%1").arg(pVenId);
    write.Row.VenId = pVenId;
    write.Row.Checkin = pCheckinDtHr.isNull() ? QVariant() : QVariant(qint64(1));
    write.Row.CheckinDtHr = pCheckinDtHr;
    write.Row.CheckinDtHrText = pCheckinDtHr.isNull() ? QVariant() : QVariant("2026-12-13 19:00:01.1234");
    write.Row.QtdeLida = pCheckinDtHr.isNull() ? QVariant() : QVariant(qint64(1));
    write.Row.Vias = qint64(3);
    write.Row.Descricao = QStringLiteral("Pista — meia");
    write.Row.Tipo = QStringLiteral("Inteira");
    // Count is one more than the entries already read, so the write stands for the sale's next
    // entry.
    write.Count = NumberOrZero(write.Row.QtdeLida) + 1;
    write.At = QDateTime(QDate(2026, 12, 13), QTime(21, 5, 7));
    write.TransactionId = 4242;
    write.Token = QStringLiteral("{0f3c}");
    return write;
}

} // namespace

TEST(UnconfirmedWritesFileTest, WhatIsSavedIsReadBackAsItWas)
{
    TTestFolder folder;
    const TUnconfirmedWritesFile file(folder.FilePath("pendentes.json"));
    // A path where no file exists yet loads as an empty list rather than failing.
    EXPECT_TRUE(file.Load().empty()) << "no file is an empty list";

    // One write of a never-entered sale and one whose check-in time has milliseconds, so both
    // nulls and sub-second times go through the file.
    const std::vector<TCheckinWrite> writes = {SampleWrite(7, QVariant()),
                                               SampleWrite(8, QDateTime(QDate(2026, 12, 13), QTime(19, 0, 1, 123)))};
    ASSERT_TRUE(file.Save(writes));
    const std::vector<TCheckinWrite> read = file.Load();
    ASSERT_EQ(read.size(), 2u);
    for (size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i].BarCode, writes[i].BarCode);
        EXPECT_EQ(read[i].Row.VenId, writes[i].Row.VenId);
        EXPECT_EQ(read[i].Row.Checkin, writes[i].Row.Checkin);
        // Null-ness is checked apart from the value, since a null and a set time must not read
        // back as each other.
        EXPECT_EQ(read[i].Row.CheckinDtHr.isNull(), writes[i].Row.CheckinDtHr.isNull());
        EXPECT_EQ(read[i].Row.CheckinDtHr.toDateTime(), writes[i].Row.CheckinDtHr.toDateTime());
        EXPECT_EQ(read[i].Row.CheckinDtHrText, writes[i].Row.CheckinDtHrText) << "the guard's text survives exactly";
        EXPECT_EQ(read[i].Row.QtdeLida, writes[i].Row.QtdeLida);
        EXPECT_EQ(read[i].Row.Vias, writes[i].Row.Vias);
        EXPECT_EQ(read[i].Row.Descricao, writes[i].Row.Descricao);
        EXPECT_EQ(read[i].Count, writes[i].Count);
        EXPECT_EQ(read[i].At, writes[i].At);
        EXPECT_EQ(read[i].TransactionId, writes[i].TransactionId);
        EXPECT_EQ(read[i].Token, writes[i].Token);
    }

    // The empty list is written too, not skipped: a reload must come back empty, not with the two
    // writes above.
    ASSERT_TRUE(file.Save({}));
    EXPECT_TRUE(file.Load().empty());
    EXPECT_FALSE(QFile::exists(file.Path() + ".novo")) << "nothing half-written is left beside it";
}

// Whatever the file holds, the desk starts: what can be read is taken up, the rest is kept aside for a person.
TEST(UnconfirmedWritesFileTest, ADamagedFileIsKeptAsideAndWhatCanBeReadIsTakenUp)
{
    TTestFolder folder;
    const TUnconfirmedWritesFile file(folder.FilePath("pendentes.json"));
    // The good file's bytes are kept so each case damages a real saved text.
    ASSERT_TRUE(file.Save({SampleWrite(7, QVariant())}));
    QFile saved(file.Path());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray good = saved.readAll();
    saved.close();

    struct TCase
    {
        const char* Name;
        QByteArray Text;
        size_t Readable;
    };
    // Readable is how many writes Load must return: none for a cut or non-JSON text, one when only
    // the format number differs or when an extra entry lacks its sale.
    const std::vector<TCase> cases = {
        {"cut short", good.left(good.size() / 2), 0},
        {"not JSON", "\x00\x01garbage", 0},
        {"another format", QByteArray(good).replace("\"formato\": 1", "\"formato\": 9"), 1},
        {"one write without its sale", QByteArray(good).replace("]", ", {\"codigo\": \"1\"}]"), 1},
    };
    for (const TCase& damaged : cases) {
        SCOPED_TRACE(damaged.Name);
        // Removed first, so each case proves that its own Load moved the file aside.
        QFile::remove(file.Path() + ".danificado");
        QFile out(file.Path());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(damaged.Text);
        out.close();
        // Whatever was read, the original path is gone afterwards and the text sits under
        // ".danificado".
        EXPECT_EQ(file.Load().size(), damaged.Readable);
        EXPECT_FALSE(QFile::exists(file.Path()));
        EXPECT_TRUE(QFile::exists(file.Path() + ".danificado"));
    }
}
