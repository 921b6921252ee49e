#include "AOTGenericReferences.h"

void AOTGenericReferences::RefMethods() {}
