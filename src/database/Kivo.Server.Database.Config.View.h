#pragma once

#include "database/Kivo.Server.Database.Setup.h"
#include "shell/Kivo.Server.Base.Modal.View.h"

#include <QString>
#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace kivo {

// The dialog in which the attendant enters or browses for the database (a file, or "host:/path" on a server)
// and the login to it, tests a connection with exactly what is typed and stores it. It opens with the
// configured values. Its only ways out are its buttons.
class TServerDatabaseConfigView : public TServerBaseModalView, public IServerDatabaseSetupDialog
{
    Q_OBJECT

public:
    explicit TServerDatabaseConfigView(QWidget* pParent = nullptr);

    // The start-up's database gate; never raises.
    static bool IsConfigured();

    bool Connected() const { return FSetup.Connected(); }

    TServerDatabaseSetup& Setup() override { return FSetup; }
    void ShowModal() override;

    // How IsConfigured shows the dialog; tests drive it instead of entering a modal loop. An empty
    // runner restores exec().
    using TModalRunner = std::function<void(TServerDatabaseConfigView&)>;
    static void SetModalRunner(TModalRunner pRunner);

    // The next browse answers with pFileName instead of opening the file dialog; an empty name
    // stands for the user cancelling it.
    static void SetNextFileName(const QString& pFileName);

    QLineEdit* EdtDatabase;
    QLineEdit* EdtUser;
    QLineEdit* EdtPassword; // masked
    QLineEdit* EdtRole;
    QPushButton* BtnConcluir;
    QPushButton* BtnLocalizar;
    QPushButton* BtnChecar;
    QPushButton* BtnCancelar;

public slots:
    void BtnLocalizarClick();
    void BtnChecarClick();
    void BtnConcluirClick();
    void BtnCancelarClick();
    // Only the buttons close the dialog: Escape and the window manager are ignored.
    void reject() override;

protected:
    void showEvent(QShowEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;

private:
    void BuildComponents();
    void BuildLogin(QVBoxLayout* pMiddle);
    // What is typed, as it is.
    TDatabaseTarget Typed() const;
    void FormShow();
    // Runs pAction; a failure is shown as an error and leaves the dialog open.
    void Guarded(const std::function<void()>& pAction);

    QFrame* cxTabControl1;
    QFrame* cxTabControl2;
    QFrame* cxTabControl3;
    QLabel* Image1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* cxLabel1;
    QLabel* LblUser;
    QLabel* LblPassword;
    QLabel* LblRole;

    TServerDatabaseSetup FSetup;
};

} // namespace kivo
