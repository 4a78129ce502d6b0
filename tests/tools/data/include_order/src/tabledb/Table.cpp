#include "Table.h"
#include <tabledb/Table.h>
#include "../core/Text.h"
#include "ui_Table.h"

#include <lists/Query.h>
