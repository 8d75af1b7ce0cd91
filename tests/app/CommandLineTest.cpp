/*
 * Runs the built kivo-checkin as a child process with each help and version option and checks what
 * it prints. It then checks the pure functions that decide between printing such text and starting
 * the desk.
 */
#include "app/Kivo.Checkin.CommandLine.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(CommandLineTest, HelpAndVersionPrintAndExitWithoutADisplay)
{
    struct TCase
    {
        QString Option;
        QString Starts;
    };
    const TCase cases[] = {
        {"--help", "Uso: kivo-checkin [opções]\n"},
        {"-h", "Uso: kivo-checkin [opções]\n"},
        {"--version", "Kivo Check-in " KIVO_VERSION_TEXT "\n"},
        {"-v", "Kivo Check-in " KIVO_VERSION_TEXT "\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Option.toStdString());
        QProcess process;
        // The desk itself would need the X display that is not there.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With no DISPLAY or WAYLAND_DISPLAY and xcb forced, opening any window would fail, so a
        // clean exit with the text shows the option is handled before the GUI starts.
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.insert("QT_QPA_PLATFORM", "xcb");
        process.setProcessEnvironment(environment);
        // The option comes after a config folder that does not exist, so it must still be found
        // behind other arguments.
        process.start(KIVO_CHECKIN_PROGRAM, {"--config-dir", "/nonexistent/kivo", c.Option});
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        EXPECT_TRUE(out.startsWith(c.Starts)) << out.toStdString();
        // Nothing at all may go to standard error.
        EXPECT_TRUE(process.readAllStandardError().isEmpty());
    }
}

TEST(CommandLineTest, OtherArgumentsStartTheDesk)
{
    // Without an information option the result is empty and the desk starts; "--version" after
    // other arguments still yields the version text.
    EXPECT_FALSE(CheckinInformationText({}));
    EXPECT_FALSE(CheckinInformationText({"--config-dir", "/tmp/kivo"}));
    EXPECT_EQ(CheckinInformationText({"--config-dir", "/tmp/kivo", "--version"}), CheckinVersionText());
    EXPECT_TRUE(CheckinUsageText().contains("Checkin.Sounds=0"));
    EXPECT_TRUE(CheckinUsageText().contains("Checkin.OpenAtStart=1"));
}

} // namespace
} // namespace kivo
