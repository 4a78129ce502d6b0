#pragma once

#include "tabledb/EngineConnection.h"

#include <memory>

// Access files (Jet 3/4) a user brings, read through libmdb: their user tables as
// read-only tables, read whole into memory when first used, so that SELECT texts run
// as over a list file. The program's own list files are SQLite, whatever their name;
// the layer tells the two apart by the file's first bytes.
class JetConnection
{
public:
    // 3024 for a missing file, 3343 naming the file when it is not an Access file
    // libmdb reads, or when a table turns out cut short as it is read.
    static DbStatus open(const QString &path, std::shared_ptr<EngineConnection> &connection);
};

// The column type the layer gives a column of an Access table.
FieldDef FieldOfJetColumn(const QString &name, int metaType, int size);
