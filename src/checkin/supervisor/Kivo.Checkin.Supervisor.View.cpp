/*
 * The supervisor's window: a login panel above a tabbed work area for finding sales, admitting or
 * undoing entries, and editing check-in lists. Every database request goes through
 * TCheckinSupervisorCTR and is bracketed by BeginRequest, which disables the action buttons, and
 * EndRequest, which re-enables them and shows a refusal as a warning or a failure as an error. The
 * window follows TSupervisorLogin: its Changed signal clears what was read, and ShowLogin
 * recomputes which controls are visible and enabled; any key or mouse press restarts the login's
 * idle time. On an embedded database a stored PIN guards each change; on a server the login does,
 * and the PIN only locks and unlocks the window. Sales hits and list data are cached, and every
 * grid cell carries its row's id so a selection maps back to the cache.
 */
#include "checkin/supervisor/Kivo.Checkin.Supervisor.View.h"

#include "config/Kivo.Checkin.Config.h"
#include "infra/Kivo.Infra.Clock.h"
#include "infra/messages/Kivo.Infra.MessageContext.h"
#include "logging/Kivo.Logging.h"
#include "shell/Kivo.Gui.Resources.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <memory>

namespace kivo {

namespace {

const QString kTimeFormat = QStringLiteral("dd/MM/yyyy HH:mm:ss");
// Every cell stores the id of its sale, journal row, list or ticket type under this role, and the
// Selected* methods look rows up by that id rather than by position.
constexpr int kIdRole = Qt::UserRole;
// How often the login panel counts down the wait after a refused login.
constexpr int kWaitTickMs = 500;

QString TimeText(const QVariant& pTime)
{
    // A null time, for a sale never checked in, shows as an empty cell rather than an invalid
    // date.
    return pTime.isNull() ? QString() : pTime.toDateTime().toString(kTimeFormat);
}

QTableWidget* NewGrid(const QString& pName, const QStringList& pColumns, QWidget* pParent)
{
    auto* grid = new QTableWidget(0, int(pColumns.size()), pParent);
    grid->setObjectName(pName);
    grid->setHorizontalHeaderLabels(pColumns);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->verticalHeader()->setVisible(false);
    // Every column as wide as its text; the last one takes whatever width the others leave.
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Overrides the previous line for the last column only; with seven columns that is column 6.
    grid->horizontalHeader()->setSectionResizeMode(int(pColumns.size()) - 1, QHeaderView::Stretch);
    grid->setAlternatingRowColors(true);
    return grid;
}

QTableWidgetItem* Cell(const QString& pText, qint64 pId)
{
    auto* item = new QTableWidgetItem(pText);
    item->setData(kIdRole, pId);
    return item;
}

// The default PIN prompt: modal, masked, with digit input hints. Cancel gives nullopt, while
// accepting an empty field gives an empty string, which BtnDefinirPinClick reads as "remove the
// PIN".
std::optional<QString> AskWithDialog(QWidget* pParent, const QString& pLabel)
{
    QInputDialog dialog(pParent);
    dialog.setObjectName(QStringLiteral("PinDialog"));
    dialog.setWindowTitle(QStringLiteral("Kivo | Check-in"));
    dialog.setLabelText(pLabel);
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.textValue();
}

QString Shown(const TSaleHit& pHit)
{
    // Used in the confirmation question, so the supervisor sees sale number, barcode, description
    // and type before admitting.
    return QStringLiteral("a venda %1 (código %2, %3 %4)")
        .arg(pHit.Sale.VenId)
        .arg(pHit.Ean, pHit.Sale.Descricao, pHit.Sale.Tipo);
}

} // namespace

TCheckinSupervisorView::TCheckinSupervisorView(QWidget* pParent)
    : TCheckinSupervisorView(TDatabaseTarget::Configured(), TCheckinJournal::ForThisDesk(),
                             TCheckinConfig::Instance().Intervalo(), pParent)
{
}

TCheckinSupervisorView::TCheckinSupervisorView(const TDatabaseTarget& pTarget, const TCheckinJournal& pJournal,
                                               qint32 pIntervalo, QWidget* pParent)
    : TKivoBaseMDIChildView(pParent), FPinPrompt(AskWithDialog)
{
    // The login is created as a Qt child of this window, so it is deleted with it.
    Init(*new TSupervisorLogin(pTarget, pJournal, this), pIntervalo);
}

// The caller's login must outlive this window; the destructor still logs it out.
TCheckinSupervisorView::TCheckinSupervisorView(TSupervisorLogin& pLogin, qint32 pIntervalo, QWidget* pParent)
    : TKivoBaseMDIChildView(pParent), FPinPrompt(AskWithDialog)
{
    Init(pLogin, pIntervalo);
}

// Order matters: the controller needs the login, and the controls must exist before the event
// filters are installed, because only widgets present at that moment get the filter. FWasLoggedIn
// is true only on a server, so the "login ended" message never appears on an embedded database.
void TCheckinSupervisorView::Init(TSupervisorLogin& pLogin, qint32 pIntervalo)
{
    InitKivoResources();
    FLogin = &pLogin;
    FController = new TCheckinSupervisorCTR(pLogin, pIntervalo, this);
    TmrEspera = new QTimer(this);
    // Ticks ShowLogin twice a second while a login wait runs, so the seconds shown count down and
    // Entrar re-enables at zero.
    TmrEspera->setInterval(kWaitTickMs);
    connect(TmrEspera, &QTimer::timeout, this, &TCheckinSupervisorView::ShowLogin);
    BuildControls();
    connect(FLogin, &TSupervisorLogin::Changed, this, &TCheckinSupervisorView::LoginChanged);
    FWasLoggedIn = FLogin->Required() && FLogin->LoggedIn();
    // Any key or click in the window is the supervisor at work: the login's idle time starts again.
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>()) {
        child->installEventFilter(this);
    }
    // ShowLogin chooses the focus proxy (user, password or search field), which the next line then
    // focuses.
    ShowLogin();
    // The window opens on its first field (the login, or the search): digits typed into the list of search kinds
    // would be taken for a scan.
    focusProxy()->setFocus();
}

TCheckinSupervisorView::~TCheckinSupervisorView()
{
    // The supervisor's login ends with the window.
    if (FLogin) {
        // Disconnected first: LogOut emits Changed, and LoginChanged must not run on a window that
        // is being destroyed.
        disconnect(FLogin, nullptr, this, nullptr);
        FLogin->LogOut();
    }
}

bool TCheckinSupervisorView::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    // Only presses count as activity; mouse moves do not. The event is passed on, so filtering
    // never swallows input.
    if (pEvent->type() == QEvent::KeyPress || pEvent->type() == QEvent::MouseButtonPress) {
        FLogin->Touch();
    }
    return TKivoBaseMDIChildView::eventFilter(pWatched, pEvent);
}

