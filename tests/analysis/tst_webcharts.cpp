/*
 * Tests the analysis charts and reports in a real web view. Each test fills a book, shows a page
 * in a window through host or ShownPage, clicks its chart or report button and waits for the
 * drawing. It then queries the page through evaluate with small script helpers. A
 * WebTesting::Console attached to each view gathers script errors, and every test ends by
 * requiring it to be empty. The first test reads /proc to check that the engine library is neither
 * mapped nor running as a child before the first chart, so it must run first in a fresh process.
 */
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <unistd.h>

#include "analysis/reportpages.h"
#include "analysis/reportview.h"
#include "analysis/reportviewloader.h"
#include "analysis/waccountanalysis.h"
#include "analysis/wcategoryanalysis.h"
#include "analysisbook.h"
#include "data/dbsetting.h"
#include "data/filesetting.h"
#include "data/settingkeys.h"
#include "shell/mainwindow.h"
#include "webtesting.h"

using Ids = QVariantMap;
using WebTesting::evaluate;

namespace {

// The processes this one started (their names as the kernel keeps them, 15 characters at most).
QStringList childProcesses()
{
    // Walks every numeric /proc entry and keeps the name of each process whose parent pid is this
    // process's pid.
    QStringList names;
    const QString self = QString::number(::getpid());
    for (const QString& pid : QDir("/proc").entryList({ "[0-9]*" }, QDir::Dirs)) {
        QFile stat("/proc/" + pid + "/stat");
        // A process that ended between the listing and the open is skipped.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromUtf8(stat.readAll());
        // The name sits in parentheses and may hold spaces or ')' itself, so fields are split only
        // after the last ')'. For "123 (a b) S 456 ...", mid(close + 2) gives "S 456 ...", and
        // field 1 is the parent pid 456.
        const qsizetype close = line.lastIndexOf(')');
        const QStringList fields = line.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields.at(1) == self)
            names << line.mid(line.indexOf('(') + 1, close - line.indexOf('(') - 1);
    }
    return names;
}

bool engineProcessRuns()
{
    // Matched as a substring, so a name cut to 15 characters still counts when it keeps
    // "QtWebEngine".
    return childProcesses().filter("QtWebEngine").size() > 0;
}

