// The desk's sounds: reading the WAV files, and playing them at scanner speed into a real sound
// server (a private PulseAudio daemon with a null sink) whose output is recorded and listened to.
#include "checkin/door/Kivo.Checkin.Sound.h"
#include "shell/Kivo.Gui.Resources.h"
#include "shell/Kivo.Gui.Sounds.h"

#include <QAudioDevice>
#include <QDir>
#include <QFile>
#include <QMediaDevices>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>

using namespace kivo;

namespace {

// ---- Reading -------------------------------------------------------------------------------------

QByteArray U16(quint16 pValue)
{
    QByteArray bytes(2, '\0');
    qToLittleEndian(pValue, bytes.data());
    return bytes;
}

QByteArray U32(quint32 pValue)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(pValue, bytes.data());
    return bytes;
}

QByteArray Chunk(const QByteArray& pId, const QByteArray& pBody, std::optional<quint32> pSize = std::nullopt)
{
    QByteArray chunk = pId + U32(pSize.value_or(quint32(pBody.size()))) + pBody;
    // A chunk of odd length is padded, unless it claims a size of its own (a file cut short).
    if (!pSize && pBody.size() % 2 != 0) {
        chunk += '\0';
    }
    return chunk;
}

QByteArray Format(quint16 pCoding, quint16 pChannels, quint32 pRate, quint16 pBits)
{
    const quint16 block = quint16(pChannels * pBits / 8);
    return U16(pCoding) + U16(pChannels) + U32(pRate) + U32(pRate * block) + U16(block) + U16(pBits);
}

QByteArray Wave(const QByteArray& pChunks)
{
    return "RIFF" + U32(quint32(4 + pChunks.size())) + "WAVE" + pChunks;
}

// Four mono 16-bit frames.
const QByteArray kFrames = QByteArray::fromHex("0100ff7f0080feff");

struct TReadCase
{
    const char* Name;
    QByteArray File;
    // Expected: nothing, or this format and these samples.
    bool Reads;
    QAudioFormat::SampleFormat SampleFormat = QAudioFormat::Unknown;
    int Channels = 0;
    int Rate = 0;
    QByteArray Samples = {};
};

std::vector<TReadCase> ReadCases()
{
    const QByteArray mono16 = Chunk("fmt ", Format(1, 1, 22050, 16));
    // WAVE_FORMAT_EXTENSIBLE carrying PCM: cbSize, valid bits, channel mask, then the sub-format GUID.
    const QByteArray extensible = Chunk("fmt ", Format(0xFFFE, 2, 48000, 16) + U16(22) + U16(16) + U32(3) + U16(1) +
                                                    QByteArray::fromHex("000000001000800000aa00389b71"));
    return {
        {"mono 16-bit PCM", Wave(mono16 + Chunk("data", kFrames)), true, QAudioFormat::Int16, 1, 22050, kFrames},
        {"an odd-sized chunk before the samples is padded",
         Wave(mono16 + Chunk("LIST", "abc") + Chunk("data", kFrames)), true, QAudioFormat::Int16, 1, 22050, kFrames},
        {"extensible format, stereo", Wave(extensible + Chunk("data", kFrames)), true, QAudioFormat::Int16, 2, 48000,
         kFrames},
        {"8-bit", Wave(Chunk("fmt ", Format(1, 1, 8000, 8)) + Chunk("data", "\x80\x81")), true, QAudioFormat::UInt8, 1,
         8000, "\x80\x81"},
        {"float", Wave(Chunk("fmt ", Format(3, 1, 44100, 32)) + Chunk("data", QByteArray(8, '\0'))), true,
         QAudioFormat::Float, 1, 44100, QByteArray(8, '\0')},
        {"a file cut short keeps its whole frames",
         Wave(mono16 + Chunk("data", kFrames.left(7), quint32(kFrames.size() * 10))), true, QAudioFormat::Int16, 1,
         22050, kFrames.left(6)},
        {"not a RIFF file", "ID3\x04 and then an MP3", false},
        {"RIFF but not WAVE", "RIFF" + U32(4) + "AVI ", false},
        {"compressed (ADPCM)", Wave(Chunk("fmt ", Format(2, 1, 22050, 4)) + Chunk("data", kFrames)), false},
        {"24-bit", Wave(Chunk("fmt ", Format(1, 1, 22050, 24)) + Chunk("data", QByteArray(6, '\0'))), false},
        {"no channels", Wave(Chunk("fmt ", Format(1, 0, 22050, 16)) + Chunk("data", kFrames)), false},
        {"samples before their format", Wave(Chunk("data", kFrames) + mono16), false},
        {"no samples", Wave(mono16), false},
        {"an empty data chunk", Wave(mono16 + Chunk("data", {})), false},
        {"a format chunk that runs past the end", Wave(Chunk("fmt ", Format(1, 1, 22050, 16), 40)), false},
    };
}

