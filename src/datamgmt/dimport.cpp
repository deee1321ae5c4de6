/*
 * A four-step dialog that reads a CSV or QIF file into an ImportSource, turns it into an
 * ImportPlan and books that plan. Every choice made on the file, column and name pages ends in
 * reread(), which collects the choices through settings(), parses the source, rebuilds the plan,
 * then refills each page and the buttons. The member flags loaded, chosenColumns,
 * chosenHeaderLine, chosenSections, accountChosen, usedAccount and wholeFile carry choices between
 * these rereads. A file is first parsed up to PreviewRows records, and a zero-delay timer then
 * reparses it whole. Name mappings and ticked duplicates go straight into the plan and refill only
 * the names and preview, and book() writes the plan once the source is complete and the plan
 * raises nothing.
 */
#include "datamgmt/dimport.h"
#include <iterator>

#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>

#include "data/constants.h"
#include "data/filesetting.h"
#include "data/maccount.h"
#include "data/metadata.h"
#include "data/money.h"
#include "data/settingkeys.h"
#include "import/importpreset.h"
#include "import/importsummary.h"
#include "import/textdecoder.h"
#include "widgets/dmessagebox.h"
#include "widgets/styledbackground.h"
#include "widgets/udialogtitle.h"
#include "ui_dimport.h"

namespace {

// The preview shows the first rows as they will be booked.
const int PreviewRows = 100;
// The sample rows shown under the column choices.
const int SampleRows = 20;
// The widest a column of free text gets in the preview before it is cut.
const int MaxTextColumnWidth = 220;
// The lines of the summary shown after booking.
const int SummaryLines = 10;
// The furthest line a header row may be picked on: a statement's notes take a few dozen at most.
const int MaxHeaderLine = 999;
// The preset choice that stands for the columns the user set by hand last time.
const char* const LastMapping = "last";
// How the preview writes a row's date.
const char* const PreviewDateFormat = "yyyy-MM-dd";
// The status of a row that cannot be booked, and of one the book holds already.
const QColor UnreadableColour(0xC0, 0x30, 0x30);
const QColor DuplicateColour(0xB0, 0x70, 0x00);
// A row that moved no money: kept out, as a note.
const QColor SkippedColour(0x80, 0x80, 0x80);

// The columns of the names table.
enum NameColumn { NameColumnType, NameColumnText, NameColumnRows, NameColumnMapping, NameColumnCount };
// The columns of the table of QIF sections that name no account.
enum SectionColumn { SectionColumnText, SectionColumnBills, SectionColumnAccount, SectionColumnCount };
// The rows of that table shown before it scrolls.
const int ShownSections = 6;
// The columns of the preview table: the row's state, then what it would be booked as.
enum PreviewColumn {
    PreviewStatus,
    PreviewLine,
    PreviewReason,
    PreviewDate,
    PreviewKind,
    PreviewAmount,
    PreviewAccount,
    // PreviewAccount through PreviewDescription must stay together and in this order: fillRows
    // writes its eight texts at PreviewAccount plus the text's index.
    PreviewToAccount,
    PreviewCategory,
    PreviewSubCategory,
    PreviewMember,
    PreviewBorrower,
    PreviewTitle,
    PreviewDescription,
    PreviewColumnCount
};

// A read-only cell: enabled and selectable but never editable. The tooltip repeats the text
// because wide columns are later cut to MaxTextColumnWidth. The caller hands the item to a table,
// which takes it over.
QTableWidgetItem* cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setToolTip(text);
    return item;
}

// The empty string after the switch covers a value outside the listed statuses.
QString statusText(ImportPlan::Status status)
{
    switch (status) {
    case ImportPlan::Status::New:
        return QObject::tr("新账目");
    case ImportPlan::Status::Duplicate:
        return QObject::tr("重复");
    case ImportPlan::Status::Unreadable:
        return QObject::tr("无法读取");
    case ImportPlan::Status::Skipped:
        return QObject::tr("不记账");
    case ImportPlan::Status::PossibleDuplicate:
        return QObject::tr("可能重复");
    case ImportPlan::Status::Converts:
        return QObject::tr("改为转账");
    }
    return QString();
}

// The kind's label is looked up for every type but only appears in the category and sub-category
// texts.
QString typeText(ImportPlan::NameType type, const QString& kind)
{
    const QString kindLabel = Constants::getInstance()->getCategoryKinds()->getLabel(kind);
    switch (type) {
    case ImportPlan::NameType::Account:
        return QObject::tr("账户");
    case ImportPlan::NameType::Category:
        return QObject::tr("%1大类别").arg(kindLabel);
    case ImportPlan::NameType::SubCategory:
        return QObject::tr("%1小类别").arg(kindLabel);
    case ImportPlan::NameType::Member:
        return QObject::tr("成员");
    case ImportPlan::NameType::Borrower:
        return QObject::tr("借款人");
    }
    return QString();
}

} // namespace