void TCheckinSupervisorView::BuildControls()
{
    setObjectName(QStringLiteral("CheckinSupervisorView"));
    setWindowTitle(QStringLiteral("Supervisor"));
    QFont formFont = font();
    formFont.setPixelSize(13);
    setFont(formFont);
    resize(960, 600);

    auto* root = new QVBoxLayout(this);
    root->addWidget(BuildLoginPanel());
    FWork = new QWidget(this);
    FWork->setObjectName(QStringLiteral("PnlTrabalho"));
    auto* workArea = new QVBoxLayout(FWork);
    workArea->setContentsMargins(0, 0, 0, 0);
    TabTrabalho = new QTabWidget(FWork);
    TabTrabalho->setObjectName(QStringLiteral("TabTrabalho"));
    workArea->addWidget(TabTrabalho);
    root->addWidget(FWork, 1);
    auto* salesPage = new QWidget(TabTrabalho);
    auto* work = new QVBoxLayout(salesPage);

    auto* searchRow = new QHBoxLayout;
    // Each item's data is the search kind as an int, read back in BtnBuscarClick.
    CmbBusca = new QComboBox(this);
    CmbBusca->setObjectName(QStringLiteral("CmbBusca"));
    CmbBusca->addItem(QStringLiteral("Final do código de barras"), int(TSaleSearchKind::BarcodeEnd));
    CmbBusca->addItem(QStringLiteral("Número da venda"), int(TSaleSearchKind::SaleNumber));
    CmbBusca->addItem(QStringLiteral("Descrição do ingresso"), int(TSaleSearchKind::Description));
    EdtBusca = new QLineEdit(this);
    EdtBusca->setObjectName(QStringLiteral("EdtBusca"));
    EdtBusca->setPlaceholderText(QStringLiteral("Ao menos 4 dígitos do final do código"));
    BtnBuscar = new QPushButton(QIcon(QStringLiteral(":/kivo/glyph-localizar.png")), QStringLiteral("Buscar"), this);
    BtnBuscar->setObjectName(QStringLiteral("BtnBuscar"));
    LblCaixa = new QLabel(QStringLiteral("Caixa: ") + FLogin->Desk(), this);
    LblCaixa->setObjectName(QStringLiteral("LblCaixa"));
    searchRow->addWidget(CmbBusca);
    searchRow->addWidget(EdtBusca, 1);
    searchRow->addWidget(BtnBuscar);
    searchRow->addSpacing(24);
    searchRow->addWidget(LblCaixa);
    work->addLayout(searchRow);

    // The column order must match the cells built in ShowHits.
    GrdVendas = NewGrid(QStringLiteral("GrdVendas"),
                        {QStringLiteral("Venda"), QStringLiteral("Código de barras"), QStringLiteral("Ingresso"),
                         QStringLiteral("Tipo"), QStringLiteral("Situação"), QStringLiteral("Último check-in"),
                         QStringLiteral("Caixa")},
                        this);
    work->addWidget(GrdVendas, 3);
    auto* journalCaption = new QLabel(QStringLiteral("Leituras da venda escolhida"), this);
    work->addWidget(journalCaption);
    // The column order must match the cells built in ShowJournal.
    GrdLeituras = NewGrid(QStringLiteral("GrdLeituras"),
                          {QStringLiteral("Nº"), QStringLiteral("Data/Hora"), QStringLiteral("Resultado"),
                           QStringLiteral("Entrada"), QStringLiteral("Caixa"), QStringLiteral("Usuário"),
                           QStringLiteral("Motivo")},
                          this);
    work->addWidget(GrdLeituras, 2);

    auto* actionRow = new QHBoxLayout;
    EdtMotivo = new QLineEdit(this);
    EdtMotivo->setObjectName(QStringLiteral("EdtMotivo"));
    EdtMotivo->setPlaceholderText(QStringLiteral("Motivo (obrigatório para admitir ou desfazer)"));
    EdtMotivo->setMaxLength(200);
    BtnAdmitir =
        new QPushButton(QIcon(QStringLiteral(":/kivo/glyph-checar.png")), QStringLiteral("Admitir manualmente"), this);
    BtnAdmitir->setObjectName(QStringLiteral("BtnAdmitir"));
    BtnDesfazer =
        new QPushButton(QIcon(QStringLiteral(":/kivo/glyph-cancelar.png")), QStringLiteral("Desfazer entrada"), this);
    BtnDesfazer->setObjectName(QStringLiteral("BtnDesfazer"));
    BtnDesfazer->setToolTip(QStringLiteral("Desfaz a entrada escolhida nas leituras ou, sem escolha, a última "
                                           "entrada deste caixa"));
    actionRow->addWidget(new QLabel(QStringLiteral("Motivo:"), this));
    actionRow->addWidget(EdtMotivo, 1);
    actionRow->addWidget(BtnAdmitir);
    actionRow->addWidget(BtnDesfazer);
    work->addLayout(actionRow);
    TabTrabalho->addTab(salesPage, QStringLiteral("Vendas"));
    TabTrabalho->addTab(BuildListsPage(), QStringLiteral("Listas"));

    auto* bottomRow = new QHBoxLayout;
    LblSituacao = new QLabel(this);
    LblSituacao->setObjectName(QStringLiteral("LblSituacao"));
    BtnDefinirPin = new QPushButton(QStringLiteral("Definir PIN..."), this);
    BtnDefinirPin->setObjectName(QStringLiteral("BtnDefinirPin"));
    BtnFechar = new QPushButton(QIcon(QStringLiteral(":/kivo/glyph-concluir.png")), QStringLiteral("Fechar"), this);
    BtnFechar->setObjectName(QStringLiteral("BtnFechar"));
    bottomRow->addWidget(LblSituacao, 1);
    bottomRow->addWidget(BtnDefinirPin);
    bottomRow->addWidget(BtnFechar);
    root->addLayout(bottomRow);

    connect(EdtBusca, &QLineEdit::returnPressed, this, &TCheckinSupervisorView::BtnBuscarClick);
    connect(BtnBuscar, &QPushButton::clicked, this, &TCheckinSupervisorView::BtnBuscarClick);
    connect(BtnAdmitir, &QPushButton::clicked, this, &TCheckinSupervisorView::BtnAdmitirClick);
    connect(BtnDesfazer, &QPushButton::clicked, this, &TCheckinSupervisorView::BtnDesfazerClick);
    connect(BtnDefinirPin, &QPushButton::clicked, this, &TCheckinSupervisorView::BtnDefinirPinClick);
    connect(BtnFechar, &QPushButton::clicked, this, &TCheckinSupervisorView::BtnFecharClick);
    connect(GrdVendas, &QTableWidget::itemSelectionChanged, this, &TCheckinSupervisorView::GrdVendasSelectionChanged);
    // Placeholders follow the item order above; clamp keeps an index of -1, which an emptied combo
    // reports, inside the array.
    connect(CmbBusca, &QComboBox::currentIndexChanged, this, [this](int pIndex) {
        static const QString hints[] = {QStringLiteral("Ao menos 4 dígitos do final do código"),
                                        QStringLiteral("Número da venda"),
                                        QStringLiteral("Parte da descrição do ingresso")};
        EdtBusca->setPlaceholderText(hints[std::clamp(pIndex, 0, 2)]);
    });
    // Initial proxy only; ShowLogin replaces it whenever the login state changes.
    setFocusProxy(EdtBusca);
}

