#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace kivo {

// The program's arguments, read before any window exists (so they work without a display).
QStringList CommandLineArguments(int pArgc, char** pArgv);

// What kivo-checkin prints and exits with instead of opening the desk: the usage for --help (-h)
// and the version for --version (-v); nothing when the desk should start.
std::optional<QString> CheckinInformationText(const QStringList& pArguments);

QString CheckinUsageText();
QString CheckinVersionText();

} // namespace kivo
