// The file of --benchmark_out in its place: replaced whole, or written once,
// and never left cut, whatever ends the program.
#pragma once

#include <string>

namespace bench {

// The place of the file. Before the run its place is checked: a missing
// directory, one that may not be written, a directory in its place, a name
// too long, a file without write permission, a link to a missing directory
// fail then. A regular file, or one that does not exist yet, is written at
// the end into a temporary file beside it, ".NAME.<pid>.tmp" (NAME cut to
// fit), which is renamed over it: until then the old file stays whole, and
// on every failure, on exit and on the signals that end the program the
// temporary is removed; since it is made only then, a run killed before its
// end leaves none. A replaced file keeps its mode (and, where it may, its
// owner); a new one gets the mode that the umask leaves. Anything else (a
// FIFO, a device, the file that standard output or standard error writes
// to, a link that leads nowhere yet) is opened only at the end and written
// once, whole, after what it holds.
class OutTarget {
public:
    OutTarget() = default;
    OutTarget(const OutTarget&) = delete;
    OutTarget& operator=(const OutTarget&) = delete;
    ~OutTarget();

    // Before the run: false, with why(), when the file cannot be written
    // there.
    bool prepare(const std::string& path);
    // After it: false, with why(), when the text did not get there whole;
    // the old file is then as it was.
    bool write(const std::string& text);
    // Leaves the old file as it was.
    void discard();
    const std::string& why() const { return why_; }

private:
    bool fail(const std::string& why);
    bool prepareNew(const std::string& path);
    bool checkDirectory(const std::string& path);
    bool openTemporary();
    bool writeThrough(const std::string& text);

    std::string target_;
    bool replace_ = false;
    int temporary_ = -1;
    std::string why_;
};

// Handlers for the signals that end the program: each removes OutTarget's
// temporary file, and then the signal ends the program as it would have;
// SIGXCPU (a processor time limit, ulimit -t) instead says so with one line
// on standard error and exit status `failure`. A signal that the program
// was started with ignored stays ignored.
void handleEndingSignals(int failure);

} // namespace bench