// True when a file whose name holds library is mapped into this process.
bool mapped(const char* library)
{
    QFile maps("/proc/self/maps");
    // A substring search over the whole map text, so any mapped path containing the name matches.
    // A file that cannot be opened counts as not mapped.
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

bool engineMapped()
{
    // Read from the process's own memory map, so the check loads nothing itself.
    return mapped("libQt6WebEngineCore");
}

// A window holding widget, shown and exposed.
std::unique_ptr<QWidget> host(QWidget* widget, const QSize& size = QSize(1000, 640))
{
    // The layout makes widget a child of the window, so the returned pointer owns both.
    auto window = std::make_unique<QWidget>();
    window->resize(size);
    (new QVBoxLayout(window.get()))->addWidget(widget);
    window->show();
    // Null when the window is never exposed; every caller QVERIFYs the result.
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

QString texts(ReportView* view, const QString& selector)
{
    // Joins each match's textContent with '|', so no match gives an empty string. selector goes
    // inside single quotes in the script, so it must hold none itself.
    return evaluate(view,
        "Array.prototype.map.call(document.querySelectorAll('" + selector
            + "'), function(e) { return e.textContent; })"
              ".join('|')")
        .toString();
}

int count(ReportView* view, const QString& selector)
{
    return evaluate(view, "document.querySelectorAll('" + selector + "').length").toInt();
}

// Nothing is drawn over the texts of selector: each is what the user sees at its middle.
bool labelsOnTop(ReportView* view, const QString& selector)
{
    // Array.every is true for an empty list, so a selector that matches nothing passes.
    return evaluate(view,
        "Array.prototype.every.call(document.querySelectorAll('" + selector
            + "'), function(e) {"
              "    var box = e.getBoundingClientRect();"
              "    return document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)"
              "        === e; })")
        .toBool();
}

// The pie's legend keeps clear of the pie and of its labels, and stays within the chart.
bool legendKeepsClear(ReportView* view)
{
    // Takes the furthest right point of the pie (centre x plus radius) and of every data label.
    // The legend must start to the right of all of them and end within chart.chartWidth.
    return evaluate(view,
        "var legend = document.querySelector('.qv-legend').getBBox();"
        "var right = chart.pie.x + chart.pie.r;"
        "Array.prototype.forEach.call(document.querySelectorAll('.qv-data-label'), function(e) {"
        "    right = Math.max(right, e.getBBox().x + e.getBBox().width); });"
        "right < legend.x && legend.x + legend.width <= chart.chartWidth")
        .toBool();
}

// A page of the analyses in a window of size, showing its chart or report (button "pbChart" or
// "pbReport"), drawn, and the console of its view watched from the first load on.
struct ShownPage {
    std::unique_ptr<QWidget> window;
    ReportView* view = nullptr;
    std::unique_ptr<WebTesting::Console> console;

    // Returns false at the first step that fails, leaving the later members unset.
    bool show(WAnalysisPage* page, const QSize& size, const char* button)
    {
        window = host(page, size);
        if (!window)
            return false;
        // The click is what makes the view, so getReportView is read only after it.
        QTest::mouseClick(page->findChild<QPushButton*>(button), Qt::LeftButton);
        view = page->getReportView();
        if (!view)
            return false;
        // Attached before the wait, so errors of the first drawing are caught.
        console = std::make_unique<WebTesting::Console>(view);
        // Any button name other than "pbChart" waits for a report.
        return QByteArray(button) == "pbChart" ? WebTesting::waitForChart(view) : WebTesting::waitForReport(view);
    }
};

} // namespace

// Charts and reports in a real web view, offscreen: what the chart script draws, that the web
// engine stays out of the program until the first chart, and printing.
class TestWebCharts : public QObject {
    Q_OBJECT

private slots:
    void engineStaysOutUntilTheFirstChart();
    void pieDrawsEveryNameAsText();
    void pieLabelsNeverCutAFigure_data();
    void pieLabelsNeverCutAFigure();
    void columnsDrawTwoBarsPerPeriod_data();
    void columnsDrawTwoBarsPerPeriod();
    void reportPrintsWithItsChineseText();
    void reportCellsKeepTheirWords();
    void everyPageDrawsItsChart_data();
    void everyPageDrawsItsChart();
};

void TestWebCharts::engineStaysOutUntilTheFirstChart()
{
    // Checked before TestEnv or any window exists, so a library mapped at start-up fails here and
    // not later.
    QVERIFY2(!engineMapped(), "the web engine was mapped before the test began");
    TestEnv env;
    // No tray. The three settings below are switched off so that the window's start-up does only
    // what this test means to observe.
    MainWindow::environment().trayAvailable = [] { return false; };
    FileSetting* settings = FileSetting::getInstance();
    settings->setValue(SettingKeys::EnableAutoUpdate, false);
    settings->setValue(SettingKeys::BackupWhenStartup, false);
    settings->setValue(SettingKeys::BackupWhenClose, false);
    {
        MainWindow window;
        QVERIFY(window.isBookOpen());
        // One bill in the current month, so the category chart has exactly one slice (checked
        // below).
        addBillRow("expense", -30, QDate::currentDate(), Ids { { "category_id", "01" } });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // The bill list and every analysis page in its table.
        auto* months = window.findChild<QComboBox*>("cbMonthList");
        QVERIFY(months);
        months->setCurrentIndex(months->count() - 1);
        // Each analysis page is opened once, and the category page again at the end; opening them
        // must neither map the engine nor start its process.
        for (const char* button :
            { "pbCategoryAnalysis", "pbAccountAnalysis", "pbBorrowerAnalysis", "pbMemberAnalysis", "pbBillStat" })
            QTest::mouseClick(window.findChild<QPushButton*>(button), Qt::LeftButton);
        QTest::mouseClick(window.findChild<QPushButton*>("pbCategoryAnalysis"), Qt::LeftButton);
        QVERIFY(!engineMapped());
        QVERIFY(!mapped("quorvane-webview"));
        QVERIFY2(!engineProcessRuns(), qPrintable(childProcesses().join(", ")));

        auto* page = window.findChild<WCategoryAnalysis*>();
        // No view exists until the chart button is clicked.
        QVERIFY(!page->getReportView());
        QTest::mouseClick(page->findChild<QPushButton*>("pbChart"), Qt::LeftButton);
        ReportView* view = page->getReportView();
        QVERIFY(view);
        WebTesting::Console console(view);
        QVERIFY(WebTesting::waitForChart(view));
        QCOMPARE(count(view, ".qv-slice"), 1);
        QVERIFY(engineMapped());
        // The helper process starts later than the library is mapped, so it is polled for up to 30
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(engineProcessRuns(), 30000);
        QVERIFY2(console.errors().isEmpty(), qPrintable(console.errors().join('\n')));
    }
    // The window is gone by now. The settings instance, the default book and the window's
    // environment hooks are reset so that later tests start from defaults.
    DbSetting::setInstance(nullptr);
    TestBook::closeDefault();
    MainWindow::environment() = MainWindow::Environment();
}

void TestWebCharts::pieDrawsEveryNameAsText()
{
    AnalysisBook book;
    const QString injected = "</script><script>injected=1</script>";
    // A quote, a backslash, a script-closing tag, a newline and markup: each must come out as
    // literal text.
    const QStringList names = { "Kid's toys", "a\\b", injected, "x\ny", "Tom's <b>x</b>" };
    // The fourth amount is zero, so no bill is added for it and it shows in the legend only. The
    // others add up to 100, so each percentage equals its amount: 12 of 100 gives 12.00 %.
    const QList<double> amounts = { -12, -30, -8, 0, -50 };
    for (int i = 0; i < names.size(); ++i) {
        book.category(QString::number(i), names.at(i), "expense");
        if (amounts.at(i) != 0)
            book.bill("expense", amounts.at(i), QDate(2013, 5, 2), Ids { { "category_id", QString::number(i) } });
    }
    auto* page = new WCategoryAnalysis;
    const std::unique_ptr<QWidget> window = host(page, QSize(1600, 900));
    QVERIFY(window);
    QTest::mouseClick(page->findChild<QPushButton*>("pbChart"), Qt::LeftButton);
    ReportView* view = page->getReportView();
    QVERIFY(view);
    WebTesting::Console console(view);
    QVERIFY(WebTesting::waitForChart(view));

    // One slice and one label per point that is not zero, a legend item for every point.
    QCOMPARE(count(view, ".qv-slice"), 4);
    QStringList labels = texts(view, ".qv-data-label").split('|');
    // Sorted, so only the set of labels is compared; the legend below keeps category order. Labels
    // have no space before the colon, legend items do.
    labels.sort();
    QCOMPARE(labels,
        QStringList({ injected + " -8.00元: 8.00 %", "Kid's toys -12.00元: 12.00 %", "Tom's <b>x</b> -50.00元: 50.00 %",
            "a\\b -30.00元: 30.00 %" }));
    QCOMPARE(texts(view, ".qv-legend-item").split('|'),
        QStringList({ "Kid's toys -12.00元 : 12.00 %", "a\\b -30.00元 : 30.00 %", injected + " -8.00元 : 8.00 %",
            "x\ny 0.00元 : 0.00 %", "Tom's <b>x</b> -50.00元 : 50.00 %" }));
    // Had the name been inserted as markup, its script would have set this global.
    QVERIFY(evaluate(view, "typeof injected === 'undefined'").toBool());
    QCOMPARE(texts(view, ".qv-title"), QString("2013年5月支出分类分析"));
    // Only the year, the month and the kind are bold tspans in the title.
    QCOMPARE(texts(view, ".qv-title tspan[font-weight=bold]"), QString("2013|5|支出"));

    QVERIFY(legendKeepsClear(view));
    QVERIFY(labelsOnTop(view, ".qv-legend-item"));
    QVERIFY(labelsOnTop(view, ".qv-data-label"));

    // The slice's tooltip reads the point format; the chart follows the window's size.
    QVERIFY(evaluate(view,
        "var slice = document.querySelector('.qv-slice').getBoundingClientRect();"
        "document.querySelector('.qv-slice').dispatchEvent(new MouseEvent('mousemove', "
        "{ clientX: slice.left + slice.width / 2, clientY: slice.top + slice.height / 2 })); true")
                .toBool());
    // The tooltip has two spaces between the name and the figures.
    QCOMPARE(texts(view, ".qv-tooltip text"), QString("Kid's toys  -12.00元: 12.00%"));
    // waitUntil polls the expression, so the check does not rely on a fixed delay for the redraw.
    const int width = evaluate(view, "chart.chartWidth").toInt();
    window->resize(700, 500);
    QVERIFY(WebTesting::waitUntil(view, QString("chart.chartWidth < %1").arg(width)));
    // Narrow, the labels are shortened rather than run into the legend.
    QVERIFY(legendKeepsClear(view));
    // U+2026 is the ellipsis a shortened label carries.
    QVERIFY(texts(view, ".qv-data-label").contains(QChar(0x2026)));
    QVERIFY2(console.errors().isEmpty(), qPrintable(console.errors().join('\n')));
}

void TestWebCharts::pieLabelsNeverCutAFigure_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("slices");
    QTest::addColumn<bool>("allLabelled");
    // The page as the program's window of 1024 × 700 shows it, maximised on a screen of 1280 × 800,
    // and narrow: then the labels that have no room for their figures are left out.
    QTest::newRow("23 slices, 1024 × 700") << QSize(875, 545) << 23 << true;
    QTest::newRow("23 slices, maximised") << QSize(1130, 645) << 23 << true;
    QTest::newRow("8 slices, 1024 × 700") << QSize(875, 545) << 8 << true;
    // At this size some labels may be left out, so the label count is not checked for this row.
    QTest::newRow("8 slices, narrow") << QSize(640, 420) << 8 << false;
}

