#pragma once

#include <QWidget>
#include "core/Text.h"
