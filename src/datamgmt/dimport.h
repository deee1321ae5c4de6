#pragma once

#include <QDialog>

#include "import/importplan.h"
#include "import/importsource.h"

namespace Ui {
class DImport;
}

// The import of a CSV or QIF file into the open book, in four steps: the file (its encoding,
// delimiter, header row and order of day and month), the columns' roles (with the presets and the
// user's last mapping), the account for rows that name none (for each section of a QIF file that
// names none) and what becomes of the names the book lacks, then the preview of the first rows as they will be booked
// and their status. Import books them all in one transaction after an automatic backup and tells what happened.
class DImport : public QDialog {
    Q_OBJECT

public:
    explicit DImport(QWidget* parent = nullptr);
    ~DImport() override;

    // Reads path as if the user had chosen it. False after the reason was shown in a box.
    bool openFile(const QString& path);
    // Shows step (0 to 3).
    void showStep(int step);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Each step's choices that come from the book or the import, and what its controls do.
    void setUpFilePage();
    void setUpColumnPage();
    void setUpNamePage();
    void setUpPreviewPage();

    void chooseFile();
    // Reads the file again with the settings shown, then fills every step.
    void reread();
    void fillFile();
    void fillColumns();
    void fillNames();
    // The QIF sections that name no account, each with its account to choose, when there are several.
    void fillSections();
    void chooseSectionAccount(int section, const QString& account);
    void fillPreview();
    void fillRows();
    void updateButtons();
    void book();
    ImportSource::Settings settings() const;
    ValueParser::DateOrder dateOrder() const;
    void rememberColumns();

    Ui::DImport* ui;

    ImportSource source;
    ImportPlan plan;
    bool loaded = false;
    // The next read takes the whole file, not only its first rows.
    bool wholeFile = false;
    // The account of rows that name none, as last read; whether the user chose it for this file
    // (else the one the book remembers for such a file is offered).
    QString usedAccount;
    bool accountChosen = false;
    // The roles the user set by hand, one per column; empty while the headings and presets decide.
    QList<ColumnRole::Role> chosenColumns;
    // The header row's line the user picked; 0 while the file's headings decide.
    int chosenHeaderLine = 0;
    // The accounts the user chose for the QIF sections that name none, in their order (empty: as the
    // transfers name it); the first one is the account of rows that name none.
    QStringList chosenSections;
};
