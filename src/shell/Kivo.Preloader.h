#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QFrame;

namespace kivo {

// The small borderless "please wait" box shown while the user interface waits on some work. It shows the
// hourglass cursor while visible and, being modal, keeps the other windows from taking input meanwhile.
class TPreloaderView : public QWidget
{
    Q_OBJECT

public:
    explicit TPreloaderView(QWidget* pParent = nullptr);
    ~TPreloaderView() override;

    QString GetText() const;
    void SetText(const QString& pText);

protected:
    void showEvent(QShowEvent* pEvent) override;
    void hideEvent(QHideEvent* pEvent) override;

private:
    void RestoreCursor();

    QFrame* PnlPreloader;
    QLabel* Panel3;
    QFrame* Panel2;
    QLabel* Image1;
    QLabel* Label1;
    QLabel* LblPreloader;
    bool FWaitCursor = false;
};

// The one wait window of the process; made on first use when start-up has not made it yet.
// Needs a QApplication.
TPreloaderView& PreloaderView();
void CreatePreloaderView();
void ReleasePreloaderView();

// Runs pProc on this thread while the wait window shows pText (an empty text keeps the last one).
// The window is closed whatever happens; an exception of pProc reaches the caller afterwards.
void ExecuteWithPreloader(const std::function<void()>& pProc, const QString& pText);

// The same for work that waits on the network: pWork runs on a thread of its own while this thread keeps the
// wait window painted and answers stop requests; input to the other windows is held back, as the window is modal.
// pWork must bound its own time and must not touch widgets.
void ExecuteWithPreloaderInBackground(const std::function<void()>& pWork, const QString& pText);

} // namespace kivo
