// The panel's motion document: poses and sequences that the page edits and plays, checked whole
// by the motion file's rules, and kept in --motion-file (written whole after every accepted
// change) or else in memory. Every change can be undone and redone while the panel runs.
#ifndef KINOVEX_PANEL_MOTION_STORE_H
#define KINOVEX_PANEL_MOTION_STORE_H

#include <motion_file.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace kinovex::panel {

// Why a document was not taken: the checker's message, and the place it names ("line 3,
// column 7", "sequences.hello.steps[1].pose"; empty for the document as a whole).
struct MotionRefusal {
    bool saveFailed = false;    // the document was fine, but the file could not be written
    bool changedOnDisk = false; // ... because another program changed it since the panel read it
    std::string message;
    std::string where;
};

// How far back the history reaches: steps, and the bytes of the documents it keeps (a document
// may be 256 KiB; the oldest steps go first when either is reached).
constexpr std::size_t kHistorySteps = 100;
constexpr std::size_t kHistoryBytes = 32 * 1024 * 1024;

// The changes that can be undone and redone now.
struct MotionHistory {
    std::size_t undo = 0;
    std::size_t redo = 0;
};

enum class HistoryResult {
    Done,
    Nothing,    // nothing to undo (or redo)
    SaveFailed, // the file could not be written: nothing changed (the message says why)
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
    // The same, for a download that must fit an upload of at most `limit` bytes: as written when
    // that fits, else without indents.
    std::string textWithin(std::size_t limit) const;
    motion::MotionFile current() const;

    // Checks `text` whole and, when it passes, saves it and makes it the document. A document
    // that differs from the one held is one step of the history, and clears what could be redone.
    bool replace(std::string_view text, MotionRefusal& refusal);

    // Takes the document back to before the latest change (or forward again), and saves it.
    HistoryResult undo(std::string& error);
    HistoryResult redo(std::string& error);
    MotionHistory history() const;

  private:
    // Saves and takes `text`, which passed the checks before; false when it cannot be saved.
    bool restore(const std::string& text, std::string& error);
    // Writes `text` to the file, unless the file is no longer what the panel last read or wrote
    // (`changed` then), so that another program's change is never lost without a word.
    bool save(const std::string& text, std::string& error, bool& changed);
    void trim();

    mutable std::mutex mutex_;
    // One upload is checked at a time: a check of a 256 KiB document can take a few MB, and
    // 64 connections at once would take 64 times that (kept afterwards by the allocator).
    std::mutex checking_;
    motion::MotionFile file_;
    std::string path_;
    std::string onDisk_; // the file's text as last read or written ("" while there is none)
    // Texts of earlier documents (newest last) and of undone ones (the next redo last).
    std::deque<std::string> undo_;
    std::deque<std::string> redo_;
};

// The place a checker's message names: what comes before its text.
std::string messagePlace(const std::string& message);

} // namespace kinovex::panel

#endif
