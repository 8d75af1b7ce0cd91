#include "platform/Kivo.Platform.h"

#include <QFileInfo>
#include <QProcess>

namespace kivo {

bool ReadProgramFileVersion(const QString& path, quint32& major, quint32& minor, quint32& release, quint32& build)
{
    return ReadFileVersionStamp(path, major, minor, release, build);
}

bool OpenWithDefaultHandler(const QString& target)
{
    if (target.trimmed().isEmpty()) {
        return false;
    }
    return QProcess::startDetached(QStringLiteral("xdg-open"), {target});
}

bool StartProgramDetached(const QString& path, const QStringList& args)
{
    if (path.isEmpty()) {
        return false;
    }
    return QProcess::startDetached(path, args, QFileInfo(path).absolutePath());
}

} // namespace kivo
