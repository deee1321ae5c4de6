#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

class ImportFixture;
struct ImportSummary;

// Statements as payment platforms and banks write them, made from their rows for the tests: the
// notes before the header, the header, the rows in the file's encoding.
namespace StatementFiles {

enum class Encoding { Utf8Bom, Gb18030 };

// Alipay's record as the app exports it: notes, a dashed line, the header, the rows given as
// "时间|分类|对方|对方账号|商品|收/支|金额|方式|状态|订单号|商家订单号" (numbers end in a tab, every row in
// a comma), CRLF.
QByteArray alipay(const QStringList& rows, Encoding encoding = Encoding::Utf8Bom);
// WeChat Pay's bill: UTF-8 with a byte-order mark, notes padded with commas, the header, the rows
// given as "时间|类型|对方|商品|收/支|金额|方式|状态". Each row's numbers come from its own text, so the
// same row in two exports is one transaction and two rows are two.
QByteArray wechat(const QStringList& rows);
// A bank card's statement in the signed layout (记账日期, 交易金额, 交易摘要, 对手信息…), its rows given
// as whole lines; the account number in the notes ends in last.
QByteArray bank(
    const QStringList& rows, const QString& last = QStringLiteral("1234"), Encoding encoding = Encoding::Utf8Bom);
// A bank card's statement in the split layout (交易日期 20240105, 收入金额 and 支出金额 with a leading
// tab, 摘要, 对方户名) in GB18030, its rows given as "yyyy-MM-dd|signed amount|摘要|对方户名".
QByteArray bankSplit(const QStringList& rows, const QString& last);

// One file of a household: its name, its bytes and the account of the rows that name none.
struct Statement {
    QString name;
    QByteArray bytes;
    QString account;
};

// Writes each statement into fixture's folder and books it, one after the other: the summary of
// each in *summaries. False, with the reason in *error, when a file is refused or not booked or has
// rows that cannot be read.
bool importAll(
    ImportFixture& fixture, const QList<Statement>& statements, QList<ImportSummary>* summaries, QString* error);

// Which accounts balances() lists: all of the book's, or those a bill touches (the default records'
// left out).
enum class Accounts { All, Touched };
// The balances of the book's accounts as the bills make them, "name=balance;…" by name.
QString balances(Accounts which = Accounts::Touched);
// The balances of the named accounts, "name=balance;…" in the order given.
QString balancesOf(const QStringList& accounts);

} // namespace StatementFiles

Q_DECLARE_METATYPE(StatementFiles::Statement)
Q_DECLARE_METATYPE(QList<StatementFiles::Statement>)
