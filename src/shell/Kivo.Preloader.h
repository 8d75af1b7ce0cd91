#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QFrame;

namespace kivo {

// The small borderless "please wait" box shown while the user interface is blocked by work on
// its own thread. It shows the hourglass cursor while visible.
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

} // namespace kivo
