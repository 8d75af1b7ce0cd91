#pragma once

#include "infra/messages/Kivo.Infra.MessageContext.h"

#include <QFrame>
#include <QPointer>
#include <QStringList>
#include <functional>

class QPushButton;
class QVBoxLayout;

namespace kivo {

class TKivoNoticeStrip;

// Where the message context's appender shows messages instead of in boxes, and the window that reads scans
// meanwhile; no strip: boxes, as always.
struct TNoticeRoute
{
    TKivoNoticeStrip* Strip = nullptr;
    const QWidget* Door = nullptr;
};

// Messages and questions shown at the top of a window instead of in boxes. Nothing here is modal and no button
// takes the focus or is a default button, so the keys of a scan typed meanwhile go where they would go without
// it, and a scanner's Enter never closes a message or answers a question. A message stays until its "OK" is
// clicked; a question until "Sim" or "Não" is.
class TKivoNoticeStrip : public QFrame
{
    Q_OBJECT

public:
    explicit TKivoNoticeStrip(QWidget* pParent = nullptr);
    ~TKivoNoticeStrip() override;

    // The oldest messages make room for new ones beyond this many.
    static constexpr int kMaxMessages = 5;

    // Adds a message and returns at once.
    void ShowMessage(const QString& pText, TSeverity pSeverity);
    // Adds a question and waits for its answer while events go on (a local event loop: nothing is modal, so the
    // door keeps reading). The window that asked (the one with the focus, unless it is pDoor) rests until then and
    // cannot be closed. No when the strip goes away or the program ends unanswered.
    TResponse Ask(const QString& pText, const QWidget* pDoor = nullptr);

    // The texts shown, oldest first.
    QStringList Texts() const;
    // Questions waiting for their answer, in every strip.
    static int QuestionsWaiting();
    // Whether pWindow asked a question that waits for its answer.
    static bool Asking(const QWidget* pWindow);

    // The route the appender asks for each message; the owner takes it back with ClearRoute.
    using TRouteFunction = std::function<TNoticeRoute()>;
    static void SetRoute(const QObject* pOwner, TRouteFunction pRoute);
    static void ClearRoute(const QObject* pOwner);
    static TNoticeRoute Route();

signals:
    // A message or question has been added or taken away.
    void Changed();

private:
    QFrame* AddRow(const QString& pText, TSeverity pSeverity, bool pQuestion);
    QPushButton* AddButton(QFrame* pRow, const QString& pName, const QString& pCaption);
    void Reveal(QFrame* pRow);
    void RemoveRow(QFrame* pRow);
    void DropOldMessages();

    QVBoxLayout* FLayout = nullptr;
    QList<QPointer<QFrame>> FRows;
};

// Messages raised while one lives are boxes, whatever the route: for a window's own questions that a scan cannot
// take (the check-in window's own, where the scan goes anyway).
class TMessageBoxScope
{
public:
    TMessageBoxScope();
    ~TMessageBoxScope();
    TMessageBoxScope(const TMessageBoxScope&) = delete;
    TMessageBoxScope& operator=(const TMessageBoxScope&) = delete;

    static bool Active();
};

} // namespace kivo
