/*
 * Checks the shell's base views through their visible Qt state: the plain base view's size and
 * font, the modal view's title-bar buttons and its centring on the screen, and how an MDI child is
 * placed into and removed from a QMdiArea. Each test builds real widgets and inspects them
 * directly, so a QApplication must exist before the tests run. The MDI tests flush deferred
 * deletions by hand before checking that the child and its subwindow are gone.
 */
#include "shell/Kivo.Base.MDI.Child.View.h"
#include "shell/Kivo.Server.Base.Modal.View.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QScreen>
#include <cstdlib>
#include <gtest/gtest.h>

namespace kivo {
namespace {

// Shared by every view test: the font is checked as family, pixel size and weight, so a font of
// the same look given in points would fail here.
void ExpectBaseFont(const QWidget& pWidget)
{
    EXPECT_EQ(pWidget.font().family(), "Tahoma");
    EXPECT_EQ(pWidget.font().pixelSize(), 11);
    EXPECT_FALSE(pWidget.font().bold());
}

// Compares the gap on the left with the gap on the right, and the gap on top with the gap at the
// bottom, between the frame and the screen's available area. One pixel of slack absorbs an odd
// leftover: gaps of 699 and 700 pass, 699 and 702 fail.
void ExpectCentredOnScreen(const QWidget& pWindow)
{
    const QRect screen = pWindow.screen()->availableGeometry();
    const QRect window = pWindow.frameGeometry();
    EXPECT_LE(std::abs((window.left() - screen.left()) - (screen.right() - window.right())), 1);
    EXPECT_LE(std::abs((window.top() - screen.top()) - (screen.bottom() - window.bottom())), 1);
}

TEST(BaseViewsTest, BaseViewHasTheDesignedSizeAndFont)
{
    TKivoBaseView view;
    EXPECT_EQ(view.size(), QSize(635, 300));
    ExpectBaseFont(view);
}

TEST(BaseViewsTest, ModalViewHasOnlyACloseBoxAndOpensCentredOnTheScreen)
{
    // A parent far from the centre: the dialog still centres on the screen, not over it.
    QWidget parent;
    // Placed at the top-left corner, so centring over the parent and centring on the screen give
    // clearly different positions.
    parent.setGeometry(0, 0, 200, 150);
    parent.show();

    TServerBaseModalView dialog(&parent);
    EXPECT_EQ(dialog.size(), QSize(522, 301));
    ExpectBaseFont(dialog);
    const Qt::WindowFlags flags = dialog.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));

    dialog.show(); // not exec: the test must not enter a modal loop
    ExpectCentredOnScreen(dialog);
    dialog.close();

    // Shown again after being moved away, it is centred again.
    dialog.move(10, 10);
    dialog.show();
    ExpectCentredOnScreen(dialog);
}

TEST(BaseViewsTest, ClosingAnMdiChildFreesItAndItsSubwindow)
{
    struct Case
    {
        const char* Name;
        bool CloseTheView; // as the child's own buttons do; otherwise the subwindow's close box
    };
    // Each way of closing runs in a fresh QMdiArea, so a subwindow left over from the first case
    // cannot satisfy the counts in the second.
    const Case cases[] = {{"subwindow close box", false}, {"view closes itself", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QMdiArea area;
        area.resize(800, 600);
        area.show();

        // QPointer turns null when its object is destroyed, which is how the test tells that the
        // view and its subwindow were freed rather than only hidden.
        QPointer<TKivoBaseMDIChildView> view = new TKivoBaseMDIChildView;
        ExpectBaseFont(*view);
        QPointer<QMdiSubWindow> subWindow = view->AddToMdiArea(area);
        ASSERT_TRUE(subWindow);
        EXPECT_EQ(subWindow->widget(), view.data());
        EXPECT_TRUE(view->isVisible());
        EXPECT_EQ(area.subWindowList().size(), 1);

        if (c.CloseTheView) {
            view->close();
        } else {
            subWindow->close();
        }
        // deleteLater only queues the deletion; flushing DeferredDelete events here lets the null
        // checks below see the result without running an event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        EXPECT_TRUE(view.isNull());
        EXPECT_TRUE(subWindow.isNull());
        EXPECT_TRUE(area.subWindowList().isEmpty());

        // Opening again builds a fresh window.
        QPointer<TKivoBaseMDIChildView> again = new TKivoBaseMDIChildView;
        again->AddToMdiArea(area);
        // Exactly one subwindow after reopening shows that the closed one did not linger in the
        // list.
        EXPECT_EQ(area.subWindowList().size(), 1);
    }
}

TEST(BaseViewsTest, MdiChildOpensMaximisedWhenItAsksTo)
{
    for (const bool maximised : {false, true}) {
        QMdiArea area;
        area.resize(800, 600);
        area.show();
        auto* view = new TKivoBaseMDIChildView;
        if (maximised) {
            // The state is set before adding, so the check below shows that AddToMdiArea carries a
            // maximised request over to the subwindow it returns.
            view->setWindowState(Qt::WindowMaximized);
        }
        EXPECT_EQ(view->AddToMdiArea(area)->isMaximized(), maximised);
    }
}

} // namespace
} // namespace kivo
