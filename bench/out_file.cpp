#include "out_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace bench {

namespace {

// The temporary file's path while it exists, for the signal handlers and
// exit, which may come at any moment: set before `pending`, read only after.
char pendingPath[4096];

constexpr std::size_t kNameMax = 255;   // a name's bytes where the file system does not say
constexpr std::size_t kRetryDigits = 3; // room for the number of a retry after a name in use
volatile std::sig_atomic_t pending = 0;

#ifdef _WIN32
int removeFile(const char* path)
{
    return _unlink(path);
}
#else
int removeFile(const char* path)
{
    return unlink(path);
}
#endif

// Async-signal-safe: unlink(2) and a flag.
void removePending()
{
    if (pending != 0) {
        pending = 0;
        removeFile(pendingPath);
    }
}

std::string errorText(int error)
{
    return std::strerror(error);
}

// Every byte of `text` to `fd`, or false with errno set.
bool writeAll(int fd, const std::string& text)
{
    const char* next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
#ifdef _WIN32
        const int chunk = left > (1u << 30) ? (1 << 30) : static_cast<int>(left);
        const long written = _write(fd, next, static_cast<unsigned>(chunk));
#else
        const long written = static_cast<long>(::write(fd, next, left));
#endif
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;
            }
            return false;
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

#ifdef _WIN32
int openAtEnd(const char* path)
{
    return _open(path, _O_WRONLY | _O_CREAT | _O_APPEND | _O_TEXT, _S_IREAD | _S_IWRITE);
}
int openNew(const char* path)
{
    return _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT, _S_IREAD | _S_IWRITE);
}
int closeFile(int fd)
{
    return _close(fd);
}
int processId()
{
    return _getpid();
}
#else
int openAtEnd(const char* path)
{
    return open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}
// 0666: the umask decides, as for any new file.
int openNew(const char* path)
{
    return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
int closeFile(int fd)
{
    return close(fd);
}
int processId()
{
    return static_cast<int>(getpid());
}

// Whether standard output or standard error writes to this file.
bool standardStream(const struct stat& file)
{
    for (const int fd : {1, 2}) {
        struct stat stream;
        if (fstat(fd, &stream) == 0 && stream.st_dev == file.st_dev && stream.st_ino == file.st_ino) {
            return true;
        }
    }
    return false;
}
#endif

// The directory that holds `path`, "." for a bare name.
std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The longest name a file in `directory` may have.
std::size_t nameMax(const std::string& directory)
{
#ifdef _WIN32
    static_cast<void>(directory);
    return kNameMax;
#else
    const long limit = pathconf(directory.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : kNameMax;
#endif
}

// ".NAME.<pid>.tmp" beside `target`, hidden, as the part-written file that
// it is, and in its directory, so that the rename stays within its file
// system. NAME is cut so that the temporary's name, with the digits of a
// retry, fits wherever the target's own name fits.
std::string temporaryStem(const std::string& target)
{
    const std::size_t slash = target.find_last_of("/\\");
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string marks = "." + std::to_string(processId()) + ".tmp";
    const std::size_t limit = nameMax(directoryOf(target));
    const std::size_t room = limit > marks.size() + 1 + kRetryDigits ? limit - marks.size() - 1 - kRetryDigits : 1;
    return target.substr(0, start) + "." + target.substr(start, room) + marks;
}

} // namespace

OutTarget::~OutTarget()
{
    discard();
}

bool OutTarget::fail(const std::string& why)
{
    why_ = why;
    discard();
    return false;
}

void OutTarget::discard()
{
    if (temporary_ >= 0) {
        closeFile(temporary_);
        temporary_ = -1;
    }
    removePending();
}

#ifdef _WIN32
bool OutTarget::prepare(const std::string& path)
{
    target_ = path;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    // A device such as NUL, or a path that cannot be read, is written
    // through at the end, and says why it cannot be then.
    replace_ =
        status.type() == std::filesystem::file_type::regular || status.type() == std::filesystem::file_type::not_found;
    if (status.type() == std::filesystem::file_type::directory) {
        return fail(errorText(EISDIR));
    }
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (replace_ && !parent.empty() && !std::filesystem::is_directory(parent, error)) {
        return fail(errorText(ENOENT));
    }
    return true;
}
#else
bool OutTarget::prepare(const std::string& path)
{
    target_ = path;
    struct stat file;
    if (stat(path.c_str(), &file) != 0) {
        return errno == ENOENT ? prepareNew(path) : fail(errorText(errno));
    }
    if (S_ISDIR(file.st_mode)) {
        return fail(errorText(EISDIR));
    }
    replace_ = S_ISREG(file.st_mode) && !standardStream(file);
    if (!replace_) {
        return access(path.c_str(), W_OK) == 0 ? true : fail(errorText(errno));
    }
    // A link stays a link: the file it leads to is replaced. One without
    // write permission is refused, as the shell's > refuses it.
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        return fail(errorText(errno));
    }
    target_ = real;
    std::free(real);
    if (access(target_.c_str(), W_OK) != 0) {
        return fail(errorText(errno));
    }
    return checkDirectory(target_);
}