QWidget* TCheckinSupervisorView::BuildLoginPanel()
{
    // One row serves three states: logging in (user and password), unlocking (the password field
    // takes the PIN and Entrar reads Desbloquear), and logged in (Bloquear and Sair).
    PnlLogin = new QFrame(this);
    PnlLogin->setObjectName(QStringLiteral("PnlLogin"));
    static_cast<QFrame*>(PnlLogin)->setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(PnlLogin);
    LblUsuario = new QLabel(QStringLiteral("Usuário:"), PnlLogin);
    EdtUsuario = new QLineEdit(PnlLogin);
    EdtUsuario->setObjectName(QStringLiteral("EdtUsuario"));
    EdtUsuario->setPlaceholderText(QStringLiteral("Usuário de supervisor"));
    EdtUsuario->setMaxLength(31);
    EdtSenha = new QLineEdit(PnlLogin);
    EdtSenha->setObjectName(QStringLiteral("EdtSenha"));
    EdtSenha->setEchoMode(QLineEdit::Password);
    EdtSenha->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    EdtSenha->setMaxLength(64);
    BtnEntrar = new QPushButton(QStringLiteral("Entrar"), PnlLogin);
    BtnEntrar->setObjectName(QStringLiteral("BtnEntrar"));
    LblLogin = new QLabel(PnlLogin);
    LblLogin->setObjectName(QStringLiteral("LblLogin"));
    LblLogin->setWordWrap(true);
    BtnBloquear = new QPushButton(QStringLiteral("Bloquear"), PnlLogin);
    BtnBloquear->setObjectName(QStringLiteral("BtnBloquear"));
    BtnBloquear->setToolTip(QStringLiteral("Bloqueia a janela até o PIN ser digitado; o login continua"));
    BtnSair = new QPushButton(QStringLiteral("Sair"), PnlLogin);
    BtnSair->setObjectName(QStringLiteral("BtnSair"));
    row->addWidget(LblUsuario);
    row->addWidget(EdtUsuario);
    row->addWidget(EdtSenha);
    row->addWidget(BtnEntrar);
    row->addWidget(LblLogin, 1);
    row->addWidget(BtnBloquear);
    row->addWidget(BtnSair);

    // Enter in the user field moves to the password field; Enter there logs in.
    connect(EdtUsuario, &QLineEdit::returnPressed, EdtSenha, qOverload<>(&QWidget::setFocus));
    connect(EdtSenha, &QLineEdit::returnPressed, this, &TCheckinSupervisorView::BtnEntrarClick);
    connect(BtnEntrar, &QPushButton::clicked, this, &TCheckinSupervisorView::BtnEntrarClick);
    connect(BtnBloquear, &QPushButton::clicked, this, &TCheckinSupervisorView::BtnBloquearClick);
    connect(BtnSair, &QPushButton::clicked, this, &TCheckinSupervisorView::BtnSairClick);
    return PnlLogin;
}

bool TCheckinSupervisorView::PinSet() const
{
    // A settings file that cannot be read counts as no PIN, so ShowLogin hides Bloquear instead of
    // throwing.
    try {
        return FPinStore.IsSet();
    } catch (const std::exception&) {
        return false;
    }
}

void TCheckinSupervisorView::ShowLogin()
{
    // Recomputes the whole panel from the login state, FLocked and FLoginMessage; it runs after
    // every change and on each wait tick, so it keeps no state of its own beyond the timer.
    const bool required = FLogin->Required();
    const bool loggedIn = FLogin->LoggedIn();
    const bool open = loggedIn && !FLocked;
    // The work area is hidden, not just disabled, while locked, so a locked window shows nothing a
    // supervisor read.
    FWork->setEnabled(open);
    FWork->setVisible(!FLocked);
    BtnDefinirPin->setEnabled(open);
    PnlLogin->setVisible(required);
    if (!required) {
        return;
    }
    const bool trying = FLogin->Trying();
    // The wait only matters while logged out; a logged-in supervisor is never shown a countdown.
    const qint64 wait = loggedIn ? 0 : FLogin->WaitFor();
    const bool asking = !loggedIn || FLocked;
    LblUsuario->setVisible(!loggedIn);
    EdtUsuario->setVisible(!loggedIn);
    EdtUsuario->setEnabled(!trying);
    EdtSenha->setVisible(asking);
    EdtSenha->setEnabled(!trying);
    EdtSenha->setPlaceholderText(FLocked ? QStringLiteral("PIN") : QStringLiteral("Senha"));
    BtnEntrar->setVisible(asking);
    BtnEntrar->setText(FLocked ? QStringLiteral("Desbloquear") : QStringLiteral("Entrar"));
    // Disabled while a login is on its way or a wait runs; the timer's tick enables it again once
    // WaitFor reaches 0.
    BtnEntrar->setEnabled(!trying && wait == 0);
    // Offered only when a PIN is stored, because unlocking needs one.
    BtnBloquear->setVisible(loggedIn && !FLocked && PinSet());
    BtnSair->setVisible(loggedIn);

    QString text;
    if (trying) {
        text = QStringLiteral("Entrando...");
    } else if (FLocked) {
        text = QStringLiteral("Janela bloqueada (o login de %1 continua): digite o PIN.").arg(FLogin->User());
    } else if (loggedIn) {
        text = QStringLiteral("Supervisor: %1").arg(FLogin->User());
    } else {
        text = QStringLiteral("Entre com o seu usuário e a sua senha de supervisor.");
    }
    // A message from the last attempt replaces the state text, except while a new attempt is on
    // its way, which shows its own progress.
    if (!FLoginMessage.isEmpty() && !trying) {
        text = FLoginMessage;
    }
    // Example: after the 3rd refused login in a row, WaitFor gives 4 and the text ends in the
    // 4-second wait; on the 5th the lock text with its seconds is shown instead.
    if (wait > 0) {
        const qint64 locked = TSupervisorPinGuard::Logins().LockedFor(TClock::Now());
        text += QLatin1Char(' ') +
                (locked > 0 ? TSupervisorPinGuard::LoginLockedText(locked) : TSupervisorPinGuard::WaitText(wait));
        if (!TmrEspera->isActive()) {
            TmrEspera->start();
        }
    } else {
        TmrEspera->stop();
    }
    LblLogin->setText(text);
    LblLogin->setStyleSheet(FLoginMessage.isEmpty() ? QString() : QStringLiteral("color: #8b0000;"));
    // Logged out: the user field, or the password once a user is typed. Locked: the password
    // field, for the PIN. Otherwise: the search field.
    setFocusProxy(!loggedIn ? (EdtUsuario->text().isEmpty() ? EdtUsuario : EdtSenha) : FLocked ? EdtSenha : EdtBusca);
}

void TCheckinSupervisorView::LoginChanged()
{
    const bool loggedIn = FLogin->LoggedIn();
    // On logout everything the supervisor's login read is cleared, including the cached lists, and
    // a lock is lifted because there is nothing left to hide.
    if (!loggedIn) {
        // What the supervisor's login read is not left on the screen.
        FLocked = false;
        FHits.clear();
        FMore = false;
        FLastSearch.reset();
        ShowHits();
        EdtMotivo->clear();
        LblSituacao->clear();
        FListsData = {};
        FListsLoaded = false;
        CmbListaEvento->clear();
        ShowLists();
        if (FWasLoggedIn) {
            // Minutes from the idle timeout, e.g. 300000 ms / 60000 gives 5. It is shown only if
            // someone was logged in, so a failed first attempt never reads as "login ended".
            FLoginMessage = QStringLiteral("O login de supervisor terminou (saída ou %1 min sem uso): entre de novo.")
                                .arg(FLogin->IdleTimeout() / 60000);
        }
    }
    // Only a server login counts, so the message above never appears on an embedded database.
    FWasLoggedIn = loggedIn && FLogin->Required();
    ShowLogin();
    // After a login, the Listas tab, if it is showing, loads at once.
    LoadListsIfShown();
}

