#include "checkin/board/Kivo.Checkin.Board.View.h"

#include "checkin/supervisor/Kivo.Checkin.Supervisor.Login.h"
#include "infra/Kivo.Infra.Clock.h"
#include "infra/messages/Kivo.Infra.MessageContext.h"

#include <QBoxLayout>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStandardPaths>
#include <QTableWidget>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <optional>

namespace kivo {

namespace {

const QColor kFailing(128, 0, 0);
const QColor kBars(0x2B, 0x6C, 0xB0);

std::optional<QString>& NextFileName()
{
    static std::optional<QString> name;
    return name;
}

QFont Tahoma(int pPixelSize, bool pBold = false)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pPixelSize);
    font.setBold(pBold);
    return font;
}

QTableWidget* Table(const QString& pName, const QStringList& pHeaders, QWidget* pParent)
{
    auto* table = new QTableWidget(0, int(pHeaders.size()), pParent);
    table->setObjectName(pName);
    table->setHorizontalHeaderLabels(pHeaders);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->setAlternatingRowColors(true);
    return table;
}

void SetRow(QTableWidget& pTable, int pRow, const QStringList& pCells, bool pBold = false)
{
    for (int column = 0; column < pCells.size(); ++column) {
        auto* item = new QTableWidgetItem(pCells.at(column));
        // Names read from the left, figures line up on the right.
        item->setTextAlignment(column == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignRight | Qt::AlignVCenter);
        if (pBold) {
            QFont font = item->font();
            font.setBold(true);
            item->setFont(font);
        }
        pTable.setItem(pRow, column, item);
    }
}

QGroupBox* Group(const QString& pName, const QString& pTitle, QWidget* pContent, QWidget* pParent)
{
    auto* group = new QGroupBox(pTitle, pParent);
    group->setObjectName(pName);
    auto* layout = new QVBoxLayout(group);
    layout->addWidget(pContent);
    return group;
}

} // namespace

TCheckinBoardView::TCheckinBoardView(QWidget* pParent)
    : TCheckinBoardView(TDatabaseTarget::Configured(), TCheckinBoardCTR::TTimings{}, pParent)
{
}

TCheckinBoardView::TCheckinBoardView(TDatabaseTarget pSettings, TCheckinBoardCTR::TTimings pTimings, QWidget* pParent)
    : TKivoBaseMDIChildView(pParent), FController(new TCheckinBoardCTR(std::move(pSettings), pTimings, this))
{
    BuildControls();
    connect(FController, &TCheckinBoardCTR::Updated, this, &TCheckinBoardView::CtrUpdated);
    connect(FController, &TCheckinBoardCTR::ExportFinished, this, &TCheckinBoardView::CtrExportFinished);
}

TCheckinBoardView::~TCheckinBoardView() = default;

void TCheckinBoardView::SetNextFileName(const QString& pFileName)
{
    NextFileName() = pFileName;
}

