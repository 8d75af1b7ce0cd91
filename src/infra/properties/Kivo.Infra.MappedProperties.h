#pragma once

#include <memory>

#include "infra/properties/Kivo.Infra.PropertiesFile.h"

#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>
#include <vector>

namespace kivo {

// Integer value of a property's text: blanks and a sign may come before the digits, nothing after
// them; anything else (or a value beyond 32 bits) gives 0.
qint32 PropertyToInteger(const QString& pText);
// The same rule, empty when the text is not such an integer.
std::optional<qint32> ParsePropertyInteger(const QString& pText);

// Whether the text is the number as a person would write it: digits, with a minus sign before a negative one.
bool IsCleanPropertyInteger(const QString& pText);

// An integer setting present in its file whose text is not a clean number: what was found and what is used instead
// (the rule's reading, or the default of an empty one, after the configuration's own corrections).
struct TPropertyNumberNote
{
    QString Key;
    QString Text;
    qint32 Used = 0;
};

// Receives the warnings of loading a configuration (a mistyped number); the log set-up installs one that
// writes them to the log. Without one they go nowhere.
using TPropertiesWarningSink = std::function<void(const QString& pText)>;
void SetPropertiesWarningSink(TPropertiesWarningSink pSink);

// Base of the configuration classes: one key=value file in the program folder whose entries
// "Prefix.Item" fill typed fields. A derived class maps its fields in its constructor, then calls Load().
class TMappedPropertiesFile
{
public:
    virtual ~TMappedPropertiesFile() = default;
    TMappedPropertiesFile(const TMappedPropertiesFile&) = delete;
    TMappedPropertiesFile& operator=(const TMappedPropertiesFile&) = delete;

    const QString& FilePath() const { return FFilePath; }
    const QString& Prefix() const { return FPrefix; }
    bool ReadOnly() const { return FReadOnly; }
    QString KeyOf(const QString& pItem) const { return FPrefix + QLatin1Char('.') + pItem; }
    // The integer settings of the file that are not clean numbers, in the order they are mapped.
    const std::vector<TPropertyNumberNote>& NumberNotes() const { return FNumberNotes; }

protected:
    TMappedPropertiesFile(const QString& pFileName, const QString& pPrefix, bool pReadOnly = true);

    // The field must outlive this object (a member of the derived class).
    void MapString(const QString& pItem, QString& pField, const QString& pDefault = QString(), bool pNotNull = false);
    void MapInteger(const QString& pItem, qint32& pField, qint32 pDefault = 0);

    // Sets the defaults, then reads the file when it exists; a missing file is no error, an
    // unreadable one raises EPropertiesFileException.
    void Load();
    // A field that the class corrects after Load (a floor, a default for 0) notes the value it really uses.
    void NoteUsedNumber(const QString& pItem, qint32 pUsed);

private:
    struct TMappedField
    {
        QString Key;
        QString* Text = nullptr;
        qint32* Integer = nullptr;
        QString TextDefault;
        qint32 IntegerDefault = 0;
        bool NotNull = false;
    };

    QString FFilePath;
    QString FPrefix;
    bool FReadOnly;
    std::vector<TMappedField> FFields;
    std::vector<TPropertyNumberNote> FNumberNotes;
};

// The one lazily loaded object of a configuration class; Release frees it and the next Instance
// loads the file again. The class befriends its holder to keep its constructor private.
template <class TConfig> class TConfigHolder
{
public:
    static const TConfig& Instance()
    {
        if (!Slot()) {
            Slot().reset(new TConfig());
        }
        return *Slot();
    }
    static void Release() { Slot().reset(); }

private:
    static std::unique_ptr<TConfig>& Slot()
    {
        static std::unique_ptr<TConfig> instance;
        return instance;
    }
};

} // namespace kivo
