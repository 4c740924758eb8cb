#include "qelcore/qelcore.h"
