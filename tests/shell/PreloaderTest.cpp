/*
 * Tests the wait window and the two helpers that run work under it. Each test gets the view from
 * CreatePreloaderView in SetUp and releases it in TearDown. Look is called from inside the work,
 * so it records what the window shows while the work runs. ExpectIdle is checked after each helper
 * returns: the window must be hidden and no override cursor left. The tests cover the fixed texts,
 * reuse of one window across runs, the failure path, background work with a live event loop, a
 * balanced cursor stack, and a saved screenshot.
 */
#include "shell/Kivo.Preloader.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kivo {
namespace {

class PreloaderTest : public ::testing::Test
{
protected:
    void SetUp() override { CreatePreloaderView(); }
    void TearDown() override { ReleasePreloaderView(); }

    // What a person sees while the work runs.
    struct TSeen
    {
        // Kept as an address so two runs can be compared to prove the same window object was
        // reused.
        const TPreloaderView* View = nullptr;
        bool Visible = false;
        QString Text;
        bool WaitCursor = false;
    };
    static TSeen Look()
    {
        TSeen seen;
        seen.View = &PreloaderView();
        seen.Visible = PreloaderView().isVisible();
        seen.Text = PreloaderView().GetText();
        // True only when an override cursor exists and its shape is the wait cursor; the first
        // check avoids dereferencing a null cursor.
        seen.WaitCursor =
            QApplication::overrideCursor() != nullptr && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        return seen;
    }
    static void ExpectIdle()
    {
        EXPECT_FALSE(PreloaderView().isVisible());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "cursor not restored";
    }
};

TEST_F(PreloaderTest, ShowsTheFixedTextsAndTheGlobe)
{
    TPreloaderView& view = PreloaderView();
    EXPECT_EQ(view.size(), QSize(412, 100));
    EXPECT_TRUE(view.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(view.findChild<QLabel*>("Panel3")->text(), "Execução de Processamento");
    EXPECT_EQ(view.findChild<QLabel*>("Label1")->text(), "Aguarde alguns instantes...");
    EXPECT_EQ(view.GetText(), "Processando...");
    EXPECT_EQ(view.findChild<QLabel*>("Image1")->pixmap().size(), QSize(48, 48)) << "globe picture not embedded";
}

TEST_F(PreloaderTest, TwoChecksInARowShowTheirTextsInTheSameWindow)
{
    const QString texts[] = {"Verificando conexão de internet...", "Verificando situação do servidor..."};
    std::vector<TSeen> seen;
    for (const QString& text : texts) {
        // The lambda runs as the work itself, so each snapshot is taken while the preloader is up
        // with that run's text.
        ExecuteWithPreloader([&seen] { seen.push_back(Look()); }, text);
        ExpectIdle();
    }
    ASSERT_EQ(seen.size(), 2u);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_TRUE(seen[i].Visible);
        EXPECT_TRUE(seen[i].WaitCursor);
        EXPECT_EQ(seen[i].Text, texts[i]);
    }
    // Both runs were shown in one window, not a new one per call.
    EXPECT_EQ(seen[0].View, seen[1].View);
}

TEST_F(PreloaderTest, EmptyTextKeepsTheLastOne)
{
    TSeen first;
    // With no earlier text, an empty QString leaves the default text in place.
    ExecuteWithPreloader([&first] { first = Look(); }, QString());
    EXPECT_EQ(first.Text, "Processando...");

    ExecuteWithPreloader([] {}, "Verificando conexão de internet...");
    TSeen again;
    // After a run with its own text, an empty text keeps that text instead of going back to the
    // default.
    ExecuteWithPreloader([&again] { again = Look(); }, QString());
    EXPECT_EQ(again.Text, "Verificando conexão de internet...");
    ExpectIdle();
}

TEST_F(PreloaderTest, FailingWorkStillClosesTheWindowAndRestoresTheCursor)
{
    TSeen during;
    // The work's exception must leave ExecuteWithPreloader unchanged in type, after the window has
    // been hidden and the cursor popped.
    EXPECT_THROW(ExecuteWithPreloader(
                     [&during] {
                         during = Look();
                         throw std::runtime_error("sem rede");
                     },
                     "Verificando situação do servidor..."),
                 std::runtime_error);
    EXPECT_TRUE(during.Visible);
    ExpectIdle();

    // The window is still usable afterwards.
    TSeen next;
    ExecuteWithPreloader([&next] { next = Look(); }, "Verificando conexão de internet...");
    EXPECT_TRUE(next.Visible);
    ExpectIdle();
}

TEST_F(PreloaderTest, BackgroundWorkLeavesTheWindowPaintedAndModalAndEventsFlowing)
{
    // The work waits until this thread has shown that it still handles events: a timer has ticked with the
    // window on screen. Work that blocked the thread would wait out the guard instead.
    std::atomic<bool> ticked{false};
    // Written by the timer slot on this thread and read only after the helper returns. ticked is
    // atomic because the worker thread polls it.
    bool shownAtTick = false;
    bool modalAtTick = false;
    QTimer tick;
    tick.setInterval(20);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        shownAtTick = PreloaderView().isVisible() && PreloaderView().windowHandle() != nullptr &&
                      PreloaderView().windowHandle()->isExposed();
        modalAtTick = QApplication::activeModalWidget() == &PreloaderView();
        ticked = true;
    });
    tick.start();
    bool otherThread = false;
    bool sawTick = false;
    const auto caller = std::this_thread::get_id();
    ExecuteWithPreloaderInBackground(
        [&] {
            otherThread = std::this_thread::get_id() != caller;
            // A 60-second limit, so a helper that blocked this thread ends the test with sawTick
            // false instead of hanging it.
            const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!ticked && std::chrono::steady_clock::now() < guard) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            sawTick = ticked;
        },
        "Verificando situação do servidor...");
    tick.stop();
    EXPECT_TRUE(otherThread);
    EXPECT_TRUE(sawTick);
    EXPECT_TRUE(shownAtTick) << "the wait window was not on screen while the work ran";
    EXPECT_TRUE(modalAtTick) << "the other windows could take input while the work ran";
    // The text stays on the view after the window closes.
    EXPECT_EQ("Verificando situação do servidor...", PreloaderView().GetText());
    ExpectIdle();
}

