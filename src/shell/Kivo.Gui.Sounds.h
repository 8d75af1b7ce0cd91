#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <optional>
#include <vector>

class QAudioSink;
class QBuffer;

namespace kivo {

// The samples of a PCM WAV file, ready for an audio sink.
struct TWaveSound
{
    QAudioFormat Format;
    QByteArray Samples;

    // Nothing when pData is not an uncompressed PCM (or float) WAV file with samples.
    static std::optional<TWaveSound> Read(const QByteArray& pData);
};

// A few short sounds, each read once and played on request without waiting for it to end.
// A machine without a sound device simply plays nothing.
class TSoundBank : public QObject
{
    Q_OBJECT

public:
    explicit TSoundBank(const QList<QUrl>& pSources, QObject* pParent = nullptr);
    ~TSoundBank() override;

    // Starts sound pIndex (its position in the sources) from its first sample, cutting short the one
    // still playing.
    void Play(int pIndex);

private:
    void SinkStateChanged();
    void Release();

    std::vector<std::optional<TWaveSound>> FSounds;
    // The sound playing now, children of this object.
    QAudioSink* FSink = nullptr;
    QBuffer* FBuffer = nullptr;
    // Frees a sink once the sound server has played out what it still held.
    QTimer FRelease;
};

} // namespace kivo