// A path with nothing at its end: a new file, or a link that leads nowhere
// yet, which is written through at the end, so its target's directory must
// be there now.
bool OutTarget::prepareNew(const std::string& path)
{
    struct stat link;
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
        replace_ = true;
        return checkDirectory(path);
    }
    std::string leads(static_cast<std::size_t>(link.st_size) + 1, '\0');
    const ssize_t length = readlink(path.c_str(), leads.data(), leads.size());
    if (length < 0 || static_cast<std::size_t>(length) >= leads.size()) {
        return fail(errorText(length < 0 ? errno : ENAMETOOLONG));
    }
    leads.resize(static_cast<std::size_t>(length));
    if (leads.front() != '/') {
        leads = directoryOf(path) + "/" + leads;
    }
    return checkDirectory(leads);
}
#endif

// Whether a file can be made in the directory of `path`: it exists, is a
// directory, and this process may write in it.
bool OutTarget::checkDirectory(const std::string& path)
{
#ifndef _WIN32
    const std::string directory = directoryOf(path);
    struct stat found;
    if (stat(directory.c_str(), &found) != 0) {
        return fail(errorText(errno));
    }
    if (!S_ISDIR(found.st_mode)) {
        return fail(errorText(ENOTDIR));
    }
    if (access(directory.c_str(), W_OK | X_OK) != 0) {
        return fail(errorText(errno));
    }
#else
    static_cast<void>(path);
#endif
    return true;
}

// The temporary file beside the target, made only now that there is
// something to write: a run that is killed before its end leaves none.
bool OutTarget::openTemporary()
{
    const std::string stem = temporaryStem(target_);
    std::string temporary = stem;
    for (int attempt = 1; (temporary_ = openNew(temporary.c_str())) < 0 && errno == EEXIST; ++attempt) {
        temporary = stem + std::to_string(attempt);
    }
    if (temporary_ < 0) {
        return fail(errorText(errno));
    }
    if (temporary.size() >= sizeof pendingPath) {
        closeFile(temporary_);
        temporary_ = -1;
        removeFile(temporary.c_str());
        return fail(errorText(ENAMETOOLONG));
    }
    std::memcpy(pendingPath, temporary.c_str(), temporary.size() + 1);
    pending = 1;
#ifndef _WIN32
    struct stat file;
    if (stat(target_.c_str(), &file) == 0) {
        // The old file's owner and mode, while the new one is empty; an
        // owner that this process may not give is left as it is.
        if ((file.st_uid != geteuid() || file.st_gid != getegid()) &&
            fchown(temporary_, file.st_uid, file.st_gid) != 0) {
            // Left as it is: only the owner is kept where it can be.
        }
        if (fchmod(temporary_, file.st_mode & 07777) != 0) {
            return fail(errorText(errno));
        }
    }
#endif
    return true;
}

bool OutTarget::writeThrough(const std::string& text)
{
    const int fd = openAtEnd(target_.c_str());
    if (fd < 0) {
        return fail(errorText(errno));
    }
    const bool written = writeAll(fd, text);
    const int error = errno;
    if (closeFile(fd) != 0 && written) {
        return fail(errorText(errno));
    }
    return written ? true : fail(errorText(error));
}

bool OutTarget::write(const std::string& text)
{
    if (!replace_) {
        return writeThrough(text);
    }
    if (!openTemporary()) {
        return false;
    }
#ifdef _WIN32
    if (!writeAll(temporary_, text) || _commit(temporary_) != 0) {
        return fail(errorText(errno));
    }
#else
    // On the disk before the rename, so that a crash leaves the old file or
    // the new one, whole.
    if (!writeAll(temporary_, text) || (fsync(temporary_) != 0 && errno != EINVAL)) {
        return fail(errorText(errno));
    }
#endif
    const int fd = temporary_;
    temporary_ = -1;
    if (closeFile(fd) != 0) {
        return fail(errorText(errno));
    }
#ifdef _WIN32
    std::error_code error;
    std::filesystem::rename(pendingPath, target_, error);
    if (error) {
        return fail(error.message());
    }
#else
    if (std::rename(pendingPath, target_.c_str()) != 0) {
        return fail(errorText(errno));
    }
#endif
    pending = 0;
    return true;
}

namespace {

int failureStatus = 1;

extern "C" void onEndingSignal(int signal)
{
    removePending();
#ifdef SIGXCPU
    if (signal == SIGXCPU) {
        static const char line[] = "weighbits_bench: CPU time limit exceeded (SIGXCPU), the results are incomplete\n";
        const ssize_t written = ::write(STDERR_FILENO, line, sizeof line - 1);
        static_cast<void>(written);
        _exit(failureStatus);
    }
#endif
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

void handleEndingSignals(int failure)
{
    failureStatus = failure;
    std::atexit(removePending);
    for (const int signal : {
             SIGINT,
             SIGTERM,
             SIGABRT,
#ifdef SIGHUP
             SIGHUP,
             SIGQUIT,
             SIGPIPE,
             SIGALRM,
#endif
#ifdef SIGXCPU
             SIGXCPU,
#endif
         }) {
        if (std::signal(signal, onEndingSignal) == SIG_IGN) {
            std::signal(signal, SIG_IGN);
        }
    }
}

} // namespace bench
