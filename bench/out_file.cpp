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

bool OutTarget::prepare(const std::string& path)
{
    target_ = path;
#ifdef _WIN32
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    // A device such as NUL, or a path that cannot be read, is written
    // through at the end, and says why it cannot be then.
    replace_ =
        status.type() == std::filesystem::file_type::regular || status.type() == std::filesystem::file_type::not_found;
    if (!replace_) {
        return true;
    }
#else
    struct stat file;
    if (stat(path.c_str(), &file) == 0) {
        replace_ = S_ISREG(file.st_mode) && !standardStream(file);
        if (replace_) {
            // A link stays a link: the file it leads to is replaced.
            char* real = realpath(path.c_str(), nullptr);
            if (real == nullptr) {
                return fail(errorText(errno));
            }
            target_ = real;
            std::free(real);
        }
        if (S_ISDIR(file.st_mode)) {
            return fail(errorText(EISDIR));
        }
        if (!replace_) {
            return access(path.c_str(), W_OK) == 0 ? true : fail(errorText(errno));
        }
    } else {
        struct stat link;
        if (errno != ENOENT) {
            return fail(errorText(errno));
        }
        // A link that leads nowhere yet is written through at the end.
        replace_ = lstat(path.c_str(), &link) != 0;
        if (!replace_) {
            return true;
        }
    }
#endif
    // Beside the target, so that the rename stays within its file system,
    // and hidden, as the part-written file that it is.
    const std::size_t slash = target_.find_last_of("/\\");
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string stem =
        target_.substr(0, start) + "." + target_.substr(start) + "." + std::to_string(processId()) + ".tmp";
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

bool OutTarget::write(const std::string& text)
{
    if (!replace_) {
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
