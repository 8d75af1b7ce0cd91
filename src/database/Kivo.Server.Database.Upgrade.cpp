#include "database/Kivo.Server.Database.Upgrade.h"

#include "database/Kivo.Server.Database.DeskRoutines.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"
#include "infra/sql/Kivo.Infra.SqlText.h"
#include "logging/Kivo.Logging.h"

#include <QScopeGuard>
#include <algorithm>

namespace kivo {

namespace {

const QString kLineBreak = QStringLiteral("\r\n");

QString SelectText(const QString& pColumn, const QString& pFrom, const QStringList& pConditions)
{
    return QStringLiteral("Select ") + kLineBreak + QLatin1Char(' ') + pColumn + kLineBreak + QStringLiteral(" From ") +
           pFrom + kLineBreak + sqltext::Where(pConditions);
}

} // namespace

const std::vector<TServerSchemaUpgrade::TStep>& TServerSchemaUpgrade::Steps()
{
    static const std::vector<TStep> steps = [] {
        const auto step = [](const char* pObject, void (TServerSchemaUpgrade::*pRun)()) {
            return TStep{QString::fromLatin1(pObject), [pRun](TServerSchemaUpgrade& pUpgrade) { (pUpgrade.*pRun)(); }};
        };
        std::vector<TStep> list = {
            step("ORGANIZADOR.ORG_LOGO_CABECALHO", &TServerSchemaUpgrade::AddOrganizadorLogoCabecalho),
            step("CAIXA", &TServerSchemaUpgrade::CreateCaixa),
            step("INGRESSO_REIMPRESSAO", &TServerSchemaUpgrade::CreateIngressoReimpressao),
            step("FICHA_REIMPRESSAO", &TServerSchemaUpgrade::CreateFichaReimpressao),
            step("FICHA_VIA", &TServerSchemaUpgrade::CreateFichaVia),
            step("IDX_VENDA_VEN_EAN", &TServerSchemaUpgrade::IndexVendaEan),
            step("CHECKIN_LEITURA", &TServerSchemaUpgrade::CreateCheckinLeitura),
            step("CHECKIN_LEITURA.CKL_USUARIO_BD", &TServerSchemaUpgrade::AddCheckinLeituraUsuarioBd),
            step("CHECKIN_LEITURA.CKL_SEM_RESPOSTA", &TServerSchemaUpgrade::AddCheckinLeituraSemResposta),
            step("CHECKIN_LISTA", &TServerSchemaUpgrade::CreateCheckinListas),
            step("CHECKIN_MESA", &TServerSchemaUpgrade::CreateCheckinMesas),
        };
        list.push_back(
            {TDeskRoutines::ExceptionName(), [](TServerSchemaUpgrade& pUpgrade) { pUpgrade.CreateDeskException(); }});
        for (const TDeskRoutine& routine : TDeskRoutines::All()) {
            list.push_back(
                {routine.Name, [&routine](TServerSchemaUpgrade& pUpgrade) { pUpgrade.CreateDeskRoutine(routine); }});
        }
        return list;
    }();
    return steps;
}

// Indexes the first journal made that no query needs: each one cost every scan's commit a page write.
const QStringList& TServerSchemaUpgrade::SpareIndexNames()
{
    static const QStringList names = {QStringLiteral("IDX_CKL_CAIXA_DTHR"), QStringLiteral("IDX_CKL_TOKEN")};
    return names;
}

void TServerSchemaUpgrade::Run()
{
    // Everything is asked before anything changes; an up-to-date database costs one query per step and one
    // for the spare indexes.
    const bool missing = !MissingObjects().isEmpty();
    const QStringList spare = SpareIndexes();
    if (!missing && spare.isEmpty()) {
        return;
    }
    if (!MayChangeSchema()) {
        if (missing) {
            throw EServerSchemaNotReady(NotReadyMessage());
        }
        // A spare index only slows writes a little: the desk works on, and the set-up removes it.
        return;
    }
    if (missing) {
        RunSteps();
    }
    DropSpareIndexes(spare);
}

void TServerSchemaUpgrade::RunSteps()
{
    for (const TStep& step : Steps()) {
        try {
            step.Run(*this);
        } catch (const EDatabaseError&) {
            // Desks opening a server database together race for a step: the loser's statement fails,
            // and running the step again finds the winner's work done. A real failure fails again.
            step.Run(*this);
        }
    }
}

QStringList TServerSchemaUpgrade::SpareIndexes()
{
    QStringList quoted;
    for (const QString& name : SpareIndexNames()) {
        quoted << sqltext::TextValue(name);
    }
    TSqlResultSet found =
        FAdapter.Statement()
            .Build(SelectText(
                QStringLiteral("RDB$INDEX_NAME"), QStringLiteral("RDB$INDICES"),
                {sqltext::Condition(QStringLiteral("RDB$INDEX_NAME"), QStringLiteral("In"),
                                    QLatin1Char('(') + quoted.join(QStringLiteral(", ")) + QLatin1Char(')'))}))
            .AsIterator();
    QStringList spare;
    for (bool more = !found.IsEmpty(); more; more = found.Next()) {
        spare << found.Value(0).toString().trimmed();
    }
    spare.sort();
    return spare;
}

void TServerSchemaUpgrade::DropSpareIndexes(const QStringList& pIndexes)
{
    if (pIndexes.isEmpty()) {
        return;
    }
    QStringList commands;
    for (const QString& index : pIndexes) {
        commands << QStringLiteral("DROP INDEX ") + index;
    }
    try {
        FAdapter.ExecuteInTransaction(commands);
    } catch (const EDatabaseError& error) {
        // Nothing depends on it: the next set-up tries again.
        Logger().Warn(QStringLiteral("TServerSchemaUpgrade: índices sem uso não removidos (%1): %2")
                          .arg(pIndexes.join(QStringLiteral(", ")), error.Message()));
    }
}

QStringList TServerSchemaUpgrade::MissingObjects()
{
    QStringList missing;
    FSurveying = true;
    const auto stopSurveying = qScopeGuard([this] { FSurveying = false; });
    for (const TStep& step : Steps()) {
        FChangeNeeded = false;
        step.Run(*this);
        if (FChangeNeeded) {
            missing << step.Object;
        }
    }
    return missing;
}

void TServerSchemaUpgrade::Change(const QStringList& pCommands)
{
    if (FSurveying) {
        FChangeNeeded = true;
        return;
    }
    FAdapter.ExecuteInTransaction(pCommands);
}

TServerSchemaUpgrade::TReadiness TServerSchemaUpgrade::Readiness()
{
    if (MissingObjects().isEmpty()) {
        return TReadiness::UpToDate;
    }
    return MayChangeSchema() ? TReadiness::Upgradable : TReadiness::NeedsSetUp;
}

bool TServerSchemaUpgrade::MayChangeSchema()
{
    // RDB$PRIVILEGE C, L and O are the rights to create, alter and drop metadata (user 8, role 13).
    return FAdapter.Statement()
               .Build(QStringLiteral(
                   "Select 1 From RDB$DATABASE Where CURRENT_USER = 'SYSDBA' Or CURRENT_ROLE = 'RDB$ADMIN' "
                   "Or CURRENT_USER = (Select MON$OWNER From MON$DATABASE) "
                   "Or Exists (Select 1 From RDB$USER_PRIVILEGES P Where P.RDB$PRIVILEGE In ('C', 'L', 'O') "
                   "And ((P.RDB$USER = CURRENT_USER And P.RDB$USER_TYPE = 8) "
                   "Or (P.RDB$USER = CURRENT_ROLE And P.RDB$USER_TYPE = 13)))"))
               .AsFirstValue() == QLatin1String("1");
}

QString TServerSchemaUpgrade::NotReadyMessage()
{
    return QStringLiteral("O banco de dados do servidor não está preparado para esta versão do Kivo Check-in. "
                          "Peça ao responsável pelo servidor que rode \"kivo-admin setup-server\".");
}

bool TServerSchemaUpgrade::Exists(const QString& pQuery)
{
    return !FAdapter.Statement().Build(pQuery).AsFirstValue().isEmpty();
}

bool TServerSchemaUpgrade::TableExists(const QString& pTable)
{
    using namespace sqltext;
    return Exists(SelectText(QStringLiteral("RDB$RELATION_NAME"), QStringLiteral("RDB$RELATIONS"),
                             {Condition(QStringLiteral("RDB$RELATION_NAME"), QStringLiteral("="), TextValue(pTable))}));
}

bool TServerSchemaUpgrade::ColumnExists(const QString& pTable, const QString& pColumn)
{
    using namespace sqltext;
    return Exists(SelectText(
        QStringLiteral("RDB$RELATION_FIELDS.RDB$FIELD_NAME"), QStringLiteral("RDB$RELATION_FIELDS"),
        {Condition(QStringLiteral("RDB$RELATION_FIELDS.RDB$RELATION_NAME"), QStringLiteral("="), TextValue(pTable)),
         Condition(QStringLiteral("RDB$RELATION_FIELDS.RDB$FIELD_NAME"), QStringLiteral("="), TextValue(pColumn))}));
}

bool TServerSchemaUpgrade::ColumnIndexed(const QString& pTable, const QString& pColumn)
{
    using namespace sqltext;
    // Only an index that starts with the column serves a lookup by it.
    return Exists(SelectText(
        QStringLiteral("RDB$INDICES.RDB$INDEX_NAME"),
        QStringLiteral("RDB$INDICES Join RDB$INDEX_SEGMENTS On (RDB$INDEX_SEGMENTS.RDB$INDEX_NAME = "
                       "RDB$INDICES.RDB$INDEX_NAME)"),
        {Condition(QStringLiteral("RDB$INDICES.RDB$RELATION_NAME"), QStringLiteral("="), TextValue(pTable)),
         Condition(QStringLiteral("RDB$INDEX_SEGMENTS.RDB$FIELD_NAME"), QStringLiteral("="), TextValue(pColumn)),
         Condition(QStringLiteral("RDB$INDEX_SEGMENTS.RDB$FIELD_POSITION"), QStringLiteral("="), IntegerValue(0))}));
}

void TServerSchemaUpgrade::AddOrganizadorLogoCabecalho()
{
    if (!ColumnExists(QStringLiteral("ORGANIZADOR"), QStringLiteral("ORG_LOGO_CABECALHO"))) {
        Change({QStringLiteral("ALTER TABLE ORGANIZADOR ADD ORG_LOGO_CABECALHO BLOB SUB_TYPE 0 SEGMENT SIZE 80")});
    }
}

void TServerSchemaUpgrade::CreateCaixa()
{
    if (TableExists(QStringLiteral("CAIXA"))) {
        return;
    }
    Change({
        QStringLiteral("CREATE TABLE CAIXA (     CAX_ID         INTEGER NOT NULL,     CAX_POV_ID     INTEGER NOT "
                       "NULL,      CAX_EVE_ID     INTEGER NOT NULL,      CAX_DTHR       TIMESTAMP NOT NULL,     "
                       "CAX_TIPO       INTEGER NOT NULL,     CAX_VALOR      NUMERIC(15,2) NOT NULL,      "
                       "CAX_HISTORICO  VARCHAR(100),      CAX_ONLINE     SMALLINT NOT NULL  );"),
        QStringLiteral("ALTER TABLE CAIXA ADD CONSTRAINT PK_CAIXA PRIMARY KEY (CAX_ID);"),
        QStringLiteral("ALTER TABLE CAIXA ADD CONSTRAINT FK_CAX_EVE_ID FOREIGN KEY (CAX_EVE_ID) REFERENCES EVENTO "
                       "(EVE_ID) ON DELETE CASCADE ON UPDATE CASCADE;"),
        QStringLiteral("ALTER TABLE CAIXA ADD CONSTRAINT FK_CAX_POV_ID FOREIGN KEY (CAX_POV_ID) REFERENCES "
                       "PONTO_VENDA (POV_ID) ON UPDATE CASCADE;"),
        QStringLiteral("CREATE SEQUENCE SEQ_CAX_ID;"),
    });
}

void TServerSchemaUpgrade::CreateIngressoReimpressao()
{
    if (TableExists(QStringLiteral("INGRESSO_REIMPRESSAO"))) {
        return;
    }
    Change({
        QStringLiteral("CREATE TABLE INGRESSO_REIMPRESSAO (     IRE_ID         INTEGER NOT NULL,     IRE_ING_ID     "
                       "INTEGER NOT NULL,     IRE_POV_ID     INTEGER NOT NULL,     IRE_ONLINE     SMALLINT NOT NULL, "
                       "    IRE_DATA_HORA  TIMESTAMP NOT NULL ); "),
        QStringLiteral("ALTER TABLE INGRESSO_REIMPRESSAO ADD CONSTRAINT PK_INGRESSO_REIMPRESSAO PRIMARY KEY (IRE_ID);"),
        QStringLiteral("ALTER TABLE INGRESSO_REIMPRESSAO ADD CONSTRAINT FK_IRE_ING FOREIGN KEY (IRE_ING_ID) REFERENCES "
                       "INGRESSO (ING_ID) ON DELETE CASCADE ON UPDATE CASCADE;"),
        QStringLiteral("ALTER TABLE INGRESSO_REIMPRESSAO ADD CONSTRAINT FK_IRE_POV FOREIGN KEY (IRE_POV_ID) REFERENCES "
                       "PONTO_VENDA (POV_ID) ON DELETE CASCADE ON UPDATE CASCADE;"),
        QStringLiteral("CREATE SEQUENCE SEQ_IRE_ID;"),
    });
}

void TServerSchemaUpgrade::CreateFichaReimpressao()
{
    if (TableExists(QStringLiteral("FICHA_REIMPRESSAO"))) {
        return;
    }
    Change({
        QStringLiteral("CREATE TABLE FICHA_REIMPRESSAO (     FRE_ID         INTEGER NOT NULL,     FRE_FIC_ID     "
                       "INTEGER NOT NULL,     FRE_EQP_ID     INTEGER NOT NULL,     FRE_ONLINE     SMALLINT NOT NULL, "
                       "    FRE_DATA_HORA  TIMESTAMP NOT NULL ); "),
        QStringLiteral("ALTER TABLE FICHA_REIMPRESSAO ADD CONSTRAINT PK_FICHA_REIMPRESSAO PRIMARY KEY (FRE_ID);"),
        QStringLiteral("ALTER TABLE FICHA_REIMPRESSAO ADD CONSTRAINT FK_FRE_EQP FOREIGN KEY (FRE_EQP_ID) REFERENCES "
                       "EQUIPAMENTO (EQP_ID) ON DELETE CASCADE ON UPDATE CASCADE;"),
        QStringLiteral("ALTER TABLE FICHA_REIMPRESSAO ADD CONSTRAINT FK_FRE_FIC FOREIGN KEY (FRE_FIC_ID) REFERENCES "
                       "FICHA (FIC_ID) ON DELETE CASCADE ON UPDATE CASCADE;"),
        QStringLiteral("CREATE SEQUENCE SEQ_FRE_ID;"),
    });
}

void TServerSchemaUpgrade::CreateFichaVia()
{
    if (TableExists(QStringLiteral("FICHA_VIA"))) {
        return;
    }
    Change({
        QStringLiteral("CREATE SEQUENCE SEQ_FIV_ID;"),
        QStringLiteral("CREATE TABLE FICHA_VIA (     FIV_ID INTEGER NOT NULL,     FIV_FIC_ID INTEGER NOT NULL,     "
                       "FIV_NUMERO INTEGER,     FIV_DESCRICAO VARCHAR(100),     FIV_VALOR NUMERIC(15, 2) ); "),
        QStringLiteral("ALTER TABLE FICHA_VIA ADD CONSTRAINT PK_FICHA_VIA PRIMARY KEY (FIV_ID);"),
        QStringLiteral("ALTER TABLE FICHA_VIA ADD CONSTRAINT FK_FIV_FIC_ID FOREIGN KEY (FIV_FIC_ID) REFERENCES "
                       "FICHA(FIC_ID) ON DELETE CASCADE ON UPDATE CASCADE;"),
    });
}

void TServerSchemaUpgrade::IndexVendaEan()
{
    if (!ColumnIndexed(QStringLiteral("VENDA"), QStringLiteral("VEN_EAN"))) {
        Change({QStringLiteral("CREATE INDEX IDX_VENDA_VEN_EAN ON VENDA (VEN_EAN)")});
    }
}

// The entry journal: one row per scan that reached the database, shared live by every desk.
// CKL_RESULTADO: 1 accepted, 2 refused, 3 not found, 4 manual admission, 5 undo of an admission, 6 a wrong
// supervisor PIN.
// CKL_ENTRADA is the read count an admission wrote; CKL_DTHR_ANTERIOR the sale's check-in time before it,
// so an undo can put both back. CKL_TOKEN names the scan, so a desk whose commit reply was lost
// can find its own write. CKL_USUARIO_BD is the database user that wrote the row.
void TServerSchemaUpgrade::CreateCheckinLeitura()
{
    if (TableExists(QStringLiteral("CHECKIN_LEITURA"))) {
        return;
    }
    QStringList commands = {
        QStringLiteral("CREATE SEQUENCE SEQ_CKL_ID;"),
        QStringLiteral(
            "CREATE TABLE CHECKIN_LEITURA (     CKL_ID BIGINT NOT NULL,     CKL_DTHR TIMESTAMP NOT NULL,     "
            "CKL_EAN VARCHAR(128) NOT NULL,     CKL_VEN_ID INTEGER,     CKL_RESULTADO SMALLINT NOT NULL,     "
            "CKL_MOTIVO VARCHAR(200),     CKL_ENTRADA INTEGER,     CKL_DTHR_ANTERIOR TIMESTAMP,     "
            "CKL_CKL_ID BIGINT,     CKL_CAIXA VARCHAR(60) NOT NULL,     CKL_USUARIO VARCHAR(60),     "
            "CKL_TOKEN VARCHAR(40),     CKL_USUARIO_BD VARCHAR(63) DEFAULT CURRENT_USER );"),
        QStringLiteral("ALTER TABLE CHECKIN_LEITURA ADD CONSTRAINT PK_CHECKIN_LEITURA PRIMARY KEY (CKL_ID);"),
        // The board's span and the export go by time; the supervisor and a refusal's desk go by sale. Every
        // index costs each scan's commit a page write, so there is no other (see bench_journal_indexes).
        QStringLiteral("CREATE INDEX IDX_CKL_DTHR ON CHECKIN_LEITURA (CKL_DTHR);"),
        QStringLiteral("CREATE INDEX IDX_CKL_VEN_ID ON CHECKIN_LEITURA (CKL_VEN_ID);"),
    };
    // The supervisor finds a sale by the end of its barcode (the digits a damaged label still shows)
    // and by its ticket type without reading every sale. A database whose journal was dropped keeps them.
    using namespace sqltext;
    const auto indexMissing = [this](const char* pIndex) {
        return !Exists(SelectText(QStringLiteral("RDB$INDEX_NAME"), QStringLiteral("RDB$INDICES"),
                                  {Condition(QStringLiteral("RDB$INDEX_NAME"), QStringLiteral("="),
                                             TextValue(QString::fromLatin1(pIndex)))}));
    };
    if (indexMissing("IDX_VENDA_EAN_REVERSO")) {
        commands << QStringLiteral("CREATE INDEX IDX_VENDA_EAN_REVERSO ON VENDA COMPUTED BY (REVERSE(VEN_EAN));");
    }
    if (indexMissing("IDX_VENDA_VEN_ING_ID")) {
        commands << QStringLiteral("CREATE INDEX IDX_VENDA_VEN_ING_ID ON VENDA (VEN_ING_ID);");
    }
    Change(commands);
}

// Every row says which database user wrote it: with one user per desk, no desk can pass for another.
// Rows written before this column read NULL.
void TServerSchemaUpgrade::AddCheckinLeituraUsuarioBd()
{
    if (!ColumnExists(QStringLiteral("CHECKIN_LEITURA"), QStringLiteral("CKL_USUARIO_BD"))) {
        Change({QStringLiteral("ALTER TABLE CHECKIN_LEITURA ADD CKL_USUARIO_BD VARCHAR(63) DEFAULT CURRENT_USER")});
    }
}

// An admission whose commit answer never reached its desk: 1 while no rescan has been told of it, 2 once one was.
// A rescan at any desk within minutes then answers "accepted" instead of "already used", once.
void TServerSchemaUpgrade::AddCheckinLeituraSemResposta()
{
    if (!ColumnExists(QStringLiteral("CHECKIN_LEITURA"), QStringLiteral("CKL_SEM_RESPOSTA"))) {
        Change({QStringLiteral("ALTER TABLE CHECKIN_LEITURA ADD CKL_SEM_RESPOSTA SMALLINT")});
    }
}

// What a desk admits to: a list names an event, a window and the ticket types it admits (none named: all), with
// an attention text per type. CHECKIN_PRESENCA holds only sales that went out (0) or came back (1): an admitted
// sale without a row is inside, so a first admission writes nothing more. The journal keeps a refusal's reason code
// and the desk's list; CKL_RESULTADO 7 is an exit, 8 a re-entry.
void TServerSchemaUpgrade::CreateCheckinListas()
{
    using namespace sqltext;
    // One question when everything is there, as for every other step.
    if (Exists(SelectText(
            QStringLiteral("1"), QStringLiteral("RDB$DATABASE"),
            {Condition(QStringLiteral("(Select Count(*) From RDB$RELATIONS Where RDB$RELATION_NAME In "
                                      "('CHECKIN_LISTA', 'CHECKIN_LISTA_INGRESSO', 'CHECKIN_PRESENCA'))"),
                       QStringLiteral("="), IntegerValue(3)),
             Condition(QStringLiteral("(Select Count(*) From RDB$RELATION_FIELDS Where RDB$RELATION_NAME = "
                                      "'CHECKIN_LEITURA' And RDB$FIELD_NAME In ('CKL_CODIGO', 'CKL_LIS_ID'))"),
                       QStringLiteral("="), IntegerValue(2))}))) {
        return;
    }
    QStringList commands;
    if (!TableExists(QStringLiteral("CHECKIN_LISTA"))) {
        commands << QStringLiteral("CREATE SEQUENCE SEQ_LIS_ID;")
                 << QStringLiteral("CREATE TABLE CHECKIN_LISTA (     LIS_ID INTEGER NOT NULL,     LIS_NOME VARCHAR(60) "
                                   "NOT NULL,     LIS_EVE_ID INTEGER NOT NULL,     LIS_DE TIMESTAMP,     LIS_ATE "
                                   "TIMESTAMP,     LIS_REENTRADA SMALLINT DEFAULT 0 NOT NULL,     LIS_ATIVA SMALLINT "
                                   "DEFAULT 1 NOT NULL );")
                 << QStringLiteral("ALTER TABLE CHECKIN_LISTA ADD CONSTRAINT PK_CHECKIN_LISTA PRIMARY KEY (LIS_ID);")
                 << QStringLiteral("ALTER TABLE CHECKIN_LISTA ADD CONSTRAINT UNQ_CHECKIN_LISTA_NOME UNIQUE (LIS_NOME);")
                 << QStringLiteral("ALTER TABLE CHECKIN_LISTA ADD CONSTRAINT FK_LIS_EVE_ID FOREIGN KEY (LIS_EVE_ID) "
                                   "REFERENCES EVENTO (EVE_ID);");
    }
    if (!TableExists(QStringLiteral("CHECKIN_LISTA_INGRESSO"))) {
        commands << QStringLiteral("CREATE TABLE CHECKIN_LISTA_INGRESSO (     LII_LIS_ID INTEGER NOT NULL,     "
                                   "LII_ING_ID INTEGER NOT NULL,     LII_ADMITE SMALLINT DEFAULT 1 NOT NULL,     "
                                   "LII_ATENCAO VARCHAR(200) );")
                 << QStringLiteral("ALTER TABLE CHECKIN_LISTA_INGRESSO ADD CONSTRAINT PK_CHECKIN_LISTA_INGRESSO "
                                   "PRIMARY KEY (LII_LIS_ID, LII_ING_ID);")
                 << QStringLiteral("ALTER TABLE CHECKIN_LISTA_INGRESSO ADD CONSTRAINT FK_LII_LIS_ID FOREIGN KEY "
                                   "(LII_LIS_ID) REFERENCES CHECKIN_LISTA (LIS_ID) ON DELETE CASCADE;")
                 << QStringLiteral("ALTER TABLE CHECKIN_LISTA_INGRESSO ADD CONSTRAINT FK_LII_ING_ID FOREIGN KEY "
                                   "(LII_ING_ID) REFERENCES INGRESSO (ING_ID);");
    }
    if (!TableExists(QStringLiteral("CHECKIN_PRESENCA"))) {
        commands << QStringLiteral("CREATE TABLE CHECKIN_PRESENCA (     PRE_VEN_ID INTEGER NOT NULL,     PRE_DENTRO "
                                   "SMALLINT NOT NULL,     PRE_DTHR TIMESTAMP,     PRE_LIS_ID INTEGER );")
                 << QStringLiteral("ALTER TABLE CHECKIN_PRESENCA ADD CONSTRAINT PK_CHECKIN_PRESENCA PRIMARY KEY "
                                   "(PRE_VEN_ID);");
    }
    if (!ColumnExists(QStringLiteral("CHECKIN_LEITURA"), QStringLiteral("CKL_CODIGO"))) {
        commands << QStringLiteral("ALTER TABLE CHECKIN_LEITURA ADD CKL_CODIGO VARCHAR(20)");
    }
    if (!ColumnExists(QStringLiteral("CHECKIN_LEITURA"), QStringLiteral("CKL_LIS_ID"))) {
        commands << QStringLiteral("ALTER TABLE CHECKIN_LEITURA ADD CKL_LIS_ID INTEGER");
    }
    if (!commands.isEmpty()) {
        Change(commands);
    }
}

// CHECKIN_MESA: each desk's state as it last reported it, for the board. CHECKIN_CHAVE: the key the desks sign
// their messages to each other with; no right on it is granted to anyone, the desks read it through KIVO_MESA_CHAVE.
void TServerSchemaUpgrade::CreateCheckinMesas()
{
    using namespace sqltext;
    if (Exists(SelectText(QStringLiteral("1"), QStringLiteral("RDB$DATABASE"),
                          {Condition(QStringLiteral("(Select Count(*) From RDB$RELATIONS Where RDB$RELATION_NAME In "
                                                    "('CHECKIN_MESA', 'CHECKIN_CHAVE'))"),
                                     QStringLiteral("="), IntegerValue(2))}))) {
        return;
    }
    QStringList commands;
    if (!TableExists(QStringLiteral("CHECKIN_MESA"))) {
        commands << QStringLiteral("CREATE SEQUENCE SEQ_MES_ID;")
                 << QStringLiteral("CREATE TABLE CHECKIN_MESA (     MES_ID INTEGER NOT NULL,     MES_NOME VARCHAR(60) "
                                   "NOT NULL,     MES_ESTADO VARCHAR(10) NOT NULL,     MES_FILA BIGINT DEFAULT 0 NOT "
                                   "NULL,     MES_CONTATO TIMESTAMP NOT NULL,     MES_USUARIO_BD VARCHAR(63) );")
                 << QStringLiteral("ALTER TABLE CHECKIN_MESA ADD CONSTRAINT PK_CHECKIN_MESA PRIMARY KEY (MES_ID);")
                 << QStringLiteral("ALTER TABLE CHECKIN_MESA ADD CONSTRAINT UNQ_CHECKIN_MESA_NOME UNIQUE (MES_NOME);");
    }
    if (!TableExists(QStringLiteral("CHECKIN_CHAVE"))) {
        commands << QStringLiteral("CREATE SEQUENCE SEQ_CHV_ID;")
                 << QStringLiteral("CREATE TABLE CHECKIN_CHAVE (     CHV_ID INTEGER NOT NULL,     CHV_VALOR "
                                   "VARCHAR(128) NOT NULL,     CHV_DTHR TIMESTAMP NOT NULL,     CHV_USUARIO_BD "
                                   "VARCHAR(63) );")
                 << QStringLiteral("ALTER TABLE CHECKIN_CHAVE ADD CONSTRAINT PK_CHECKIN_CHAVE PRIMARY KEY (CHV_ID);");
    }
    Change(commands);
}

void TServerSchemaUpgrade::CreateDeskException()
{
    using namespace sqltext;
    if (!Exists(SelectText(QStringLiteral("RDB$EXCEPTION_NAME"), QStringLiteral("RDB$EXCEPTIONS"),
                           {Condition(QStringLiteral("RDB$EXCEPTION_NAME"), QStringLiteral("="),
                                      TextValue(TDeskRoutines::ExceptionName()))}))) {
        Change({TDeskRoutines::CreateExceptionText()});
    }
}

bool TServerSchemaUpgrade::DeskRoutineCurrent(const TDeskRoutine& pRoutine)
{
    using namespace sqltext;
    const QString name = TextValue(pRoutine.Name);
    if (pRoutine.Kind == TDeskRoutine::TKind::View) {
        return Exists(
            SelectText(QStringLiteral("RDB$RELATION_NAME"), QStringLiteral("RDB$RELATIONS"),
                       {Condition(QStringLiteral("RDB$RELATION_NAME"), QStringLiteral("="), name),
                        Condition(QStringLiteral("RDB$VIEW_SOURCE"), QStringLiteral("="), TextValue(pRoutine.Body))}));
    }
    // The source as this version writes it, and exactly the rights it runs with (user type 5: a procedure).
    return Exists(
        SelectText(QStringLiteral("RDB$PROCEDURE_NAME"), QStringLiteral("RDB$PROCEDURES"),
                   {Condition(QStringLiteral("RDB$PROCEDURE_NAME"), QStringLiteral("="), name),
                    Condition(QStringLiteral("RDB$PROCEDURE_SOURCE"), QStringLiteral("="), TextValue(pRoutine.Body)),
                    Condition(QStringLiteral("(Select Count(*) From RDB$USER_PRIVILEGES P Where P.RDB$USER = %1 And "
                                             "P.RDB$USER_TYPE = 5)")
                                  .arg(name),
                              QStringLiteral("="), IntegerValue(qint64(pRoutine.Rights.size())))}));
}

void TServerSchemaUpgrade::CreateDeskRoutine(const TDeskRoutine& pRoutine)
{
    if (DeskRoutineCurrent(pRoutine)) {
        return;
    }
    QStringList commands = {pRoutine.CreateText()};
    if (pRoutine.Kind == TDeskRoutine::TKind::Procedure) {
        // Rights this version does not give the procedure are taken back one by one: "REVOKE ALL ON ALL" needs the
        // server's security database, which an embedded desk cannot open while a Firebird server runs beside it.
        const QString grantee = QStringLiteral("PROCEDURE ") + QuotedName(pRoutine.Name);
        const std::vector<TGrant> held = ReadGrantsOfType(FAdapter, pRoutine.Name, 5); // 5: a procedure
        const auto in = [](const std::vector<TGrant>& pGrants, const TGrant& pGrant) {
            return std::any_of(pGrants.begin(), pGrants.end(),
                               [&](const TGrant& pOther) { return pOther.SameRight(pGrant); });
        };
        for (const TGrant& right : held) {
            const QString revoke = TDeskRights::RevokeText(right, grantee);
            if (!in(pRoutine.Rights, right) && !revoke.isEmpty()) {
                commands << revoke;
            }
        }
        for (const TGrant& right : pRoutine.Rights) {
            if (!in(held, right)) {
                commands << TDeskRights::GrantText(right, grantee);
            }
        }
    }
    Change(commands);
}

} // namespace kivo
