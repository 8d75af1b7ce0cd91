#pragma once

#include "checkin/supervisor/Kivo.Checkin.Supervisor.CTR.h"
#include "checkin/supervisor/Kivo.Checkin.Supervisor.Pin.h"
#include "checkin/supervisor/Kivo.Checkin.Supervisor.h"
#include "shell/Kivo.Base.MDI.Child.View.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTimer;

namespace kivo {

// The supervisor's window: find a sale (end of barcode, sale number or ticket description) with its
// journal, admit by hand a sale whose barcode cannot be read, take an admission back, and set the
// supervisor PIN; and, on the tab "Listas", keep the check-in lists (create, edit, disable). Every action is
// confirmed, and the database work runs through the supervisor's controller, so the window never waits on it.
// Who may act: on a server, the supervisor's own database login, typed into the panel at the top of the window (no
// dialog: a modal box would take the scans of the door); the PIN, when set, then only locks the window for a
// moment. On an embedded database, where a login proves nothing, the PIN is asked before each action.
class TCheckinSupervisorView : public TKivoBaseMDIChildView
{
    Q_OBJECT

public:
    // Asks for a PIN; nothing when the supervisor gives up.
    using TPinPrompt = std::function<std::optional<QString>(QWidget* pParent, const QString& pLabel)>;

    static constexpr int kDeadlineMs = TCheckinSupervisorCTR::kDeadlineMs;

    // This desk, its configured database and interval, with a login of the window's own.
    explicit TCheckinSupervisorView(QWidget* pParent = nullptr);
    TCheckinSupervisorView(const TDatabaseTarget& pTarget, const TCheckinJournal& pJournal, qint32 pIntervalo,
                           QWidget* pParent = nullptr);
    // With the desk's login (the main window's), which outlives the window; closing the window drops it.
    TCheckinSupervisorView(TSupervisorLogin& pLogin, qint32 pIntervalo, QWidget* pParent = nullptr);
    ~TCheckinSupervisorView() override;

    void SetPinPrompt(TPinPrompt pPrompt) { FPinPrompt = std::move(pPrompt); }
    void SetPinStore(const TSupervisorPinStore& pStore) { FPinStore = pStore; }
    void SetDeadline(int pMilliseconds) { FController->SetDeadline(pMilliseconds); }
    bool Waiting() const;
    QString StatusText() const;
    // What the login panel says now.
    QString LoginText() const;
    TSupervisorLogin& Login() const { return *FLogin; }
    // Locked with the PIN, the supervisor's login still held.
    bool Locked() const { return FLocked; }

    // The login panel (a server only).
    QWidget* PnlLogin = nullptr;
    QLineEdit* EdtUsuario = nullptr;
    QLineEdit* EdtSenha = nullptr;
    QPushButton* BtnEntrar = nullptr;
    QPushButton* BtnBloquear = nullptr;
    QPushButton* BtnSair = nullptr;

    QComboBox* CmbBusca = nullptr;
    QLineEdit* EdtBusca = nullptr;
    QPushButton* BtnBuscar = nullptr;
    QTableWidget* GrdVendas = nullptr;
    QTableWidget* GrdLeituras = nullptr;
    QLineEdit* EdtMotivo = nullptr;
    QPushButton* BtnAdmitir = nullptr;
    QPushButton* BtnDesfazer = nullptr;
    QPushButton* BtnDefinirPin = nullptr;
    QPushButton* BtnFechar = nullptr;

