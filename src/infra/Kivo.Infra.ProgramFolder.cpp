/*
 * Resolves the folder that holds the configuration files and the log. A folder set through
 * SetProgramFolder, or through the --config-dir option, takes precedence; otherwise the
 * executable's own folder is used. That folder lives in a function-local static, so
 * ApplyConfigDirOption must run before the first ProgramFolder call that matters.
 */
#include "infra/Kivo.Infra.ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace kivo {

namespace {

QString& OverrideFolder()
{
    static QString folder;
    return folder;
}

QString WithSeparator(const QString& folder)
{
    // A relative folder resolves against the current directory, so "conf" run from /home/u becomes
    // "/home/u/conf/", while "/" already ends with a separator and is left as is.
    QString result = QDir::toNativeSeparators(QDir(folder).absolutePath());
    if (!result.endsWith(QDir::separator())) {
        result += QDir::separator();
    }
    return result;
}

} // namespace

QString ProgramFilePath()
{
    if (QCoreApplication::instance() != nullptr) {
        return QCoreApplication::applicationFilePath();
    }
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString ProgramFolder()
{
    if (!OverrideFolder().isEmpty()) {
        return OverrideFolder();
    }
    return WithSeparator(QFileInfo(ProgramFilePath()).absolutePath());
}

void SetProgramFolder(const QString& folder)
{
    OverrideFolder() = folder.isEmpty() ? QString() : WithSeparator(folder);
    if (!folder.isEmpty()) {
        // A new configuration folder is made, like the log folder on a first start.
        QDir().mkpath(OverrideFolder());
    }
}

QStringList ApplyConfigDirOption(const QStringList& arguments)
{
    QStringList rest;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // A bare --config-dir as the last argument has no value, so it falls through and is kept
        // in the returned list.
        if (argument == QLatin1String("--config-dir") && i + 1 < arguments.size()) {
            SetProgramFolder(arguments.at(++i));
        } else if (argument.startsWith(QLatin1String("--config-dir="))) {
            // "--config-dir=" with nothing after it passes an empty folder, which clears the
            // folder set earlier.
            SetProgramFolder(argument.mid(int(qstrlen("--config-dir="))));
        } else {
            rest << argument;
        }
    }
    return rest;
}

} // namespace kivo
