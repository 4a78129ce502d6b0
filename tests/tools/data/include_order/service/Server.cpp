#include "Server.h"
#include "core/Clock.h"
#include "tabledb/Table.h"