// The pages are set up before the navigation is connected. Back and Next move one page, and
// showStep clamps the index and skips the column page for QIF. showStep(0) opens on the file page
// with Next disabled, since nothing is loaded yet.
DImport::DImport(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::DImport)
{
    setProperty("style", QStringLiteral("dialog"));
    // Without a system frame the dialog's title is shown by wgtTitle, and paintEvent draws the
    // whole background.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    ui->setupUi(this);
    ui->wgtTitle->setTitle(tr("导入CSV/QIF文件"));
    setUpFilePage();
    setUpColumnPage();
    setUpNamePage();
    setUpPreviewPage();

    connect(ui->pbBack, &QPushButton::clicked, this, [this] { showStep(ui->swSteps->currentIndex() - 1); });
    connect(ui->pbNext, &QPushButton::clicked, this, [this] { showStep(ui->swSteps->currentIndex() + 1); });
    connect(ui->pbImport, &QPushButton::clicked, this, &DImport::book);
    connect(ui->pbCancel, &QPushButton::clicked, this, &QDialog::reject);
    showStep(0);
}

// ui was allocated with new in the constructor and belongs to this dialog alone.
DImport::~DImport()
{
    delete ui;
}

// The whole background is drawn by paintStyledBackground; the event itself is not looked at.
void DImport::paintEvent(QPaintEvent*)
{
    paintStyledBackground(this);
}

// The first entry of each box is the automatic one: an empty encoding, delimiter 0 and
// DateOrder::Unknown reach the parser unchanged and leave the choice to it. openFile puts the
// encoding and delimiter boxes back on this entry for each new file.
void DImport::setUpFilePage()
{
    ui->cbEncoding->addItem(tr("自动识别"), QString());
    for (const QString& encoding : TextDecoder::encodings())
        ui->cbEncoding->addItem(
            encoding == QLatin1String("GB18030") ? QStringLiteral("GB18030 / GBK") : encoding, encoding);

    ui->cbDelimiter->addItem(tr("自动识别"), 0);
    ui->cbDelimiter->addItem(tr("逗号 ,"), int(','));
    ui->cbDelimiter->addItem(tr("分号 ;"), int(';'));
    ui->cbDelimiter->addItem(tr("制表符"), int('\t'));

    ui->cbDateOrder->addItem(tr("由文件判断"), int(ValueParser::DateOrder::Unknown));
    ui->cbDateOrder->addItem(tr("月/日/年（如 3/31/2023）"), int(ValueParser::DateOrder::MonthDay));
    ui->cbDateOrder->addItem(tr("日/月/年（如 31/3/2023）"), int(ValueParser::DateOrder::DayMonth));

    connect(ui->pbChooseFile, &QPushButton::clicked, this, &DImport::chooseFile);
    // Any change of encoding, delimiter or date order reads the file again with the new choice.
    for (QComboBox* box : { ui->cbEncoding, ui->cbDelimiter, ui->cbDateOrder })
        connect(box, &QComboBox::currentIndexChanged, this, &DImport::reread);
    connect(ui->cbDelimiter, &QComboBox::currentIndexChanged, this, [this] { chosenColumns.clear(); });
    // A header row turned on or off shifts what each column holds, so the hand-set roles are
    // dropped before reading again.
    connect(ui->cbHeader, &QCheckBox::toggled, this, [this] {
        chosenColumns.clear();
        reread();
    });
    ui->sbHeaderLine->setMaximum(MaxHeaderLine);
    // A line typed in counts once it is complete, not at every digit.
    ui->sbHeaderLine->setKeyboardTracking(false);
    // The line reaches the parser through settings() as headerLine. reread blocks this box while
    // it shows the detected line, so only a line the user picks lands here.
    connect(ui->sbHeaderLine, &QSpinBox::valueChanged, this, [this](int line) {
        chosenHeaderLine = line;
        chosenColumns.clear();
        reread();
    });
}

// Entry 0 (empty data) lets the header row decide, then come the presets by key, then LastMapping.
// settings() passes every choice but LastMapping on as the preset key; LastMapping instead loads
// the roles that rememberColumns saved.
void DImport::setUpColumnPage()
{
    ui->cbPreset->addItem(tr("按标题行识别"), QString());
    for (const ImportPreset& preset : ImportPreset::all())
        ui->cbPreset->addItem(preset.label, preset.key);
    ui->cbPreset->addItem(tr("上次的设置"), QLatin1String(LastMapping));

    connect(ui->cbPreset, &QComboBox::currentIndexChanged, this, [this] {
        chosenColumns.clear();
        // When the saved roles don't parse, chosenColumns stays empty, and the file is read with
        // neither hand-set roles nor a preset key.
        if (ui->cbPreset->currentData().toString() == QLatin1String(LastMapping)) {
            QList<ColumnRole::Role> roles;
            QString word;
            if (ColumnRole::parseList(
                    FileSetting::getInstance()->value(SettingKeys::ImportColumns, QString()).toString(), &roles, &word))
                chosenColumns = roles;
        }
        reread();
    });
}

