/*
 * Sorts each row of an import into one counter of ImportSummary and turns the counters into the
 * closing text the user reads. count tests a row's status in a fixed order, so a row lands in only
 * one counter; a ticked row counts as booked whatever duplicate status it has. text puts together
 * the lines that are always there, the optional lines from the static helpers (each empty when it
 * has nothing to say), then the listed lines of unreadable rows and notes.
 */
#include "import/importsummary.h"

#include <algorithm>

#include <QObject>
#include <QStringList>

#include "import/importrow.h"

namespace {

// Appends "第 n 行：text" for each of lines, at most maxListed of them (all when negative), then
// more with the number left out.
void listLines(QStringList* out, const QList<QPair<int, QString>>& lines, int maxListed, const QString& more)
{
    for (qsizetype listed = 0; listed < lines.size(); ++listed) {
        if (maxListed >= 0 && listed == maxListed) {
            *out << more.arg(lines.size() - listed);
            break;
        }
        *out << QObject::tr("第 %1 行：%2").arg(lines.at(listed).first).arg(lines.at(listed).second);
    }
}

} // namespace

void ImportSummary::count(const ImportRow& row)
{
    using Status = ImportRow::Status;
    if (row.status == Status::Unreadable) {
        ++unreadable;
        unreadableRows.append({ row.line, row.reason });
    } else if (row.status == Status::Skipped && row.waits) {
        ++waiting;
    } else if (row.status == Status::Skipped) {
        ++notBooked;
        // A linear search keeps the reasons in the order they first come; a reason already seen
        // only has its count raised.
        const auto reason = std::find_if(notBookedReasons.begin(), notBookedReasons.end(),
            [&row](const QPair<QString, int>& counted) { return counted.first == row.reason; });
        if (reason == notBookedReasons.end())
            notBookedReasons.append({ row.reason, 1 });
        else
            ++reason->second;
    } else if (row.status == Status::Converts) {
        ++converted;
    } else if (row.ticked) {
        ++booked;
    } else if (row.status == Status::PossibleDuplicate) {
        ++possibleDuplicates;
    } else {
        ++duplicates;
    }
}

QString ImportSummary::text(const ImportSummary& summary, int maxListed)
{
    QStringList lines;
    // A dry run words the count as what would be booked, not what was.
    lines
        << (summary.dryRun ? QObject::tr("将导入 %1 条账目。") : QObject::tr("已导入 %1 条账目。")).arg(summary.booked);
    lines << QObject::tr("跳过重复的账目 %1 条。").arg(summary.duplicates);
    lines << QObject::tr("无法读取的行 %1 条。").arg(summary.unreadable);
    // Empty helper results are dropped so the text has no blank lines.
    for (const QString& line : { convertedText(summary), possibleDuplicatesText(summary), notBookedText(summary),
             statementNotesText(summary.notesBefore, summary.notesAfter) }) {
        if (!line.isEmpty())
            lines << line;
    }
    // maxListed applies to each list on its own, so up to twice maxListed numbered lines can
    // appear.
    listLines(&lines, summary.unreadableRows, maxListed, QObject::tr("……（还有 %1 行）"));
    listLines(&lines, summary.notes, maxListed, QObject::tr("……（还有 %1 处）"));
    if (summary.createdNames > 0)
        lines << QObject::tr("新建了 %1 个账户、类别、成员或借款人。").arg(summary.createdNames);
    if (!summary.backupName.isEmpty())
        lines << QObject::tr("导入前的备份：%1\n"
                             "用这个备份恢复，账本回到导入前的样子；但导入后同步过的账本，"
                             "恢复后的下一次同步会从服务器取回导入的账目。"
                             "要撤销导入，请在同步之前恢复，或者删除导入的账目。")
                     .arg(summary.backupName);
    return lines.join(QLatin1Char('\n'));
}

QString ImportSummary::notBookedText(const ImportSummary& summary)
{
    QStringList lines;
    // Reasons [("A", 2), ("B", 1)] give "A 2 条，B 1 条" after the total.
    if (summary.notBooked > 0) {
        QStringList reasons;
        for (const auto& reason : summary.notBookedReasons)
            reasons << QObject::tr("%1 %2 条").arg(reason.first).arg(reason.second);
        lines << QObject::tr("没有动用资金、不记账的行 %1 条：%2。")
                     .arg(summary.notBooked)
                     .arg(reasons.join(QObject::tr("，")));
    }
    if (summary.waiting > 0)
        lines << QObject::tr("等待订单的退款 %1 条：账本记下它们，导入它们的订单时一起记账。").arg(summary.waiting);
    return lines.join(QLatin1Char('\n'));
}

QString ImportSummary::convertedText(const ImportSummary& summary)
{
    if (summary.converted == 0)
        return QString();
    QString text = (summary.dryRun ? QObject::tr("账本中已有的 %1 条账目将改为转账：它们是文件中转账的另一方。")
                                   : QObject::tr("已有的 %1 条账目改为转账：它们是文件中转账的另一方。"))
                       .arg(summary.converted);
    // Removed bills are only reported together with converted ones, since the text is empty when
    // nothing was converted.
    if (summary.removed > 0)
        text += (summary.dryRun ? QObject::tr("同一笔转账在另一账户的 %1 条账目将删除。")
                                : QObject::tr("同一笔转账在另一账户的 %1 条账目已删除。"))
                    .arg(summary.removed);
    return text;
}

QString ImportSummary::possibleDuplicatesText(const ImportSummary& summary)
{
    if (summary.possibleDuplicates == 0)
        return QString();
    return QObject::tr(
        "可能重复、没有导入的账目 %1 条：账本中已有同一账户、同一金额、日期相差不超过一天而标题不同的账目。")
        .arg(summary.possibleDuplicates);
}

QString ImportSummary::statementNotesText(int before, int after)
{
    if (before > 0 && after > 0)
        return QObject::tr("跳过开头 %1 行和末尾 %2 行说明。").arg(before).arg(after);
    if (before > 0)
        return QObject::tr("跳过开头 %1 行说明。").arg(before);
    if (after > 0)
        return QObject::tr("跳过末尾 %1 行说明。").arg(after);
    return QString();
}
