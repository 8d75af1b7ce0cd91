/*
 * Linux versions of opening a target with the desktop's default handler through xdg-open, and of
 * starting a detached program whose working folder is the program's own folder.
 */
#include "platform/Kivo.Platform.h"

#include <QFileInfo>
#include <QProcess>

namespace kivo {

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