TEST(WaveSoundTest, ReadsUncompressedWaveFilesAndRefusesTheRest)
{
    for (const TReadCase& test : ReadCases()) {
        SCOPED_TRACE(test.Name);
        const std::optional<TWaveSound> sound = TWaveSound::Read(test.File);
        ASSERT_EQ(sound.has_value(), test.Reads);
        if (!sound) {
            continue;
        }
        EXPECT_EQ(sound->Format.sampleFormat(), test.SampleFormat);
        EXPECT_EQ(sound->Format.channelCount(), test.Channels);
        EXPECT_EQ(sound->Format.sampleRate(), test.Rate);
        EXPECT_EQ(sound->Samples, test.Samples);
    }
}

// Every sound of the desk is in the program, short, and in the one format the others have.
TEST(DeskSoundsTest, EverySoundIsAShortWaveOfTheSameFormat)
{
    InitKivoResources();
    const QList<QUrl> sources = CheckinSoundSources();
    ASSERT_EQ(sources.size(), int(TCheckinSound::Offline) + 1);
    std::optional<QAudioFormat> first;
    for (const QUrl& source : sources) {
        SCOPED_TRACE(source.toString().toStdString());
        EXPECT_EQ(sources.count(source), 1) << "each sound has a file of its own";
        QFile file(QLatin1Char(':') + source.path());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const std::optional<TWaveSound> sound = TWaveSound::Read(file.readAll());
        ASSERT_TRUE(sound.has_value());
        EXPECT_LE(sound->Format.durationForBytes(qint32(sound->Samples.size())), 800000);
        if (!first) {
            first = sound->Format;
        }
        EXPECT_EQ(sound->Format, *first);
    }
}

// ---- Playing into a real sound server -------------------------------------------------------------

// The bank's sounds in this test.
const QStringList kSoundNames = {QStringLiteral("accepted"), QStringLiteral("refused"), QStringLiteral("error"),
                                 QStringLiteral("attention")};

QUrl SoundUrl(const QString& pName)
{
    return QUrl(QStringLiteral("qrc:/kivo/sounds/") + pName + QStringLiteral(".wav"));
}

constexpr int kRecordRate = 22050;
constexpr int kGuardMs = 30000;

void Stop(QProcess& pProcess)
{
    if (pProcess.state() == QProcess::NotRunning) {
        return;
    }
    pProcess.terminate();
    if (!pProcess.waitForFinished(10000)) {
        pProcess.kill();
        pProcess.waitForFinished(10000);
    }
}

// A PulseAudio daemon of the test's own, on a socket in a temporary folder, playing into a null
// sink (a sound card's usual 48 kHz stereo, so the server converts as it would for a real one).
// Runs as root too: a user-mode daemon only warns then.
class TPulseServer
{
public:
    TPulseServer()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (program.isEmpty()) {
            FFailure = QStringLiteral("no pulseaudio program");
            return;
        }
        QDir(FDir.path()).mkpath(QStringLiteral("run"));
        QDir(FDir.path()).mkpath(QStringLiteral("state"));
        QFile script(FDir.filePath(QStringLiteral("kivo.pa")));
        script.open(QIODevice::WriteOnly);
        script.write("load-module module-null-sink sink_name=kivo rate=48000 channels=2\n"
                     "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                     QFile::encodeName(Socket()) +
                     "\n"
                     "set-default-sink kivo\n");
        script.close();