void TCheckinBoardView::BuildControls()
{
    setObjectName(QStringLiteral("CheckinBoardView"));
    setWindowTitle(QStringLiteral("Painel de Entradas"));
    setFont(Tahoma(13));
    resize(1100, 720);
    setWindowState(Qt::WindowMaximized);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 8, 8, 8);
    root->setSpacing(6);

    LblTotal = new QLabel(QStringLiteral("-"), this);
    LblTotal->setObjectName(QStringLiteral("LblTotal"));
    LblTotal->setFont(Tahoma(26, true));
    LblTotal->setTextFormat(Qt::PlainText);
    root->addWidget(LblTotal);

    LblStatus = new QLabel(FController->StatusLine(), this);
    LblStatus->setObjectName(QStringLiteral("LblStatus"));
    LblStatus->setTextFormat(Qt::PlainText);
    LblStatus->setWordWrap(true);
    root->addWidget(LblStatus);

    TblIngressos = Table(QStringLiteral("TblIngressos"),
                         {QStringLiteral("Ingresso"), QStringLiteral("Tipo"), QStringLiteral("Vendidos"),
                          QStringLiteral("Entraram"), QStringLiteral("%"), QStringLiteral("Entradas")},
                         this);
    TblCaixas = Table(QStringLiteral("TblCaixas"),
                      {QStringLiteral("Caixa"), QStringLiteral("Entradas"), QStringLiteral("Última leitura")}, this);
    TblRecusas = Table(QStringLiteral("TblRecusas"), {QStringLiteral("Motivo"), QStringLiteral("Leituras")}, this);

    auto* tables = new QHBoxLayout;
    tables->addWidget(
        Group(QStringLiteral("GrpIngressos"), QStringLiteral("Vendidos e admitidos por ingresso"), TblIngressos, this),
        3);
    auto* desks = Group(QStringLiteral("GrpCaixas"), QStringLiteral("Caixas na última hora"), TblCaixas, this);
    LblCaixas = new QLabel(desks);
    LblCaixas->setObjectName(QStringLiteral("LblCaixas"));
    desks->layout()->addWidget(LblCaixas);
    tables->addWidget(desks, 2);
    tables->addWidget(Group(QStringLiteral("GrpRecusas"),
                            QStringLiteral("Recusas nas últimas %1 horas").arg(TCheckinBoardQueries::kChartHours),
                            TblRecusas, this),
                      2);
    root->addLayout(tables, 1);

    TblListas = Table(QStringLiteral("TblListas"),
                      {QStringLiteral("Lista"), QStringLiteral("Entraram"), QStringLiteral("Saídas"),
                       QStringLiteral("Reentradas"), QStringLiteral("Dentro agora"), QStringLiteral("Recusas")},
                      this);
    // The reasons are the long column: the names take what they need.
    TblListas->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    TblListas->horizontalHeader()->setSectionResizeMode(5, QHeaderView::Stretch);
    TblListas->setToolTip(QStringLiteral("Entraram e Dentro agora: ingressos do evento e dos tipos da lista, lidos "
                                         "com as vendas. Saídas, reentradas e recusas: leituras das mesas da lista."));
    GrpListas = Group(QStringLiteral("GrpListas"), QStringLiteral("Listas de check-in"), TblListas, this);
    // A database without lists shows the board as it always was.
    GrpListas->hide();

    TblMesas = Table(
        QStringLiteral("TblMesas"),
        {QStringLiteral("Mesa"), QStringLiteral("Estado"), QStringLiteral("Fila"), QStringLiteral("Último contato")},
        this);
    TblMesas->setToolTip(QStringLiteral("Como cada mesa se informou por último. Fila: decisões tomadas sem o servidor "
                                        "e ainda não enviadas. Sem contato: nada da mesa há mais de %1 minutos.")
                             .arg(TBoardDeskText::kSilentSeconds / 60));
    GrpMesas = Group(QStringLiteral("GrpMesas"), QStringLiteral("Mesas"), TblMesas, this);
    // Shown once a desk has reported.
    GrpMesas->hide();

    auto* lower = new QHBoxLayout;
    lower->addWidget(GrpListas, 3);
    lower->addWidget(GrpMesas, 2);
    root->addLayout(lower, 1);

    root->addWidget(Group(QStringLiteral("GrpEntradas"),
                          QStringLiteral("Entradas a cada %1 minutos nas últimas %2 horas")
                              .arg(TCheckinBoardQueries::kBucketMinutes)
                              .arg(TCheckinBoardQueries::kChartHours),
                          BuildChart(), this),
                    1);

    auto* exportStrip = new QHBoxLayout;
    const QDateTime today(TClock::Now().date(), QTime(0, 0));
    EdtDe = new QDateTimeEdit(today, this);
    EdtDe->setObjectName(QStringLiteral("EdtDe"));
    EdtAte = new QDateTimeEdit(today.addDays(1), this);
    EdtAte->setObjectName(QStringLiteral("EdtAte"));
    for (QDateTimeEdit* edit : {EdtDe, EdtAte}) {
        edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy HH:mm"));
        edit->setCalendarPopup(true);
    }
    EdtAte->setToolTip(QStringLiteral("Leituras até este instante, sem ele: o próximo período começa aqui."));
    BtnExportar = new QPushButton(QStringLiteral("Exportar CSV..."), this);
    BtnExportar->setObjectName(QStringLiteral("BtnExportar"));
    exportStrip->addWidget(new QLabel(QStringLiteral("Exportar as leituras de"), this));
    exportStrip->addWidget(EdtDe);
    exportStrip->addWidget(new QLabel(QStringLiteral("até"), this));
    exportStrip->addWidget(EdtAte);
    exportStrip->addWidget(BtnExportar);
    LblExportar = new QLabel(this);
    LblExportar->setObjectName(QStringLiteral("LblExportar"));
    exportStrip->addWidget(LblExportar);
    exportStrip->addStretch(1);
    root->addLayout(exportStrip);

    connect(BtnExportar, &QPushButton::clicked, this, &TCheckinBoardView::BtnExportarClick);
}

