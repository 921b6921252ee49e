#include "GetIp.h"