// Measured in the drawn chart: every label ends with its point's whole figures, and only its name
// may be shortened; the labels keep clear of each other and of the legend; the legend's columns are
// even, and no two slices share a colour.
void TestWebCharts::pieLabelsNeverCutAFigure()
{
    QFETCH(QSize, size);
    QFETCH(int, slices);
    QFETCH(bool, allLabelled);
    AnalysisBook book;
    for (int i = 0; i < slices; ++i) {
        const QString id = QString("c%1").arg(i);
        // The template is cut to 4 + (i * 7) % 12 characters before %1 is filled: i = 0 keeps 4, i
        // = 1 keeps 11, i = 2 keeps 6. The minimum of 4 always keeps %1, and 15 exceeds the
        // template's length, so that name stays whole.
        book.category(id, QString("第%1类：房贷车贷与日常开销").left(4 + (i * 7) % 12).arg(i), "expense");
        // Distinct, wide amounts: i = 0 gives -38027.12, and i = 22 gives -38027.12 - 28982.14 =
        // -67009.26.
        book.bill("expense", -38027.12 - i * 1317.37, QDate(2013, 5, 2), Ids { { "category_id", id } });
    }
    ShownPage shown;
    QVERIFY(shown.show(new WCategoryAnalysis, size, "pbChart"));
    ReportView* view = shown.view;

    // What each label would read whole, by the template's own formatter.
    const QStringList whole = evaluate(view,
        "chart.series[0].points.map(function(p) { return p.name + ' ' + p.y.toFixed(2) + '元: ' + "
        "p.percentage.toFixed(2) "
        "+ ' %'; }).join('|')")
                                  .toString()
                                  .split('|');
    const QStringList names
        = evaluate(view, "chart.series[0].points.map(function(p) { return p.name; }).join('|')").toString().split('|');
    QCOMPARE(whole.size(), slices);
    // SkipEmptyParts turns the empty string of a page with no labels into an empty list, not one
    // empty label.
    const QStringList labels = texts(view, ".qv-data-label").split('|', Qt::SkipEmptyParts);
    if (allLabelled)
        QCOMPARE(labels.size(), slices);
    for (const QString& label : labels) {
        bool matched = false;
        for (int i = 0; i < whole.size() && !matched; ++i) {
            // figures is the whole label minus its name, so it starts with the space before the
            // amount. A shortened label must end with the ellipsis and these figures, and the rest
            // must be a prefix of the name; chopped(figures.size() + 1) removes the figures and
            // the ellipsis.
            const QString figures = whole.at(i).mid(names.at(i).size());
            if (label == whole.at(i))
                matched = true;
            else if (label.endsWith(QChar(0x2026) + figures))
                matched = names.at(i).startsWith(label.chopped(figures.size() + 1));
        }
        QVERIFY2(matched, qPrintable(label));
    }

    QVERIFY(legendKeepsClear(view));
    QVERIFY(labelsOnTop(view, ".qv-data-label"));
    QVERIFY(labelsOnTop(view, ".qv-legend-item"));
    // Every pair of label boxes must be apart on x or on y, and none may start left of 0.
    QVERIFY2(evaluate(view,
                 "var boxes = Array.prototype.map.call(document.querySelectorAll('.qv-data-label'), function(e) {"
                 "    return e.getBBox(); });"
                 "boxes.every(function(a, i) { return a.x >= 0 && boxes.every(function(b, j) {"
                 "    return i === j || a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y"
                 "        || b.y + b.height <= a.y; }); })")
                 .toBool(),
        "labels overlap or leave the chart");
    // The legend's items, whole in their figures, in columns of even length.
    const QStringList columns = evaluate(view,
        "var counts = {}; Array.prototype.forEach.call(document.querySelectorAll('.qv-legend-item'), function(e) {"
        "    counts[e.getAttribute('x')] = (counts[e.getAttribute('x')] || 0) + 1; });"
        "Object.keys(counts).map(function(k) { return counts[k]; }).join('|')")
                                    .toString()
                                    .split('|');
    // slices is an upper bound for any column's count.
    int shortest = slices;
    int longest = 0;
    for (const QString& column : columns) {
        shortest = std::min(shortest, column.toInt());
        longest = std::max(longest, column.toInt());
    }
    // 23 items in three columns must split as 8, 8, 7; a split of 9, 9, 5 fails.
    QVERIFY2(longest - shortest <= 1, qPrintable(columns.join(", ")));
    // Every legend item ends with a negative amount and a percentage, each with two decimals.
    for (const QString& item : texts(view, ".qv-legend-item").split('|'))
        QVERIFY2(QRegularExpression(" -\\d+\\.\\d\\d元 : \\d+\\.\\d\\d %$").match(item).hasMatch(), qPrintable(item));
    // Counts distinct fill attributes; equal to slices means no colour repeats, even at 23 slices.
    QCOMPARE(evaluate(view,
                 "var fills = {}; Array.prototype.forEach.call(document.querySelectorAll('.qv-slice'), function(e) {"
                 "    fills[e.getAttribute('fill')] = true; }); Object.keys(fills).length")
                 .toInt(),
        slices);
    QVERIFY2(shown.console->errors().isEmpty(), qPrintable(shown.console->errors().join('\n')));
}

