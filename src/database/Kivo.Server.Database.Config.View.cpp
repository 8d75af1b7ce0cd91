/*
 * Builds and runs the modal dialog in which the database target and its login are typed, tested
 * and stored. The constructor lays out three stacked panels (heading, fields with buttons, and the
 * store button) and fills the fields from the configured target. Every button slot runs through
 * Guarded, which turns a thrown std::exception into an error message and keeps the dialog open.
 * Checking and storing are handed to FSetup together with the typed text. Two function-local
 * statics, shared by every instance, let tests replace the modal loop and the file dialog's
 * answer.
 */
#include "database/Kivo.Server.Database.Config.View.h"

#include "infra/Kivo.Infra.Exception.h"
#include "infra/messages/Kivo.Infra.MessageContext.h"
#include "shell/Kivo.Gui.Resources.h"

#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>

namespace kivo {

namespace {

TServerDatabaseConfigView::TModalRunner& ModalRunner()
{
    // There is one runner for the whole program, empty until SetModalRunner stores one.
    static TServerDatabaseConfigView::TModalRunner runner;
    return runner;
}

std::optional<QString>& NextFileName()
{
    // This holds a name only between SetNextFileName and the next browse, which clears it.
    static std::optional<QString> name;
    return name;
}

QFont TahomaFont(int pPixels, bool pBold)
{
    QFont font(QStringLiteral("Tahoma"));
    // Sizes are given in pixels, matching the fixed pixel sizes used for every widget in the
    // window.
    font.setPixelSize(pPixels);
    font.setBold(pBold);
    return font;
}

QFrame* NewPanel(QWidget* pParent, const QString& pName)
{
    // The panel is owned by pParent through Qt's parent-child tree, like every widget built here,
    // so none of them is deleted by hand.
    auto* panel = new QFrame(pParent);
    panel->setObjectName(pName);
    panel->setFrameShape(QFrame::StyledPanel);
    return panel;
}

QPushButton* NewButton(QWidget* pParent, const QString& pName, const QString& pCaption, const QString& pGlyph,
                       QSize pSize)
{
    auto* button = new QPushButton(pCaption, pParent);
    button->setObjectName(pName);
    button->setIcon(QIcon(pGlyph));
    // Every glyph is drawn at 32 by 32, whatever button size is given.
    button->setIconSize(QSize(32, 32));
    button->setFixedSize(pSize);
    // No button is the default one: Enter in the path field presses nothing.
    button->setAutoDefault(false);
    return button;
}

// The hourglass while a test connection blocks the window.
class TBusyCursor
{
public:
    // Qt stacks override cursors, so each constructor must be matched by exactly one restore. The
    // destructor does that even when the code around it throws.
    TBusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

} // namespace

TServerDatabaseConfigView::TServerDatabaseConfigView(QWidget* pParent) : TServerBaseModalView(pParent)
{
    InitKivoResources();
    setWindowTitle(QStringLiteral("Kivo | Servidor Local | Configuração da Conexão com o Banco de Dados"));
    // A title bar without buttons: neither close box nor system menu.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFont(TahomaFont(19, true));
    setFixedSize(913, 423);
    // This must run before the fields are filled below, because it is what creates them.
    BuildComponents();
    // The configured values, so that a check or a correction starts from what is there.
    const TDatabaseTarget configured = TServerDatabaseSetup::ReadConfiguredTarget();
    EdtDatabase->setText(configured.Database);
    EdtUser->setText(configured.User);
    EdtPassword->setText(configured.Password);
    EdtRole->setText(configured.Role);
}

void TServerDatabaseConfigView::BuildLogin(QVBoxLayout* pMiddle)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    // The lambda takes the member pointers by reference, so each call both creates a label and
    // field and stores them. All of them are parented to the middle panel, whose layout receives
    // the row.
    const auto field = [this, row](QLabel*& pLabel, QLineEdit*& pEdit, const QString& pName, const QString& pCaption,
                                   int pWidth) {
        pLabel = new QLabel(pCaption, cxTabControl3);
        pLabel->setObjectName(QStringLiteral("Lbl") + pName);
        pEdit = new QLineEdit(cxTabControl3);
        pEdit->setObjectName(QStringLiteral("Edt") + pName);
        pEdit->setFont(TahomaFont(19, false));
        pEdit->setFixedSize(pWidth, 40);
        pLabel->setBuddy(pEdit);
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        column->addWidget(pLabel);
        column->addWidget(pEdit);
        row->addLayout(column);
    };
    field(LblUser, EdtUser, QStringLiteral("User"), QStringLiteral("Usuário:"), 260);
    field(LblPassword, EdtPassword, QStringLiteral("Password"), QStringLiteral("Senha:"), 260);
    field(LblRole, EdtRole, QStringLiteral("Role"), QStringLiteral("Papel (opcional):"), 260);
    EdtPassword->setEchoMode(QLineEdit::Password);
    // The stretch keeps the three fixed-width fields packed to the left.
    row->addStretch(1);
    pMiddle->addLayout(row);
}

TDatabaseTarget TServerDatabaseConfigView::Typed() const
{
    // The fields are read at call time, so a check or a store uses whatever they hold at that
    // click, not the values loaded at construction.
    return {EdtDatabase->text(), EdtUser->text(), EdtPassword->text(), EdtRole->text()};
}

void TServerDatabaseConfigView::BuildComponents()
{
    auto* outer = new QVBoxLayout(this);
    // There are no outer margins, so the three panels reach the window's edges.
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    cxTabControl1 = NewPanel(this, QStringLiteral("cxTabControl1"));
    cxTabControl1->setFixedHeight(78);
    cxTabControl3 = NewPanel(this, QStringLiteral("cxTabControl3"));
    cxTabControl2 = NewPanel(this, QStringLiteral("cxTabControl2"));
    cxTabControl2->setFixedHeight(69);
    outer->addWidget(cxTabControl1);
    // Only the middle panel stretches. The heading and button panels keep their fixed 78 and 69
    // pixel heights within the 423 pixel window.
    outer->addWidget(cxTabControl3, 1);
    outer->addWidget(cxTabControl2);

    // Top: the icon and the two heading lines.
    Image1 = new QLabel(cxTabControl1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedWidth(93);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setPixmap(QPixmap(QStringLiteral(":/kivo/database-64.png")));
    Label1 = new QLabel(QStringLiteral("Conexão com o Banco de Dados do Servidor Local"), cxTabControl1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(TahomaFont(21, true));
    Label2 = new QLabel(QStringLiteral("Configuração"), cxTabControl1);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setFont(TahomaFont(21, true));
    auto* headings = new QVBoxLayout;
    headings->addWidget(Label1);
    headings->addWidget(Label2);
    auto* top = new QHBoxLayout(cxTabControl1);
    top->setContentsMargins(0, 4, 8, 4);
    top->addWidget(Image1);
    top->addLayout(headings, 1);

    // Middle: the path with its browse button, then the test and cancel buttons.
    cxLabel1 = new QLabel(QStringLiteral("Caminho Completo do Banco de Dados:"), cxTabControl3);
    cxLabel1->setObjectName(QStringLiteral("cxLabel1"));
    EdtDatabase = new QLineEdit(cxTabControl3);
    EdtDatabase->setObjectName(QStringLiteral("EdtDatabase"));
    EdtDatabase->setFont(TahomaFont(19, false));
    EdtDatabase->setFixedSize(791, 47);
    cxLabel1->setBuddy(EdtDatabase);
    BtnLocalizar = NewButton(cxTabControl3, QStringLiteral("BtnLocalizar"), QString(),
                             QStringLiteral(":/kivo/glyph-localizar.png"), QSize(92, 47));
    BtnLocalizar->setToolTip(QStringLiteral("Localize o Arquivo de Banco de Dados"));
    BtnCancelar = NewButton(cxTabControl3, QStringLiteral("BtnCancelar"), QStringLiteral("Cancelar Configuração"),
                            QStringLiteral(":/kivo/glyph-cancelar.png"), QSize(279, 60));
    BtnChecar = NewButton(cxTabControl3, QStringLiteral("BtnChecar"), QStringLiteral("Checar Conexão"),
                          QStringLiteral(":/kivo/glyph-checar.png"), QSize(244, 60));

    auto* pathRow = new QHBoxLayout;
    pathRow->setSpacing(4);
    pathRow->addWidget(EdtDatabase);
    pathRow->addWidget(BtnLocalizar);
    pathRow->addStretch(1);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(BtnCancelar);
    buttonRow->addWidget(BtnChecar);
    auto* middle = new QVBoxLayout(cxTabControl3);
    middle->setContentsMargins(8, 6, 8, 6);
    middle->setSpacing(4);
    middle->addWidget(cxLabel1);
    middle->addLayout(pathRow);
    // The login row sits between the path row and the buttons, and the stretch pushes the buttons
    // to the panel's bottom.
    BuildLogin(middle);
    middle->addStretch(1);
    middle->addLayout(buttonRow);

    // Bottom: the one button that stores the setting.
    BtnConcluir = NewButton(cxTabControl2, QStringLiteral("BtnConcluir"), QStringLiteral("Concluir Configuração"),
                            QStringLiteral(":/kivo/glyph-concluir.png"), QSize(292, 55));
    auto* bottom = new QHBoxLayout(cxTabControl2);
    bottom->setContentsMargins(8, 6, 8, 6);
    bottom->addStretch(1);
    bottom->addWidget(BtnConcluir);

    // This is an explicit chain: the browse button comes before the path field, then the three
    // login fields, then Cancel, Check and Conclude.
    setTabOrder(BtnLocalizar, EdtDatabase);
    setTabOrder(EdtDatabase, EdtUser);
    setTabOrder(EdtUser, EdtPassword);
    setTabOrder(EdtPassword, EdtRole);
    setTabOrder(EdtRole, BtnCancelar);
    setTabOrder(BtnCancelar, BtnChecar);
    setTabOrder(BtnChecar, BtnConcluir);

    connect(BtnLocalizar, &QPushButton::clicked, this, &TServerDatabaseConfigView::BtnLocalizarClick);
    connect(BtnChecar, &QPushButton::clicked, this, &TServerDatabaseConfigView::BtnChecarClick);
    connect(BtnConcluir, &QPushButton::clicked, this, &TServerDatabaseConfigView::BtnConcluirClick);
    connect(BtnCancelar, &QPushButton::clicked, this, &TServerDatabaseConfigView::BtnCancelarClick);
}

bool TServerDatabaseConfigView::IsConfigured()
{
    // IsDatabaseConfigured gets a factory rather than a dialog, so a dialog is built only when
    // that function calls the factory.
    return IsDatabaseConfigured([] { return std::make_unique<TServerDatabaseConfigView>(); });
}

void TServerDatabaseConfigView::ShowModal()
{
    // The runner is program-wide, so one set by a test applies to every later dialog until an
    // empty one is stored.
    if (ModalRunner()) {
        ModalRunner()(*this);
    } else {
        exec();
    }
}

void TServerDatabaseConfigView::SetModalRunner(TModalRunner pRunner)
{
    ModalRunner() = std::move(pRunner);
}

void TServerDatabaseConfigView::SetNextFileName(const QString& pFileName)
{
    // An empty name is stored too. The next browse reads it as a cancelled file dialog and leaves
    // the path field unchanged.
    NextFileName() = pFileName;
}

void TServerDatabaseConfigView::showEvent(QShowEvent* pEvent)
{
    // The base class handles the event first. The focus then moves to the path field each time the
    // dialog is shown.
    TServerBaseModalView::showEvent(pEvent);
    FormShow();
}

void TServerDatabaseConfigView::FormShow()
{
    EdtDatabase->setFocus();
}

void TServerDatabaseConfigView::keyPressEvent(QKeyEvent* pEvent)
{
    // The event is accepted and returned here, so the base dialog never sees Enter. Example: with
    // the focus in EdtUser, Enter does nothing; with the focus on BtnChecar, it runs the check.
    if (pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter) {
        // Enter presses the button that has the focus, as Space does, and nothing else.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
            button->click();
        }
        pEvent->accept();
        return;
    }
    TServerBaseModalView::keyPressEvent(pEvent);
}

void TServerDatabaseConfigView::reject() {}

void TServerDatabaseConfigView::BtnLocalizarClick()
{
    QString chosen;
    if (NextFileName()) {
        chosen = *NextFileName();
        // The name is used once, so the following browse opens the real file dialog.
        NextFileName().reset();
    } else {
        QFileDialog dialog(this, QStringLiteral("Localize o Arquivo de Banco de Dados"));
        // Both spellings: the file system here tells letter cases apart.
        dialog.setNameFilter(QStringLiteral("Arquivo de Banco de Dados (*.FDB *.fdb)"));
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // A cancelled dialog leaves chosen empty and the path field as it was.
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            chosen = dialog.selectedFiles().constFirst();
        }
    }
    if (!chosen.isEmpty()) {
        // The path is shown with the platform's separators, for example backslashes on Windows.
        EdtDatabase->setText(QDir::toNativeSeparators(chosen));
    }
}

void TServerDatabaseConfigView::BtnChecarClick()
{
    Guarded([this] {
        TServerDatabaseSetup::TCheckOutcome outcome;
        {
            // The scope ends the hourglass before ReportCheck shows its result. If CheckConnection
            // throws, the destructor restores the cursor before Guarded shows the error.
            TBusyCursor busy;
            outcome = FSetup.CheckConnection(Typed());
        }
        FSetup.ReportCheck(outcome);
    });
}

void TServerDatabaseConfigView::BtnConcluirClick()
{
    Guarded([this] {
        // When Conclude returns false, the dialog stays open with the typed values for another
        // try.
        if (FSetup.Conclude(Typed())) {
            accept();
        }
    });
}

void TServerDatabaseConfigView::BtnCancelarClick()
{
    Guarded([this] {
        if (TServerDatabaseSetup::ConfirmCancel()) {
            // This calls done rather than reject, because reject is overridden to do nothing.
            done(QDialog::Rejected);
        }
    });
}

void TServerDatabaseConfigView::Guarded(const std::function<void()>& pAction)
{
    // Only std::exception and its subclasses are caught; anything else leaves the slot.
    try {
        pAction();
    } catch (const std::exception& error) {
        GetMessageContext().Show(ExceptionMessage(error), svError);
    }
}

} // namespace kivo
