/*
 * Test file helpers: WriteBytes replaces a whole file and ReadBytes returns all of it, each
 * throwing std::runtime_error with the path on failure.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <stdexcept>

namespace kivo::test {

inline void WriteBytes(const QString& pPath, const QByteArray& pBytes)
{
    QFile file(pPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(pBytes) != pBytes.size()) {
        throw std::runtime_error("cannot write test file " + pPath.toStdString());
    }
}

inline QByteArray ReadBytes(const QString& pPath)
{
    QFile file(pPath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read test file " + pPath.toStdString());
    }
    return file.readAll();
}

} // namespace kivo::test
