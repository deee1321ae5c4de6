/*
 * Runs the import tool with the given arguments, waits up to 60 seconds, and collects the exit
 * code and both output streams as UTF-8.
 */
#include "importtool.h"

#include <QProcess>

ImportToolRun runImportTool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(QUORVANE_IMPORT_TOOL), arguments);
    ImportToolRun result;
    if (!process.waitForFinished(60000))
        return result;
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}
