// The panel's motion document: poses and sequences that the page edits and plays, checked whole
// by the motion file's rules, and kept in --motion-file (written whole after every accepted
// change) or else in memory.
#ifndef KINOVEX_PANEL_MOTION_STORE_H
#define KINOVEX_PANEL_MOTION_STORE_H

#include <motion_file.h>

#include <mutex>
#include <string>
#include <string_view>

namespace kinovex::panel {

// Why a document was not taken: the checker's message, and the place it names ("line 3,
// column 7", "sequences.hello.steps[1].pose"; empty for the document as a whole).
struct MotionRefusal {
    bool saveFailed = false; // the document was fine, but the file could not be written
    std::string message;
    std::string where;
};

class MotionStore {
  public:
    // An empty document for the panel's servo count, in memory.
    explicit MotionStore(unsigned servos);

    // Keeps the document in `path` from now on: a file that exists must read and pass the
    // checks (false, with the file's message); a missing one is made at the first change.
    bool open(const std::string& path, std::string& error);

    // The document's text, as it is written to the file.
    std::string text() const;
    motion::MotionFile current() const;

    // Checks `text` whole and, when it passes, saves it and makes it the document.
    bool replace(std::string_view text, MotionRefusal& refusal);

  private:
    mutable std::mutex mutex_;
    motion::MotionFile file_;
    std::string path_;
};

// The place a checker's message names: what comes before its text.
std::string messagePlace(const std::string& message);

} // namespace kinovex::panel

#endif
