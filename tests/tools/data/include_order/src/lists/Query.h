#pragma once

#include "tabledb/Table.h"
#include "core/Text.h"
#include "Query.h"
