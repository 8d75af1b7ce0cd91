/*
 * Parses integer property text and loads one key=value file into fields that a derived class has
 * mapped. Mapping stores pointers into the derived object together with the key Prefix.Item and a
 * default. Load resets every field to its default and reads the file if it exists. It then
 * overwrites each field whose text is not empty, records a note for each integer entry whose text
 * is not clean, and throws for a required string left empty. Warnings go to a process-wide sink
 * that may be empty. NoteUsedNumber must come after Load, because Load clears the notes.
 */
#include "infra/properties/Kivo.Infra.MappedProperties.h"

#include "infra/properties/Kivo.Infra.ProgramFolder.h"

#include <QFileInfo>
#include <limits>
#include <utility>

namespace kivo {

namespace {

TPropertiesWarningSink& WarningSink()
{
    static TPropertiesWarningSink sink;
    return sink;
}

} // namespace

std::optional<qint32> ParsePropertyInteger(const QString& pText)
{
    qsizetype i = 0;
    const qsizetype length = pText.size();
    // Any character at or below a space, control characters included, counts as a leading blank.
    // Trailing blanks are not skipped and fail in the digit loop.
    while (i < length && pText.at(i).unicode() <= u' ') {
        ++i;
    }
    bool negative = false;
    if (i < length && (pText.at(i) == QLatin1Char('-') || pText.at(i) == QLatin1Char('+'))) {
        negative = pText.at(i) == QLatin1Char('-');
        ++i;
    }
    // Empty text, blanks only or a bare sign gives nullopt.
    if (i == length) {
        return std::nullopt;
    }
    qint64 value = 0;
    // The limit is 2147483648 for a negative number and 2147483647 otherwise, so "-2147483648"
    // parses. It is computed in qint64 because negating the 32-bit minimum overflows 32 bits.
    const qint64 limit = negative ? -qint64(std::numeric_limits<qint32>::min()) : std::numeric_limits<qint32>::max();
    for (; i < length; ++i) {
        const char16_t ch = pText.at(i).unicode();
        if (ch < u'0' || ch > u'9') {
            return std::nullopt;
        }
        value = value * 10 + (ch - u'0');
        // The check after each digit keeps the value far inside qint64, so any long run of digits
        // fails without overflow: "2147483648" fails at its last digit.
        if (value > limit) {
            return std::nullopt;
        }
    }
    return static_cast<qint32>(negative ? -value : value);
}

bool IsCleanPropertyInteger(const QString& pText)
{
    // This test is stricter than the parse: no blanks and no plus sign. " 5" and "+5" parse to 5
    // but are not clean, and "-" alone is not clean.
    const qsizetype start = pText.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (pText.size() == start) {
        return false;
    }
    for (qsizetype i = start; i < pText.size(); ++i) {
        if (pText.at(i) < QLatin1Char('0') || pText.at(i) > QLatin1Char('9')) {
            return false;
        }
    }
    // The parse still rejects clean digits out of range, such as "99999999999".
    return ParsePropertyInteger(pText).has_value();
}

qint32 PropertyToInteger(const QString& pText)
{
    return ParsePropertyInteger(pText).value_or(0);
}

void SetPropertiesWarningSink(TPropertiesWarningSink pSink)
{
    WarningSink() = std::move(pSink);
}

TMappedPropertiesFile::TMappedPropertiesFile(const QString& pFileName, const QString& pPrefix, bool pReadOnly)
    : FFilePath(ProgramFolder() + pFileName), FPrefix(pPrefix), FReadOnly(pReadOnly)
{
}

void TMappedPropertiesFile::MapString(const QString& pItem, QString& pField, const QString& pDefault, bool pNotNull)
{
    TMappedField field;
    field.Key = KeyOf(pItem);
    field.Text = &pField;
    field.TextDefault = pDefault;
    field.NotNull = pNotNull;
    FFields.push_back(field);
}

void TMappedPropertiesFile::MapInteger(const QString& pItem, qint32& pField, qint32 pDefault)
{
    TMappedField field;
    field.Key = KeyOf(pItem);
    field.Integer = &pField;
    field.IntegerDefault = pDefault;
    FFields.push_back(field);
}

void TMappedPropertiesFile::NoteUsedNumber(const QString& pItem, qint32 pUsed)
{
    for (TPropertyNumberNote& note : FNumberNotes) {
        // Nothing changes for an item that has no note, that is, one whose text was clean or
        // absent.
        if (note.Key == KeyOf(pItem)) {
            note.Used = pUsed;
        }
    }
}

void TMappedPropertiesFile::Load()
{
    // Clearing the notes keeps a second Load from duplicating them.
    FNumberNotes.clear();
    // Defaults come first, so a field missing from the file, or with empty text, ends at its
    // default. Exactly one pointer is set, which tells the two kinds apart.
    for (const TMappedField& field : FFields) {
        if (field.Text) {
            *field.Text = field.TextDefault;
        } else {
            *field.Integer = field.IntegerDefault;
        }
    }

    TPropertiesFile file;
    if (QFileInfo::exists(FFilePath)) {
        file.LoadFromFile(FFilePath);
    }
    for (const TMappedField& field : FFields) {
        const QString text = file.GetPropertyItem(field.Key);
        if (!text.isEmpty()) {
            if (field.Text) {
                *field.Text = text;
            } else {
                // Unparsable text gives 0, not the default: "Item=10s" with a default of 30 reads
                // as 0.
                const std::optional<qint32> number = ParsePropertyInteger(text);
                *field.Integer = number.value_or(0);
                // The rule's 0 stands, but a mistyped interval or port must not pass unnoticed.
                if (!number && WarningSink()) {
                    WarningSink()(QStringLiteral("Valor inteiro inválido em ") + field.Key + QStringLiteral(" (") +
                                  FFilePath + QStringLiteral("): \"") + text + QStringLiteral("\"; lido como 0."));
                }
            }
        }
        // Read by the rule all the same; a person must see it (an empty value, blanks, a unit, a decimal comma).
        if (field.Integer && file.HasPropertyItem(field.Key) && !IsCleanPropertyInteger(text)) {
            FNumberNotes.push_back({field.Key, text, *field.Integer});
        }
        // This runs after the file is read, so an empty value, or a missing key with an empty
        // default, throws. The throw ends Load, so the fields mapped later keep their defaults.
        if (field.NotNull && field.Text && field.Text->isEmpty()) {
            throw EPropertyItemIsNull(QStringLiteral("Property Item ") + field.Key + QStringLiteral(" is null!"));
        }
    }
}

} // namespace kivo