// The default account box lists the existing accounts, and a new name typed in is capped at the
// plan's MaxNameLength. The sections table stays hidden until fillSections finds more than one
// section that names no account.
void DImport::setUpNamePage()
{
    QComboBox* accountBox = ui->cbDefaultAccount;
    accountBox->lineEdit()->setMaxLength(ImportPlan::MaxNameLength);
    accountBox->lineEdit()->setPlaceholderText(tr("选择账户，或输入新账户的名称"));
    for (const MAccount* account : *MAccount::get())
        accountBox->addItem(account->getName());
    Q_ASSERT(ui->twNames->columnCount() == NameColumnCount);
    ui->twNames->horizontalHeader()->setSectionResizeMode(NameColumnText, QHeaderView::Stretch);
    ui->twNames->horizontalHeader()->setSectionResizeMode(NameColumnMapping, QHeaderView::Stretch);

    Q_ASSERT(ui->twSections->columnCount() == SectionColumnCount);
    ui->twSections->horizontalHeader()->setSectionResizeMode(SectionColumnText, QHeaderView::Stretch);
    ui->twSections->horizontalHeader()->setSectionResizeMode(SectionColumnAccount, QHeaderView::Stretch);
    ui->lblSections->hide();
    ui->twSections->hide();

    // A name typed in counts once it is complete, not at every key.
    const auto onAccountChosen = [this] {
        if (ui->cbDefaultAccount->currentText().trimmed() == usedAccount)
            return;
        accountChosen = true;
        reread();
    };
    connect(accountBox, &QComboBox::currentIndexChanged, this, onAccountChosen);
    connect(accountBox, &QComboBox::activated, this, onAccountChosen);
    connect(accountBox->lineEdit(), &QLineEdit::editingFinished, this, onAccountChosen);
}

// Only checkable status cells count: those are the duplicate and possible-duplicate rows. Their
// UserRole holds the row's index in plan.rows(). fillPreview blocks the table's signals, so its
// own setCheckState calls never come back here.
void DImport::setUpPreviewPage()
{
    Q_ASSERT(ui->twPreview->columnCount() == PreviewColumnCount);
    connect(ui->twPreview, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() != PreviewStatus || !(item->flags() & Qt::ItemIsUserCheckable))
            return;
        plan.setTicked(item->data(Qt::UserRole).toInt(), item->checkState() == Qt::Checked);
        fillPreview();
    });
}

// With a QIF file loaded, step 1 is passed over in the direction of travel. For example, Next from
// step 0 asks for 1, the current index is 0 and so the dialog goes to 2; Back from step 2 asks for
// 1 and goes to 0.
void DImport::showStep(int step)
{
    step = std::clamp(step, 0, int(ui->swSteps->count()) - 1);
    // Columns are a CSV file's: a QIF file goes from its file straight on to the names.
    if (loaded && source.isQif() && step == 1)
        step = ui->swSteps->currentIndex() < 1 ? 2 : 0;
    ui->swSteps->setCurrentIndex(step);
    // names[step] relies on the stack having exactly these four pages in this order.
    const QString names[]
        = { tr("第1步：选择文件"), tr("第2步：指定各列的内容"), tr("第3步：账户和名称"), tr("第4步：预览并导入") };
    ui->lblStep->setText(names[step]);
    updateButtons();
}

// Import needs a fully read source, no plan problem, a known date order and at least one row to
// book. book() checks the first three again before writing.
void DImport::updateButtons()
{
    const int step = ui->swSteps->currentIndex();
    ui->pbBack->setEnabled(step > 0);
    ui->pbNext->setEnabled(loaded && step < ui->swSteps->count() - 1);
    ui->pbImport->setEnabled(
        loaded && source.isComplete() && plan.problem().isEmpty() && !plan.needsDateOrder() && plan.hasWork());
}

