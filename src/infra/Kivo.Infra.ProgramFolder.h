#pragma once

#include <QString>
#include <QStringList>

namespace kivo {

// Folder of the configuration files and the log: the executable's folder, or the one given
// with --config-dir. Always ends with a separator.
QString ProgramFolder();
void SetProgramFolder(const QString& folder);

// Full path of the running executable.
QString ProgramFilePath();

// Applies "--config-dir DIR" (or "--config-dir=DIR") and returns the remaining arguments.
QStringList ApplyConfigDirOption(const QStringList& arguments);

} // namespace kivo
