/*
 * Defines the runtime class the header declares, derived from VXImageProvider.
 */
#include "tests/image/FakeProvider.h"

KS_DEFINE_CLASS(FakeProvider, VXImageProvider, nullptr)
