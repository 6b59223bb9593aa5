#ifndef KINOVEX_EXPORT_H
#define KINOVEX_EXPORT_H

/* The export marks of the library's own headers are those of the public header: KINOVEX_API on
 * every exported function, KINOVEX_DATA on every exported variable. */
#include "KinovexLib.h"

#endif