// The dialog starts in the folder stored under ImportFolder, or in the documents folder when none
// is stored, and the chosen file's folder is saved back there.
void DImport::chooseFile()
{
    // Statements are looked for where the last import came from, at first where the user keeps
    // documents, as the other import does.
    FileSetting* settings = FileSetting::getInstance();
    QFileDialog dialog(this, tr("选择要导入的文件"),
        settings->folderFor(SettingKeys::ImportFolder, Constants::getDocumentsDir()),
        tr("账目文件 (*.csv *.txt *.qif *.CSV *.TXT *.QIF);;所有文件 (*)"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString path = dialog.selectedFiles().value(0);
    settings->rememberFolder(SettingKeys::ImportFolder, path);
    if (!path.isEmpty())
        openFile(path);
}

// Every per-file choice is reset before loading, so nothing picked for the previous file carries
// over. The date order box and the header box keep their state, but the header box is not read
// until loaded is true again. On a load failure the error goes to the info label and a message
// box, and false is returned.
bool DImport::openFile(const QString& path)
{
    QString error;
    loaded = false;
    chosenColumns.clear();
    chosenHeaderLine = 0;
    chosenSections.clear();
    accountChosen = false;
    ui->leFile->setText(path);
    if (!source.load(path, &error)) {
        ui->lblFileInfo->setText(error);
        updateButtons();
        DMessageBox::error(this, error);
        return false;
    }
    {
        // Back to the automatic choices without reading the file once per box.
        const QSignalBlocker encodingBlocker(ui->cbEncoding);
        const QSignalBlocker delimiterBlocker(ui->cbDelimiter);
        const QSignalBlocker presetBlocker(ui->cbPreset);
        ui->cbEncoding->setCurrentIndex(0);
        ui->cbDelimiter->setCurrentIndex(0);
        ui->cbPreset->setCurrentIndex(0);
    }
    // With loaded false, settings() passes header -1, so the parser decides whether the new file
    // has a header row. Later rereads pass the checkbox instead, which this reread sets from what
    // the parser found.
    reread();
    if (!loaded) {
        DMessageBox::error(this, ui->lblFileInfo->text());
        return false;
    }
    // A file laid out as the one the user mapped by hand last time gets that mapping again.
    const QString lastHeader = FileSetting::getInstance()->value(SettingKeys::ImportHeader, QString()).toString();
    if (!source.isQif() && source.hasHeader() && !lastHeader.isEmpty()
        && lastHeader == source.header().join(QLatin1Char(',')))
        ui->cbPreset->setCurrentIndex(ui->cbPreset->findData(QLatin1String(LastMapping)));
    return loaded;
}

// Gathers the dialog's current choices for ImportSource::parse. header is -1 (let the parser
// decide) before a file is loaded, then 1 or 0 from the checkbox.
ImportSource::Settings DImport::settings() const
{
    ImportSource::Settings chosen;
    chosen.encoding = ui->cbEncoding->currentData().toString();
    // 0 is the automatic entry; the other entries hold the delimiter's character code.
    chosen.delimiter = char(ui->cbDelimiter->currentData().toInt());
    chosen.header = loaded ? (ui->cbHeader->isChecked() ? 1 : 0) : -1;
    chosen.headerLine = chosenHeaderLine;
    chosen.columns = chosenColumns;
    const QString preset = ui->cbPreset->currentData().toString();
    if (preset != QLatin1String(LastMapping))
        chosen.preset = preset;
    chosen.defaultAccount = ui->cbDefaultAccount->currentText().trimmed();
    chosen.sectionAccounts = chosenSections;
    chosen.dateOrder = dateOrder();
    return chosen;
}

// The box's data is the enum's int value, stored when setUpFilePage filled it.
ValueParser::DateOrder DImport::dateOrder() const
{
    return ValueParser::DateOrder(ui->cbDateOrder->currentData().toInt());
}

// Does nothing until a file path is set. usedAccount records the account this read is made with,
// for the check in setUpNamePage.
void DImport::reread()
{
    if (ui->leFile->text().isEmpty())
        return;
    QString error;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ImportSource::Settings wanted = settings();
    usedAccount = wanted.defaultAccount;
    // A large file shows its first rows at once; the whole of it is checked right after.
    if (!wholeFile)
        wanted.maxRecords = PreviewRows;
    // While wholeFile is false the parse stops after PreviewRows records, and source.isComplete()
    // stays false when more remain.
    bool ok = source.parse(wanted, &error);
    // A file whose rows name no account goes where such a file went the last time, until the user
    // chooses another account for it.
    const QString remembered = ok && !accountChosen ? plan.rememberedAccount(source) : QString();
    // The remembered account is shown in the box with its signals blocked, so showing it doesn't
    // count as the user's choice. A CSV file only needs the new account in plan.build; a QIF file
    // is parsed again because its first unnamed section is read with that account.
    if (!remembered.isEmpty() && remembered != wanted.defaultAccount) {
        const QSignalBlocker accountBlocker(ui->cbDefaultAccount);
        ui->cbDefaultAccount->setCurrentIndex(ui->cbDefaultAccount->findText(remembered));
        ui->cbDefaultAccount->setEditText(remembered);
        wanted.defaultAccount = remembered;
        usedAccount = remembered;
        // A QIF file's first section that names none is read with it.
        if (source.isQif())
            ok = source.parse(wanted, &error);
    }
    ui->lblDefaultAccount->setText(remembered.isEmpty() ? tr("没有写明账户的账目记入：")
                                                        : tr("没有写明账户的账目记入（上次导入这类文件时的账户）："));
    QApplication::restoreOverrideCursor();
    loaded = ok;
    if (!ok) {
        ui->lblFileInfo->setText(error);
        // A plan built from an empty ImportSource drops the rows and names of the last good read,
        // so every page is emptied and Import is disabled.
        plan.build(ImportSource(), dateOrder(), QString());
        fillFile();
        fillColumns();
        fillSections();
        fillNames();
        fillPreview();
        updateButtons();
        return;
    }
    // The plan is built with wanted.defaultAccount, which is the remembered account when one
    // replaced the box's text above.
    plan.build(source, dateOrder(), wanted.defaultAccount);

    {
        // Showing what was read is not a new choice to read again by.
        const QSignalBlocker headerBlocker(ui->cbHeader);
        const QSignalBlocker lineBlocker(ui->sbHeaderLine);
        ui->cbHeader->setChecked(source.hasHeader());
        if (source.hasHeader())
            ui->sbHeaderLine->setValue(source.headerLine());
    }
    ui->cbHeader->setEnabled(!source.isQif());
    // The header line can only be edited for a CSV file that has a header row.
    ui->sbHeaderLine->setEnabled(!source.isQif() && source.hasHeader());
    ui->cbDelimiter->setEnabled(!source.isQif());
    // Before the whole file is read, the count covers only the rows parsed so far.
    QString info = source.isQif()
        ? tr("QIF文件，编码 %1，共 %2 条账目").arg(source.encoding()).arg(plan.rows().size())
        : tr("CSV文件，编码 %1，分隔符“%2”，共 %3 行")
              .arg(source.encoding(),
                  source.delimiter() == '\t' ? tr("制表符") : QString(QLatin1Char(source.delimiter())))
              .arg(plan.rows().size());
    if (source.pairedTransfers() > 0)
        info += tr("；%1 笔账目在文件中列出两次（两个账户各一次），只导入一次").arg(source.pairedTransfers());
    const QString notes = ImportPlan::statementNotesText(source.preambleLines(), source.footerLines());
    if (!notes.isEmpty())
        info += QLatin1Char('\n') + notes;
    if (plan.needsDateOrder())
        info += tr("\n文件中的日期分不清日和月，请选择日期顺序。");
    if (!plan.problem().isEmpty())
        info += QLatin1Char('\n') + plan.problem();
    if (!source.isComplete())
        info += tr("\n正在检查全部账目……");
    ui->lblFileInfo->setText(info);
    fillFile();
    fillColumns();
    fillSections();
    fillNames();
    fillPreview();
    updateButtons();
    // The preview shows first; the zero-delay timer then reparses the whole file with wholeFile
    // set. wholeFile is cleared again afterwards, so a later choice once more starts with a quick
    // read. Passing this as the context drops the timer if the dialog is gone first.
    if (!source.isComplete() && !wholeFile)
        QTimer::singleShot(0, this, [this] {
            wholeFile = true;
            reread();
            wholeFile = false;
        });
}

// Hidden and empty for a QIF file. The table's width is the longest line's field count, so a line
// with more fields than the header still shows all of them.
void DImport::fillFile()
{
    // The file as it is split, from its header row on, each line with its number in the file.
    const bool csv = loaded && !source.isQif();
    const QList<CsvRecord> rows = csv ? source.sampleRecords().mid(0, SampleRows) : QList<CsvRecord>();
    QList<CsvRecord> lines;
    if (csv && source.hasHeader())
        lines << CsvRecord { source.headerLine(), source.header() };
    lines += rows;
    int width = 0;
    for (const CsvRecord& line : std::as_const(lines))
        width = std::max(width, int(line.fields.size()));
    ui->twFile->clear();
    ui->twFile->setVisible(csv);
    ui->twFile->setColumnCount(width);
    ui->twFile->setRowCount(int(lines.size()));
    QStringList labels;
    for (int row = 0; row < lines.size(); ++row) {
        labels << tr("第%1行").arg(lines.at(row).line);
        for (int column = 0; column < lines.at(row).fields.size(); ++column) {
            QTableWidgetItem* item = cell(lines.at(row).fields.at(column));
            // With a header row, row 0 holds it and is set in bold.
            if (row == 0 && source.hasHeader()) {
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
            }
            ui->twFile->setItem(row, column, item);
        }
    }
    ui->twFile->setVerticalHeaderLabels(labels);
    ui->twFile->resizeColumnsToContents();
    // Columns fitted to their contents are then cut to MaxTextColumnWidth; the full text stays in
    // each cell's tooltip.
    for (int column = 0; column < width; ++column)
        ui->twFile->setColumnWidth(column, std::min(ui->twFile->columnWidth(column), MaxTextColumnWidth));
}

// Row 0 holds one role box per header column and the rows below hold up to SampleRows sample
// records. Signals of the table and the preset box are blocked because this method rewrites the
// preset box's first entry.
void DImport::fillColumns()
{
    const QSignalBlocker tableBlocker(ui->twColumns);
    const QSignalBlocker presetBlocker(ui->cbPreset);
    ui->twColumns->clear();
    const QStringList header = loaded && !source.isQif() ? source.header() : QStringList();
    const QList<CsvRecord> samples
        = loaded && !source.isQif() ? source.sampleRecords().mid(0, SampleRows) : QList<CsvRecord>();
    ui->twColumns->setColumnCount(int(header.size()));
    ui->twColumns->setRowCount(int(samples.size()) + 1);
    ui->twColumns->setHorizontalHeaderLabels(header);
    QStringList rowLabels { tr("内容") };
    const QList<ColumnRole::Role> roles = source.columns();
    for (int column = 0; column < header.size(); ++column) {
        auto* box = new QComboBox(ui->twColumns);
        for (ColumnRole::Role role : ColumnRole::all())
            box->addItem(ColumnRole::label(role), int(role));
        // Columns beyond the source's role list start as Skip.
        box->setCurrentIndex(box->findData(int(roles.value(column, ColumnRole::Skip))));
        // The new list starts from the roles the source used. Any other column holding the chosen
        // role gives it up (Skip can be held by many), the choice is saved, and the file is read
        // again.
        connect(box, &QComboBox::currentIndexChanged, this, [this, column, box] {
            QList<ColumnRole::Role> chosen = source.columns();
            const auto role = ColumnRole::Role(box->currentData().toInt());
            // A role is one column's: the column that had it gives it up.
            for (ColumnRole::Role& other : chosen) {
                if (other == role && role != ColumnRole::Skip)
                    other = ColumnRole::Skip;
            }
            // The choice is only stored when the source's list reaches this column.
            if (column < chosen.size())
                chosen[column] = role;
            chosenColumns = chosen;
            rememberColumns();
            // Queued so the table is rebuilt only after this box's own signal has returned.
            QMetaObject::invokeMethod(this, &DImport::reread, Qt::QueuedConnection);
        });
        ui->twColumns->setCellWidget(0, column, box);
    }
    for (int row = 0; row < samples.size(); ++row) {
        rowLabels << tr("第%1行").arg(samples.at(row).line);
        for (int column = 0; column < header.size(); ++column)
            ui->twColumns->setItem(row + 1, column, cell(samples.at(row).fields.value(column)));
    }
    ui->twColumns->setVerticalHeaderLabels(rowLabels);
    ui->twColumns->resizeColumnsToContents();
    // When no roles were set by hand and entry 0 is selected, entry 0's text names the preset the
    // header row was matched to.
    const int presetIndex = ui->cbPreset->findData(source.presetKey());
    if (chosenColumns.isEmpty() && presetIndex >= 0 && ui->cbPreset->currentData().toString().isEmpty())
        ui->cbPreset->setItemText(0,
            source.presetKey().isEmpty() ? tr("按标题行识别")
                                         : tr("按标题行识别（%1）").arg(ui->cbPreset->itemText(presetIndex)));
}

// The header is stored joined with commas, the same form openFile compares against.
void DImport::rememberColumns()
{
    FileSetting* settings = FileSetting::getInstance();
    settings->setValue(SettingKeys::ImportColumns, ColumnRole::toList(chosenColumns));
    settings->setValue(SettingKeys::ImportHeader, source.header().join(QLatin1Char(',')));
}

// Only sections whose account is not named in the file are listed. With one or none, the default
// account box serves; with several, each gets its own box in a table and the default account box
// is hidden.
void DImport::fillSections()
{
    QList<QifReader::Section> unnamed;
    if (loaded && source.isQif()) {
        for (const QifReader::Section& section : source.sections()) {
            if (section.namedBy != QifReader::Section::NamedBy::File)
                unnamed.append(section);
        }
    }
    // One section that names no account takes the account of rows that name none; several are
    // each given their own here, the first one's being that account.
    const bool several = unnamed.size() > 1;
    ui->lblDefaultAccount->setVisible(!several);
    ui->cbDefaultAccount->setVisible(!several);
    ui->lblSections->setVisible(several);
    ui->twSections->setVisible(several);
    const QSignalBlocker tableBlocker(ui->twSections);
    ui->twSections->setRowCount(several ? int(unnamed.size()) : 0);
    if (!several)
        return;
    for (int row = 0; row < unnamed.size(); ++row) {
        const QifReader::Section& section = unnamed.at(row);
        QString text = tr("第 %1 行起的“%2”部分").arg(section.line).arg(section.type);
        if (section.namedBy == QifReader::Section::NamedBy::Transfers)
            text += tr("（账户按文件中的转账得出）");
        ui->twSections->setItem(row, SectionColumnText, cell(text));
        ui->twSections->setItem(row, SectionColumnBills, cell(QString::number(section.bills)));
        auto* box = new QComboBox(ui->twSections);
        box->setEditable(true);
        box->lineEdit()->setMaxLength(ImportPlan::MaxNameLength);
        box->lineEdit()->setPlaceholderText(tr("请选择账户，或输入新账户的名称"));
        for (const MAccount* account : *MAccount::get())
            box->addItem(account->getName());
        box->setEditText(section.account);
        // The text is taken when the signal fires, and chooseSectionAccount runs queued because
        // its reread rebuilds this table and the box in it.
        const auto chosen = [this, row, box] {
            QMetaObject::invokeMethod(
                this, [this, row, text = box->currentText().trimmed()] { chooseSectionAccount(row, text); },
                Qt::QueuedConnection);
        };
        connect(box, &QComboBox::activated, this, chosen);
        connect(box->lineEdit(), &QLineEdit::editingFinished, this, chosen);
        ui->twSections->setCellWidget(row, SectionColumnAccount, box);
    }
    ui->twSections->resizeColumnToContents(SectionColumnBills);
    // The table is sized to at most ShownSections rows: the header, plus that many rows of default
    // height, plus the frame on both sides. For example, eight sections give room for six rows and
    // the rest scroll.
    const int shown = std::min(int(unnamed.size()), ShownSections);
    ui->twSections->setFixedHeight(ui->twSections->horizontalHeader()->height()
        + shown * ui->twSections->verticalHeader()->defaultSectionSize() + 2 * ui->twSections->frameWidth());
}

// section counts only the sections that name no account, in file order. Returning when the account
// is unchanged keeps activated and editingFinished from both rereading the same choice.
void DImport::chooseSectionAccount(int section, const QString& account)
{
    const QList<QifReader::Section> sections = source.sections();
    int unnamed = -1;
    for (const QifReader::Section& read : sections) {
        if (read.namedBy != QifReader::Section::NamedBy::File && ++unnamed == section) {
            if (read.account == account)
                return;
            break;
        }
    }
    // The first section is the one rows that name no account go to.
    if (section == 0) {
        ui->cbDefaultAccount->setEditText(account);
        accountChosen = true;
    } else {
        // The list is padded with empty strings up to the index. For example, section 2 chosen on
        // an empty list gives ["", "", account]; entry 0 stays empty because section 0 goes
        // through the default account.
        while (chosenSections.size() <= section)
            chosenSections.append(QString());
        chosenSections[section] = account;
    }
    reread();
}

// One row per name the book lacks. The first entry of each box creates the name, or, when the name
// has a problem, asks for an existing item instead; the candidates follow with their keys as data.
// A mappedTo that isn't found selects the first entry.
void DImport::fillNames()
{
    const QSignalBlocker tableBlocker(ui->twNames);
    const QList<ImportPlan::MissingName>& missing = plan.missingNames();
    ui->twNames->setRowCount(int(missing.size()));
    for (int row = 0; row < missing.size(); ++row) {
        const ImportPlan::MissingName& name = missing.at(row);
        ui->twNames->setItem(row, NameColumnType, cell(typeText(name.name.type, name.name.kind)));
        // A sub-category is shown after its parent, as "parent - name".
        const QString shown = name.name.type == ImportPlan::NameType::SubCategory
            ? name.name.parent + QStringLiteral(" - ") + name.name.name
            : name.name.name;
        ui->twNames->setItem(row, NameColumnText, cell(shown));
        ui->twNames->setItem(row, NameColumnRows, cell(QString::number(name.rows)));
        auto* box = new QComboBox(ui->twNames);
        if (name.problem.isEmpty())
            box->addItem(tr("新建"), QString());
        else
            box->addItem(tr("请对应到已有项目（%1）").arg(name.problem), QString());
        for (const auto& candidate : plan.candidates(name.name))
            box->addItem(tr("对应到：%1").arg(candidate.first), candidate.second);
        box->setCurrentIndex(std::max(0, box->findData(name.mappedTo)));
        connect(box, &QComboBox::currentIndexChanged, this, [this, row, box] {
            // The mapping goes into the plan at once; refilling is queued because fillNames
            // rebuilds the table holding this box.
            plan.mapName(row, box->currentData().toString());
            QMetaObject::invokeMethod(
                this,
                [this] {
                    fillNames();
                    fillPreview();
                    updateButtons();
                },
                Qt::QueuedConnection);
        });
        ui->twNames->setCellWidget(row, NameColumnMapping, box);
    }
    ui->twNames->resizeColumnToContents(NameColumnType);
}

// Until the whole file is read, no counts are shown, because they would cover only the first rows.
void DImport::fillPreview()
{
    // Ticking a duplicate is the user's; filling the rows in is not.
    const QSignalBlocker tableBlocker(ui->twPreview);
    const ImportPlan::Summary summary = plan.preview();
    if (!source.isComplete()) {
        ui->lblPreviewInfo->setText(tr("正在检查全部账目……"));
        fillRows();
        return;
    }
    QString info = tr("共 %1 行：将导入 %2 条，重复 %3 条（勾选后也导入），无法读取 %4 条。")
                       .arg(plan.rows().size())
                       .arg(summary.booked)
                       .arg(plan.count(ImportPlan::Status::Duplicate))
                       .arg(summary.unreadable);
    if (summary.createdNames > 0)
        info += tr("将新建 %1 个账户、类别、成员或借款人。").arg(summary.createdNames);
    for (const QString& line : { ImportSummary::convertedText(summary), ImportSummary::possibleDuplicatesText(summary),
             ImportSummary::notBookedText(summary),
             ImportPlan::statementNotesText(summary.notesBefore, summary.notesAfter) }) {
        if (!line.isEmpty())
            info += QLatin1Char('\n') + line;
    }
    // The table holds at most PreviewRows rows, and this line notes it when the file has more.
    if (plan.rows().size() > PreviewRows)
        info += tr("下表是前 %1 行。").arg(PreviewRows);
    if (plan.needsDateOrder())
        info += tr("\n请先在第1步选择日期顺序。");
    if (!plan.problem().isEmpty())
        info += QLatin1Char('\n') + plan.problem();
    ui->lblPreviewInfo->setText(info);

    fillRows();
}

// Each status cell's UserRole keeps the row's index in plan.rows(), which the itemChanged handler
// in setUpPreviewPage uses.
void DImport::fillRows()
{
    const MetaData* kinds = Constants::getInstance()->getBillKinds();
    const QList<ImportPlan::Row>& rows = plan.rows();
    const int shown = int(std::min<qsizetype>(rows.size(), PreviewRows));
    ui->twPreview->setRowCount(shown);
    for (int i = 0; i < shown; ++i) {
        const ImportPlan::Row& row = rows.at(i);
        auto* status = cell(statusText(row.status));
        if (row.status == ImportPlan::Status::Duplicate || row.status == ImportPlan::Status::PossibleDuplicate) {
            status->setFlags(status->flags() | Qt::ItemIsUserCheckable);
            status->setCheckState(row.ticked ? Qt::Checked : Qt::Unchecked);
        }
        status->setData(Qt::UserRole, i);
        if (row.status == ImportPlan::Status::Unreadable)
            status->setForeground(UnreadableColour);
        else if (row.status == ImportPlan::Status::Duplicate || row.status == ImportPlan::Status::PossibleDuplicate)
            status->setForeground(DuplicateColour);
        else if (row.status == ImportPlan::Status::Skipped)
            status->setForeground(SkippedColour);
        ui->twPreview->setItem(i, PreviewStatus, status);
        ui->twPreview->setItem(i, PreviewLine, cell(QString::number(row.line)));
        ui->twPreview->setItem(i, PreviewReason, cell(row.reason));
        // An unreadable row shows why, and nothing of what it would have been.
        if (row.status == ImportPlan::Status::Unreadable) {
            // The row may be reused from an earlier fill, so its remaining columns are overwritten
            // with empty cells instead of keeping old text.
            for (int column = PreviewDate; column < PreviewColumnCount; ++column)
                ui->twPreview->setItem(i, column, cell(QString()));
            continue;
        }
        ui->twPreview->setItem(i, PreviewDate, cell(row.date.toString(QLatin1String(PreviewDateFormat))));
        ui->twPreview->setItem(i, PreviewKind, cell(kinds->getLabel(row.kind)));
        auto* amount = cell(formatMoney(row.amount));
        amount->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        ui->twPreview->setItem(i, PreviewAmount, amount);
        const QString texts[] = { plan.text(row, ColumnRole::Account), plan.text(row, ColumnRole::ToAccount),
            plan.text(row, ColumnRole::Category), plan.text(row, ColumnRole::SubCategory),
            plan.text(row, ColumnRole::Member), plan.text(row, ColumnRole::Borrower), plan.text(row, ColumnRole::Title),
            plan.text(row, ColumnRole::Description).simplified() };
        // The texts stand in the columns from the account on, in the order of the header.
        for (int text = 0; text < int(std::size(texts)); ++text)
            ui->twPreview->setItem(i, PreviewAccount + text, cell(texts[text]));
    }
    ui->twPreview->resizeColumnsToContents();
    // Only the free-text columns are capped; the others keep their fitted width.
    for (int column : { PreviewReason, PreviewTitle, PreviewDescription })
        ui->twPreview->setColumnWidth(column, std::min(ui->twPreview->columnWidth(column), MaxTextColumnWidth));
}

// The checks repeat those of updateButtons. On failure the error is shown and the dialog stays
// open; on success the summary is shown, cut to SummaryLines lines, and the dialog closes as
// accepted.
void DImport::book()
{
    if (!source.isComplete() || !plan.problem().isEmpty() || plan.needsDateOrder())
        return;
    ImportPlan::Summary summary;
    QString error;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = plan.book(&summary, &error);
    QApplication::restoreOverrideCursor();
    if (!ok) {
        DMessageBox::error(this, tr("导入失败，账本没有改变。\n%1").arg(error));
        return;
    }
    DMessageBox::information(this, tr("导入完成"), ImportPlan::summaryText(summary, SummaryLines));
    accept();
}
