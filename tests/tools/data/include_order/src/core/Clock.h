#pragma once

#include <QString>
#include "core/Text.h"
// #include "lists/Query.h" is what a comment may say
#include "lists/Query.h"
