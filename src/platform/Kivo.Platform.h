#pragma once

#include "platform/Kivo.Platform.VersionStamp.h"

#include <QString>
#include <QStringList>

#include <cstdio>

namespace kivo {

// Reads the version stamp that the build places in every program (see KIVO_DEFINE_VERSION_STAMP)
// from the file itself. A missing file, or one without a well-formed stamp, gives four zeros and false.
bool ReadFileVersionStamp(const QString& pPath, quint32& pMajor, quint32& pMinor, quint32& pRelease, quint32& pBuild);

// The version numbers of a program file as the operating system keeps them: the build's stamp on
// Linux, the version resource's fixed file information on Windows. False when there are none.
bool ReadProgramFileVersion(const QString& pPath, quint32& pMajor, quint32& pMinor, quint32& pRelease, quint32& pBuild);

// The stamp of the running program. Calling it keeps the stamp's object file in programs that link
// the platform library statically; every program's main() calls it once.
const char* ProgramVersionStampAnchor();

// Opens an address or a file with the desktop's default handler (xdg-open, the Windows shell).
bool OpenWithDefaultHandler(const QString& pTarget);

// Starts a program that outlives this process; false when it cannot be started.
bool StartProgramDetached(const QString& pPath, const QStringList& pArgs);

// One TCP connection attempt to the host and port of an http or https address (80 and 443 unless the
// address names a port), name resolution included, bounded by pTimeoutMs. Any failure is false; a stop request
// of the program ends the attempt early, also false.
bool ProbeHttpConnection(const QString& pUrl, int pTimeoutMs);

// Shows pPrompt on standard error and reads one line from standard input without echoing it when that is a
// terminal (a password); piped input is read as it comes. False at the end of the input.
bool ReadHiddenLine(const QString& pPrompt, QString& pLine);

// Keeps standard output for a program's answers alone: returns a stream on a copy of it and sends whatever
// else writes to standard output (libraries' own lines among them) to standard error. Standard output itself
// when no copy can be made.
FILE* ClaimStandardOutput();

} // namespace kivo
