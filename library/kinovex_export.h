#ifndef KINOVEX_EXPORT_H
#define KINOVEX_EXPORT_H

/* Everything is built with hidden visibility; the names of kinovexWin.map carry this mark so the
 * version script can export them. */
#ifndef KINOVEX_API
#if defined(__GNUC__)
#define KINOVEX_API __attribute__((visibility("default")))
#else
#define KINOVEX_API
#endif
#endif

#endif
