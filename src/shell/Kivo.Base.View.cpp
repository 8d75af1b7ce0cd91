/*
 * Gives the program's forms a shared font and background and centres top-level windows on their
 * screen; the base view applies the look and a starting size on construction.
 */
#include "shell/Kivo.Base.View.h"

#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>

namespace kivo {

void ApplyKivoBaseLook(QWidget& pWidget)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    font.setWeight(QFont::Normal);
    pWidget.setFont(font);

    QPalette palette = pWidget.palette();
    // The button colour becomes the window colour, and auto-fill paints it, so forms match their
    // buttons.
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    pWidget.setPalette(palette);
    pWidget.setAutoFillBackground(true);
}

void CenterOnScreen(QWidget& pWidget)
{
    QScreen* screen = pWidget.screen() != nullptr ? pWidget.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    // move() places the frame, so centre the frame rather than the client area.
    QRect frame = pWidget.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    pWidget.move(frame.topLeft());
}

TKivoBaseView::TKivoBaseView(QWidget* pParent) : QWidget(pParent)
{
    ApplyKivoBaseLook(*this);
    resize(635, 300);
}

} // namespace kivo
