// The journal of a program's screen changes: what the screens of one display
// server were before the program first changed them, kept on disk so that a
// program killed outright (SIGKILL, a crash) can be undone by `qjv restore`
// or by the next program that starts.
//
// What a journal holds is the same for every backend: per display its key,
// its mode's key and ramp and what the program changed (Screen); before the
// first mode switch the whole layout, each display's placement (on, mode,
// origin, transform) and a blob the backend writes and reads for itself
// (Backend.h, readLayout). The text form is versioned (kFormatVersion): a
// journal of another version is kept and named, never read.
//
// One file per process and display server, in $XDG_RUNTIME_DIR/qjv/ (else
// /tmp/qjv-UID/). The folder is made 0700 and must belong to this user with
// no access for others; files are 0600, written under a temporary name,
// synced and renamed into place. No path component that this code opens is
// followed through a symbolic link. A journal that belongs to another user or
// does not parse is refused with a message, never acted on.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qjv::platform::journal {

// A ramp at the backend's native size, three channels of equal length.
struct Ramp {
  std::vector<float> red;
  std::vector<float> green;
  std::vector<float> blue;
  bool operator==(const Ramp&) const = default;
};

// One screen as it was before the first change.
struct Screen {
  uint64_t key = 0;      // the backend's own key for the screen (X11: the CRTC)
  std::string name;      // for messages ("DUMMY0", "display 1")
  bool hasMode = false;  // false: the screen had no current mode
  uint64_t mode = 0;     // the backend's key of the mode it had
  bool hasRamp = false;  // false: no ramp could be read
  Ramp ramp;
  // What the program has changed so far: only that is put back, so a
  // screen the program only captured keeps a ramp someone else set since.
  bool modeChanged = false;
  bool gammaChanged = false;
  bool operator==(const Screen&) const = default;
};

// A display as the whole layout had it: what every backend can say of a
// display, whatever its server.
struct Placement {
  uint64_t key = 0;        // the backend's key for the display, as in Screen
  std::string name;        // for messages ("DUMMY0"; "" when it has none)
  bool on = false;         // false: the display was off (mode and place unused)
  uint64_t mode = 0;       // the backend's key of the mode it showed
  int32_t x = 0;           // its origin in global screen coordinates
  int32_t y = 0;
  uint32_t transform = 0;  // kTransformNormal, or one of the turns below
  bool operator==(const Placement&) const = default;
};

// A display's transform: a turn counter-clockwise in steps of 90 degrees
// (0-3), plus 4 when the picture is also flipped about its vertical axis
// (the numbering Wayland's wl_output and GNOME's DisplayConfig use).
inline constexpr uint32_t kTransformNormal = 0;
inline constexpr uint32_t kTransformFlipped = 4;
inline constexpr uint32_t kTransformLast = 7;

// What a backend keeps in a journal for itself: a version of its own and a
// text that only it reads (X11: the screen size, each CRTC's outputs, the
// timings of the modes). The core stores it as it is and never looks
// inside; the backend refuses a version or a text it does not know.
struct Blob {
  uint32_t version = 0;
  std::string data;
  bool operator==(const Blob&) const = default;
};

// A server's whole layout: every display it has, off ones included, and the
// backend's own record of what else putting it back needs.
struct Layout {
  std::vector<Placement> displays;
  Blob blob;
  bool operator==(const Layout&) const = default;
};

// The process that wrote a journal. A pid alone may have been reused, so the
// start time (clock ticks since boot) and the boot's identifier go with it.
struct Writer {
  int64_t pid = 0;
  uint64_t startTime = 0;
  std::string bootId;
  bool operator==(const Writer&) const = default;
};

