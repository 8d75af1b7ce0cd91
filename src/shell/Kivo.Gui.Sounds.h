#pragma once

#include <QList>
#include <QObject>
#include <QUrl>
#include <vector>

class QSoundEffect;

namespace kivo {

// A few short sounds, each loaded once and played on request without waiting for it to end.
// A machine without a sound device simply plays nothing.
class TSoundBank : public QObject
{
    Q_OBJECT

public:
    explicit TSoundBank(const QList<QUrl>& pSources, QObject* pParent = nullptr);
    ~TSoundBank() override;

    // Starts sound pIndex (its position in the sources), cutting short one still playing.
    void Play(int pIndex);

private:
    std::vector<QSoundEffect*> FEffects; // children of this object
};

} // namespace kivo
