#pragma once

#include <QIcon>

// The program's icon: an envelope on the brand colour.
QIcon ProgramIcon();