void TestWebCharts::columnsDrawTwoBarsPerPeriod_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("categories");
    QStringList months;
    // Names 201301 to 201312, from 201300 + month; the axis shows only the month's number.
    for (int month = 1; month <= 12; ++month)
        months << QString::number(201300 + month);
    QTest::newRow("a year") << months << "1|2|3|4|5|6|7|8|9|10|11|12";
    QStringList days;
    QStringList numbers;
    for (int day = 1; day <= 30; ++day) {
        // April has 30 days, so 2013-04-01 to 2013-04-30.
        days << QDate(2013, 4, day).toString("yyyy-MM-dd");
        numbers << QString::number(day);
    }
    QTest::newRow("a month of 30 days") << days << numbers.join('|');
}

void TestWebCharts::columnsDrawTwoBarsPerPeriod()
{
    QFETCH(QStringList, names);
    QFETCH(QString, categories);
    // Every period is zero except the fifth (index 4): an expense of -30 and an income of 100.
    QList<double> expenses(names.size(), 0.0);
    QList<double> incomes(names.size(), 0.0);
    expenses[4] = -30;
    incomes[4] = 100;
    QString error;
    // A view made straight from the loader, with no analysis page; error receives the reason when
    // it fails.
    ReportView* view = ReportViewLoader::create(nullptr, &error);
    QVERIFY2(view, qPrintable(error));
    const std::unique_ptr<QWidget> window = host(view->widget());
    QVERIFY(window);
    WebTesting::Console console(view);
    // The <b> in the title must be drawn as bold, so .qv-title reads without tags.
    view->setHtml(ReportPages::columnPage("<b>2013</b>年账目汇总", names, expenses, incomes));
    QVERIFY(WebTesting::waitForChart(view));

    // Two bars per period: 12 months give 24, 30 days give 60.
    QCOMPARE(count(view, ".qv-bar"), 2 * int(names.size()));
    QCOMPARE(texts(view, ".qv-category"), categories);
    QCOMPARE(texts(view, ".qv-legend-item"), QString("支出|收入"));
    QVERIFY(labelsOnTop(view, ".qv-legend-item"));
    // Bars stand on the axis; the zero ones have no height, the income of the fifth is the tallest.
    QCOMPARE(evaluate(view, "document.querySelectorAll('.qv-bar')[0].getAttribute('height')").toString(), QString("0"));
    QVERIFY(evaluate(view,
        "var bars = document.querySelectorAll('.qv-bar'); var n = bars.length / 2;"
        "+bars[n + 4].getAttribute('height') > +bars[4].getAttribute('height') && "
        "+bars[4].getAttribute('height') > 0")
                .toBool());
    // A mousemove one pixel inside the fifth expense bar's top-left corner.
    QVERIFY(evaluate(view,
        "var bar = document.querySelectorAll('.qv-bar')[4];"
        "var box = bar.getBoundingClientRect();"
        "bar.dispatchEvent(new MouseEvent('mousemove', { clientX: box.left + 1, clientY: box.top + 1 }));"
        "true")
                .toBool());
    // The figure reads 30.00 with no minus sign, although the expense was stored as -30.
    QCOMPARE(texts(view, ".qv-tooltip text"), QString("5 支出: 30.00 元"));
    QCOMPARE(texts(view, ".qv-title"), QString("2013年账目汇总"));
    QVERIFY2(console.errors().isEmpty(), qPrintable(console.errors().join('\n')));
}