QWidget* TCheckinBoardView::BuildChart()
{
    // A stepped area: each 5-minute bucket is a flat top, so the chart reads like bars on a time axis.
    FChartLine = new QLineSeries;
    FChartArea = new QAreaSeries(FChartLine);
    FChartArea->setName(QStringLiteral("Entradas"));
    FChartArea->setColor(kBars);
    FChartArea->setBorderColor(kBars.darker(130));
    auto* chart = new QChart;
    chart->addSeries(FChartArea);
    chart->legend()->hide();
    chart->setMargins(QMargins(4, 4, 4, 4));
    FChartTime = new QDateTimeAxis;
    FChartTime->setFormat(QStringLiteral("HH:mm"));
    FChartTime->setTickCount(TCheckinBoardQueries::kChartHours * 2 + 1);
    FChartCount = new QValueAxis;
    FChartCount->setLabelFormat(QStringLiteral("%d"));
    FChartCount->setRange(0, 5);
    chart->addAxis(FChartTime, Qt::AlignBottom);
    chart->addAxis(FChartCount, Qt::AlignLeft);
    FChartArea->attachAxis(FChartTime);
    FChartArea->attachAxis(FChartCount);
    ChtEntradas = new QChartView(chart, this);
    ChtEntradas->setObjectName(QStringLiteral("ChtEntradas"));
    ChtEntradas->setRenderHint(QPainter::Antialiasing);
    ChtEntradas->setMinimumHeight(180);
    const QDateTime start = TCheckinBoardQueries::ChartStart(TClock::Now());
    FChartTime->setRange(
        start, start.addSecs(qint64(TCheckinBoardQueries::kBuckets) * TCheckinBoardQueries::kBucketMinutes * 60));
    return ChtEntradas;
}

void TCheckinBoardView::showEvent(QShowEvent* pEvent)
{
    TKivoBaseMDIChildView::showEvent(pEvent);
    if (!FStarted) {
        FStarted = true;
        FormShow();
    }
}

void TCheckinBoardView::FormShow()
{
    FController->Start();
}

void TCheckinBoardView::CtrUpdated()
{
    const TCheckinBoardCTR& controller = *FController;
    LblStatus->setText(controller.StatusLine());
    QPalette palette = LblStatus->palette();
    palette.setColor(QPalette::WindowText,
                     controller.Failing() ? kFailing : this->palette().color(QPalette::WindowText));
    LblStatus->setPalette(palette);
    if (controller.HasFigures()) {
        ShowSales(controller.Figures().Sales);
        if (controller.Figures().Sales.ReadAt.isValid()) {
            LblTotal->setText(TBoardText::Total(controller.Figures().Headline()));
        }
        ShowJournal(controller.Figures().Journal);
        ShowLists(controller.Figures());
        ShowDesks(controller.Figures().DeskStates);
    }
}

void TCheckinBoardView::ShowDesks(const std::vector<TBoardDeskState>& pDesks)
{
    GrpMesas->setVisible(!pDesks.empty());
    TblMesas->setRowCount(int(pDesks.size()));
    int row = 0;
    for (const TBoardDeskState& desk : pDesks) {
        const QString state = TBoardDeskText::State(desk);
        SetRow(*TblMesas, row, {desk.Nome, state, TBoardText::Count(desk.Fila), TBoardDeskText::Contact(desk.Contato)});
        QTableWidgetItem* stateItem = TblMesas->item(row, 1);
        stateItem->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // A desk away from the server, or silent, is the one to go and look at.
        if (desk.Offline || desk.SecondsSince > TBoardDeskText::kSilentSeconds) {
            stateItem->setForeground(kFailing);
        }
        ++row;
    }
}

void TCheckinBoardView::ShowLists(const TBoardFigures& pFigures)
{
    const std::vector<TBoardList> lists = pFigures.Lists();
    GrpListas->setVisible(!lists.empty());
    TblListas->setRowCount(int(lists.size()));
    int row = 0;
    for (const TBoardList& list : lists) {
        const bool every = list.LisId == 0;
        const QString name = list.Ativa ? list.Nome : QStringLiteral("%1 (desativada)").arg(list.Nome);
        SetRow(*TblListas, row,
               {name, TBoardText::Count(list.Admitted), TBoardText::Count(list.Readings.Exits),
                TBoardText::Count(list.Readings.Reentries), TBoardText::Count(list.Inside),
                TBoardListText::Refusals(list.Readings)},
               every);
        // Reasons read as words, from the left.
        TblListas->item(row, 5)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        ++row;
    }
}

void TCheckinBoardView::ShowSales(const TBoardSales& pSales)
{
    if (!pSales.ReadAt.isValid()) {
        return;
    }
    TblIngressos->setRowCount(int(pSales.Types.size()) + 1);
    int row = 0;
    for (const TBoardTicketType& type : pSales.Types) {
        SetRow(*TblIngressos, row++,
               {type.Descricao, type.Tipo, TBoardText::Count(type.Sold), TBoardText::Count(type.Admitted),
                TBoardText::Percent(type.Admitted, type.Sold), TBoardText::Count(type.Entries)});
    }
    SetRow(*TblIngressos, row,
           {QStringLiteral("Total"), QString(), TBoardText::Count(pSales.Sold), TBoardText::Count(pSales.Admitted),
            TBoardText::Percent(pSales.Admitted, pSales.Sold), TBoardText::Count(pSales.Entries)},
           true);
}