TEST_F(PreloaderTest, BackgroundWorkFailureReachesTheCallerAfterTheWindowCloses)
{
    // An exception thrown on the worker thread is rethrown to the caller, and only after the
    // window has closed.
    EXPECT_THROW(ExecuteWithPreloaderInBackground([] { throw std::runtime_error("sem rede"); }, QString()),
                 std::runtime_error);
    ExpectIdle();
}

TEST_F(PreloaderTest, RepeatedShowAndCloseKeepTheCursorBalanced)
{
    // A foreign override sits under the preloader's. Two shows and two closes must leave exactly
    // this one on top, so show must not push twice or close must not pop twice.
    QApplication::setOverrideCursor(Qt::PointingHandCursor); // somebody else's override
    PreloaderView().show();
    PreloaderView().show();
    PreloaderView().close();
    PreloaderView().close();
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::PointingHandCursor);

    PreloaderView().show();
    // Releasing the view while it is shown must pop only its own wait cursor.
    ReleasePreloaderView(); // tear-down while shown
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
    // Pops the test's own override; the stack must then be empty, which proves nothing extra was
    // left behind.
    QApplication::restoreOverrideCursor();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(PreloaderTest, SavesAScreenshot)
{
    const QString folder = QStringLiteral(KIVO_BUILD_DIR) + "/screenshots";
    ASSERT_TRUE(QDir().mkpath(folder));
    bool saved = false;
    // The grab is taken inside the work, so the picture shows the window on screen with this text.
    ExecuteWithPreloader([&saved, &folder] { saved = PreloaderView().grab().save(folder + "/preloader.png"); },
                         "Verificando conexão de internet...");
    EXPECT_TRUE(saved);
}

} // namespace
} // namespace kivo
