#ifndef KINOVEX_TESTS_PTY_PEER_H
#define KINOVEX_TESTS_PTY_PEER_H

// The far end of a serial line for tests: a pseudo-terminal whose master side the test drives
// while the library opens the slave side as a serial port.
//
//   kinovex::test::PtyPeer peer;   // creates the pty; throws std::runtime_error on failure
//   peer.bindPort(0);              // KINOVEX_COM1=<slave path>: port index 0 now opens it
//   OpenComport(0, 9600);
//   peer.write("k\n");             // bytes the controller sends
//   peer.readFor(100);             // bytes the host sent, waiting up to 100 ms for the first
//   peer.closeMaster();            // the device vanishes: the host's reads fail from now on
//
// The peer keeps a slave descriptor of its own open (raw, no echo), so that the line does not
// hang up between the host's opens and bytes written before an open stay queued on the tty
// (the driver's open discards them). The environment variable is process-wide: under ctest
// every test runs in its own process, so tests may bind any index. The destructor closes
// everything and restores the variable's earlier value. Not thread-safe, except that write()
// and readFor() may be called from a second thread while the first waits in the library.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kinovex::test {

class PtyPeer {
  public:
    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    // Path of the slave side, e.g. "/dev/pts/7".
    const std::string& slavePath() const { return slavePath_; }

    // Points port index (0..15, the variable KINOVEX_COM<index + 1>) at this pty.
    void bindPort(int index);

    // Writes every byte to the master side (what the host will read). Throws on failure.
    void write(const std::string& bytes);
    void write(const std::vector<std::uint8_t>& bytes);

    // What the host has sent: waits up to timeoutMs for the first byte, then collects what
    // follows until the line is quiet for quietMs. Empty when nothing came.
    std::string readFor(int timeoutMs, int quietMs = 20);

    // Stops reading: fills the line's output queue from the slave side until it takes no more,
    // as a far end that has stopped reading leaves it, so the host's next write must wait.
    // Returns the number of bytes queued. readFor() takes them out again.
    long stopReading();

    // Closes the master side: the host's reads and waits on the slave see a hang-up.
    void closeMaster();

    // The line speed the host last set on the tty (output speed, in baud).
    long lineSpeed() const;

    // Puts the tty back into a terminal's usual cooked mode (canonical input, echo, signals,
    // CR/LF translation, XON/XOFF, 7 bits with parity), so a test can show that an open makes
    // it a raw line again.
    void setCooked();

    // True when the tty is in raw 8N1 mode with CLOCAL|CREAD, no flow control, no echo,
    // no output processing, and reads returning at once (VMIN = VTIME = 0).
    bool isRaw8N1() const;

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::string boundVar_;
    std::optional<std::string> previousValue_;
};

// Number of descriptors this process holds (entries of /proc/self/fd).
int openDescriptorCount();

} // namespace kinovex::test

#endif
