#include "shell/Kivo.Gui.Sounds.h"

#include <QSoundEffect>

namespace kivo {

TSoundBank::TSoundBank(const QList<QUrl>& pSources, QObject* pParent) : QObject(pParent)
{
    for (const QUrl& source : pSources) {
        auto* effect = new QSoundEffect(this);
        effect->setSource(source);
        FEffects.push_back(effect);
    }
}

TSoundBank::~TSoundBank() = default;

void TSoundBank::Play(int pIndex)
{
    if (pIndex < 0 || pIndex >= int(FEffects.size())) {
        return;
    }
    QSoundEffect* effect = FEffects[size_t(pIndex)];
    if (effect->isPlaying()) {
        effect->stop();
    }
    effect->play();
}

} // namespace kivo
