/*
 * Builds the fixed prefixes of error messages and the shown report, which joins prefix, number and
 * description: ErrorPrefix(7) with number 5 and "x" reads "Error 7: 5 x".
 */
#include "core/ErrorReport.h"

#include "core/Prompts.h"

QString ErrorPrefix(const QString &number)
{
    return QStringLiteral("Error ") + number + QStringLiteral(": ");
}

QString ErrorPrefix(int number)
{
    return ErrorPrefix(QString::number(number));
}

QString ErrorInPrefix(const QString &module, const QString &procedure)
{
    return QStringLiteral("Error in ") + module + QLatin1Char('.') + procedure + QStringLiteral(": ");
}

void ReportError(const QString &prefix, const ErrorInfo &error)
{
    ShowMessage(prefix + QString::number(error.number) + QLatin1Char(' ') + error.description);
}