void TestWebCharts::reportPrintsWithItsChineseText()
{
    AnalysisBook book;
    book.category("c1", "餐饮", "expense");
    book.category("c2", "Tom's <b>x</b>", "expense");
    book.bill("expense", -30, QDate(2013, 5, 2), Ids { { "category_id", "c1" } });
    auto* page = new WCategoryAnalysis;
    const std::unique_ptr<QWidget> window = host(page);
    QVERIFY(window);
    QTest::mouseClick(page->findChild<QPushButton*>("pbReport"), Qt::LeftButton);
    ReportView* view = page->getReportView();
    QVERIFY(view);
    WebTesting::Console console(view);
    QVERIFY(WebTesting::waitForReport(view));
    // The name must be text: it must be readable in the page, and no b element may appear in a
    // cell.
    QVERIFY(evaluate(view, "document.body.innerText").toString().contains("Tom's <b>x</b>"));
    QCOMPARE(count(view, "td b"), 0);

    QTemporaryDir folder;
    const QString pdf = folder.filePath("report.pdf");
    // The print dialog is replaced by a function that points the printer at a PDF in the temporary
    // folder and returns true.
    WAnalysisPage::setPrintDialog([pdf](QPrinter* printer, QWidget*) {
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdf);
        return true;
    });
    // The spy is made before the click, so a signal emitted during the click is still recorded.
    QSignalSpy finished(page, &WAnalysisPage::printFinished);
    QTest::mouseClick(page->findChild<QPushButton*>("pbPrint"), Qt::LeftButton);
    QVERIFY(finished.wait(60000));
    WAnalysisPage::setPrintDialog({});
    // The signal's first argument is the print's result.
    QCOMPARE(finished.first().first().toBool(), true);

    QProcess pdftotext;
    // pdftotext must be on the PATH; with "-" it writes the text to standard output, here as
    // UTF-8.
    pdftotext.start("pdftotext", { "-enc", "UTF-8", pdf, "-" });
    QVERIFY(pdftotext.waitForFinished(30000));
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    // The one bill of -30 is the whole month, so its category reads 100.00%.
    for (const char* expected : { "2013年5月分类分析", "分类明细", "餐饮", "-30.00", "100.00%", "Tom's <b>x</b>" })
        QVERIFY2(text.contains(QString::fromUtf8(expected)),
            qPrintable(QString::fromUtf8(expected) + " is missing from:\n" + text));
    QVERIFY2(console.errors().isEmpty(), qPrintable(console.errors().join('\n')));
}