void TCheckinSupervisorView::BtnEntrarClick()
{
    if (!FLogin->Required()) {
        return;
    }
    // While locked the same button unlocks with the PIN typed in the password field.
    if (FLocked) {
        Unlock(EdtSenha->text());
        return;
    }
    if (FLogin->LoggedIn() || FLogin->Trying()) {
        return;
    }
    const QString password = EdtSenha->text();
    // The password is never kept in the field, whatever the answer.
    EdtSenha->clear();
    FLoginMessage.clear();
    // The answer may arrive after the window has closed; LogIn can also answer at once, for bad
    // input or a wait, before the ShowLogin below.
    const QPointer<TCheckinSupervisorView> self(this);
    FLogin->LogIn(EdtUsuario->text(), password, [self](const TSupervisorLoginAnswer& pAnswer) {
        if (!self) {
            return;
        }
        // A wait message is not kept: ShowLogin builds the countdown from the guard itself, and a
        // stored text would show stale seconds.
        self->FLoginMessage = pAnswer.Kind == TSupervisorLoginAnswer::TKind::Waiting ? QString() : pAnswer.Message;
        self->ShowLogin();
        if (!pAnswer.Ok()) {
            self->EdtSenha->setFocus();
        } else {
            self->EdtBusca->setFocus();
        }
    });
    // Shows "Entrando..." with the fields disabled while the attempt runs.
    ShowLogin();
}

// Uses the PIN guard, not the login guard. When the stored PIN is empty (removed after the window
// was locked), any entry unlocks.
void TCheckinSupervisorView::Unlock(const QString& pPin)
{
    EdtSenha->clear();
    QString stored;
    try {
        stored = FPinStore.Stored();
    } catch (const std::exception& error) {
        FLoginMessage = ExceptionMessage(error);
        ShowLogin();
        return;
    }
    TSupervisorPinGuard& guard = TSupervisorPinGuard::Instance();
    // While locked no PIN is compared at all, so a lock cannot be sped through by guessing.
    if (const qint64 seconds = guard.LockedFor(TClock::Now())) {
        FLoginMessage = TSupervisorPinGuard::LockedText(seconds);
    } else if (stored.isEmpty() || TSupervisorPin::Matches(pPin, stored)) {
        guard.Succeeded();
        FLocked = false;
        FLoginMessage.clear();
    } else {
        const bool locked = guard.Failed(TClock::Now());
        Logger().Warn(QStringLiteral("TCheckinSupervisorView.Unlock: PIN do supervisor incorreto no caixa %1.")
                          .arg(FLogin->Desk()));
        FController->RecordWrongPin();
        // A fresh lock shows the full kLockSeconds, since it has only just started.
        FLoginMessage = locked ? TSupervisorPinGuard::LockedText(TSupervisorPinGuard::kLockSeconds)
                               : QStringLiteral("PIN do supervisor incorreto.");
    }
    ShowLogin();
    // A wrong PIN leaves the window locked and the focus stays on the PIN field.
    if (!FLocked) {
        EdtBusca->setFocus();
    }
}

void TCheckinSupervisorView::BtnBloquearClick()
{
    // Locking only makes sense with a PIN to unlock with; the button is hidden otherwise, and this
    // re-checks in case the file changed.
    if (!FLogin->LoggedIn() || !PinSet()) {
        return;
    }
    FLocked = true;
    FLoginMessage.clear();
    ShowLogin();
    EdtSenha->setFocus();
}

void TCheckinSupervisorView::BtnSairClick()
{
    // LogOut emits Changed, and LoginChanged then clears the window.
    FLogin->LogOut();
}

bool TCheckinSupervisorView::MayAct()
{
    // The gate for every action: logged in (always true without a required login) and not locked.
    // Otherwise the reason goes to the login panel and the focus to the field that is needed.
    if (FLogin->LoggedIn() && !FLocked) {
        return true;
    }
    FLoginMessage = FLocked ? QStringLiteral("Janela bloqueada: digite o PIN.") : TCheckinSupervisorCTR::NoLoginText();
    ShowLogin();
    (FLocked || !EdtUsuario->text().isEmpty() ? EdtSenha : EdtUsuario)->setFocus();
    return false;
}

QString TCheckinSupervisorView::LoginText() const
{
    return LblLogin->text();
}

bool TCheckinSupervisorView::Waiting() const
{
    return FController->Busy();
}

QString TCheckinSupervisorView::StatusText() const
{
    return LblSituacao->text();
}

void TCheckinSupervisorView::Warn(const QString& pText)
{
    GetMessageContext().Show(pText, svWarn);
}

void TCheckinSupervisorView::SetWaiting(bool pWaiting, const QString& pText)
{
    // Every button that starts a request, on both tabs, so only one request runs at a time across
    // the whole window.
    for (QPushButton* button :
         {BtnBuscar, BtnAdmitir, BtnDesfazer, BtnNovaLista, BtnRecarregarListas, BtnSalvarLista, BtnAtivarLista}) {
        button->setEnabled(!pWaiting);
    }
    LblSituacao->setText(pText);
}

void TCheckinSupervisorView::BeginRequest(const QString& pWaitingText)
{
    SetWaiting(true, pWaitingText);
}

bool TCheckinSupervisorView::EndRequest(const TSupervisorAnswer& pAnswer)
{
    SetWaiting(false, QString());
    // Emitted for every answer before it is interpreted, whatever its kind.
    emit Answered();
    switch (pAnswer.Kind) {
    case TSupervisorAnswer::TKind::Done:
        return true;
    case TSupervisorAnswer::TKind::Refused:
        // A refusal is the rule or the request saying no: a warning, with the status line left
        // empty.
        Warn(pAnswer.Message);
        return false;
    case TSupervisorAnswer::TKind::Failed:
        // A failure puts its short situation on the status line and the full text in an error box.
        LblSituacao->setText(pAnswer.Situation);
        GetMessageContext().Show(pAnswer.Message, svError);
        return false;
    }
    return false;
}

void TCheckinSupervisorView::BtnBuscarClick()
{
    // Busy first: a click during a request is ignored without a message.
    if (Waiting() || !MayAct()) {
        return;
    }
    Search(TSaleSearchKind(CmbBusca->currentData().toInt()), EdtBusca->text(), 0, QString());
}

void TCheckinSupervisorView::Search(TSaleSearchKind pKind, const QString& pText, qint64 pKeepVenId,
                                    const QString& pDoneText)
{
    QString text;
    try {
        // CheckSearch validates and normalizes the text; the normalized text is what is searched
        // and kept for Refresh.
        text = TCheckinSupervisor::CheckSearch(pKind, pText);
    } catch (const ECheckinSupervisorException& error) {
        Warn(error.Message());
        return;
    }
    BeginRequest(QStringLiteral("Procurando..."));
    // The callback captures by value; the controller is a child of this window, so it answers only
    // while the window exists.
    FController->Search(pKind, text, [=, this](const TSupervisorAnswer& pAnswer, const TSaleSearchResult& pResult) {
        if (!EndRequest(pAnswer)) {
            return;
        }
        FLastSearch = std::make_pair(pKind, text);
        FHits = pResult.Hits;
        FMore = pResult.More;
        ShowHits();
        // pKeepVenId reselects the sale just changed; otherwise the first hit is selected, which
        // also fills the journal grid through the selection signal.
        int row = FHits.empty() ? -1 : 0;
        for (size_t i = 0; i < FHits.size(); ++i) {
            if (FHits[i].Sale.VenId == pKeepVenId) {
                row = int(i);
            }
        }
        if (row >= 0) {
            GrdVendas->selectRow(row);
        }
        // A change's own message wins over the search count.
        if (!pDoneText.isEmpty()) {
            LblSituacao->setText(pDoneText);
        } else if (FHits.empty()) {
            LblSituacao->setText(QStringLiteral("Nenhuma venda encontrada."));
        } else if (FMore) {
            LblSituacao->setText(
                QStringLiteral("Mostrando as primeiras %1 vendas; refine a busca.").arg(TCheckinSupervisor::kMaxHits));
        } else {
            LblSituacao->setText(QStringLiteral("%1 venda(s) encontrada(s).").arg(FHits.size()));
        }
    });
}

