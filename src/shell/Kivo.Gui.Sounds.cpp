#include "shell/Kivo.Gui.Sounds.h"

#include "logging/Kivo.Logging.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QBuffer>
#include <QFile>
#include <QMediaDevices>
#include <QtEndian>

namespace kivo {

namespace {

// What the sound server may still hold when the sink has handed over the last sample: far less
// than this, even on a sink with a long latency.
constexpr int kPlayOutMs = 2000;

quint16 U16(const QByteArray& pData, qsizetype pAt)
{
    return qFromLittleEndian<quint16>(pData.constData() + pAt);
}

quint32 U32(const QByteArray& pData, qsizetype pAt)
{
    return qFromLittleEndian<quint32>(pData.constData() + pAt);
}

QAudioFormat::SampleFormat SampleFormat(quint16 pCoding, quint16 pBits)
{
    constexpr quint16 kPcm = 1;
    constexpr quint16 kFloat = 3;
    if (pCoding == kPcm && pBits == 8) {
        return QAudioFormat::UInt8;
    }
    if (pCoding == kPcm && pBits == 16) {
        return QAudioFormat::Int16;
    }
    if (pCoding == kPcm && pBits == 32) {
        return QAudioFormat::Int32;
    }
    if (pCoding == kFloat && pBits == 32) {
        return QAudioFormat::Float;
    }
    return QAudioFormat::Unknown;
}

QString LocalPath(const QUrl& pSource)
{
    if (pSource.scheme() == QLatin1String("qrc")) {
        return QLatin1Char(':') + pSource.path();
    }
    return pSource.toLocalFile();
}

} // namespace

std::optional<TWaveSound> TWaveSound::Read(const QByteArray& pData)
{
    if (pData.size() < 12 || !pData.startsWith("RIFF") || pData.mid(8, 4) != "WAVE") {
        return std::nullopt;
    }
    QAudioFormat format;
    qsizetype at = 12;
    while (at + 8 <= pData.size()) {
        const QByteArray id = pData.mid(at, 4);
        const qsizetype size = U32(pData, at + 4);
        const qsizetype body = at + 8;
        if (id == "fmt ") {
            if (size < 16 || body + size > pData.size()) {
                return std::nullopt;
            }
            quint16 coding = U16(pData, body);
            const quint16 channels = U16(pData, body + 2);
            const quint32 rate = U32(pData, body + 4);
            const quint16 bits = U16(pData, body + 14);
            // WAVE_FORMAT_EXTENSIBLE names the real coding in the first two bytes of its sub-format.
            if (coding == 0xFFFE && size >= 40) {
                coding = U16(pData, body + 24);
            }
            const QAudioFormat::SampleFormat sampleFormat = SampleFormat(coding, bits);
            if (sampleFormat == QAudioFormat::Unknown || channels == 0 || rate == 0 || rate > 768000) {
                return std::nullopt;
            }
            format.setSampleFormat(sampleFormat);
            format.setChannelCount(channels);
            format.setSampleRate(int(rate));
        } else if (id == "data") {
            if (!format.isValid()) {
                return std::nullopt;
            }
            // A file cut short still plays the whole frames it has.
            const qsizetype available = std::min(size, pData.size() - body);
            const qsizetype frames = available / format.bytesPerFrame();
            if (frames == 0) {
                return std::nullopt;
            }
            return TWaveSound{format, pData.mid(body, frames * format.bytesPerFrame())};
        }
        // Chunks are padded to an even length.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

TSoundBank::TSoundBank(const QList<QUrl>& pSources, QObject* pParent) : QObject(pParent)
{
    for (const QUrl& source : pSources) {
        QFile file(LocalPath(source));
        std::optional<TWaveSound> sound;
        if (file.open(QIODevice::ReadOnly)) {
            sound = TWaveSound::Read(file.readAll());
        }
        if (!sound) {
            Logger().Warn(QStringLiteral("Som não pôde ser lido: ") + source.toString());
        }
        FSounds.push_back(std::move(sound));
    }
    FRelease.setSingleShot(true);
    FRelease.setInterval(kPlayOutMs);
    connect(&FRelease, &QTimer::timeout, this, &TSoundBank::Release);
}

TSoundBank::~TSoundBank()
{
    // Stopped, the sink no longer reads the buffer that its parent may destroy first.
    if (FSink != nullptr) {
        FSink->stop();
    }
}

void TSoundBank::Play(int pIndex)
{
    if (pIndex < 0 || pIndex >= int(FSounds.size()) || !FSounds[size_t(pIndex)]) {
        return;
    }
    const TWaveSound& sound = *FSounds[size_t(pIndex)];
    Release();
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        return;
    }
    // A new sink for every sound, never one restarted: Qt's PulseAudio sink asks for a smaller
    // stream buffer each time it starts again, and after a few starts the stream starves and the
    // sound is lost (QSoundEffect restarts its sink on every play()). A fresh sink starts whole.
    FBuffer = new QBuffer(this);
    FBuffer->setData(sound.Samples);
    FBuffer->open(QIODevice::ReadOnly);
    FSink = new QAudioSink(device, sound.Format, this);
    connect(FSink, &QAudioSink::stateChanged, this, &TSoundBank::SinkStateChanged);
    FSink->start(FBuffer);
}

void TSoundBank::SinkStateChanged()
{
    // Idle: every sample handed over, some still on their way to the speaker. Stopped: the device
    // failed. Either way the sink goes later, not from inside its own signal.
    if (FSink == nullptr) {
        return;
    }
    if (FSink->state() == QAudio::ActiveState) {
        FRelease.stop();
    } else {
        FRelease.start();
    }
}

void TSoundBank::Release()
{
    FRelease.stop();
    if (FSink != nullptr) {
        disconnect(FSink, nullptr, this, nullptr);
        FSink->stop();
        FSink->deleteLater();
        FSink = nullptr;
    }
    if (FBuffer != nullptr) {
        FBuffer->deleteLater();
        FBuffer = nullptr;
    }
}

} // namespace kivo