    QTabWidget* TabTrabalho = nullptr;
    // The tab "Listas": the lists, and the editor of the chosen (or a new) one.
    QTableWidget* GrdListas = nullptr;
    QPushButton* BtnNovaLista = nullptr;
    QPushButton* BtnRecarregarListas = nullptr;
    QPushButton* BtnAtivarLista = nullptr;
    QLineEdit* EdtListaNome = nullptr;
    QComboBox* CmbListaEvento = nullptr;
    QCheckBox* ChkListaDe = nullptr;
    QDateTimeEdit* DtmListaDe = nullptr;
    QCheckBox* ChkListaAte = nullptr;
    QDateTimeEdit* DtmListaAte = nullptr;
    QCheckBox* ChkListaReentrada = nullptr;
    QCheckBox* ChkListaAtiva = nullptr;
    // One row per ticket type of the list's event: admitted (a check box), the type, the attention text (editable).
    QTableWidget* GrdListaTipos = nullptr;
    QPushButton* BtnSalvarLista = nullptr;

signals:
    // A database answer (or its time-out) has been shown.
    void Answered();

public slots:
    void BtnEntrarClick();
    void BtnBloquearClick();
    void BtnSairClick();
    void BtnBuscarClick();
    void BtnAdmitirClick();
    void BtnDesfazerClick();
    void BtnDefinirPinClick();
    void BtnFecharClick();
    void GrdVendasSelectionChanged();
    void BtnNovaListaClick();
    void BtnRecarregarListasClick();
    void BtnSalvarListaClick();
    void BtnAtivarListaClick();
    void GrdListasSelectionChanged();

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void Init(TSupervisorLogin& pLogin, qint32 pIntervalo);
    void BuildControls();
    QWidget* BuildLoginPanel();
    // Shows the panel and enables the work as the login stands.
    void ShowLogin();
    void LoginChanged();
    void Unlock(const QString& pPin);
    // True when the supervisor may act now; otherwise the panel says what is missing.
    bool MayAct();
    bool PinSet() const;
    // Waits for one request of the controller: the buttons rest meanwhile. Failures are shown here; true when
    // pAnswer is for the window to show.
    void BeginRequest(const QString& pWaitingText);
    bool EndRequest(const TSupervisorAnswer& pAnswer);
    void SetWaiting(bool pWaiting, const QString& pText);
    // pDoneText replaces the count of sales found in the status line.
    void Search(TSaleSearchKind pKind, const QString& pText, qint64 pKeepVenId, const QString& pDoneText);
    void Refresh(qint64 pVenId, const QString& pDoneText);
    void ShowHits();
    void ShowJournal();
    void AskUndo(const TJournalRow& pAdmission, const QString& pMotivo);
    // A manual admission or an undo: the rule's refusal is shown as a warning; done, the reason is cleared and
    // the sale shown again with pDoneText.
    void ChangeDone(const TSupervisorAnswer& pAnswer, qint64 pVenId, const QString& pDoneText);
    // True when no PIN is set or the right one was typed.
    bool PinAccepted();
    // Asks for the PIN of pStored; a wrong one is counted, logged and journaled, and enough of them lock the actions.
    bool PinTyped(const QString& pLabel, const QString& pStored);
    std::optional<QString> AskPin(const QString& pLabel);
    const TSaleHit* SelectedHit() const;
    std::optional<TJournalRow> SelectedAdmission() const;
    std::optional<QString> CheckedMotivo();
    void Warn(const QString& pText);
    QWidget* BuildListsPage();
    // The lists are read once the tab shows them to a supervisor who may act.
    void LoadListsIfShown();
    // Reads the lists again and shows pKeepId's (0: the first) in the editor; pDoneText goes to the status line.
    void LoadLists(qint64 pKeepId, const QString& pDoneText);
    void ShowLists();
    void ShowListInEditor(const TCheckinList& pList);
    // Fills the type grid with the types pList's event may name, with pList's rows.
    void ShowListTypes(const TCheckinList& pList);
    // The list as the editor has it now.
    TCheckinList EditedList() const;
    const TCheckinList* SelectedList() const;

    // The main window's login may go first when the program ends.
    QPointer<TSupervisorLogin> FLogin;
    TCheckinSupervisorCTR* FController = nullptr;
    bool FLocked = false;
    bool FWasLoggedIn = false;
    QString FLoginMessage;
    QTimer* TmrEspera = nullptr;
    QWidget* FWork = nullptr;
    QLabel* LblLogin = nullptr;
    QLabel* LblUsuario = nullptr;
    TSupervisorPinStore FPinStore;
    TPinPrompt FPinPrompt;
    std::vector<TSaleHit> FHits;
    bool FMore = false;
    std::optional<std::pair<TSaleSearchKind, QString>> FLastSearch;
    QLabel* LblCaixa = nullptr;
    QLabel* LblSituacao = nullptr;
    TCheckinListsData FListsData;
    QWidget* FListsPage = nullptr;
    bool FListsLoaded = false;
    qint64 FEditingListId = 0; // 0: a new list
};

} // namespace kivo
