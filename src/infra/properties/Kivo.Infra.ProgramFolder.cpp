#include "infra/properties/Kivo.Infra.ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace kivo {

namespace {

QString& OverrideFolder()
{
    static QString folder;
    return folder;
}

QString WithSeparator(const QString& folder)
{
    QString result = QDir::toNativeSeparators(QDir(folder).absolutePath());
    if (!result.endsWith(QDir::separator())) {
        result += QDir::separator();
    }
    return result;
}

// Making a file is the one test that tells the truth on every system: permission bits, ACLs, a read-only mount.
bool CanMakeFilesIn(const QString& folder)
{
    QTemporaryFile probe(folder + QStringLiteral("/.kivo-write-test-XXXXXX"));
    return probe.open();
}

// "kivo" in the user's configuration folder, made when missing.
QString UserConfigFolder()
{
    const QString folder = WithSeparator(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                         QStringLiteral("/kivo"));
    QDir().mkpath(folder);
    return folder;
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
    // Decided once: the configuration and the log must not move while the program runs.
    static const QString folder = [] {
        const QString programDir = QFileInfo(ProgramFilePath()).absolutePath();
        // An installed package's folder is never written, not even by root: removing the package leaves
        // nothing behind there.
        if (QFileInfo::exists(programDir + QLatin1Char('/') + PackageMarkerName())) {
            return UserConfigFolder();
        }
        return CanMakeFilesIn(programDir) ? WithSeparator(programDir) : UserConfigFolder();
    }();
    return folder;
}

QString PackageMarkerName()
{
    return QStringLiteral("kivo-package");
}

void SetProgramFolder(const QString& pFolder)
{
    OverrideFolder() = pFolder.isEmpty() ? QString() : WithSeparator(pFolder);
    if (!pFolder.isEmpty()) {
        // A new configuration folder is made, like the log folder on a first start.
        QDir().mkpath(OverrideFolder());
    }
}

QStringList ApplyConfigDirOption(const QStringList& pArguments)
{
    QStringList rest;
    for (int i = 0; i < pArguments.size(); ++i) {
        const QString& argument = pArguments.at(i);
        if (argument == QLatin1String("--config-dir") && i + 1 < pArguments.size()) {
            SetProgramFolder(pArguments.at(++i));
        } else if (argument.startsWith(QLatin1String("--config-dir="))) {
            SetProgramFolder(argument.mid(int(qstrlen("--config-dir="))));
        } else {
            rest << argument;
        }
    }
    return rest;
}

} // namespace kivo