void TCheckinSupervisorView::Refresh(qint64 pVenId, const QString& pDoneText)
{
    // The last search again, so the list shows the sale as it is now; without one, the sale alone.
    const auto search = FLastSearch.value_or(std::make_pair(TSaleSearchKind::SaleNumber, QString::number(pVenId)));
    Search(search.first, search.second, pVenId, pDoneText);
}

void TCheckinSupervisorView::ShowHits()
{
    // Cleared first, so the journal grid below is emptied until a row is selected again.
    GrdVendas->clearSelection();
    GrdVendas->setRowCount(int(FHits.size()));
    for (int row = 0; row < int(FHits.size()); ++row) {
        const TSaleHit& hit = FHits[size_t(row)];
        const qint64 id = hit.Sale.VenId;
        const QStringList cells = {QString::number(id),     hit.Ean,
                                   hit.Sale.Descricao,      hit.Sale.Tipo,
                                   SaleStateText(hit.Sale), TimeText(hit.Sale.CheckinDtHr),
                                   AdmissionDeskOf(hit)};
        for (int column = 0; column < int(cells.size()); ++column) {
            GrdVendas->setItem(row, column, Cell(cells.at(column), id));
        }
    }
    ShowJournal();
}

// Returns a pointer into FHits, which becomes invalid once a search replaces the hits; callers
// copy what they need before making a request.
const TSaleHit* TCheckinSupervisorView::SelectedHit() const
{
    const QList<QTableWidgetItem*> items = GrdVendas->selectedItems();
    if (items.isEmpty()) {
        return nullptr;
    }
    const qint64 id = items.first()->data(kIdRole).toLongLong();
    for (const TSaleHit& hit : FHits) {
        if (hit.Sale.VenId == id) {
            return &hit;
        }
    }
    return nullptr;
}

void TCheckinSupervisorView::GrdVendasSelectionChanged()
{
    ShowJournal();
}

void TCheckinSupervisorView::ShowJournal()
{
    GrdLeituras->clearSelection();
    const TSaleHit* hit = SelectedHit();
    if (hit == nullptr) {
        GrdLeituras->setRowCount(0);
        return;
    }
    GrdLeituras->setRowCount(int(hit->Journal.size()));
    for (int row = 0; row < int(hit->Journal.size()); ++row) {
        const TJournalRow& entry = hit->Journal[size_t(row)];
        QString result = JournalResultText(entry.Result);
        // An admission that a later undo cancelled is marked as undone, and an undo row names the
        // admission it undid, so the pair can be matched.
        if (entry.IsAdmission() && IsUndoneIn(*hit, entry.Id)) {
            result += QStringLiteral(" (desfeita)");
        } else if (entry.Result == TJournalResult::Undo) {
            result += QStringLiteral(" (nº %1)").arg(entry.UndoneId);
        }
        const QStringList cells = {QString::number(entry.Id),
                                   entry.DtHr.toString(kTimeFormat),
                                   result,
                                   entry.Entrada > 0 ? QString::number(entry.Entrada) : QString(),
                                   entry.Caixa,
                                   entry.Usuario,
                                   entry.Motivo};
        for (int column = 0; column < int(cells.size()); ++column) {
            GrdLeituras->setItem(row, column, Cell(cells.at(column), entry.Id));
        }
    }
}

// Only an admission row counts as chosen; with any other row, or none, BtnDesfazerClick falls back
// to this desk's latest admission.
std::optional<TJournalRow> TCheckinSupervisorView::SelectedAdmission() const
{
    const TSaleHit* hit = SelectedHit();
    const QList<QTableWidgetItem*> items = GrdLeituras->selectedItems();
    if (hit == nullptr || items.isEmpty()) {
        return std::nullopt;
    }
    const qint64 id = items.first()->data(kIdRole).toLongLong();
    for (const TJournalRow& row : hit->Journal) {
        if (row.Id == id && row.IsAdmission()) {
            return row;
        }
    }
    return std::nullopt;
}

std::optional<QString> TCheckinSupervisorView::CheckedMotivo()
{
    try {
        // CheckMotivo rejects an unusable reason and returns the one to send; on a rejection the
        // focus goes to the reason field.
        return TCheckinSupervisor::CheckMotivo(EdtMotivo->text());
    } catch (const ECheckinSupervisorException& error) {
        Warn(error.Message());
        EdtMotivo->setFocus();
        return std::nullopt;
    }
}

std::optional<QString> TCheckinSupervisorView::AskPin(const QString& pLabel)
{
    // FPinPrompt is AskWithDialog unless it has been replaced, so PIN entry can be swapped without
    // a dialog.
    return FPinPrompt(this, pLabel);
}

bool TCheckinSupervisorView::PinAccepted()
{
    // On a server the supervisor's login is the authority: the PIN only locks the window.
    if (FLogin->Required()) {
        return true;
    }
    QString stored;
    try {
        stored = FPinStore.Stored();
    } catch (const std::exception& error) {
        GetMessageContext().Show(ExceptionMessage(error), svError);
        return false;
    }
    // With no PIN stored on an embedded database, every change is allowed without a prompt.
    if (stored.isEmpty()) {
        return true;
    }
    return PinTyped(QStringLiteral("PIN do supervisor:"), stored);
}

bool TCheckinSupervisorView::PinTyped(const QString& pLabel, const QString& pStored)
{
    TSupervisorPinGuard& guard = TSupervisorPinGuard::Instance();
    // The lock is checked before asking, so nobody types a PIN that would not be compared.
    if (const qint64 seconds = guard.LockedFor(TClock::Now())) {
        GetMessageContext().Show(TSupervisorPinGuard::LockedText(seconds), svError);
        return false;
    }
    const std::optional<QString> pin = AskPin(pLabel);
    // Cancelling is not a failure: nothing is counted.
    if (!pin) {
        return false;
    }
    if (TSupervisorPin::Matches(*pin, pStored)) {
        guard.Succeeded();
        return true;
    }
    const bool locked = guard.Failed(TClock::Now());
    const QString desk = FLogin->Desk();
    Logger().Warn(QStringLiteral("TCheckinSupervisorView.PinTyped: PIN do supervisor incorreto no caixa %1%2.")
                      .arg(desk, locked ? QStringLiteral("; ações bloqueadas") : QString()));
    // Wrong PINs are journaled as well as logged; a failure to write the journal is only logged by
    // the controller.
    FController->RecordWrongPin();
    GetMessageContext().Show(locked ? TSupervisorPinGuard::LockedText(TSupervisorPinGuard::kLockSeconds)
                                    : QStringLiteral("PIN do supervisor incorreto."),
                             svError);
    return false;
}

void TCheckinSupervisorView::BtnAdmitirClick()
{
    // Order: gate, selection, reason, PIN, confirmation, request, so a missing reason never costs
    // a PIN attempt.
    if (Waiting() || !MayAct()) {
        return;
    }
    const TSaleHit* hit = SelectedHit();
    if (hit == nullptr) {
        Warn(QStringLiteral("Escolha na lista a venda a admitir."));
        return;
    }
    // Copied before the PIN and question dialogs, as the callback must not depend on the selected
    // hit.
    const qint64 venId = hit->Sale.VenId;
    const QString question = QStringLiteral("Admitir manualmente ") + Shown(*hit) + QStringLiteral("?");
    const std::optional<QString> motivo = CheckedMotivo();
    if (!motivo || !PinAccepted()) {
        return;
    }
    if (GetMessageContext().Question(question + QStringLiteral("\r\nMotivo: ") + *motivo, reNo) != reYes) {
        return;
    }
    BeginRequest(QStringLiteral("Registrando a entrada..."));
    // On success ChangeDone clears the reason and searches again with this sale kept selected.
    FController->Admit(venId, *motivo, [this, venId](const TSupervisorAnswer& pAnswer) {
        ChangeDone(pAnswer, venId, QStringLiteral("Entrada manual registrada para a venda %1.").arg(venId));
    });
}

