#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <string>

#include "import/importplan.h"
#include "import/importsource.h"

class MainWindow;
struct BenchBook;
struct GroupResult;

// The program's own classes set up the way the benchmark steps need them: a private program folder,
// fresh copies of a book, the main window shown offscreen.

// The name of the book in the program folder.
extern const char* const benchBookName;

// Makes a private program folder under root (books, settings and backups never touch a real home)
// and the current instances of Constants and FileSetting on it; no backups, no update check.
void useProgramFolder(const QString& root);
// Replaces to with a copy of from, writable by its owner.
bool copyFresh(const QString& from, const QString& to);
// Makes path a new book as the program makes one (the template with its default records) and brings
// it to the schema the program works on, as its first opening would: copies of it hold all that the
// program's statements use, so that a floor run on a copy does the same work. False when it failed.
bool makeEmptyBook(const QString& path);
// Closes the default connection, forgets everything read from its book and gives up its lock.
void forgetBook();
// Builds the main window on the book in the program folder and shows it, and waits until it is
// exposed and its events are handled.
std::unique_ptr<MainWindow> showMainWindow();
// A file imported into the open book as quorvane-import imports it: read (its bytes let go of once
// they are split), its rows made against the book (which the plan reads when it is made), booked.
// Each step false with the reason in error.
struct ToolImport {
    ImportSource source;
    ImportPlan plan;
    ImportPlan::Summary summary;
    QString error;

    bool read(const QString& file);
    bool book() { return plan.book(&summary, &error); }
};
// The peak resident size of quorvane-import (beside book.program) importing file into a new book,
// beyond that of the same tool importing small (the text of a file of one bill), as a row in MiB
// named "<step>: peak memory beyond the tool's own" and a note that sets it beside the file's size,
// headed by what. Nothing when the tool or GNU time is missing.
void addImportPeak(const BenchBook& book, const std::string& step, const char* what, const QString& file,
    const QByteArray& small, GroupResult* result);
