// Compiled by the layering test only, and expected to fail: a codec (below the
// device layer) cannot include the driver table's header.
#include "codec/x509cert.h"
#include "device/driver.h"