struct Journal {
  Writer writer;
  std::string backend;  // "x11"
  std::string server;   // the server's identity within the backend (":20")
  // Which run of that server the journal belongs to, as the backend tells
  // one from the next (empty: it cannot); a journal of another run is never
  // applied.
  std::string instance;
  // When the program first changed a screen (CLOCK_REALTIME nanoseconds):
  // journals left by several programs are put back in this order, newest
  // first, so that the oldest original is what the screens end with.
  uint64_t firstChange = 0;
  // A program that ended while another one (the heir) still ran with
  // changes of its own on top of this one's: the journal keeps, for the
  // heir to put back when it ends, the originals of what the heir changed
  // since. Put back only once the heir is gone.
  std::optional<Writer> heir;
  std::vector<Screen> screens;
  // The whole layout before the program's first mode switch on this server
  // (from the backend's readLayout); none while it has switched nothing.
  std::optional<Layout> layout;
  bool operator==(const Journal&) const = default;
};

// What putting a journal back did and what failed, one line each, naming
// the output ("DUMMY0: mode 1024x768 at +0+0 put back").
struct Report {
  std::vector<std::string> done;
  std::vector<std::string> failed;
};

// The journal as text, and back. Parse throws std::runtime_error saying what
// is wrong; it accepts nothing but what Serialize writes (any other key,
// a wrong type, channels of unequal length are refused). A journal of
// another format version (an older qjv's) throws OtherVersion: it is kept
// and named, never read as this version.
struct OtherVersion : std::runtime_error {
  explicit OtherVersion(int64_t found);
  int64_t found;
};
inline constexpr int kFormatVersion = 2;
std::string Serialize(const Journal& journal);
Journal Parse(const std::string& text);

// This process as a journal's writer.
Writer Self();
// Whether the process that wrote a journal is still running.
bool Running(const Writer& writer);

// The folder journals live in for this user: $XDG_RUNTIME_DIR/qjv when that
// is an absolute path, else /tmp/qjv-UID.
std::string DefaultFolder();
// Where journals go when the default folder cannot be used (another user
// made /tmp/qjv-UID first): $XDG_STATE_HOME/qjv, else
// $HOME/.local/state/qjv; empty when neither variable is an absolute path.
std::string FallbackFolder();
// The folders journals are looked for in: the default one, then the
// fallback.
std::vector<std::string> Folders();
// Makes the folders above `path` that do not exist (each 0700), from the
// first that does; false when one cannot be made.
bool MakeParents(const std::string& path);

// The file calls a folder makes to store and remove a journal, which a test
// may replace to see their order (a journal is synced before it is renamed
// into place) and count them.
struct FileLayer {
  int (*openat)(int folder, const char* name, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* data, size_t size);
  int (*fsync)(int fd);
  int (*renameat)(int from, const char* name, int to, const char* newName);
  int (*unlinkat)(int folder, const char* name, int flags);
};
// Null: the system's own calls.
void SetFileLayer(const FileLayer* layer);

// A journal folder opened for use. `owner` is the user the folder and its
// files must belong to (this process's user outside of tests).
class Folder {
 public:
  // Opens the folder, creating it (and, for the default location, nothing
  // above it) when it does not exist. On refusal, `problem` says why and the
  // folder is not usable.
  Folder(std::string path, uid_t owner, bool create);
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  bool usable() const { return fd_ >= 0; }
  // The folder does not exist (and was not to be created).
  bool missing() const { return missing_; }
  const std::string& path() const { return path_; }
  const std::string& problem() const { return problem_; }

  // The file name of this process's journal for a server.
  static std::string FileName(const std::string& backend, const std::string& server, int64_t pid);

  // Writes a journal under a temporary name, syncs it, renames it into place
  // and syncs the folder: two syncs. False with `problem` set when it could
  // not be written.
  bool Store(const std::string& name, const Journal& journal, std::string* problem) const;
  // Removes a journal; a missing one counts as removed. The folder is not
  // synced: a removal that a power cut undoes leaves a journal of a server
  // run that has ended too, and a journal of another run is never applied.
  bool Remove(const std::string& name, std::string* problem) const;

  // A journal found in the folder: parsed, or refused with the reason.
  struct Entry {
    std::string name;
    bool ok = false;
    std::string problem;  // why it was refused
    Journal journal;
  };
  // Every journal of the folder (files ending in ".journal"), in name order.
  std::vector<Entry> List() const;

 private:
  std::string path_;
  uid_t owner_;
  int fd_ = -1;
  bool missing_ = false;
  std::string problem_;
};

}  // namespace qjv::platform::journal
