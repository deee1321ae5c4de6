#pragma once

#include <QString>
#include <QStringList>

// quorvane-import run as a user runs it: its exit code (-1 when it crashed or hung) and what it
// printed.
struct ImportToolRun {
    int code = -1;
    QString out;
    QString err;
};

ImportToolRun runImportTool(const QStringList& arguments);
