/*
 * Prints a list of bills on paper. billsHtml builds an HTML table from the list: one header row,
 * then a date row each time the date changes, then one row per bill with its usage, its kind and
 * amount, its account and its note. printHtml gets a printer from a dialog and prints that HTML
 * through a QTextDocument. The dialog comes from one shared callable that setPrintDialog replaces;
 * when that callable is not set, a modal QPrintDialog runs instead.
 */
#include "bills/printhelper.h"

#include <QObject>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>
#include <optional>

#include "data/constants.h"
#include "data/maccount.h"
#include "data/mbill.h"
#include "data/mborrower.h"
#include "data/mcategory.h"
#include "data/metadata.h"

namespace {

PrintHelper::PrintDialog& printDialog()
{
    // A function-local static, so every PrintHelper shares the one stored dialog, and each print
    // after setPrintDialog uses the new one.
    static PrintHelper::PrintDialog dialog;
    return dialog;
}

bool runPrintDialog(QPrinter* printer)
{
    QPrintDialog dialog(printer);
    return dialog.exec() == QDialog::Accepted;
}

template <typename Record> QString printNameOf(const Record* record)
{
    // A null record prints a fixed placeholder text, so a bill without a linked record still gets
    // its row.
    return record ? record->getName() : QObject::tr("出错啦~~~");
}

QString cell(const QString& text)
{
    // Escaped, so a name holding < or & prints as text rather than as markup.
    return QStringLiteral("<td>") + text.toHtmlEscaped() + QStringLiteral("</td>");
}

} // namespace

PrintHelper::PrintHelper() = default;

PrintHelper::Result PrintHelper::printBills(QList<MBill*>* bills)
{
    return printHtml(billsHtml(bills));
}

PrintHelper::Result PrintHelper::printHtml(const QString& html)
{
    QPrinter printer(QPrinter::HighResolution);
    const PrintDialog& dialog = printDialog();
    // A cancelled dialog returns before the document is built, so nothing is printed.
    if (!(dialog ? dialog(&printer) : runPrintDialog(&printer)))
        return Result::Cancelled;
    QTextDocument document;
    document.setHtml(html);
    document.print(&printer);
    // Only the printer's Error state counts as a failure.
    return printer.printerState() == QPrinter::Error ? Result::Failed : Result::Printed;
}

QString PrintHelper::billsHtml(QList<MBill*>* bills)
{
    QString html = QStringLiteral("<!doctype html><html><head><style type=\"text/css\">   body,td,th,table {  "
                                  "font-size: 10pt;} </style></head><body>");
    html += QStringLiteral(
        "<table width=\"100%\" border=\"1\" cellspacing=0 cellpadding=2  style=\"border-color:#000\" >");
    html += QStringLiteral("<tr style=\"background-color:#F5F5F5\">");
    for (const QString& title : { QObject::tr("用途"), QObject::tr("金额"), QObject::tr("账户"), QObject::tr("说明") })
        html += cell(title);
    html += QStringLiteral("</tr>");

    const MetaData* kinds = Constants::getInstance()->getBillKinds();
    // Empty before the first bill, so the first bill always gets a date row.
    std::optional<QDate> previous;
    const QList<MBill*> none;
    // A null list prints the header row alone.
    for (MBill* bill : std::as_const(bills ? *bills : none)) {
        // The list comes sorted by date, so every date gets one row above its bills.
        if (!previous || bill->getDate() != *previous) {
            html += QStringLiteral("<tr><td colspan=\"4\">") + bill->getDate().toString(QStringLiteral("yyyy-MM-dd"))
                + QStringLiteral("</td></tr>");
        }
        previous = bill->getDate();
        html += QStringLiteral("<tr>");
        html += cell(usageText(bill));
        // The amount has two decimals after the kind's label, so 12.5 prints as "12.50".
        html += cell(kinds->getLabel(bill->getKind()) + QLatin1Char(' ') + QString::number(bill->getAmount(), 'f', 2));
        html += cell(accountText(bill));
        html += cell(noteText(bill));
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</table></body></html>");
    return html;
}

QString PrintHelper::usageText(MBill* bill)
{
    const QString kind = bill->getKind();
    // Category kinds show "category - subcategory", transfers show the receiving account, and all
    // other kinds show the borrower.
    if (MBill::isCategoryKind(kind))
        return printNameOf(bill->getCategory()) + QStringLiteral(" - ") + printNameOf(bill->getSubCategory());
    if (kind == MBill::Transfer)
        return printNameOf(bill->getToAccount());
    return printNameOf(bill->getBorrower());
}

QString PrintHelper::accountText(MBill* bill)
{
    return printNameOf(bill->getAccount());
}

QString PrintHelper::noteText(MBill* bill)
{
    // The title is used when it is set; the description is used only when the title is empty.
    return bill->getTitle().isEmpty() ? bill->getDescription() : bill->getTitle();
}

void PrintHelper::setPrintDialog(PrintDialog dialog)
{
    printDialog() = std::move(dialog);
}