void TCheckinSupervisorView::BtnDesfazerClick()
{
    if (Waiting() || !MayAct()) {
        return;
    }
    // The reason and PIN come first, before the admission to undo is chosen or looked up.
    const std::optional<QString> motivo = CheckedMotivo();
    if (!motivo || !PinAccepted()) {
        return;
    }
    if (const std::optional<TJournalRow> chosen = SelectedAdmission()) {
        AskUndo(*chosen, *motivo);
        return;
    }
    // Nothing chosen: this desk's latest admission, as the journal has it now.
    const QString reason = *motivo;
    BeginRequest(QStringLiteral("Procurando a última entrada deste caixa..."));
    // The latest admission is fetched fresh from the journal rather than taken from the cached
    // hits, which may be stale.
    FController->LastAdmission(
        [this, reason](const TSupervisorAnswer& pAnswer, const std::optional<TJournalRow>& pLast) {
            if (!EndRequest(pAnswer)) {
                return;
            }
            if (!pLast) {
                Warn(QStringLiteral("Este caixa ainda não registrou nenhuma entrada."));
                return;
            }
            AskUndo(*pLast, reason);
        });
}

void TCheckinSupervisorView::AskUndo(const TJournalRow& pAdmission, const QString& pMotivo)
{
    // The question names the admission's number, sale, barcode, time and desk, so an admission
    // from another desk shows as such.
    const QString question = QStringLiteral("Desfazer a entrada nº %1 (venda %2, código %3), registrada em %4 no "
                                            "caixa %5?\r\nMotivo: %6")
                                 .arg(pAdmission.Id)
                                 .arg(pAdmission.VenId)
                                 .arg(pAdmission.Ean, pAdmission.DtHr.toString(kTimeFormat), pAdmission.Caixa, pMotivo);
    if (GetMessageContext().Question(question, reNo) != reYes) {
        return;
    }
    const qint64 admissionId = pAdmission.Id;
    const qint64 venId = pAdmission.VenId;
    BeginRequest(QStringLiteral("Desfazendo a entrada..."));
    // The sale id is captured so the refresh reselects the sale whose entry was undone.
    FController->Undo(admissionId, pMotivo, [this, admissionId, venId](const TSupervisorAnswer& pAnswer) {
        ChangeDone(pAnswer, venId, QStringLiteral("Entrada nº %1 desfeita (venda %2).").arg(admissionId).arg(venId));
    });
}

void TCheckinSupervisorView::ChangeDone(const TSupervisorAnswer& pAnswer, qint64 pVenId, const QString& pDoneText)
{
    // A refusal or failure leaves the reason typed in, so it can be sent again.
    if (!EndRequest(pAnswer)) {
        return;
    }
    EdtMotivo->clear();
    Refresh(pVenId, pDoneText);
}

void TCheckinSupervisorView::BtnDefinirPinClick()
{
    // Only MayAct gates this action; instead of PinAccepted, the current PIN must be typed
    // whenever one is stored, on either kind of database.
    if (!MayAct()) {
        return;
    }
    try {
        const QString stored = FPinStore.Stored();
        if (!stored.isEmpty()) {
            if (!PinTyped(QStringLiteral("PIN atual do supervisor:"), stored)) {
                return;
            }
        }
        const std::optional<QString> pin =
            AskPin(stored.isEmpty() ? QStringLiteral("Novo PIN do supervisor (4 a 12 dígitos):")
                                    : QStringLiteral("Novo PIN do supervisor (4 a 12 dígitos; vazio remove o PIN):"));
        if (!pin) {
            return;
        }
        if (pin->isEmpty()) {
            // An empty entry removes the PIN only when one is stored and the removal is confirmed;
            // otherwise it simply ends.
            if (!stored.isEmpty() &&
                GetMessageContext().Question(QStringLiteral("Remover o PIN do supervisor?"), reNo) == reYes) {
                FPinStore.Save(QString());
                LblSituacao->setText(QStringLiteral("PIN do supervisor removido."));
            }
            return;
        }
        // Rules are checked before asking for the repeat, so an invalid PIN is not typed twice.
        if (const std::optional<QString> problem = TSupervisorPin::Problem(*pin)) {
            Warn(*problem);
            return;
        }
        const std::optional<QString> again = AskPin(QStringLiteral("Repita o novo PIN:"));
        if (!again) {
            return;
        }
        if (*again != *pin) {
            Warn(QStringLiteral("Os dois PINs digitados não conferem."));
            return;
        }
        if (GetMessageContext().Question(QStringLiteral("Gravar o novo PIN do supervisor?"), reNo) != reYes) {
            return;
        }
        // A fresh random salt each time; reading or writing the settings file may throw, which the
        // catch below shows as an error.
        FPinStore.Save(TSupervisorPin::Hash(*pin));
        LblSituacao->setText(QStringLiteral("PIN do supervisor gravado."));
    } catch (const std::exception& error) {
        GetMessageContext().Show(ExceptionMessage(error), svError);
    }
}

void TCheckinSupervisorView::BtnFecharClick()
{
    close();
}

// ---- The tab "Listas"

