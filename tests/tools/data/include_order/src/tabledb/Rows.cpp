#include "tabledb/Table.h"
#include "../lists/Query.h"