// The account report has eleven columns: at the size the program opens with, names and kinds stay on
// one line (a name of a few words) and the page scrolls sideways instead.
void TestWebCharts::reportCellsKeepTheirWords()
{
    AnalysisBook book;
    const QStringList kinds = { "cash", "card", "credit", "fund", "stock", "other" };
    // Twelve accounts. Names are cut to 2 + i % 6 characters, from 2 to the template's 7, and
    // kinds cycle through all six.
    for (int i = 0; i < 12; ++i) {
        const QString id = QString("a%1").arg(i);
        book.account(id, QString("招商银行储蓄卡").left(2 + i % 6), kinds.at(i % kinds.size()));
        // Four outgoing and three incoming bills per account. Amounts grow with i so rows differ,
        // and their size makes wide figures.
        for (const char* kind : { "expense", "transfer", "lend", "repay" })
            book.bill(kind, -38027.12 - i, QDate(2013, 5, 2), Ids { { "account_id", id }, { "to_account_id", "a0" } });
        for (const char* kind : { "income", "borrow", "refund" })
            book.bill(kind, 130916.55 + i, QDate(2013, 5, 2), Ids { { "account_id", id } });
    }
    ShownPage shown;
    QVERIFY(shown.show(new WAccountAnalysis, QSize(875, 545), "pbReport"));
    ReportView* view = shown.view;
    // 11 cells in each of 13 rows: the twelve accounts and one more row.
    QCOMPARE(count(view, "td"), 13 * 11);
    // Each cell's text in lines as drawn.
    const QString wrapped = evaluate(view,
        "Array.prototype.filter.call(document.querySelectorAll('td, th'), function(cell) {"
        "    var range = document.createRange(); range.selectNodeContents(cell);"
        "    var tops = {}; Array.prototype.forEach.call(range.getClientRects(), function(r) {"
        "        tops[Math.round(r.top)] = true; });"
        "    return Object.keys(tops).length > 1; }).map(function(cell) { return cell.textContent; }).join('|')")
                                .toString();
    QVERIFY2(wrapped.isEmpty(), qPrintable("wrapped: " + wrapped));
    // With every cell on one line, the page must overflow sideways.
    QVERIFY(evaluate(view, "document.scrollingElement.scrollWidth > document.scrollingElement.clientWidth").toBool());
    QVERIFY2(shown.console->errors().isEmpty(), qPrintable(shown.console->errors().join('\n')));
}