        FDaemon.setProcessEnvironment(Environment());
        FDaemon.setProcessChannelMode(QProcess::MergedChannels);
        FDaemon.start(program, {QStringLiteral("--daemonize=no"), QStringLiteral("--system=no"),
                                QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disallow-exit"),
                                QStringLiteral("--use-pid-file=no"), QStringLiteral("--realtime=no"),
                                QStringLiteral("--high-priority=no"), QStringLiteral("--disable-shm=yes"),
                                QStringLiteral("--log-target=stderr"), QStringLiteral("-n"), QStringLiteral("-F"),
                                script.fileName()});
        const bool listening = QTest::qWaitFor(
            [this] { return QFile::exists(Socket()) || FDaemon.state() == QProcess::NotRunning; }, kGuardMs);
        if (!listening || !QFile::exists(Socket())) {
            FFailure = QStringLiteral("pulseaudio did not start: ") + QString::fromLocal8Bit(FDaemon.readAll());
        }
    }
    ~TPulseServer() { Stop(FDaemon); }

    // Empty when the server runs.
    QString Failure() const { return FFailure; }
    QString Server() const { return QStringLiteral("unix:") + Socket(); }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Nothing of the machine's own sound session: no D-Bus, no X11 cookie, no user configuration.
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "PULSE_COOKIE"}) {
            environment.remove(QString::fromLatin1(name));
        }
        environment.insert(QStringLiteral("HOME"), FDir.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), FDir.filePath(QStringLiteral("state")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), FDir.filePath(QStringLiteral("run")));
        environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), FDir.filePath(QStringLiteral("run")));
        environment.insert(QStringLiteral("PULSE_STATE_PATH"), FDir.filePath(QStringLiteral("state")));
        environment.insert(QStringLiteral("PULSE_SERVER"), Server());
        return environment;
    }

private:
    QString Socket() const { return FDir.filePath(QStringLiteral("native")); }

    QTemporaryDir FDir;
    QProcess FDaemon;
    QString FFailure;
};

// What the null sink plays, as 16-bit mono at kRecordRate.
class TSinkRecorder
{
public:
    explicit TSinkRecorder(const TPulseServer& pServer)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("parec"));
        if (program.isEmpty()) {
            FFailure = QStringLiteral("no parec program");
            return;
        }
        FRecorder.setProcessEnvironment(pServer.Environment());
        FRecorder.start(program, {QStringLiteral("--device=kivo.monitor"), QStringLiteral("--format=s16le"),
                                  QStringLiteral("--rate=%1").arg(kRecordRate), QStringLiteral("--channels=1"),
                                  QStringLiteral("--raw"), QStringLiteral("--latency-msec=20")});
        // The monitor sends silence until something plays: its first bytes say the recording runs.
        const bool recording = QTest::qWaitFor(
            [this] { return FRecorder.bytesAvailable() > 0 || FRecorder.state() == QProcess::NotRunning; }, kGuardMs);
        if (!recording || FRecorder.bytesAvailable() == 0) {
            FFailure =
                QStringLiteral("parec recorded nothing: ") + QString::fromLocal8Bit(FRecorder.readAllStandardError());
        }
    }
    ~TSinkRecorder() { Stop(FRecorder); }

    QString Failure() const { return FFailure; }

    std::vector<float> Finish()
    {
        FRecorder.terminate();
        FRecorder.waitForFinished(kGuardMs);
        const QByteArray raw = FRecorder.readAllStandardOutput();
        std::vector<float> samples(size_t(raw.size() / 2));
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] = qFromLittleEndian<qint16>(raw.constData() + 2 * i);
        }
        return samples;
    }

private:
    QProcess FRecorder;
    QString FFailure;
};

// A file's opening, at the recording's rate (the server converts; the opening keeps its shape).
std::vector<float> Opening(const QString& pName, double pSeconds)
{
    QFile file(QStringLiteral(":/kivo/sounds/") + pName + QStringLiteral(".wav"));
    file.open(QIODevice::ReadOnly);
    const std::optional<TWaveSound> sound = TWaveSound::Read(file.readAll());
    if (!sound || sound->Format.sampleFormat() != QAudioFormat::Int16 || sound->Format.channelCount() != 1) {
        return {};
    }
    const auto* samples = reinterpret_cast<const qint16*>(sound->Samples.constData());
    const qsizetype count = sound->Samples.size() / 2;
    const double step = double(sound->Format.sampleRate()) / kRecordRate;
    std::vector<float> opening;
    for (int i = 0; i < int(pSeconds * kRecordRate); ++i) {
        const double at = i * step;
        const qsizetype left = qsizetype(at);
        if (left + 1 >= count) {
            break;
        }
        const double fraction = at - double(left);
        opening.push_back(float(samples[left] * (1 - fraction) + samples[left + 1] * fraction));
    }
    return opening;
}

// Normalised correlation of pTemplate with the recording at pAt.
double Match(const std::vector<float>& pRecording, const std::vector<double>& pEnergy, size_t pAt,
             const std::vector<float>& pTemplate, double pTemplateNorm)
{
    const double energy = pEnergy[pAt + pTemplate.size()] - pEnergy[pAt];
    if (energy <= 0) {
        return 0;
    }
    double dot = 0;
    for (size_t i = 0; i < pTemplate.size(); ++i) {
        dot += double(pRecording[pAt + i]) * pTemplate[i];
    }
    return dot / (std::sqrt(energy) * pTemplateNorm);
}

