#pragma once

#include "infra/Kivo.Infra.Exception.h"
#include "platform/Kivo.Platform.FileWrite.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

namespace kivo {

KIVO_DECLARE_EXCEPTION(EPropertiesFileException, Exception);
KIVO_DECLARE_EXCEPTION(EPropertiesFileNotFound, EPropertiesFileException);
KIVO_DECLARE_EXCEPTION(EPropertyItemIsNull, EPropertiesFileException);

// Text encodings a properties file can come in; a file written back keeps the one it was read in.
enum class TPropertiesEncoding
{
    Utf8,
    Utf8Bom,
    Utf16LE,
    Utf16BE,
    Windows1252
};

// A key=value file held as its lines, in file order.
class IPropertiesFile
{
public:
    virtual ~IPropertiesFile() = default;
    virtual void LoadFromFile(const QString& pFileName) = 0;
    virtual QString GetPropertyItem(const QString& pKey) const = 0;
    virtual void SetPropertyItem(const QString& pKey, const QString& pValue) = 0;
    virtual void SaveToFile(const QString& pFileName) const = 0;
};

class TPropertiesFile : public IPropertiesFile
{
public:
    void LoadFromFile(const QString& pFileName) override;
    QString GetPropertyItem(const QString& pKey) const override;
    void SetPropertyItem(const QString& pKey, const QString& pValue) override;
    void SaveToFile(const QString& pFileName) const override;

    // Whether a line holds the key, with a value or without one.
    bool HasPropertyItem(const QString& pKey) const;

    // What LoadFromFile and SaveToFile do with the file's bytes.
    void LoadFromBytes(const QByteArray& pBytes);
    QByteArray ToBytes() const;

    const QStringList& Lines() const { return FLines; }
    void SetLines(const QStringList& pLines) { FLines = pLines; }
    TPropertiesEncoding Encoding() const { return FEncoding; }
    void SetEncoding(TPropertiesEncoding pEncoding) { FEncoding = pEncoding; }
    // Who may read the file SaveToFile creates; a file with a password or key entry is owner-only anyway.
    void SetNewFileAccess(TNewFileAccess pAccess) { FNewFileAccess = pAccess; }

private:
    QStringList FLines;
    TPropertiesEncoding FEncoding = TPropertiesEncoding::Utf8;
    TNewFileAccess FNewFileAccess = TNewFileAccess::UserDefault;
};

std::unique_ptr<IPropertiesFile> NewPropertiesFile();

} // namespace kivo
