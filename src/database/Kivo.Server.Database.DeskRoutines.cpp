#include "database/Kivo.Server.Database.DeskRoutines.h"

namespace kivo {

namespace {

TGrant Right(char pPrivilege, const char* pObject, const char* pColumn = "", int pType = TGrant::otTable)
{
    TGrant grant;
    grant.Privilege = QLatin1Char(pPrivilege);
    grant.Object = QString::fromLatin1(pObject);
    grant.Column = QString::fromLatin1(pColumn);
    grant.ObjectType = pType;
    return grant;
}

TGrant Raises()
{
    TGrant grant = Right('G', "", "", TGrant::otException);
    grant.Object = TDeskRoutines::ExceptionName();
    return grant;
}

// The sales with exactly this barcode, as the rule reads them: nothing is found by a part of a barcode.
TDeskRoutine ReadSale()
{
    return {
        TDeskRoutine::TKind::Procedure,
        QStringLiteral("KIVO_MESA_VENDA"),
        QStringLiteral(
            "CREATE OR ALTER PROCEDURE KIVO_MESA_VENDA (EAN VARCHAR(128))\n"
            "RETURNS (VEN_ID TYPE OF COLUMN VENDA.VEN_ID, VEN_CHECKIN TYPE OF COLUMN VENDA.VEN_CHECKIN,\n"
            "  VEN_CHECKIN_DTHR TYPE OF COLUMN VENDA.VEN_CHECKIN_DTHR,\n"
            "  VEN_QTDE_LIDA TYPE OF COLUMN VENDA.VEN_QTDE_LIDA, ING_VIAS TYPE OF COLUMN INGRESSO.ING_VIAS,\n"
            "  ING_DESCRICAO TYPE OF COLUMN INGRESSO.ING_DESCRICAO, ING_TIPO TYPE OF COLUMN INGRESSO.ING_TIPO,\n"
            "  VEN_CHECKIN_DTHR_TEXTO VARCHAR(24), VEN_EVE_ID TYPE OF COLUMN VENDA.VEN_EVE_ID,\n"
            "  VEN_ING_ID TYPE OF COLUMN VENDA.VEN_ING_ID, PRE_DENTRO TYPE OF COLUMN CHECKIN_PRESENCA.PRE_DENTRO)\n"
            "AS\n"),
        QStringLiteral("BEGIN\n"
                       "  FOR SELECT V.VEN_ID, V.VEN_CHECKIN, V.VEN_CHECKIN_DTHR, V.VEN_QTDE_LIDA, I.ING_VIAS,\n"
                       "      I.ING_DESCRICAO, I.ING_TIPO, CAST(V.VEN_CHECKIN_DTHR AS VARCHAR(24)), V.VEN_EVE_ID,\n"
                       "      V.VEN_ING_ID, P.PRE_DENTRO\n"
                       "    FROM VENDA V JOIN INGRESSO I ON (V.VEN_ING_ID = I.ING_ID)\n"
                       "      LEFT JOIN CHECKIN_PRESENCA P ON (P.PRE_VEN_ID = V.VEN_ID) WHERE V.VEN_EAN = :EAN\n"
                       "    INTO :VEN_ID, :VEN_CHECKIN, :VEN_CHECKIN_DTHR, :VEN_QTDE_LIDA, :ING_VIAS, :ING_DESCRICAO,\n"
                       "      :ING_TIPO, :VEN_CHECKIN_DTHR_TEXTO, :VEN_EVE_ID, :VEN_ING_ID, :PRE_DENTRO\n"
                       "  DO SUSPEND;\n"
                       "END"),
        {Right('S', "VENDA"), Right('S', "INGRESSO"), Right('S', "CHECKIN_PRESENCA")}};
}

// One admission, and only as the rule allows it: the sale named with its own barcode, still as the desk read it
// (LIDO_*; otherwise GRAVADA is 0 and nothing changes), a single entry not yet used or one more entry of a
// multi-entry ticket. The sale and its journal row are written together; TRANSACAO is the writing transaction,
// which the sale's RDB$RECORD_VERSION shows once it is stored.
TDeskRoutine Admit()
{
    return {
        TDeskRoutine::TKind::Procedure,
        QStringLiteral("KIVO_MESA_ENTRADA"),
        QStringLiteral(
            "CREATE OR ALTER PROCEDURE KIVO_MESA_ENTRADA (VEN_ID TYPE OF COLUMN VENDA.VEN_ID, EAN VARCHAR(128),\n"
            "  LIDO_CHECKIN TYPE OF COLUMN VENDA.VEN_CHECKIN, LIDO_QTDE_LIDA TYPE OF COLUMN VENDA.VEN_QTDE_LIDA,\n"
            "  LIDO_CHECKIN_DTHR VARCHAR(24), AGORA TIMESTAMP, CAIXA TYPE OF COLUMN CHECKIN_LEITURA.CKL_CAIXA,\n"
            "  USUARIO TYPE OF COLUMN CHECKIN_LEITURA.CKL_USUARIO, TOKEN TYPE OF COLUMN CHECKIN_LEITURA.CKL_TOKEN,\n"
            "  LIS_ID TYPE OF COLUMN CHECKIN_LEITURA.CKL_LIS_ID = NULL)\n"
            "RETURNS (CKL_ID TYPE OF COLUMN CHECKIN_LEITURA.CKL_ID, TRANSACAO BIGINT, GRAVADA SMALLINT)\n"
            "AS\n"),
        QStringLiteral(
            "DECLARE VARIABLE VIAS INTEGER;\n"
            "DECLARE VARIABLE ANTERIOR TIMESTAMP;\n"
            "BEGIN\n"
            "  CKL_ID = NULL;\n"
            "  GRAVADA = 0;\n"
            "  TRANSACAO = CURRENT_TRANSACTION;\n"
            "  SELECT COALESCE(I.ING_VIAS, 0), V.VEN_CHECKIN_DTHR FROM VENDA V JOIN INGRESSO I ON (V.VEN_ING_ID = "
            "I.ING_ID)\n"
            "    WHERE V.VEN_ID = :VEN_ID AND V.VEN_EAN = :EAN INTO :VIAS, :ANTERIOR;\n"
            "  IF (ROW_COUNT = 0) THEN\n"
            "    EXCEPTION KIVO_LEITURA_INVALIDA 'O código de barras não é o desta venda.';\n"
            "  IF (VIAS <= 1 AND LIDO_CHECKIN = 1) THEN\n"
            "    EXCEPTION KIVO_LEITURA_INVALIDA 'Este ingresso já fez check-in.';\n"
            "  IF (VIAS > 1 AND COALESCE(LIDO_QTDE_LIDA, 0) >= VIAS) THEN\n"
            "    EXCEPTION KIVO_LEITURA_INVALIDA 'Todas as entradas deste ingresso já foram usadas.';\n"
            "  IF (COALESCE(LIDO_QTDE_LIDA, 0) < 0 OR AGORA IS NULL) THEN\n"
            "    EXCEPTION KIVO_LEITURA_INVALIDA 'Entrada fora da regra.';\n"
            "  UPDATE VENDA SET VEN_CHECKIN = 1,\n"
            "      VEN_CHECKIN_DTHR = CAST(LEFT(CAST(:AGORA AS VARCHAR(24)), 19) AS TIMESTAMP),\n"
            "      VEN_QTDE_LIDA = COALESCE(:LIDO_QTDE_LIDA, 0) + 1, VEN_ONLINE = 0\n"
            "    WHERE VEN_ID = :VEN_ID AND VEN_CHECKIN = :LIDO_CHECKIN\n"
            "      AND VEN_QTDE_LIDA IS NOT DISTINCT FROM :LIDO_QTDE_LIDA\n"
            "      AND VEN_CHECKIN_DTHR IS NOT DISTINCT FROM :LIDO_CHECKIN_DTHR;\n"
            "  IF (ROW_COUNT > 0) THEN\n"
            "  BEGIN\n"
            "    CKL_ID = NEXT VALUE FOR SEQ_CKL_ID;\n"
            "    INSERT INTO CHECKIN_LEITURA (CKL_ID, CKL_DTHR, CKL_EAN, CKL_VEN_ID, CKL_RESULTADO, CKL_ENTRADA,\n"
            "        CKL_DTHR_ANTERIOR, CKL_CAIXA, CKL_USUARIO, CKL_TOKEN, CKL_USUARIO_BD, CKL_LIS_ID)\n"
            "      VALUES (:CKL_ID, :AGORA, TRIM(:EAN), :VEN_ID, 1, COALESCE(:LIDO_QTDE_LIDA, 0) + 1, :ANTERIOR, "
            ":CAIXA,\n"
            "        :USUARIO, :TOKEN, CURRENT_USER, :LIS_ID);\n"
            "    UPDATE CHECKIN_PRESENCA SET PRE_DENTRO = 1, PRE_DTHR = :AGORA, PRE_LIS_ID = :LIS_ID\n"
            "      WHERE PRE_VEN_ID = :VEN_ID AND PRE_DENTRO = 0;\n"
            "    GRAVADA = 1;\n"
            "  END\n"
            "  SUSPEND;\n"
            "END"),
        {Right('S', "VENDA"), Right('U', "VENDA", "VEN_CHECKIN"), Right('U', "VENDA", "VEN_CHECKIN_DTHR"),
         Right('U', "VENDA", "VEN_QTDE_LIDA"), Right('U', "VENDA", "VEN_ONLINE"), Right('S', "INGRESSO"),
         Right('I', "CHECKIN_LEITURA"), Right('S', "CHECKIN_PRESENCA"), Right('U', "CHECKIN_PRESENCA"),
         Right('G', "SEQ_CKL_ID", "", TGrant::otSequence), Raises()}};
}

// A scan that admitted nobody: a refusal names the sale with that barcode, a barcode not found and a wrong
// supervisor PIN name none. Admissions, manual ones and undos never come this way.
TDeskRoutine WriteReading()
{
    return {
        TDeskRoutine::TKind::Procedure,
        QStringLiteral("KIVO_MESA_LEITURA"),
        QStringLiteral(
            "CREATE OR ALTER PROCEDURE KIVO_MESA_LEITURA (AGORA TIMESTAMP, EAN TYPE OF COLUMN "
            "CHECKIN_LEITURA.CKL_EAN,\n"
            "  VEN_ID TYPE OF COLUMN VENDA.VEN_ID, RESULTADO SMALLINT, MOTIVO TYPE OF COLUMN "
            "CHECKIN_LEITURA.CKL_MOTIVO,\n"
            "  CAIXA TYPE OF COLUMN CHECKIN_LEITURA.CKL_CAIXA, USUARIO TYPE OF COLUMN CHECKIN_LEITURA.CKL_USUARIO,\n"
            "  TOKEN TYPE OF COLUMN CHECKIN_LEITURA.CKL_TOKEN, CODIGO TYPE OF COLUMN CHECKIN_LEITURA.CKL_CODIGO = "
            "NULL,\n"
            "  LIS_ID TYPE OF COLUMN CHECKIN_LEITURA.CKL_LIS_ID = NULL)\n"
            "RETURNS (CKL_ID TYPE OF COLUMN CHECKIN_LEITURA.CKL_ID)\n"
            "AS\n"),
        QStringLiteral(
            "BEGIN\n"
            "  IF (RESULTADO = 2) THEN\n"
            "  BEGIN\n"
            "    IF (NOT EXISTS (SELECT 1 FROM VENDA V WHERE V.VEN_ID = :VEN_ID AND TRIM(V.VEN_EAN) = TRIM(:EAN))) "
            "THEN\n"
            "      EXCEPTION KIVO_LEITURA_INVALIDA 'Uma recusa deve nomear a venda que tem este código de barras.';\n"
            "  END\n"
            "  ELSE IF (RESULTADO IN (3, 6)) THEN\n"
            "  BEGIN\n"
            "    IF (VEN_ID IS NOT NULL) THEN\n"
            "      EXCEPTION KIVO_LEITURA_INVALIDA 'Um código não encontrado ou um PIN incorreto não nomeia venda.';\n"
            "  END\n"
            "  ELSE\n"
            "    EXCEPTION KIVO_LEITURA_INVALIDA 'Uma mesa só registra aqui recusas, códigos não encontrados e PINs "
            "incorretos.';\n"
            "  CKL_ID = NEXT VALUE FOR SEQ_CKL_ID;\n"
            "  INSERT INTO CHECKIN_LEITURA (CKL_ID, CKL_DTHR, CKL_EAN, CKL_VEN_ID, CKL_RESULTADO, CKL_MOTIVO, "
            "CKL_CAIXA,\n"
            "      CKL_USUARIO, CKL_TOKEN, CKL_USUARIO_BD, CKL_CODIGO, CKL_LIS_ID)\n"
            "    VALUES (:CKL_ID, :AGORA, :EAN, :VEN_ID, :RESULTADO, :MOTIVO, :CAIXA, :USUARIO, :TOKEN, "
            "CURRENT_USER,\n"
            "      :CODIGO, :LIS_ID);\n"
            "  SUSPEND;\n"
            "END"),
        {Right('S', "VENDA"), Right('I', "CHECKIN_LEITURA"), Right('G', "SEQ_CKL_ID", "", TGrant::otSequence),
         Raises()}};
}

// The desk of the admission that left the sale at its read count, unless an undo took it back since.
TDeskRoutine AdmissionDesk()
{
    return {TDeskRoutine::TKind::Procedure,
            QStringLiteral("KIVO_MESA_CAIXA_ENTRADA"),
            QStringLiteral("CREATE OR ALTER PROCEDURE KIVO_MESA_CAIXA_ENTRADA (VEN_ID TYPE OF COLUMN VENDA.VEN_ID, "
                           "ENTRADA INTEGER)\n"
                           "RETURNS (CKL_CAIXA TYPE OF COLUMN CHECKIN_LEITURA.CKL_CAIXA)\n"
                           "AS\n"),
            QStringLiteral("BEGIN\n"
                           "  FOR SELECT FIRST 1 L.CKL_CAIXA FROM CHECKIN_LEITURA L WHERE L.CKL_VEN_ID = :VEN_ID\n"
                           "      AND L.CKL_RESULTADO IN (1, 4) AND L.CKL_ENTRADA = :ENTRADA AND NOT EXISTS (SELECT 1\n"
                           "      FROM CHECKIN_LEITURA U WHERE U.CKL_VEN_ID = L.CKL_VEN_ID AND U.CKL_CKL_ID = "
                           "L.CKL_ID)\n"
                           "    ORDER BY L.CKL_ID DESC INTO :CKL_CAIXA\n"
                           "  DO SUSPEND;\n"
                           "END"),
            {Right('S', "CHECKIN_LEITURA")}};
}

// The desk's own last readings: rows this database user wrote under this desk's name, newest first.
TDeskRoutine RecentReadings()
{
    return {
        TDeskRoutine::TKind::Procedure,
        QStringLiteral("KIVO_MESA_LEITURAS"),
        QStringLiteral(
            "CREATE OR ALTER PROCEDURE KIVO_MESA_LEITURAS (CAIXA TYPE OF COLUMN CHECKIN_LEITURA.CKL_CAIXA, QUANTAS "
            "INTEGER)\n"
            "RETURNS (CKL_ID TYPE OF COLUMN CHECKIN_LEITURA.CKL_ID, CKL_DTHR TYPE OF COLUMN CHECKIN_LEITURA.CKL_DTHR,\n"
            "  CKL_EAN TYPE OF COLUMN CHECKIN_LEITURA.CKL_EAN, CKL_VEN_ID TYPE OF COLUMN CHECKIN_LEITURA.CKL_VEN_ID,\n"
            "  CKL_RESULTADO TYPE OF COLUMN CHECKIN_LEITURA.CKL_RESULTADO,\n"
            "  CKL_MOTIVO TYPE OF COLUMN CHECKIN_LEITURA.CKL_MOTIVO, CKL_ENTRADA TYPE OF COLUMN "
            "CHECKIN_LEITURA.CKL_ENTRADA,\n"
            "  CKL_DTHR_ANTERIOR TYPE OF COLUMN CHECKIN_LEITURA.CKL_DTHR_ANTERIOR,\n"
            "  CKL_CKL_ID TYPE OF COLUMN CHECKIN_LEITURA.CKL_CKL_ID, CKL_CAIXA TYPE OF COLUMN "
            "CHECKIN_LEITURA.CKL_CAIXA,\n"
            "  CKL_USUARIO TYPE OF COLUMN CHECKIN_LEITURA.CKL_USUARIO, CKL_TOKEN TYPE OF COLUMN "
            "CHECKIN_LEITURA.CKL_TOKEN,\n"
            "  CKL_USUARIO_BD TYPE OF COLUMN CHECKIN_LEITURA.CKL_USUARIO_BD,\n"
            "  ING_DESCRICAO TYPE OF COLUMN INGRESSO.ING_DESCRICAO, ING_TIPO TYPE OF COLUMN INGRESSO.ING_TIPO,\n"
            "  ING_VIAS TYPE OF COLUMN INGRESSO.ING_VIAS, CKL_CODIGO TYPE OF COLUMN CHECKIN_LEITURA.CKL_CODIGO,\n"
            "  CKL_LIS_ID TYPE OF COLUMN CHECKIN_LEITURA.CKL_LIS_ID,\n"
            "  LII_ATENCAO TYPE OF COLUMN CHECKIN_LISTA_INGRESSO.LII_ATENCAO)\n"
            "AS\n"),
        QStringLiteral("BEGIN\n"
                       "  FOR SELECT FIRST (MAXVALUE(0, MINVALUE(COALESCE(:QUANTAS, 0), 100))) L.CKL_ID, L.CKL_DTHR,\n"
                       "      L.CKL_EAN, L.CKL_VEN_ID, L.CKL_RESULTADO, L.CKL_MOTIVO, L.CKL_ENTRADA, "
                       "L.CKL_DTHR_ANTERIOR,\n"
                       "      L.CKL_CKL_ID, L.CKL_CAIXA, L.CKL_USUARIO, L.CKL_TOKEN, L.CKL_USUARIO_BD, "
                       "I.ING_DESCRICAO,\n"
                       "      I.ING_TIPO, I.ING_VIAS, L.CKL_CODIGO, L.CKL_LIS_ID, IIF(L.CKL_RESULTADO IN (1, 8), "
                       "T.LII_ATENCAO, NULL)\n"
                       "    FROM CHECKIN_LEITURA L LEFT JOIN VENDA V ON (V.VEN_ID = L.CKL_VEN_ID)\n"
                       "      LEFT JOIN INGRESSO I ON (I.ING_ID = V.VEN_ING_ID)\n"
                       "      LEFT JOIN CHECKIN_LISTA_INGRESSO T ON (T.LII_LIS_ID = L.CKL_LIS_ID AND T.LII_ING_ID = "
                       "V.VEN_ING_ID)\n"
                       "    WHERE L.CKL_CAIXA = :CAIXA AND L.CKL_USUARIO_BD = CURRENT_USER AND L.CKL_RESULTADO IN "
                       "(1, 2, 3, 7, 8)\n"
                       "    ORDER BY L.CKL_ID DESC\n"
                       "    INTO :CKL_ID, :CKL_DTHR, :CKL_EAN, :CKL_VEN_ID, :CKL_RESULTADO, :CKL_MOTIVO, "
                       ":CKL_ENTRADA,\n"
                       "      :CKL_DTHR_ANTERIOR, :CKL_CKL_ID, :CKL_CAIXA, :CKL_USUARIO, :CKL_TOKEN, :CKL_USUARIO_BD,\n"
                       "      :ING_DESCRICAO, :ING_TIPO, :ING_VIAS, :CKL_CODIGO, :CKL_LIS_ID, :LII_ATENCAO\n"
                       "  DO SUSPEND;\n"
                       "END"),
        {Right('S', "CHECKIN_LEITURA"), Right('S', "VENDA"), Right('S', "INGRESSO"),
         Right('S', "CHECKIN_LISTA_INGRESSO")}};
}

// What became of an entry whose commit reply was lost: the sale's count and the transaction of its newest
// version, answered only to the one who knows the sale's barcode.
TDeskRoutine SaleVersion()
{
    return {TDeskRoutine::TKind::Procedure,
            QStringLiteral("KIVO_MESA_VENDA_VERSAO"),
            QStringLiteral("CREATE OR ALTER PROCEDURE KIVO_MESA_VENDA_VERSAO (VEN_ID TYPE OF COLUMN VENDA.VEN_ID, EAN "
                           "VARCHAR(128))\n"
                           "RETURNS (VEN_QTDE_LIDA TYPE OF COLUMN VENDA.VEN_QTDE_LIDA, VERSAO BIGINT)\n"
                           "AS\n"),
            QStringLiteral("BEGIN\n"
                           "  FOR SELECT V.VEN_QTDE_LIDA, V.RDB$RECORD_VERSION FROM VENDA V\n"
                           "    WHERE V.VEN_ID = :VEN_ID AND V.VEN_EAN = :EAN INTO :VEN_QTDE_LIDA, :VERSAO\n"
                           "  DO SUSPEND;\n"
                           "END"),
            {Right('S', "VENDA")}};
}

// The desk marks its own admission whose commit answer it lost, once it finds it stored (INFORMADA 0), or as told
// when its own rescan reports it (INFORMADA 1: MARCADAS 0 when a rescan elsewhere was told already). Only rows
// this database user wrote with that scan's token.
TDeskRoutine MarkUnanswered()
{
    return {TDeskRoutine::TKind::Procedure,
            QStringLiteral("KIVO_MESA_SEM_RESPOSTA"),
            QStringLiteral("CREATE OR ALTER PROCEDURE KIVO_MESA_SEM_RESPOSTA (VEN_ID TYPE OF COLUMN VENDA.VEN_ID,\n"
                           "  TOKEN TYPE OF COLUMN CHECKIN_LEITURA.CKL_TOKEN, INFORMADA SMALLINT)\n"
                           "RETURNS (MARCADAS INTEGER)\n"
                           "AS\n"),
            QStringLiteral("BEGIN\n"
                           "  UPDATE CHECKIN_LEITURA SET CKL_SEM_RESPOSTA = IIF(:INFORMADA = 1, 2, 1)\n"
                           "    WHERE CKL_VEN_ID = :VEN_ID AND CKL_TOKEN = :TOKEN AND CKL_RESULTADO = 1\n"
                           "      AND CKL_USUARIO_BD = CURRENT_USER\n"
                           "      AND (CKL_SEM_RESPOSTA IS NULL OR (:INFORMADA = 1 AND CKL_SEM_RESPOSTA = 1));\n"
                           "  MARCADAS = ROW_COUNT;\n"
                           "  SUSPEND;\n"
                           "END"),
            {Right('S', "CHECKIN_LEITURA"), Right('U', "CHECKIN_LEITURA", "CKL_SEM_RESPOSTA")}};
}

// A rescan of a sale whose latest admission lost its answer at a desk: that admission, taken (marked told) so
// that it is reported once, when it is still the sale's latest entry, not undone, and written since DESDE.
TDeskRoutine TakeUnanswered()
{
    return {
        TDeskRoutine::TKind::Procedure,
        QStringLiteral("KIVO_MESA_ENTRADA_SEM_RESPOSTA"),
        QStringLiteral("CREATE OR ALTER PROCEDURE KIVO_MESA_ENTRADA_SEM_RESPOSTA (VEN_ID TYPE OF COLUMN VENDA.VEN_ID,\n"
                       "  EAN VARCHAR(128), DESDE TIMESTAMP)\n"
                       "RETURNS (CKL_ID TYPE OF COLUMN CHECKIN_LEITURA.CKL_ID, CKL_DTHR TYPE OF COLUMN "
                       "CHECKIN_LEITURA.CKL_DTHR,\n"
                       "  CKL_CAIXA TYPE OF COLUMN CHECKIN_LEITURA.CKL_CAIXA, CKL_ENTRADA TYPE OF COLUMN "
                       "CHECKIN_LEITURA.CKL_ENTRADA)\n"
                       "AS\n"),
        QStringLiteral(
            "DECLARE VARIABLE LIDAS INTEGER;\n"
            "BEGIN\n"
            "  SELECT COALESCE(V.VEN_QTDE_LIDA, 0) FROM VENDA V WHERE V.VEN_ID = :VEN_ID AND V.VEN_EAN = :EAN\n"
            "    INTO :LIDAS;\n"
            "  IF (ROW_COUNT = 0) THEN\n"
            "    EXIT;\n"
            "  SELECT FIRST 1 L.CKL_ID, L.CKL_DTHR, L.CKL_CAIXA, L.CKL_ENTRADA FROM CHECKIN_LEITURA L\n"
            "    WHERE L.CKL_VEN_ID = :VEN_ID AND L.CKL_RESULTADO = 1 AND L.CKL_SEM_RESPOSTA = 1\n"
            "      AND L.CKL_DTHR >= :DESDE AND L.CKL_ENTRADA = :LIDAS\n"
            "      AND NOT EXISTS (SELECT 1 FROM CHECKIN_LEITURA U WHERE U.CKL_VEN_ID = L.CKL_VEN_ID\n"
            "        AND U.CKL_CKL_ID = L.CKL_ID)\n"
            "    ORDER BY L.CKL_ID DESC\n"
            "    INTO :CKL_ID, :CKL_DTHR, :CKL_CAIXA, :CKL_ENTRADA;\n"
            "  IF (ROW_COUNT = 0) THEN\n"
            "    EXIT;\n"
            "  UPDATE CHECKIN_LEITURA SET CKL_SEM_RESPOSTA = 2 WHERE CKL_ID = :CKL_ID AND CKL_SEM_RESPOSTA = 1;\n"
            "  IF (ROW_COUNT = 1) THEN\n"
            "    SUSPEND;\n"
            "END"),
        {Right('S', "VENDA"), Right('S', "CHECKIN_LEITURA"), Right('U', "CHECKIN_LEITURA", "CKL_SEM_RESPOSTA")}};
}

// A desk's list by name, with one row per ticket type it names (or one row of NULL types when it names none).
TDeskRoutine ReadList()
{
    return {
        TDeskRoutine::TKind::Procedure,
        QStringLiteral("KIVO_MESA_LISTA"),
        QStringLiteral(
            "CREATE OR ALTER PROCEDURE KIVO_MESA_LISTA (NOME TYPE OF COLUMN CHECKIN_LISTA.LIS_NOME)\n"
            "RETURNS (LIS_ID TYPE OF COLUMN CHECKIN_LISTA.LIS_ID, LIS_EVE_ID TYPE OF COLUMN CHECKIN_LISTA.LIS_EVE_ID,\n"
            "  LIS_DE VARCHAR(24), LIS_ATE VARCHAR(24),\n"
            "  LIS_REENTRADA TYPE OF COLUMN CHECKIN_LISTA.LIS_REENTRADA, LIS_ATIVA TYPE OF COLUMN "
            "CHECKIN_LISTA.LIS_ATIVA,\n"
            "  LII_ING_ID TYPE OF COLUMN CHECKIN_LISTA_INGRESSO.LII_ING_ID,\n"
            "  LII_ADMITE TYPE OF COLUMN CHECKIN_LISTA_INGRESSO.LII_ADMITE,\n"
            "  LII_ATENCAO TYPE OF COLUMN CHECKIN_LISTA_INGRESSO.LII_ATENCAO,\n"
            "  ING_DESCRICAO TYPE OF COLUMN INGRESSO.ING_DESCRICAO)\n"
            "AS\n"),
        QStringLiteral("BEGIN\n"
                       "  FOR SELECT L.LIS_ID, L.LIS_EVE_ID, CAST(L.LIS_DE AS VARCHAR(24)), CAST(L.LIS_ATE AS "
                       "VARCHAR(24)),\n"
                       "      L.LIS_REENTRADA, L.LIS_ATIVA, T.LII_ING_ID, T.LII_ADMITE, T.LII_ATENCAO, "
                       "I.ING_DESCRICAO\n"
                       "    FROM CHECKIN_LISTA L LEFT JOIN CHECKIN_LISTA_INGRESSO T ON (T.LII_LIS_ID = L.LIS_ID)\n"
                       "      LEFT JOIN INGRESSO I ON (I.ING_ID = T.LII_ING_ID)\n"
                       "    WHERE L.LIS_NOME = :NOME ORDER BY T.LII_ING_ID\n"
                       "    INTO :LIS_ID, :LIS_EVE_ID, :LIS_DE, :LIS_ATE, :LIS_REENTRADA, :LIS_ATIVA, :LII_ING_ID,\n"
                       "      :LII_ADMITE, :LII_ATENCAO, :ING_DESCRICAO\n"
                       "  DO SUSPEND;\n"
                       "END"),
        {Right('S', "CHECKIN_LISTA"), Right('S', "CHECKIN_LISTA_INGRESSO"), Right('S', "INGRESSO")}};
}

// One exit, guarded like an admission: the sale with its own barcode, admitted, and inside as the desk read it
// (LIDO_DENTRO: the presence read, NULL for none; otherwise GRAVADA is 0). The presence and the journal row
// (kind 7) are written together; the sale's count never changes.
TDeskRoutine RecordExit()
{
    return {
        TDeskRoutine::TKind::Procedure,
        QStringLiteral("KIVO_MESA_SAIDA"),
        QStringLiteral(
            "CREATE OR ALTER PROCEDURE KIVO_MESA_SAIDA (VEN_ID TYPE OF COLUMN VENDA.VEN_ID, EAN VARCHAR(128),\n"
            "  LIDO_DENTRO TYPE OF COLUMN CHECKIN_PRESENCA.PRE_DENTRO, AGORA TIMESTAMP,\n"
            "  CAIXA TYPE OF COLUMN CHECKIN_LEITURA.CKL_CAIXA, USUARIO TYPE OF COLUMN CHECKIN_LEITURA.CKL_USUARIO,\n"
            "  TOKEN TYPE OF COLUMN CHECKIN_LEITURA.CKL_TOKEN, LIS_ID TYPE OF COLUMN CHECKIN_LEITURA.CKL_LIS_ID)\n"
            "RETURNS (CKL_ID TYPE OF COLUMN CHECKIN_LEITURA.CKL_ID, GRAVADA SMALLINT)\n"
            "AS\n"),
        QStringLiteral(
            "DECLARE VARIABLE ADMITIDA SMALLINT;\n"
            "BEGIN\n"
            "  CKL_ID = NULL;\n"
            "  GRAVADA = 0;\n"
            "  SELECT IIF(V.VEN_CHECKIN = 1 OR V.VEN_QTDE_LIDA > 0, 1, 0) FROM VENDA V\n"
            "    WHERE V.VEN_ID = :VEN_ID AND V.VEN_EAN = :EAN INTO :ADMITIDA;\n"
            "  IF (ROW_COUNT = 0) THEN\n"
            "    EXCEPTION KIVO_LEITURA_INVALIDA 'O código de barras não é o desta venda.';\n"
            "  IF (ADMITIDA = 0 OR LIDO_DENTRO = 0 OR AGORA IS NULL) THEN\n"
            "    EXCEPTION KIVO_LEITURA_INVALIDA 'Este ingresso não está dentro.';\n"
            "  IF (LIDO_DENTRO IS NULL) THEN\n"
            "  BEGIN\n"
            "    IF (NOT EXISTS (SELECT 1 FROM CHECKIN_PRESENCA P WHERE P.PRE_VEN_ID = :VEN_ID)) THEN\n"
            "    BEGIN\n"
            "      INSERT INTO CHECKIN_PRESENCA (PRE_VEN_ID, PRE_DENTRO, PRE_DTHR, PRE_LIS_ID)\n"
            "        VALUES (:VEN_ID, 0, :AGORA, :LIS_ID);\n"
            "      GRAVADA = 1;\n"
            "      WHEN GDSCODE unique_key_violation DO GRAVADA = 0;\n"
            "    END\n"
            "  END\n"
            "  ELSE\n"
            "  BEGIN\n"
            "    UPDATE CHECKIN_PRESENCA SET PRE_DENTRO = 0, PRE_DTHR = :AGORA, PRE_LIS_ID = :LIS_ID\n"
            "      WHERE PRE_VEN_ID = :VEN_ID AND PRE_DENTRO = 1;\n"
            "    IF (ROW_COUNT > 0) THEN GRAVADA = 1;\n"
            "  END\n"
            "  IF (GRAVADA = 1) THEN\n"
            "  BEGIN\n"
            "    CKL_ID = NEXT VALUE FOR SEQ_CKL_ID;\n"
            "    INSERT INTO CHECKIN_LEITURA (CKL_ID, CKL_DTHR, CKL_EAN, CKL_VEN_ID, CKL_RESULTADO, CKL_CAIXA, "
            "CKL_USUARIO,\n"
            "        CKL_TOKEN, CKL_USUARIO_BD, CKL_LIS_ID)\n"
            "      VALUES (:CKL_ID, :AGORA, TRIM(:EAN), :VEN_ID, 7, :CAIXA, :USUARIO, :TOKEN, CURRENT_USER, "
            ":LIS_ID);\n"
            "  END\n"
            "  SUSPEND;\n"
            "END"),
        {Right('S', "VENDA"), Right('S', "CHECKIN_PRESENCA"), Right('I', "CHECKIN_PRESENCA"),
         Right('U', "CHECKIN_PRESENCA"), Right('I', "CHECKIN_LEITURA"),
         Right('G', "SEQ_CKL_ID", "", TGrant::otSequence), Raises()}};
}

// One re-entry: a sale of the list's event that went out, on an active list that allows re-entry. The presence
// goes back to inside with its journal row (kind 8); the sale's count is untouched.
TDeskRoutine RecordReentry()
{
    return {
        TDeskRoutine::TKind::Procedure,
        QStringLiteral("KIVO_MESA_REENTRADA"),
        QStringLiteral(
            "CREATE OR ALTER PROCEDURE KIVO_MESA_REENTRADA (VEN_ID TYPE OF COLUMN VENDA.VEN_ID, EAN VARCHAR(128),\n"
            "  LIS_ID TYPE OF COLUMN CHECKIN_LISTA.LIS_ID, AGORA TIMESTAMP,\n"
            "  CAIXA TYPE OF COLUMN CHECKIN_LEITURA.CKL_CAIXA, USUARIO TYPE OF COLUMN CHECKIN_LEITURA.CKL_USUARIO,\n"
            "  TOKEN TYPE OF COLUMN CHECKIN_LEITURA.CKL_TOKEN)\n"
            "RETURNS (CKL_ID TYPE OF COLUMN CHECKIN_LEITURA.CKL_ID, GRAVADA SMALLINT)\n"
            "AS\n"),
        QStringLiteral(
            "BEGIN\n"
            "  CKL_ID = NULL;\n"
            "  GRAVADA = 0;\n"
            "  IF (NOT EXISTS (SELECT 1 FROM VENDA V WHERE V.VEN_ID = :VEN_ID AND V.VEN_EAN = :EAN)) THEN\n"
            "    EXCEPTION KIVO_LEITURA_INVALIDA 'O código de barras não é o desta venda.';\n"
            "  IF (AGORA IS NULL OR NOT EXISTS (SELECT 1 FROM CHECKIN_LISTA L JOIN VENDA V ON (V.VEN_EVE_ID = "
            "L.LIS_EVE_ID)\n"
            "      WHERE L.LIS_ID = :LIS_ID AND L.LIS_ATIVA = 1 AND L.LIS_REENTRADA = 1 AND V.VEN_ID = :VEN_ID)) "
            "THEN\n"
            "    EXCEPTION KIVO_LEITURA_INVALIDA 'Esta lista não permite reentrada deste ingresso.';\n"
            "  UPDATE CHECKIN_PRESENCA SET PRE_DENTRO = 1, PRE_DTHR = :AGORA, PRE_LIS_ID = :LIS_ID\n"
            "    WHERE PRE_VEN_ID = :VEN_ID AND PRE_DENTRO = 0;\n"
            "  IF (ROW_COUNT > 0) THEN\n"
            "  BEGIN\n"
            "    CKL_ID = NEXT VALUE FOR SEQ_CKL_ID;\n"
            "    INSERT INTO CHECKIN_LEITURA (CKL_ID, CKL_DTHR, CKL_EAN, CKL_VEN_ID, CKL_RESULTADO, CKL_CAIXA, "
            "CKL_USUARIO,\n"
            "        CKL_TOKEN, CKL_USUARIO_BD, CKL_LIS_ID)\n"
            "      VALUES (:CKL_ID, :AGORA, TRIM(:EAN), :VEN_ID, 8, :CAIXA, :USUARIO, :TOKEN, CURRENT_USER, "
            ":LIS_ID);\n"
            "    GRAVADA = 1;\n"
            "  END\n"
            "  SUSPEND;\n"
            "END"),
        {Right('S', "VENDA"), Right('S', "CHECKIN_LISTA"), Right('S', "CHECKIN_PRESENCA"),
         Right('U', "CHECKIN_PRESENCA"), Right('I', "CHECKIN_LEITURA"),
         Right('G', "SEQ_CKL_ID", "", TGrant::otSequence), Raises()}};
}

// An entry a desk decided while its server was gone, sent once the server is back, as often as it takes: the
// scan's token makes a resend answer what the first sending did (REPETIDA 1) and write nothing. Decided again on
// the sale as it stands now: admitted (RESULTADO 1, the sale counts it), or a conflict (9: the ticket was used
// meanwhile elsewhere, or within INTERVALO hours), which only the journal keeps. RESULTADO 0: no sale has the
// barcode any more. The sale is locked while it is decided, so two desks sending at once are decided in turn.
TDeskRoutine AdmitOffline()
{
    return {
        TDeskRoutine::TKind::Procedure,
        QStringLiteral("KIVO_MESA_ENTRADA_OFFLINE"),
        QStringLiteral(
            "CREATE OR ALTER PROCEDURE KIVO_MESA_ENTRADA_OFFLINE (EAN VARCHAR(128), QUANDO TIMESTAMP, INTERVALO "
            "INTEGER,\n"
            "  CAIXA TYPE OF COLUMN CHECKIN_LEITURA.CKL_CAIXA, USUARIO TYPE OF COLUMN CHECKIN_LEITURA.CKL_USUARIO,\n"
            "  TOKEN TYPE OF COLUMN CHECKIN_LEITURA.CKL_TOKEN, LIS_ID TYPE OF COLUMN CHECKIN_LEITURA.CKL_LIS_ID = "
            "NULL)\n"
            "RETURNS (RESULTADO SMALLINT, REPETIDA SMALLINT, CKL_ID TYPE OF COLUMN CHECKIN_LEITURA.CKL_ID,\n"
            "  ENTRADA TYPE OF COLUMN CHECKIN_LEITURA.CKL_ENTRADA)\n"
            "AS\n"),
        QStringLiteral(
            "DECLARE VARIABLE VENDA_ID INTEGER;\n"
            "DECLARE VARIABLE VIAS INTEGER;\n"
            "DECLARE VARIABLE LIDAS INTEGER;\n"
            "DECLARE VARIABLE FEZ SMALLINT;\n"
            "DECLARE VARIABLE ANTERIOR TIMESTAMP;\n"
            "DECLARE VARIABLE HORA TIMESTAMP;\n"
            "BEGIN\n"
            "  RESULTADO = 0;\n"
            "  REPETIDA = 0;\n"
            "  CKL_ID = NULL;\n"
            "  ENTRADA = NULL;\n"
            "  IF (TOKEN IS NULL OR QUANDO IS NULL) THEN\n"
            "    EXCEPTION KIVO_LEITURA_INVALIDA 'Uma entrada offline precisa do seu token e da sua hora.';\n"
            "  HORA = CAST(LEFT(CAST(:QUANDO AS VARCHAR(24)), 19) AS TIMESTAMP);\n"
            "  SELECT FIRST 1 V.VEN_ID, COALESCE(I.ING_VIAS, 0) FROM VENDA V JOIN INGRESSO I ON (I.ING_ID = "
            "V.VEN_ING_ID)\n"
            "    WHERE V.VEN_EAN = :EAN ORDER BY V.VEN_ID INTO :VENDA_ID, :VIAS;\n"
            "  IF (ROW_COUNT = 0) THEN\n"
            "  BEGIN\n"
            "    SUSPEND;\n"
            "    EXIT;\n"
            "  END\n"
            "  SELECT V.VEN_CHECKIN, COALESCE(V.VEN_QTDE_LIDA, 0), V.VEN_CHECKIN_DTHR FROM VENDA V\n"
            "    WHERE V.VEN_ID = :VENDA_ID WITH LOCK INTO :FEZ, :LIDAS, :ANTERIOR;\n"
            "  SELECT FIRST 1 L.CKL_ID, L.CKL_RESULTADO, L.CKL_ENTRADA FROM CHECKIN_LEITURA L\n"
            "    WHERE L.CKL_VEN_ID = :VENDA_ID AND L.CKL_TOKEN = :TOKEN AND L.CKL_RESULTADO IN (1, 9)\n"
            "    INTO :CKL_ID, :RESULTADO, :ENTRADA;\n"
            "  IF (ROW_COUNT > 0) THEN\n"
            "  BEGIN\n"
            "    REPETIDA = 1;\n"
            "    SUSPEND;\n"
            "    EXIT;\n"
            "  END\n"
            "  CKL_ID = NEXT VALUE FOR SEQ_CKL_ID;\n"
            "  IF ((VIAS <= 1 AND FEZ = 1) OR (VIAS > 1 AND (LIDAS >= VIAS OR (LIDAS > 0 AND ANTERIOR IS NOT NULL\n"
            "      AND ABS(DATEDIFF(SECOND FROM ANTERIOR TO HORA)) / 3600 < COALESCE(INTERVALO, 0))))) THEN\n"
            "  BEGIN\n"
            "    RESULTADO = 9;\n"
            "    INSERT INTO CHECKIN_LEITURA (CKL_ID, CKL_DTHR, CKL_EAN, CKL_VEN_ID, CKL_RESULTADO, CKL_MOTIVO, "
            "CKL_CODIGO,\n"
            "        CKL_CAIXA, CKL_USUARIO, CKL_TOKEN, CKL_USUARIO_BD, CKL_LIS_ID)\n"
            "      VALUES (:CKL_ID, :QUANDO, TRIM(:EAN), :VENDA_ID, 9, 'entrada em duplicidade (offline)', "
            "'offline_conflict',\n"
            "        :CAIXA, :USUARIO, :TOKEN, CURRENT_USER, :LIS_ID);\n"
            "  END\n"
            "  ELSE\n"
            "  BEGIN\n"
            "    RESULTADO = 1;\n"
            "    ENTRADA = LIDAS + 1;\n"
            "    UPDATE VENDA SET VEN_CHECKIN = 1, VEN_QTDE_LIDA = :ENTRADA, VEN_ONLINE = 0,\n"
            "        VEN_CHECKIN_DTHR = IIF(:ANTERIOR IS NOT NULL AND :ANTERIOR > :HORA, :ANTERIOR, :HORA)\n"
            "      WHERE VEN_ID = :VENDA_ID;\n"
            "    INSERT INTO CHECKIN_LEITURA (CKL_ID, CKL_DTHR, CKL_EAN, CKL_VEN_ID, CKL_RESULTADO, CKL_ENTRADA,\n"
            "        CKL_DTHR_ANTERIOR, CKL_CODIGO, CKL_CAIXA, CKL_USUARIO, CKL_TOKEN, CKL_USUARIO_BD, CKL_LIS_ID)\n"
            "      VALUES (:CKL_ID, :QUANDO, TRIM(:EAN), :VENDA_ID, 1, :ENTRADA, :ANTERIOR, 'offline', :CAIXA, "
            ":USUARIO,\n"
            "        :TOKEN, CURRENT_USER, :LIS_ID);\n"
            "  END\n"
            "  SUSPEND;\n"
            "END"),
        {Right('S', "VENDA"), Right('U', "VENDA", "VEN_CHECKIN"), Right('U', "VENDA", "VEN_CHECKIN_DTHR"),
         Right('U', "VENDA", "VEN_QTDE_LIDA"), Right('U', "VENDA", "VEN_ONLINE"), Right('S', "INGRESSO"),
         Right('S', "CHECKIN_LEITURA"), Right('I', "CHECKIN_LEITURA"), Right('G', "SEQ_CKL_ID", "", TGrant::otSequence),
         Raises()}};
}

// How many events have sales, up to two: a desk with no list or event says so when there are several.
TDeskRoutine EventsWithSales()
{
    return {TDeskRoutine::TKind::Procedure,
            QStringLiteral("KIVO_MESA_EVENTOS"),
            QStringLiteral("CREATE OR ALTER PROCEDURE KIVO_MESA_EVENTOS\n"
                           "RETURNS (EVENTOS INTEGER)\n"
                           "AS\n"),
            QStringLiteral("BEGIN\n"
                           "  SELECT COUNT(*) FROM (SELECT FIRST 2 E.EVE_ID FROM EVENTO E\n"
                           "    WHERE EXISTS (SELECT 1 FROM VENDA V WHERE V.VEN_EVE_ID = E.EVE_ID)) INTO :EVENTOS;\n"
                           "  SUSPEND;\n"
                           "END"),
            {Right('S', "EVENTO"), Right('S', "VENDA")}};
}

// A page of sales for a desk's local copy, in VEN_ID order after APOS_VEN_ID (EVENTO 0: every event). The barcode
// goes out for the copy to hash; the copy keeps only the hash. The outer joins keep the sales first, read along
// their key, so a page never sorts the table; a sale without its ticket type is left out, as the desk's read does.
TDeskRoutine CopySales()
{
    return {
        TDeskRoutine::TKind::Procedure,
        QStringLiteral("KIVO_MESA_COPIA"),
        QStringLiteral(
            "CREATE OR ALTER PROCEDURE KIVO_MESA_COPIA (EVENTO INTEGER, APOS_VEN_ID INTEGER, LIMITE INTEGER)\n"
            "RETURNS (VEN_ID TYPE OF COLUMN VENDA.VEN_ID, VEN_EAN TYPE OF COLUMN VENDA.VEN_EAN,\n"
            "  VEN_CHECKIN TYPE OF COLUMN VENDA.VEN_CHECKIN, VEN_CHECKIN_DTHR TYPE OF COLUMN VENDA.VEN_CHECKIN_DTHR,\n"
            "  VEN_QTDE_LIDA TYPE OF COLUMN VENDA.VEN_QTDE_LIDA, VEN_EVE_ID TYPE OF COLUMN VENDA.VEN_EVE_ID,\n"
            "  VEN_ING_ID TYPE OF COLUMN VENDA.VEN_ING_ID, ING_VIAS TYPE OF COLUMN INGRESSO.ING_VIAS,\n"
            "  ING_DESCRICAO TYPE OF COLUMN INGRESSO.ING_DESCRICAO, ING_TIPO TYPE OF COLUMN INGRESSO.ING_TIPO,\n"
            "  PRE_DENTRO TYPE OF COLUMN CHECKIN_PRESENCA.PRE_DENTRO)\n"
            "AS\n"),
        QStringLiteral(
            "BEGIN\n"
            "  FOR SELECT FIRST (MAXVALUE(0, MINVALUE(COALESCE(:LIMITE, 0), 50000))) V.VEN_ID, V.VEN_EAN, "
            "V.VEN_CHECKIN,\n"
            "      V.VEN_CHECKIN_DTHR, V.VEN_QTDE_LIDA, V.VEN_EVE_ID, V.VEN_ING_ID, I.ING_VIAS, I.ING_DESCRICAO, "
            "I.ING_TIPO,\n"
            "      P.PRE_DENTRO\n"
            "    FROM VENDA V LEFT JOIN INGRESSO I ON (V.VEN_ING_ID = I.ING_ID)\n"
            "      LEFT JOIN CHECKIN_PRESENCA P ON (P.PRE_VEN_ID = V.VEN_ID)\n"
            "    WHERE V.VEN_ID > COALESCE(:APOS_VEN_ID, 0) AND (COALESCE(:EVENTO, 0) = 0 OR V.VEN_EVE_ID = :EVENTO)\n"
            "      AND I.ING_ID IS NOT NULL\n"
            "    ORDER BY V.VEN_ID\n"
            "    INTO :VEN_ID, :VEN_EAN, :VEN_CHECKIN, :VEN_CHECKIN_DTHR, :VEN_QTDE_LIDA, :VEN_EVE_ID, :VEN_ING_ID,\n"
            "      :ING_VIAS, :ING_DESCRICAO, :ING_TIPO, :PRE_DENTRO\n"
            "  DO SUSPEND;\n"
            "END"),
        {Right('S', "VENDA"), Right('S', "INGRESSO"), Right('S', "CHECKIN_PRESENCA")}};
}

// The sales that journal rows after APOS_CKL_ID name (up to LIMITE rows of the journal), as KIVO_MESA_COPIA gives
// them. The last row always comes with VEN_ID NULL: ULTIMO_CKL_ID is the highest journal row read (APOS_CKL_ID
// when none) and LEITURAS how many were read. LIMITE 0 reads none and tells where the journal ends.
TDeskRoutine CopyChanges()
{
    return {
        TDeskRoutine::TKind::Procedure,
        QStringLiteral("KIVO_MESA_COPIA_MUDANCAS"),
        QStringLiteral(
            "CREATE OR ALTER PROCEDURE KIVO_MESA_COPIA_MUDANCAS (EVENTO INTEGER, APOS_CKL_ID BIGINT, LIMITE "
            "INTEGER)\n"
            "RETURNS (VEN_ID TYPE OF COLUMN VENDA.VEN_ID, VEN_EAN TYPE OF COLUMN VENDA.VEN_EAN,\n"
            "  VEN_CHECKIN TYPE OF COLUMN VENDA.VEN_CHECKIN, VEN_CHECKIN_DTHR TYPE OF COLUMN VENDA.VEN_CHECKIN_DTHR,\n"
            "  VEN_QTDE_LIDA TYPE OF COLUMN VENDA.VEN_QTDE_LIDA, VEN_EVE_ID TYPE OF COLUMN VENDA.VEN_EVE_ID,\n"
            "  VEN_ING_ID TYPE OF COLUMN VENDA.VEN_ING_ID, ING_VIAS TYPE OF COLUMN INGRESSO.ING_VIAS,\n"
            "  ING_DESCRICAO TYPE OF COLUMN INGRESSO.ING_DESCRICAO, ING_TIPO TYPE OF COLUMN INGRESSO.ING_TIPO,\n"
            "  PRE_DENTRO TYPE OF COLUMN CHECKIN_PRESENCA.PRE_DENTRO, ULTIMO_CKL_ID TYPE OF COLUMN "
            "CHECKIN_LEITURA.CKL_ID,\n"
            "  LEITURAS INTEGER)\n"
            "AS\n"),
        QStringLiteral(
            "DECLARE VARIABLE VENDA_ID INTEGER;\n"
            "BEGIN\n"
            "  ULTIMO_CKL_ID = COALESCE(APOS_CKL_ID, 0);\n"
            "  LEITURAS = 0;\n"
            "  IF (COALESCE(LIMITE, 0) <= 0) THEN\n"
            "    SELECT COALESCE(MAX(CKL_ID), 0) FROM CHECKIN_LEITURA INTO :ULTIMO_CKL_ID;\n"
            "  ELSE\n"
            "    SELECT COUNT(*), MAX(CKL_ID) FROM (SELECT FIRST (MINVALUE(:LIMITE, 50000)) L.CKL_ID FROM "
            "CHECKIN_LEITURA L\n"
            "      WHERE L.CKL_ID > :ULTIMO_CKL_ID ORDER BY L.CKL_ID) INTO :LEITURAS, :VENDA_ID;\n"
            "  IF (LEITURAS > 0) THEN\n"
            "  BEGIN\n"
            "    FOR SELECT DISTINCT L.CKL_VEN_ID FROM CHECKIN_LEITURA L\n"
            "      WHERE L.CKL_ID > :ULTIMO_CKL_ID AND L.CKL_ID <= :VENDA_ID AND L.CKL_VEN_ID IS NOT NULL\n"
            "      INTO :VEN_ID\n"
            "    DO BEGIN\n"
            "      FOR SELECT V.VEN_ID, V.VEN_EAN, V.VEN_CHECKIN, V.VEN_CHECKIN_DTHR, V.VEN_QTDE_LIDA, V.VEN_EVE_ID,\n"
            "          V.VEN_ING_ID, I.ING_VIAS, I.ING_DESCRICAO, I.ING_TIPO, P.PRE_DENTRO\n"
            "        FROM VENDA V JOIN INGRESSO I ON (V.VEN_ING_ID = I.ING_ID)\n"
            "          LEFT JOIN CHECKIN_PRESENCA P ON (P.PRE_VEN_ID = V.VEN_ID)\n"
            "        WHERE V.VEN_ID = :VEN_ID AND (COALESCE(:EVENTO, 0) = 0 OR V.VEN_EVE_ID = :EVENTO)\n"
            "        INTO :VEN_ID, :VEN_EAN, :VEN_CHECKIN, :VEN_CHECKIN_DTHR, :VEN_QTDE_LIDA, :VEN_EVE_ID, "
            ":VEN_ING_ID,\n"
            "          :ING_VIAS, :ING_DESCRICAO, :ING_TIPO, :PRE_DENTRO\n"
            "      DO SUSPEND;\n"
            "    END\n"
            "    ULTIMO_CKL_ID = VENDA_ID;\n"
            "  END\n"
            "  VEN_ID = NULL;\n"
            "  VEN_EAN = NULL;\n"
            "  SUSPEND;\n"
            "END"),
        {Right('S', "VENDA"), Right('S', "INGRESSO"), Right('S', "CHECKIN_PRESENCA"), Right('S', "CHECKIN_LEITURA")}};
}

// The door board's views: counts and journal rows, never a barcode.
TDeskRoutine BoardTicketTypes()
{
    return {TDeskRoutine::TKind::View,
            QStringLiteral("KIVO_PAINEL_INGRESSOS"),
            QStringLiteral("CREATE OR ALTER VIEW KIVO_PAINEL_INGRESSOS (ING_ID, ING_DESCRICAO, ING_TIPO) AS\n"),
            QStringLiteral("SELECT ING_ID, ING_DESCRICAO, ING_TIPO FROM INGRESSO"),
            {}};
}

// A sale counts as admitted when its read count says so; a sale checked in by a tool that keeps no count (NULL)
// counts once. An undone single entry has its count back at 0 and is not admitted.
TDeskRoutine BoardSales()
{
    return {
        TDeskRoutine::TKind::View,
        QStringLiteral("KIVO_PAINEL_VENDAS"),
        QStringLiteral("CREATE OR ALTER VIEW KIVO_PAINEL_VENDAS (EVE_ID, ING_ID, VENDIDAS, ADMITIDAS, ENTRADAS) AS\n"),
        QStringLiteral("SELECT VEN_EVE_ID, VEN_ING_ID, COUNT(*),\n"
                       "  SUM(CASE WHEN VEN_QTDE_LIDA > 0 OR (VEN_QTDE_LIDA IS NULL AND VEN_CHECKIN = 1) THEN 1 "
                       "ELSE 0 END),\n"
                       "  SUM(CASE WHEN VEN_QTDE_LIDA > 0 THEN VEN_QTDE_LIDA\n"
                       "    WHEN VEN_QTDE_LIDA IS NULL AND VEN_CHECKIN = 1 THEN 1 ELSE 0 END)\n"
                       "FROM VENDA GROUP BY VEN_EVE_ID, VEN_ING_ID"),
        {}};
}

// Admitted sales (as the board counts them) whose presence says they went out; a sale with no presence row is
// inside. Read from the presence rows, which are few: the sales are counted once, by KIVO_PAINEL_VENDAS.
TDeskRoutine BoardOutside()
{
    return {TDeskRoutine::TKind::View,
            QStringLiteral("KIVO_PAINEL_FORA"),
            QStringLiteral("CREATE OR ALTER VIEW KIVO_PAINEL_FORA (EVE_ID, ING_ID, FORA) AS\n"),
            QStringLiteral("SELECT V.VEN_EVE_ID, V.VEN_ING_ID, COUNT(*)\n"
                           "FROM CHECKIN_PRESENCA P JOIN VENDA V ON (V.VEN_ID = P.PRE_VEN_ID)\n"
                           "WHERE P.PRE_DENTRO = 0 AND (V.VEN_QTDE_LIDA > 0 OR (V.VEN_QTDE_LIDA IS NULL AND "
                           "V.VEN_CHECKIN = 1))\n"
                           "GROUP BY V.VEN_EVE_ID, V.VEN_ING_ID"),
            {}};
}

// Each check-in list with the ticket types it admits, one row per type (ING_ID NULL: it admits every type of its
// event).
TDeskRoutine BoardLists()
{
    return {TDeskRoutine::TKind::View,
            QStringLiteral("KIVO_PAINEL_LISTAS"),
            QStringLiteral(
                "CREATE OR ALTER VIEW KIVO_PAINEL_LISTAS (LIS_ID, LIS_NOME, LIS_EVE_ID, LIS_ATIVA, ING_ID) AS\n"),
            QStringLiteral("SELECT L.LIS_ID, L.LIS_NOME, L.LIS_EVE_ID, L.LIS_ATIVA, T.LII_ING_ID\n"
                           "FROM CHECKIN_LISTA L LEFT JOIN CHECKIN_LISTA_INGRESSO T ON (T.LII_LIS_ID = L.LIS_ID AND "
                           "T.LII_ADMITE = 1)"),
            {}};
}

// Exits, re-entries, misses and refusals by reason code, per desk list (NULL: desks without one), over the whole
// journal.
TDeskRoutine BoardListReadings()
{
    return {TDeskRoutine::TKind::View,
            QStringLiteral("KIVO_PAINEL_LISTA_LEITURAS"),
            QStringLiteral(
                "CREATE OR ALTER VIEW KIVO_PAINEL_LISTA_LEITURAS (LIS_ID, CKL_RESULTADO, CKL_CODIGO, LEITURAS) AS\n"),
            QStringLiteral("SELECT CKL_LIS_ID, CKL_RESULTADO, IIF(CKL_RESULTADO = 2, CKL_CODIGO, NULL), COUNT(*)\n"
                           "FROM CHECKIN_LEITURA WHERE CKL_RESULTADO IN (2, 3, 7, 8)\n"
                           "GROUP BY CKL_LIS_ID, CKL_RESULTADO, IIF(CKL_RESULTADO = 2, CKL_CODIGO, NULL)"),
            {}};
}

// A reason is kept for refusals only; one written with the barcode on a line before it loses that line.
TDeskRoutine BoardJournal()
{
    return {TDeskRoutine::TKind::View,
            QStringLiteral("KIVO_PAINEL_LEITURAS"),
            QStringLiteral("CREATE OR ALTER VIEW KIVO_PAINEL_LEITURAS (CKL_ID, CKL_DTHR, CKL_CAIXA, CKL_RESULTADO, "
                           "CKL_MOTIVO, CKL_CKL_ID, CKL_ENTRADA, CKL_CODIGO, CKL_LIS_ID) AS\n"),
            QStringLiteral("SELECT CKL_ID, CKL_DTHR, CKL_CAIXA, CKL_RESULTADO,\n"
                           "  IIF(CKL_RESULTADO = 2, IIF(POSITION(ASCII_CHAR(10) IN CKL_MOTIVO) > 0,\n"
                           "    SUBSTRING(CKL_MOTIVO FROM POSITION(ASCII_CHAR(10) IN CKL_MOTIVO) + 1), CKL_MOTIVO), "
                           "NULL),\n"
                           "  CKL_CKL_ID, CKL_ENTRADA, CKL_CODIGO, CKL_LIS_ID\n"
                           "FROM CHECKIN_LEITURA"),
            {}};
}

// A desk's state as it last told it: UPDATE OR INSERT by its name, with the server's time and login. FILA counts the
// offline decisions the desk has not sent yet.
TDeskRoutine ReportContact()
{
    return {TDeskRoutine::TKind::Procedure,
            QStringLiteral("KIVO_MESA_CONTATO"),
            QStringLiteral("CREATE OR ALTER PROCEDURE KIVO_MESA_CONTATO (MESA TYPE OF COLUMN CHECKIN_MESA.MES_NOME,\n"
                           "  ESTADO VARCHAR(20), FILA TYPE OF COLUMN CHECKIN_MESA.MES_FILA)\n"
                           "AS\n"),
            QStringLiteral(
                "BEGIN\n"
                "  IF (TRIM(COALESCE(MESA, '')) = '') THEN\n"
                "    EXCEPTION KIVO_LEITURA_INVALIDA 'Uma mesa informa o seu nome.';\n"
                "  IF (ESTADO IS NULL OR ESTADO NOT IN ('online', 'offline')) THEN\n"
                "    EXCEPTION KIVO_LEITURA_INVALIDA 'O estado de uma mesa é online ou offline.';\n"
                "  IF (FILA IS NULL OR FILA < 0) THEN\n"
                "    EXCEPTION KIVO_LEITURA_INVALIDA 'A fila de uma mesa é um número de 0 em diante.';\n"
                "  UPDATE OR INSERT INTO CHECKIN_MESA (MES_ID, MES_NOME, MES_ESTADO, MES_FILA, MES_CONTATO, "
                "MES_USUARIO_BD)\n"
                "    VALUES (COALESCE((SELECT M.MES_ID FROM CHECKIN_MESA M WHERE M.MES_NOME = TRIM(:MESA)),\n"
                "      NEXT VALUE FOR SEQ_MES_ID), TRIM(:MESA), :ESTADO, :FILA, CURRENT_TIMESTAMP, CURRENT_USER)\n"
                "    MATCHING (MES_NOME);\n"
                "END"),
            {Right('S', "CHECKIN_MESA"), Right('I', "CHECKIN_MESA"), Right('U', "CHECKIN_MESA"),
             Right('G', "SEQ_MES_ID", "", TGrant::otSequence), Raises()}};
}

// The key the desks sign their messages to each other with: the table is the owner's alone, and this is the one way
// a desk login reads it. No row: no key was set yet.
TDeskRoutine PeerKey()
{
    return {TDeskRoutine::TKind::Procedure,
            QStringLiteral("KIVO_MESA_CHAVE"),
            QStringLiteral("CREATE OR ALTER PROCEDURE KIVO_MESA_CHAVE\n"
                           "RETURNS (CHAVE TYPE OF COLUMN CHECKIN_CHAVE.CHV_VALOR)\n"
                           "AS\n"),
            QStringLiteral("BEGIN\n"
                           "  FOR SELECT FIRST 1 C.CHV_VALOR FROM CHECKIN_CHAVE C ORDER BY C.CHV_ID DESC INTO :CHAVE\n"
                           "  DO SUSPEND;\n"
                           "END"),
            {Right('S', "CHECKIN_CHAVE")}};
}

// Each desk's last report, with how many seconds ago the server heard it (the board's clock may not be the
// server's).
TDeskRoutine BoardDesks()
{
    return {TDeskRoutine::TKind::View,
            QStringLiteral("KIVO_PAINEL_MESAS"),
            QStringLiteral("CREATE OR ALTER VIEW KIVO_PAINEL_MESAS (MES_NOME, MES_ESTADO, MES_FILA, MES_CONTATO, "
                           "MES_SEGUNDOS) AS\n"),
            QStringLiteral("SELECT MES_NOME, MES_ESTADO, MES_FILA, MES_CONTATO,\n"
                           "  DATEDIFF(SECOND FROM MES_CONTATO TO CURRENT_TIMESTAMP)\n"
                           "FROM CHECKIN_MESA"),
            {}};
}

} // namespace

QStringList TDeskRoutine::GrantTexts() const
{
    QStringList texts;
    for (const TGrant& right : Rights) {
        texts << TDeskRights::GrantText(right, QStringLiteral("PROCEDURE ") + QuotedName(Name));
    }
    return texts;
}

TGrant TDeskRoutine::DeskRight() const
{
    TGrant grant;
    grant.Privilege = Kind == TKind::Procedure ? QLatin1Char('X') : QLatin1Char('S');
    grant.Object = Name;
    grant.ObjectType = Kind == TKind::Procedure ? TGrant::otProcedure : TGrant::otTable;
    return grant;
}

QString TDeskRoutines::CreateExceptionText()
{
    return QStringLiteral("CREATE EXCEPTION %1 'Pedido da mesa recusado pelo banco de dados.'").arg(ExceptionName());
}

const std::vector<TDeskRoutine>& TDeskRoutines::All()
{
    static const std::vector<TDeskRoutine> routines = {
        ReadSale(),      Admit(),           WriteReading(),   AdmissionDesk(),     RecentReadings(),
        SaleVersion(),   MarkUnanswered(),  TakeUnanswered(), ReadList(),          RecordExit(),
        RecordReentry(), EventsWithSales(), AdmitOffline(),   BoardTicketTypes(),  BoardSales(),
        BoardJournal(),  BoardOutside(),    BoardLists(),     BoardListReadings(), CopySales(),
        CopyChanges(),   ReportContact(),   PeerKey(),        BoardDesks()};
    return routines;
}

} // namespace kivo
