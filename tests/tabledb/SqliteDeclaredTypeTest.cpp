#include "tabledb/SqliteEngine.h"

#include <gtest/gtest.h>

namespace {

// Column types declared by this layer or by another program read back as the field
// types they stand for; a size counts only in the plain "NAME(n)" or "NAME(n, m)" form.
TEST(SqliteDeclaredType, DeclarationsReadBackAsTheirFieldTypes)
{
    struct Case { const char *declaration; int type; int size; };
    const Case cases[] = {
        {"VARCHAR(30)", FieldType::Text, 30},
        {"varchar ( 30 )", FieldType::Text, 30},
        {"NATIVE CHARACTER(12)", FieldType::Text, 12},
        {"CHAR(5, 2)", FieldType::Text, 5},
        {"VARCHAR", FieldType::Text, kMaxTextSize},
        {"VARCHAR(300)", FieldType::Memo, 0},
        {"BINARY(16)", FieldType::Binary, 16},
        {"DECIMAL(10,2)", FieldType::Decimal, 0},
        {"DOUBLE PRECISION", FieldType::Double, 0},
        // Not the sized form: the whole text decides by the words it holds.
        {"VARCHAR(1.5)", FieldType::Memo, 0},
        {"INT8(5)", FieldType::Long, 0},
        {"VARCHAR(30) COLLATE", FieldType::Memo, 0},
        {"(30)", FieldType::Double, 0},
        {"", FieldType::Memo, 0},
    };
    for (const Case &c : cases) {
        const FieldDef field = FieldFromDeclaration(QStringLiteral("F"), QString::fromUtf8(c.declaration), false);
        EXPECT_EQ(field.type, c.type) << c.declaration;
        EXPECT_EQ(field.size, c.size) << c.declaration;
    }
}

} // namespace