QWidget* TCheckinSupervisorView::BuildListsPage()
{
    // The list editor: a grid of lists, a form for the one being edited, and a grid of the event's
    // ticket types with an admitted check and an attention text per type.
    auto* page = new QWidget(TabTrabalho);
    page->setObjectName(QStringLiteral("PgListas"));
    auto* layout = new QVBoxLayout(page);

    GrdListas =
        NewGrid(QStringLiteral("GrdListas"),
                {QStringLiteral("Nº"), QStringLiteral("Nome"), QStringLiteral("Evento"), QStringLiteral("Janela"),
                 QStringLiteral("Reentrada"), QStringLiteral("Ativa"), QStringLiteral("Tipos admitidos")},
                page);
    layout->addWidget(GrdListas, 2);
    auto* listButtons = new QHBoxLayout;
    BtnNovaLista = new QPushButton(QStringLiteral("Nova lista"), page);
    BtnNovaLista->setObjectName(QStringLiteral("BtnNovaLista"));
    BtnRecarregarListas = new QPushButton(QStringLiteral("Recarregar"), page);
    BtnRecarregarListas->setObjectName(QStringLiteral("BtnRecarregarListas"));
    BtnAtivarLista = new QPushButton(QStringLiteral("Desativar lista"), page);
    BtnAtivarLista->setObjectName(QStringLiteral("BtnAtivarLista"));
    listButtons->addWidget(BtnNovaLista);
    listButtons->addWidget(BtnRecarregarListas);
    listButtons->addStretch(1);
    listButtons->addWidget(BtnAtivarLista);
    layout->addLayout(listButtons);

    auto* form = new QFormLayout;
    EdtListaNome = new QLineEdit(page);
    EdtListaNome->setObjectName(QStringLiteral("EdtListaNome"));
    CmbListaEvento = new QComboBox(page);
    CmbListaEvento->setObjectName(QStringLiteral("CmbListaEvento"));
    // Time fields start disabled; their check boxes enable them, and an unchecked box means no
    // bound on that side.
    const auto timeEdit = [page](const QString& pName) {
        auto* edit = new QDateTimeEdit(page);
        edit->setObjectName(pName);
        edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy HH:mm"));
        edit->setCalendarPopup(true);
        edit->setEnabled(false);
        return edit;
    };
    ChkListaDe = new QCheckBox(QStringLiteral("A partir de"), page);
    ChkListaDe->setObjectName(QStringLiteral("ChkListaDe"));
    DtmListaDe = timeEdit(QStringLiteral("DtmListaDe"));
    ChkListaAte = new QCheckBox(QStringLiteral("Até (exclusive)"), page);
    ChkListaAte->setObjectName(QStringLiteral("ChkListaAte"));
    DtmListaAte = timeEdit(QStringLiteral("DtmListaAte"));
    auto* windowRow = new QHBoxLayout;
    windowRow->addWidget(ChkListaDe);
    windowRow->addWidget(DtmListaDe);
    windowRow->addSpacing(16);
    windowRow->addWidget(ChkListaAte);
    windowRow->addWidget(DtmListaAte);
    windowRow->addStretch(1);
    ChkListaReentrada = new QCheckBox(QStringLiteral("Quem saiu pode voltar"), page);
    ChkListaReentrada->setObjectName(QStringLiteral("ChkListaReentrada"));
    ChkListaAtiva = new QCheckBox(QStringLiteral("Ativa"), page);
    ChkListaAtiva->setObjectName(QStringLiteral("ChkListaAtiva"));
    ChkListaAtiva->setChecked(true);
    auto* flagsRow = new QHBoxLayout;
    flagsRow->addWidget(ChkListaReentrada);
    flagsRow->addWidget(ChkListaAtiva);
    flagsRow->addStretch(1);
    form->addRow(QStringLiteral("Nome:"), EdtListaNome);
    form->addRow(QStringLiteral("Evento:"), CmbListaEvento);
    form->addRow(QStringLiteral("Janela:"), windowRow);
    form->addRow(QString(), flagsRow);
    layout->addLayout(form);

    GrdListaTipos = NewGrid(
        QStringLiteral("GrdListaTipos"),
        {QStringLiteral("Admitido"), QStringLiteral("Tipo de ingresso"), QStringLiteral("Texto de atenção")}, page);
    // Edit triggers apply only where the item flags allow it: the check column is checkable and
    // the attention column editable, while names set in ShowListTypes stay read-only.
    GrdListaTipos->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                   QAbstractItemView::AnyKeyPressed);
    GrdListaTipos->setToolTip(QStringLiteral("Sem nenhum tipo admitido marcado, a lista admite todos os tipos do "
                                             "evento"));
    layout->addWidget(GrdListaTipos, 2);
    auto* saveRow = new QHBoxLayout;
    saveRow->addStretch(1);
    BtnSalvarLista =
        new QPushButton(QIcon(QStringLiteral(":/kivo/glyph-checar.png")), QStringLiteral("Salvar lista"), page);
    BtnSalvarLista->setObjectName(QStringLiteral("BtnSalvarLista"));
    saveRow->addWidget(BtnSalvarLista);
    layout->addLayout(saveRow);

    connect(ChkListaDe, &QCheckBox::toggled, DtmListaDe, &QWidget::setEnabled);
    connect(ChkListaAte, &QCheckBox::toggled, DtmListaAte, &QWidget::setEnabled);
    connect(BtnNovaLista, &QPushButton::clicked, this, &TCheckinSupervisorView::BtnNovaListaClick);
    connect(BtnRecarregarListas, &QPushButton::clicked, this, &TCheckinSupervisorView::BtnRecarregarListasClick);
    connect(BtnSalvarLista, &QPushButton::clicked, this, &TCheckinSupervisorView::BtnSalvarListaClick);
    connect(BtnAtivarLista, &QPushButton::clicked, this, &TCheckinSupervisorView::BtnAtivarListaClick);
    connect(GrdListas, &QTableWidget::itemSelectionChanged, this, &TCheckinSupervisorView::GrdListasSelectionChanged);
    // activated fires on user choice only, not on setCurrentIndex in ShowListInEditor, so
    // rebuilding the types grid happens only when the supervisor picks another event.
    connect(CmbListaEvento, &QComboBox::activated, this, [this] {
        // The rows already marked stay with the new event's types.
        ShowListTypes(EditedList());
    });
    // Kept so LoadListsIfShown can tell whether the lists tab is the one showing.
    FListsPage = page;
    connect(TabTrabalho, &QTabWidget::currentChanged, this, &TCheckinSupervisorView::LoadListsIfShown);
    return page;
}

void TCheckinSupervisorView::LoadListsIfShown()
{
    // Loads once per login, on first showing; FListsLoaded is reset on logout. It never starts
    // while locked or while another request runs.
    if (TabTrabalho->currentWidget() == FListsPage && !FListsLoaded && FLogin->LoggedIn() && !FLocked && !Waiting()) {
        LoadLists(0, QString());
    }
}

void TCheckinSupervisorView::BtnRecarregarListasClick()
{
    if (Waiting() || !MayAct()) {
        return;
    }
    // Keeps the list being edited selected after the reload; a new unsaved list has id 0.
    LoadLists(FEditingListId, QString());
}

void TCheckinSupervisorView::LoadLists(qint64 pKeepId, const QString& pDoneText)
{
    BeginRequest(QStringLiteral("Lendo as listas..."));
    FController->Lists([this, pKeepId, pDoneText](const TSupervisorAnswer& pAnswer, const TCheckinListsData& pData) {
        if (!EndRequest(pAnswer)) {
            return;
        }
        FListsData = pData;
        FListsLoaded = true;
        // Events are refilled before the lists are shown and selected, so ShowListInEditor can
        // find each list's event in the combo.
        CmbListaEvento->clear();
        for (const TCheckinEvent& event : FListsData.Events) {
            CmbListaEvento->addItem(QStringLiteral("%1 - %2").arg(event.Id).arg(event.Nome), event.Id);
        }
        ShowLists();
        // Reselects pKeepId when present, else the first list; with no lists at all the editor
        // opens on a new list.
        int row = FListsData.Lists.empty() ? -1 : 0;
        for (size_t i = 0; i < FListsData.Lists.size(); ++i) {
            if (FListsData.Lists[i].Id == pKeepId) {
                row = int(i);
            }
        }
        if (row >= 0) {
            GrdListas->selectRow(row);
        } else {
            BtnNovaListaClick();
        }
        LblSituacao->setText(
            !pDoneText.isEmpty() ? pDoneText : QStringLiteral("%1 lista(s) de check-in.").arg(FListsData.Lists.size()));
    });
}

void TCheckinSupervisorView::ShowLists()
{
    GrdListas->clearSelection();
    GrdListas->setRowCount(int(FListsData.Lists.size()));
    for (int row = 0; row < int(FListsData.Lists.size()); ++row) {
        const TCheckinList& list = FListsData.Lists[size_t(row)];
        QString event = QString::number(list.EventId);
        for (const TCheckinEvent& candidate : FListsData.Events) {
            if (candidate.Id == list.EventId) {
                event += QStringLiteral(" - ") + candidate.Nome;
            }
        }
        QStringList admitted;
        for (const TCheckinListType& type : list.Types) {
            if (type.Admite) {
                admitted << QString::number(type.IngId);
            }
        }
        const QStringList cells = {QString::number(list.Id),
                                   list.Nome,
                                   event,
                                   TCheckinListStore::WindowText(list),
                                   list.Reentrada ? QStringLiteral("Sim") : QStringLiteral("Não"),
                                   list.Ativa ? QStringLiteral("Sim") : QStringLiteral("Não"),
                                   admitted.isEmpty() ? QStringLiteral("Todos") : admitted.join(QStringLiteral(", "))};
        for (int column = 0; column < int(cells.size()); ++column) {
            GrdListas->setItem(row, column, Cell(cells.at(column), list.Id));
        }
    }
    // With no lists (including after logout) the editor is blanked to a new list with id 0.
    if (FListsData.Lists.empty()) {
        ShowListInEditor(TCheckinList());
    }
}

