#pragma once

#include "RawSql.h"

#include "tabledb/EngineErrors.h"
#include "tabledb/Recordset.h"
#include "tabledb/TableDatabase.h"

#include "TempHome.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <gtest/gtest.h>

// Passes when an operation of the layer succeeded; shows the engine's error otherwise.
inline ::testing::AssertionResult Ok(const DbStatus &status)
{
    if (!status)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << status->number << " " << status->description.toStdString();
}

inline int ErrorNumber(const DbStatus &status)
{
    return status ? status->number : 0;
}

// Every value of one column of a record set, in record-set order.
inline QStringList ColumnTexts(Recordset &recordset, const QString &column)
{
    QStringList texts;
    if (recordset.RecordCount() == 0)
        return texts;
    EXPECT_FALSE(recordset.MoveFirst());
    while (!recordset.IsEOF()) {
        texts << recordset.Value(column).value.toString();
        EXPECT_FALSE(recordset.MoveNext());
    }
    return texts;
}

class TableDbTest : public DataFolderTest
{
protected:
    QString path(const QString &name = QStringLiteral("test.db")) const { return home.file(name); }
};