struct TOnset
{
    double Seconds;
    int Sound;
    double Match;
};

// Where a sound starts from its first sample: the file's first 200 ms are in the recording, in
// shape. Sounds that cut each other leave no silence between them, so an energy envelope alone
// cannot tell them apart; a sound that starts late into its file does not match its opening.
std::vector<TOnset> Onsets(const std::vector<float>& pRecording)
{
    constexpr double kProbe = 0.03;
    constexpr double kWhole = 0.2;
    constexpr double kApart = 0.15;
    std::vector<double> energy(pRecording.size() + 1, 0.0);
    for (size_t i = 0; i < pRecording.size(); ++i) {
        energy[i + 1] = energy[i] + double(pRecording[i]) * pRecording[i];
    }
    std::vector<TOnset> onsets;
    for (int sound = 0; sound < kSoundNames.size(); ++sound) {
        const std::vector<float> whole = Opening(kSoundNames[sound], kWhole);
        const std::vector<float> probe(whole.begin(), whole.begin() + qsizetype(kProbe * kRecordRate));
        const auto norm = [](const std::vector<float>& pSamples) {
            double sum = 0;
            for (const float sample : pSamples) {
                sum += double(sample) * sample;
            }
            return std::sqrt(sum);
        };
        const double wholeNorm = norm(whole);
        const double probeNorm = norm(probe);
        std::vector<TOnset> found;
        for (size_t at = 0; at + whole.size() < pRecording.size(); ++at) {
            if (Match(pRecording, energy, at, probe, probeNorm) < 0.8) {
                continue;
            }
            const double match = Match(pRecording, energy, at, whole, wholeNorm);
            if (match < 0.9) {
                continue;
            }
            const double seconds = double(at) / kRecordRate;
            // Within one start the match peaks once; keep the peak.
            if (!found.empty() && seconds - found.back().Seconds < kApart) {
                if (match > found.back().Match) {
                    found.back() = {seconds, sound, match};
                }
                continue;
            }
            found.push_back({seconds, sound, match});
        }
        onsets.insert(onsets.end(), found.begin(), found.end());
    }
    std::sort(onsets.begin(), onsets.end(), [](const TOnset& a, const TOnset& b) { return a.Seconds < b.Seconds; });
    return onsets;
}

QString Describe(const std::vector<TOnset>& pOnsets)
{
    QStringList parts;
    for (const TOnset& onset : pOnsets) {
        parts << QStringLiteral("%1 s %2 (%3)")
                     .arg(onset.Seconds, 0, 'f', 2)
                     .arg(kSoundNames[onset.Sound])
                     .arg(onset.Match, 0, 'f', 2);
    }
    return parts.join(QStringLiteral(", "));
}

TEST(SoundBankSinkTest, EveryVerdictAtScannerSpeedIsHeardFromItsStart)
{
    TPulseServer server;
    ASSERT_TRUE(server.Failure().isEmpty())
        << server.Failure().toStdString()
        << " (scripts/install-deps.sh --test installs pulseaudio and pulseaudio-utils)";
    // Qt's sound output connects once per process, to the server it is told of.
    qputenv("PULSE_SERVER", server.Server().toLocal8Bit());
    ASSERT_FALSE(QMediaDevices::defaultAudioOutput().isNull()) << "Qt sees no sound output on the test's server";

    InitKivoResources();
    QList<QUrl> sources;
    for (const QString& name : kSoundNames) {
        sources << SoundUrl(name);
    }
    TSoundBank bank(sources);

    TSinkRecorder recorder(server);
    ASSERT_TRUE(recorder.Failure().isEmpty()) << recorder.Failure().toStdString();

    // Thirteen verdicts 0.3 s apart: the same sound again, and each cutting the one before short (a
    // refusal, an error and an admission with something to check last longer than 0.3 s).
    const std::vector<int> played = {0, 1, 2, 0, 0, 3, 1, 1, 3, 3, 2, 0, 1};
    for (const int sound : played) {
        bank.Play(sound);
        QTest::qWait(300);
    }
    // The last one plays out.
    QTest::qWait(1500);
    const std::vector<float> recording = recorder.Finish();
    ASSERT_FALSE(recording.empty());

    const std::vector<TOnset> onsets = Onsets(recording);
    std::vector<int> heard;
    for (const TOnset& onset : onsets) {
        heard.push_back(onset.Sound);
    }
    EXPECT_EQ(heard, played) << "heard from their start: " << Describe(onsets).toStdString();
}

} // namespace
