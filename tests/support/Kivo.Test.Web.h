#pragma once

#include "Kivo.Test.Folder.h"
#include "Kivo.Test.HttpServer.h"

#include <QDirIterator>
#include <QFile>
#include <QString>
#include <memory>

namespace kivo::test {

// Everything the log files under a folder hold.
inline QString LogTextUnder(const QString& pFolder)
{
    QString text;
    QDirIterator files(pFolder, {"*.txt"}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly)) {
            text += QString::fromUtf8(file.readAll());
        }
    }
    return text;
}

// An address on 127.0.0.1 where nothing listens any more.
inline QString ClosedPortUrl()
{
    const auto server = std::make_unique<TTestHttpServer>();
    return server->BaseUrl() + "/";
}

} // namespace kivo::test