const TCheckinList* TCheckinSupervisorView::SelectedList() const
{
    const QList<QTableWidgetItem*> items = GrdListas->selectedItems();
    if (items.isEmpty()) {
        return nullptr;
    }
    const qint64 id = items.first()->data(kIdRole).toLongLong();
    for (const TCheckinList& list : FListsData.Lists) {
        if (list.Id == id) {
            return &list;
        }
    }
    return nullptr;
}

void TCheckinSupervisorView::GrdListasSelectionChanged()
{
    // A cleared selection leaves the editor as it is, so a new list being typed is not
    // overwritten.
    if (const TCheckinList* list = SelectedList()) {
        ShowListInEditor(*list);
    }
}

void TCheckinSupervisorView::BtnNovaListaClick()
{
    GrdListas->clearSelection();
    TCheckinList list;
    // A new list has id 0, which SaveList treats as "create", and starts on the first event.
    if (!FListsData.Events.empty()) {
        list.EventId = FListsData.Events.front().Id;
    }
    ShowListInEditor(list);
    EdtListaNome->setFocus();
}

void TCheckinSupervisorView::ShowListInEditor(const TCheckinList& pList)
{
    // Remembered so EditedList and SaveList know whether to create (0) or save over an existing
    // list.
    FEditingListId = pList.Id;
    EdtListaNome->setText(pList.Nome);
    CmbListaEvento->setCurrentIndex(CmbListaEvento->findData(pList.EventId));
    // A new window starts on the event's day.
    QDateTime day = QDateTime(QDate::currentDate(), QTime(0, 0));
    for (const TCheckinEvent& event : FListsData.Events) {
        if (event.Id == pList.EventId && event.Data.isValid()) {
            day = QDateTime(event.Data.date(), QTime(0, 0));
        }
    }
    ChkListaDe->setChecked(pList.De.isValid());
    DtmListaDe->setDateTime(pList.De.isValid() ? pList.De : day);
    ChkListaAte->setChecked(pList.Ate.isValid());
    DtmListaAte->setDateTime(pList.Ate.isValid() ? pList.Ate : day.addDays(1));
    ChkListaReentrada->setChecked(pList.Reentrada);
    ChkListaAtiva->setChecked(pList.Ativa);
    ShowListTypes(pList);
    // Activation applies only to a saved list; the button text shows what a click would do.
    BtnAtivarLista->setEnabled(pList.Id != 0);
    BtnAtivarLista->setText(pList.Id != 0 && !pList.Ativa ? QStringLiteral("Ativar lista")
                                                          : QStringLiteral("Desativar lista"));
}

void TCheckinSupervisorView::ShowListTypes(const TCheckinList& pList)
{
    // Types come from the event selected in the combo, not from pList.EventId, so after an event
    // change the marks carry over by type id and marks for types of the old event drop out.
    const qint64 eventId = CmbListaEvento->currentData().toLongLong();
    const std::vector<TCheckinTicketType> types = TCheckinListStore::TypesOf(FListsData.Types, eventId);
    GrdListaTipos->setRowCount(int(types.size()));
    for (int row = 0; row < int(types.size()); ++row) {
        const TCheckinTicketType& type = types[size_t(row)];
        const TCheckinListType* given = pList.Type(type.Id);
        auto* admitted = Cell(QString(), type.Id);
        admitted->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        admitted->setCheckState(given != nullptr && given->Admite ? Qt::Checked : Qt::Unchecked);
        auto* name = Cell(QStringLiteral("%1 - %2").arg(type.Id).arg(TCheckinListStore::TypeText(type)), type.Id);
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        auto* attention = Cell(given != nullptr ? given->Atencao : QString(), type.Id);
        attention->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
        GrdListaTipos->setItem(row, 0, admitted);
        GrdListaTipos->setItem(row, 1, name);
        GrdListaTipos->setItem(row, 2, attention);
    }
}

TCheckinList TCheckinSupervisorView::EditedList() const
{
    TCheckinList list;
    list.Id = FEditingListId;
    list.Nome = EdtListaNome->text();
    list.EventId = CmbListaEvento->currentData().toLongLong();
    list.De = ChkListaDe->isChecked() ? DtmListaDe->dateTime() : QDateTime();
    list.Ate = ChkListaAte->isChecked() ? DtmListaAte->dateTime() : QDateTime();
    list.Reentrada = ChkListaReentrada->isChecked();
    list.Ativa = ChkListaAtiva->isChecked();
    for (int row = 0; row < GrdListaTipos->rowCount(); ++row) {
        // Column 0 holds the type id in kIdRole and the admitted check; column 2 holds the
        // attention text.
        list.Types.push_back({GrdListaTipos->item(row, 0)->data(kIdRole).toLongLong(),
                              GrdListaTipos->item(row, 0)->checkState() == Qt::Checked,
                              GrdListaTipos->item(row, 2)->text()});
    }
    return list;
}

void TCheckinSupervisorView::BtnSalvarListaClick()
{
    if (Waiting() || !MayAct()) {
        return;
    }
    // Without loaded events and types there is nothing to build a list from, so this click loads
    // them instead of saving.
    if (!FListsLoaded) {
        LoadLists(0, QString());
        return;
    }
    TCheckinList list;
    try {
        // Validated before the PIN, so a rejected list never costs a PIN attempt.
        list = TCheckinListStore::Checked(EditedList());
    } catch (const ECheckinListException& error) {
        Warn(error.Message());
        return;
    }
    if (!PinAccepted()) {
        return;
    }
    const QString name = list.Nome;
    BeginRequest(QStringLiteral("Gravando a lista..."));
    FController->SaveList(list, [this, name](const TSupervisorAnswer& pAnswer, qint64 pId) {
        if (!EndRequest(pAnswer)) {
            return;
        }
        // Reloads and selects the saved list by the id the answer carries, which is the new id
        // when the list was created.
        LoadLists(pId, QStringLiteral("Lista \"%1\" gravada.").arg(name));
    });
}

void TCheckinSupervisorView::BtnAtivarListaClick()
{
    if (Waiting() || !MayAct()) {
        return;
    }
    const TCheckinList* list = SelectedList();
    if (list == nullptr) {
        Warn(QStringLiteral("Escolha na lista a lista de check-in a ativar ou desativar."));
        return;
    }
    const qint64 id = list->Id;
    const QString name = list->Nome;
    // The action is the opposite of the list's current state, read before the PIN dialog.
    const bool activate = !list->Ativa;
    if (!PinAccepted()) {
        return;
    }
    // Only deactivation is confirmed, since the question states that the list's tables then refuse
    // every ticket.
    if (!activate && GetMessageContext().Question(QStringLiteral("Desativar a lista \"%1\"? As mesas desta lista "
                                                                 "passam a recusar todos os ingressos.")
                                                      .arg(name),
                                                  reNo) != reYes) {
        return;
    }
    BeginRequest(activate ? QStringLiteral("Ativando a lista...") : QStringLiteral("Desativando a lista..."));
    // The list is named by its name, not its id; the id is kept only to reselect it after the
    // reload.
    FController->SetListActive(name, activate, [this, id, name, activate](const TSupervisorAnswer& pAnswer) {
        if (!EndRequest(pAnswer)) {
            return;
        }
        LoadLists(id, (activate ? QStringLiteral("Lista \"%1\" ativada.") : QStringLiteral("Lista \"%1\" desativada."))
                          .arg(name));
    });
}

} // namespace kivo
