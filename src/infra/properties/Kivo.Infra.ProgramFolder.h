#pragma once

#include <QString>
#include <QStringList>

namespace kivo {

// Folder of the configuration files and the log: the one given with --config-dir; else the executable's folder
// when a file can be made there (a copy unpacked anywhere) and it holds no PackageMarkerName file; else, as for a
// package installed under /opt, the user's configuration folder: "kivo" in XDG_CONFIG_HOME (~/.config) on Linux,
// in %LOCALAPPDATA% on Windows. Always ends with a separator.
QString ProgramFolder();
// The file the Debian package puts beside the programs: an installed copy never writes into its own folder.
QString PackageMarkerName();
void SetProgramFolder(const QString& pFolder);

// Full path of the running executable.
QString ProgramFilePath();

// Applies "--config-dir DIR" (or "--config-dir=DIR") and returns the remaining arguments.
QStringList ApplyConfigDirOption(const QStringList& pArguments);

} // namespace kivo
