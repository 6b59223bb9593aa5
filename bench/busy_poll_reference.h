#ifndef KINOVEX_BENCH_BUSY_POLL_REFERENCE_H
#define KINOVEX_BENCH_BUSY_POLL_REFERENCE_H

namespace kinovex::bench {

// The same wait as the driver's timed read (one reply line of at most size bytes, ms milliseconds),
// done by spinning on non-blocking one-byte reads with no sleep in between. Kept only to show what
// sleeping in poll() saves; nothing in the library uses it. 0 when a reply was read, 1 otherwise.
int busyPollReply(int fd, unsigned char* buf, int size, int ms);

} // namespace kinovex::bench

#endif
