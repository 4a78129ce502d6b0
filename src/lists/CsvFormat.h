#pragma once

// The delimited-text reader and writer live in core, where the text tables read them too.
#include "core/CsvFormat.h"