void TCheckinBoardView::ShowJournal(const TBoardJournal& pJournal)
{
    TblCaixas->setRowCount(int(pJournal.Desks.size()));
    int row = 0;
    for (const TBoardDesk& desk : pJournal.Desks) {
        SetRow(*TblCaixas, row++,
               {desk.Caixa, TBoardText::Count(desk.AdmissionsLastHour),
                TBoardText::LastScan(desk.LastScan, pJournal.Now)});
    }
    LblCaixas->setText(
        QStringLiteral("%1 entradas na última hora").arg(TBoardText::Count(pJournal.AdmissionsLastHour)));

    TblRecusas->setRowCount(int(pJournal.Refusals.size()));
    row = 0;
    for (const TBoardReason& reason : pJournal.Refusals) {
        SetRow(*TblRecusas, row++, {reason.Motivo, TBoardText::Count(reason.Count)});
    }
    ShowChart(pJournal);
}

void TCheckinBoardView::ShowChart(const TBoardJournal& pJournal)
{
    if (pJournal.Buckets.empty()) {
        return;
    }
    QList<QPointF> points;
    int highest = 0;
    constexpr qint64 kBucketMs = qint64(TCheckinBoardQueries::kBucketMinutes) * 60 * 1000;
    for (const TBoardBucket& bucket : pJournal.Buckets) {
        const auto start = double(bucket.Start.toMSecsSinceEpoch());
        points.append({start, double(bucket.Admissions)});
        points.append({start + double(kBucketMs), double(bucket.Admissions)});
        highest = std::max(highest, bucket.Admissions);
    }
    FChartLine->replace(points);
    const QDateTime start = pJournal.Buckets.front().Start;
    FChartTime->setRange(start, pJournal.Buckets.back().Start.addMSecs(kBucketMs));
    FChartCount->setRange(0, std::max(5, highest + highest / 10 + 1));
    FChartCount->applyNiceNumbers();
}

QString TCheckinBoardView::AskFileName()
{
    if (NextFileName()) {
        const QString name = *NextFileName();
        NextFileName().reset();
        return name;
    }
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString suggested = QStringLiteral("leituras-%1-a-%2.csv")
                                  .arg(EdtDe->dateTime().toString(QStringLiteral("yyyyMMdd-HHmm")),
                                       EdtAte->dateTime().toString(QStringLiteral("yyyyMMdd-HHmm")));
    QFileDialog dialog(this, QStringLiteral("Exportar as leituras"), QDir(folder).filePath(suggested));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("Planilha CSV (*.csv)"));
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    // Qt's own dialog, never the desktop's: its keys pass through the program, so a scan typed while it is open
    // still reaches the check-in window.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

void TCheckinBoardView::SetSupervisorLogin(TSupervisorLogin* pLogin)
{
    FController->SetSupervisorLogin(pLogin);
    if (pLogin != nullptr) {
        connect(pLogin, &TSupervisorLogin::Changed, this, &TCheckinBoardView::ShowExportLogin);
    }
    ShowExportLogin();
}

void TCheckinBoardView::ShowExportLogin()
{
    const TSupervisorLogin* login = FController->SupervisorLogin();
    if (login == nullptr || !login->Required()) {
        LblExportar->clear();
    } else if (login->LoggedIn()) {
        LblExportar->setText(QStringLiteral("Exporta como o supervisor %1.").arg(login->User()));
    } else {
        LblExportar->setText(TCheckinBoardCTR::ExportNeedsLoginText());
    }
}

QString TCheckinBoardView::ExportText() const
{
    return LblExportar->text();
}

void TCheckinBoardView::BtnExportarClick()
{
    // Said beside the button, not in a box: a box would take the door's scans.
    if (FController->ExportNeedsLogin()) {
        ShowExportLogin();
        return;
    }
    const QString problem = TCheckinBoardCTR::PeriodProblem(EdtDe->dateTime(), EdtAte->dateTime());
    if (!problem.isEmpty()) {
        GetMessageContext().Show(problem, svWarn);
        return;
    }
    const QString fileName = AskFileName();
    if (fileName.isEmpty()) {
        return;
    }
    BtnExportar->setEnabled(false);
    BtnExportar->setText(QStringLiteral("Exportando..."));
    FController->Export(EdtDe->dateTime(), EdtAte->dateTime(), fileName);
}

void TCheckinBoardView::CtrExportFinished(bool pOk, const QString& pMessage)
{
    BtnExportar->setEnabled(true);
    BtnExportar->setText(QStringLiteral("Exportar CSV..."));
    if (!pOk && pMessage == TCheckinBoardCTR::ExportNeedsLoginText()) {
        ShowExportLogin();
        return;
    }
    GetMessageContext().Show(pMessage, pOk ? svInfo : svError);
}

} // namespace kivo
