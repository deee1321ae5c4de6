/*
 * Builds statement files in the layouts of two payment platforms and of bank cards, encoded as
 * those files are, and books lists of them through an ImportFixture one after another. Rows come
 * in as pipe-separated fields and are padded, tab-suffixed or reshaped for each layout before
 * encoding. balances sums the bills straight from the tables with SQL, while balancesOf asks the
 * account objects by name.
 */
#include "statementfiles.h"

#include <QCryptographicHash>
#include <QSqlQuery>
#include <QStringEncoder>

#include "data/maccount.h"
#include "importfixture.h"
#include "testenv.h"

namespace StatementFiles {

namespace {

QByteArray encoded(const QString& text, Encoding encoding)
{
    // Only the BOM case writes UTF-8; any other value falls through to GB18030.
    if (encoding == Encoding::Utf8Bom)
        return "\xEF\xBB\xBF" + text.toUtf8();
    QStringEncoder gb18030("GB18030");
    return gb18030.encode(text);
}

// A number of digits made from text: the same text, the same number.
QString numberOf(const QString& text, int digits)
{
    // Each hex digit of the SHA-1 becomes one decimal digit: '0'..'9' map to themselves and
    // 'a'..'f' to 0..5, so hex 'c' gives 2. The 40-character hash caps the length at 40 digits.
    const QByteArray hash = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex();
    QString number;
    for (char c : hash) {
        number += QChar(u'0' + (c >= 'a' ? c - 'a' : c - '0') % 10);
        if (number.size() == digits)
            break;
    }
    return number;
}

} // namespace

QByteArray alipay(const QStringList& rows, Encoding encoding)
{
    QString text = QStringLiteral(
        "------------------------------------------------------------------------------------\r\n"
        "导出信息：\r\n姓名：测试用户\r\n支付宝账户：test@example.com\r\n"
        "起始时间：[2024-03-01 00:00:00]    终止时间：[2024-05-31 23:59:59]\r\n"
        "导出交易类型：[全部]\r\n导出时间：[2024-06-01 10:00:00]\r\n共%1笔记录\r\n"
        "收入：0笔 0.00元\r\n支出：0笔 0.00元\r\n不计收支：0笔 0.00元\r\n\r\n"
        "特别提示：\r\n1.本回单内容可表明支付宝受理了相关交易申请。\r\n"
        "------------------------支付宝（中国）网络技术有限公司  电子客户回单------------------------\r\n"
        "交易时间,交易分类,交易对方,对方账号,商品说明,收/支,金额,收/付款方式,交易状态,交易订单号,"
        "商家订单号,备注,\r\n")
                       .arg(rows.size());
    for (const QString& row : rows) {
        QStringList fields = row.split(QLatin1Char('|'));
        // Fields 9 and 10, the two order numbers, get a trailing tab when present, as the export
        // writes them; empty ones stay empty.
        for (int i : { 9, 10 }) {
            if (!fields.value(i).isEmpty())
                fields[i] += QLatin1Char('\t');
        }
        // Short rows are padded to 12 fields so every line has all the header's columns, and the
        // extra "," after the join ends each line in a comma like the header.
        while (fields.size() < 12)
            fields << QString();
        text += fields.join(QLatin1Char(',')) + QStringLiteral(",\r\n");
    }
    return encoded(text, encoding);
}

QByteArray wechat(const QStringList& rows)
{
    QString text;
    const QStringList notes { QStringLiteral("微信支付账单明细"), QStringLiteral("微信昵称：[测试用户]"),
        QStringLiteral("起始时间：[2024-03-01 00:00:00] 终止时间：[2024-05-31 23:59:59]"),
        QStringLiteral("导出类型：[全部]"), QStringLiteral("导出时间：[2024-06-01 10:00:00]"), QString(),
        QStringLiteral("共%1笔记录").arg(rows.size()), QStringLiteral("收入：0笔 0.00元"),
        QStringLiteral("支出：0笔 0.00元"), QStringLiteral("中性交易：0笔 0.00元"), QStringLiteral("注："),
        QStringLiteral("1. 充值/提现/理财通购买/零钱通存取/信用卡还款等交易，将计入中性交易"),
        QStringLiteral("2. 本明细仅展示当前账单中的交易，不包括已删除的记录"),
        QStringLiteral("3. 本明细仅供个人对账使用"), QString(),
        QStringLiteral("----------------------微信支付账单明细列表--------------------") };
    for (const QString& note : notes)
        text += note + QStringLiteral(",,,,,,,,,,\n");
    text += QStringLiteral("交易时间,交易类型,交易对方,商品,收/支,金额(元),支付方式,当前状态,交易单号,商户单号,备注\n");
    for (const QString& row : rows) {
        // The transaction and merchant numbers come from the row's own text, so an identical row
        // in two exports gets identical numbers.
        text += row.split(QLatin1Char('|')).join(QLatin1Char(','))
            + QStringLiteral(",4200002024%1\t,1000%1\t,/\n").arg(numberOf(row, 12));
    }
    return encoded(text, Encoding::Utf8Bom);
}

QByteArray bank(const QStringList& rows, const QString& last, Encoding encoding)
{
    QString text = QStringLiteral("交易明细\n账号：6222 **** **** %1\n户名：测试用户\n币种：人民币\n"
                                  "起止日期：20240301-20240531\n记账日期,货币,交易金额,联机余额,交易摘要,对手信息\n")
                       .arg(last);
    for (const QString& row : rows)
        text += row + QLatin1Char('\n');
    // A byte-order mark only where the bank's own file has one: in the tests' plain UTF-8 it has none.
    return encoding == Encoding::Utf8Bom ? text.toUtf8() : encoded(text, encoding);
}

QByteArray bankSplit(const QStringList& rows, const QString& last)
{
    QString text = QStringLiteral("信用卡交易明细\r\n卡号：6225 **** **** %1\r\n户名：测试用户\r\n"
                                  "交易日期,交易时间,收入金额,支出金额,余额,摘要,对方户名\r\n")
                       .arg(last);
    for (const QString& row : rows) {
        const QStringList fields = row.split(QLatin1Char('|'));
        // A positive amount goes into the income column and a negative one into the expense
        // column, as an absolute value with two decimals behind a tab; zero leaves both empty. For
        // example "2024-01-05|-35.5|午饭|某餐厅" becomes "20240105,12:00:00,,\t35.50,\t0.00,午饭,某餐厅".
        const double amount = fields.value(1).toDouble();
        const QString money = QStringLiteral("\t%1").arg(std::abs(amount), 0, 'f', 2);
        text += QStringList { QString(fields.value(0)).remove(QLatin1Char('-')), QStringLiteral("12:00:00"),
            amount > 0 ? money : QString(), amount < 0 ? money : QString(), QStringLiteral("\t0.00"), fields.value(2),
            fields.value(3) }
                    .join(QLatin1Char(','))
            + QStringLiteral("\r\n");
    }
    return encoded(text, Encoding::Gb18030);
}

bool importAll(
    ImportFixture& fixture, const QList<Statement>& statements, QList<ImportSummary>* summaries, QString* error)
{
    // Stops at the first statement that fails, so *summaries then holds only the statements booked
    // before it.
    summaries->clear();
    for (const Statement& statement : statements) {
        const QString path = fixture.dataDir() + statement.name;
        ImportSource::Settings settings;
        settings.defaultAccount = statement.account;
        ImportPlan::Summary summary;
        if (!writeFile(path, statement.bytes) || !fixture.read(path, settings)) {
            *error = statement.name + QStringLiteral(": ") + fixture.error;
            return false;
        }
        // A problem in the plan, a failed booking or any unreadable row all count as failure; the
        // message joins the plan's problem, the fixture's error and the summary text.
        if (!fixture.plan->problem().isEmpty() || !fixture.book(&summary) || summary.unreadable > 0) {
            *error = statement.name + QStringLiteral(": ") + fixture.plan->problem() + fixture.error
                + ImportPlan::summaryText(summary);
            return false;
        }
        summaries->append(summary);
    }
    return true;
}

QString balances(Accounts which)
{
    QSqlQuery query;
    // An account's figure is the total of bills on it minus the transfers naming it as
    // to_account_id, so a transfer's amount counts with the opposite sign on the receiving
    // account. SQLite's total() gives 0.0 over no rows, so an account without bills shows 0.00.
    query.prepare(QStringLiteral(
        "select a.name, printf('%.2f', (select total(amount) from tbl_bill where account_id=a.id) - "
        "(select total(amount) from tbl_bill where to_account_id=a.id and kind='transfer')) from tbl_account a "
        "where ? or exists (select 1 from tbl_bill where account_id=a.id or to_account_id=a.id) order by a.name"));
    // Binding true makes the where clause hold for every account; binding false leaves only the
    // accounts that some bill names on either side.
    query.addBindValue(which == Accounts::All);
    query.exec();
    QStringList parts;
    while (query.next())
        parts << query.value(0).toString() + QLatin1Char('=') + query.value(1).toString();
    return parts.join(QLatin1Char(';'));
}

QString balancesOf(const QStringList& accounts)
{
    QStringList parts;
    // Goes through ImportFixture::balance, so an unknown name shows as -999999.00 and the account
    // cache is not cleared first.
    for (const QString& account : accounts)
        parts << account + QLatin1Char('=') + QString::number(ImportFixture::balance(account), 'f', 2);
    return parts.join(QLatin1Char(';'));
}

} // namespace StatementFiles
