#pragma once

#include "checkin/board/Kivo.Checkin.Board.CTR.h"
#include "shell/Kivo.Base.MDI.Child.View.h"

#include <QString>

class QAreaSeries;
class QChartView;
class QDateTimeAxis;
class QDateTimeEdit;
class QLabel;
class QLineSeries;
class QPushButton;
class QTableWidget;
class QValueAxis;

namespace kivo {

// The door board: admitted and sold per ticket type, each desk's last hour, the refusals, the check-in lists
// (when there are any), each desk's state as it last reported it (once one has) and a chart of admissions per 5
// minutes, refreshed every few seconds while it is open; and the export of the journal of a period to a spreadsheet
// file. The controller does the reading; this window shows it.
class TCheckinBoardView : public TKivoBaseMDIChildView
{
    Q_OBJECT

public:
    // Over the configured database.
    explicit TCheckinBoardView(QWidget* pParent = nullptr);
    TCheckinBoardView(TDatabaseTarget pSettings, TCheckinBoardCTR::TTimings pTimings, QWidget* pParent = nullptr);
    ~TCheckinBoardView() override;

    TCheckinBoardCTR& Controller() { return *FController; }
    // The desk's supervisor login: on a server the export runs with it and, without one, says so beside its button.
    void SetSupervisorLogin(TSupervisorLogin* pLogin);
    // What the export strip says beside its button.
    QString ExportText() const;

    // The next export answers with pFileName instead of opening the save dialog; an empty name
    // stands for the user cancelling it.
    static void SetNextFileName(const QString& pFileName);

public slots:
    void FormShow();
    void CtrUpdated();
    void BtnExportarClick();
    void CtrExportFinished(bool pOk, const QString& pMessage);

protected:
    void showEvent(QShowEvent* pEvent) override;

private:
    void BuildControls();
    QWidget* BuildChart();
    void ShowSales(const TBoardSales& pSales);
    void ShowJournal(const TBoardJournal& pJournal);
    void ShowChart(const TBoardJournal& pJournal);
    void ShowLists(const TBoardFigures& pFigures);
    void ShowDesks(const std::vector<TBoardDeskState>& pDesks);
    QString AskFileName();
    void ShowExportLogin();

    QLabel* LblTotal = nullptr;
    QLabel* LblStatus = nullptr;
    QTableWidget* TblIngressos = nullptr;
    QTableWidget* TblCaixas = nullptr;
    QLabel* LblCaixas = nullptr;
    QTableWidget* TblRecusas = nullptr;
    QWidget* GrpListas = nullptr;
    QTableWidget* TblListas = nullptr;
    QWidget* GrpMesas = nullptr;
    QTableWidget* TblMesas = nullptr;
    QChartView* ChtEntradas = nullptr;
    QLineSeries* FChartLine = nullptr;
    QAreaSeries* FChartArea = nullptr;
    QDateTimeAxis* FChartTime = nullptr;
    QValueAxis* FChartCount = nullptr;
    QDateTimeEdit* EdtDe = nullptr;
    QDateTimeEdit* EdtAte = nullptr;
    QPushButton* BtnExportar = nullptr;
    QLabel* LblExportar = nullptr;
    bool FStarted = false;
    TCheckinBoardCTR* FController = nullptr; // a child of this window
};

} // namespace kivo
