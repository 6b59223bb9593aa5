#ifndef KINOVEX_SIM_TEMP_FOLDER_H
#define KINOVEX_SIM_TEMP_FOLDER_H

#include <string>
#include <sys/types.h>

namespace kinovex::sim {

// A folder of our own under TMPDIR (or /tmp), removed with everything in it when the holder
// ends. A small watcher process removes it too when the simulator dies without a chance to clean
// up (SIGKILL, also to its whole process group): it waits for the end of a pipe that only the
// simulator holds open.
class TempFolder {
  public:
    TempFolder() = default;
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Creates "kinovex-sim.XXXXXX" and starts the watcher; false with a reason on failure.
    // Call it before any thread exists: the watcher is forked.
    bool create(std::string& error);
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int lifeline_ = -1; // the write end of the watcher's pipe
    pid_t watcher_ = -1;
};

// Removes a folder and everything below it; true when nothing is left.
bool removeTree(const std::string& path);

} // namespace kinovex::sim

#endif
