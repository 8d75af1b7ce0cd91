#pragma once

#include "infra/Kivo.Infra.PropertiesFile.h"

#include <QString>
#include <QtGlobal>
#include <vector>

namespace kivo {

// Integer value of a property's text: blanks and a sign may come before the digits, nothing after
// them; anything else (or a value beyond 32 bits) gives 0.
qint32 PropertyToInteger(const QString& pText);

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

protected:
    TMappedPropertiesFile(const QString& pFileName, const QString& pPrefix, bool pReadOnly = true);

    // The field must outlive this object (a member of the derived class).
    void MapString(const QString& pItem, QString& pField, const QString& pDefault = QString(), bool pNotNull = false);
    void MapInteger(const QString& pItem, qint32& pField, qint32 pDefault = 0);

    // Sets the defaults, then reads the file when it exists; a missing file is no error, an
    // unreadable one raises EPropertiesFileException.
    void Load();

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
};

} // namespace kivo