void TestWebCharts::everyPageDrawsItsChart_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("drawn");
    QTest::addColumn<int>("elements");
    QTest::addColumn<QString>("legend");
    const QString name = "Tom's <b>x</b>\ny";
    // Category, account and member split 30 and 20, so the name's share is 30 of 50, or 60.00 %.
    // The borrower has the single lend of -500, or 100 %.
    QTest::newRow("category") << "category"
                              << ".qv-slice" << 2 << name + " -30.00元 : 60.00 %";
    QTest::newRow("account") << "account"
                             << ".qv-slice" << 2 << name + " -30.00元 : 60.00 %";
    QTest::newRow("borrower") << "borrower"
                              << ".qv-slice" << 1 << name + " -500.00元 : 100.00 %";
    QTest::newRow("member") << "member"
                            << ".qv-slice" << 2 << name + " -30.00元 : 60.00 %";
    // The statistics chart draws two bars for each of the 31 days of May: 62.
    QTest::newRow("statistics, a month") << "statistics"
                                         << ".qv-bar" << 62 << "支出";
}

void TestWebCharts::everyPageDrawsItsChart()
{
    QFETCH(QString, page);
    QFETCH(QString, drawn);
    QFETCH(int, elements);
    QFETCH(QString, legend);
    AnalysisBook book;
    // The same name as in the data rows, holding a quote, markup and a newline.
    const QString name = "Tom's <b>x</b>\ny";
    book.category("c1", name, "expense");
    book.category("c2", "餐饮", "expense");
    book.category("c3", "交通", "expense");
    book.account("a1", name);
    book.account("a2", "工资卡");
    book.account("a3", "信用卡");
    book.borrower("b1", name);
    book.borrower("b2", "老王");
    book.member("m1", name);
    book.member("m2", "家人");
    const QDate day(2013, 5, 8);
    // The two expenses give the category, account and member pages their 30 and 20. The lend feeds
    // only the borrower page.
    book.bill("expense", -30, day, Ids { { "category_id", "c1" }, { "account_id", "a1" }, { "member_id", "m1" } });
    book.bill("expense", -20, day, Ids { { "category_id", "c2" }, { "account_id", "a2" }, { "member_id", "m2" } });
    book.bill("lend", -500, day, Ids { { "borrower_id", "b1" } });

    WAnalysisPage* shown = makeAnalysisPage(page);
    const std::unique_ptr<QWidget> window = host(shown, QSize(1200, 700));
    QVERIFY(window);
    QVERIFY(!shown->getReportView());
    QTest::mouseClick(shown->findChild<QPushButton*>("pbChart"), Qt::LeftButton);
    ReportView* view = shown->getReportView();
    QVERIFY(view);
    WebTesting::Console console(view);
    QVERIFY(WebTesting::waitForChart(view));
    QCOMPARE(count(view, drawn), elements);
    // Only the first legend item is compared: the name's entry, or the expense series for the
    // statistics columns.
    QCOMPARE(texts(view, ".qv-legend-item").split('|').first(), legend);

    // The report comes in the same view.
    QTest::mouseClick(shown->findChild<QPushButton*>("pbReport"), Qt::LeftButton);
    // The report must reuse the view made for the chart, not create a second one.
    QCOMPARE(shown->getReportView(), view);
    QVERIFY(WebTesting::waitForReport(view));
    QVERIFY(evaluate(view, "document.body.innerText").toString().contains("合计"));
    QVERIFY2(console.errors().isEmpty(), qPrintable(console.errors().join('\n')));
}

int main(int argc, char* argv[])
{
    // Written out instead of QTEST_MAIN so that the loader's two calls come just before and just
    // after the QApplication is built.
    ReportViewLoader::prepareApplication();
    QApplication app(argc, argv);
    ReportViewLoader::applicationCreated();
    TestWebCharts test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webcharts.moc"
