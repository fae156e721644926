/*
 * Writes an output so that a regular file is replaced only once its new contents are complete,
 * while character devices and FIFOs are written directly. A plan, made without touching the disk,
 * settles which way applies or why the path is refused; open() acts on it, and write() and seek()
 * then work on a temporary in the target's folder or on the stream. commit() checks the size,
 * syncs and renames the temporary over the target. Without a successful rename, discard() removes
 * the temporary and the old file stays. A small static table of temporaries lets a signal handler
 * do the same removal.
 */
#include "tools/render/OutputFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Temporaries a signal must remove. The handler may only read what is already in place, so a
// path is stored before its slot is armed, and a slot is armed before its file is created.
struct TemporarySlot
{
    // volatile sig_atomic_t is the type a signal handler may portably read, and a plain char array
    // spares the handler any allocation or std::string.
    volatile std::sig_atomic_t armed = 0;
    char path[PATH_MAX] = {};
};
TemporarySlot temporarySlots[4];
const int cleanupSignals[] = { SIGINT, SIGTERM, SIGHUP };

// Calls only functions that are allowed in a signal handler. Restoring the default action and
// raising the signal again makes the process die of that signal, so its parent sees the true
// cause.
extern "C" void removeTemporariesAndDie (int signalNumber)
{
    for (auto& slot : temporarySlots)
        if (slot.armed != 0)
            ::unlink (slot.path);
    ::signal (signalNumber, SIG_DFL);
    ::raise (signalNumber);
}

// Runs its body once per process. A handler set earlier for one of these signals is replaced,
// unless the signal is ignored.
void installCleanupHandlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    for (const int s : cleanupSignals)
    {
        struct sigaction previous = {};
        // A signal ignored by whoever started us (nohup, a background job) stays ignored.
        if (::sigaction (s, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = removeTemporariesAndDie;
        sigemptyset (&action.sa_mask);
        ::sigaction (s, &action, nullptr);
    }
}

// Takes the first free slot. Returns -1 if all are armed or the path with its terminator does not
// fit; the output is then still written, but a signal will not remove its temporary.
int armSlot (const std::string& path)
{
    for (int i = 0; i < (int) std::size (temporarySlots); ++i)
        if (temporarySlots[i].armed == 0 && path.size() < sizeof (temporarySlots[i].path))
        {
            std::memcpy (temporarySlots[i].path, path.c_str(), path.size() + 1);
            // Keeps the compiler from arming the slot before the path is copied, which could let
            // the handler unlink half a name.
            std::atomic_signal_fence (std::memory_order_seq_cst);
            temporarySlots[i].armed = 1;
            return i;
        }
    return -1;
}

// Resets the caller's index too, so a second call does nothing. The path stays behind, since the
// handler looks only at armed slots.
void disarmSlot (int& slot)
{
    if (slot >= 0)
        temporarySlots[slot].armed = 0;
    slot = -1;
}

// "a/b.wav" gives "a", "b.wav" gives "." and "/b.wav" gives "/".
std::string folderOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr (0, slash);
}

std::string nameOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

// As root every file is writable, so the owner's write bit is what marks a file read-only (the
// preset manager keeps to the same rule); anyone else must also be allowed to write it.
bool isReadOnly (const std::string& path, const struct stat& info)
{
    if ((info.st_mode & S_IWUSR) == 0)
        return true;
    // AT_EACCESS tests the effective user, the one the write would run as, where a plain access
    // check uses the real user.
    return ::geteuid() != 0 && ::faccessat (AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0;
}

// Called only for modes that kindFor refuses, so regular files, character devices and FIFOs need
// no wording here.
const char* typeName (mode_t mode)
{
    if (S_ISDIR (mode))
        return "a folder";
    if (S_ISBLK (mode))
        return "a block device";
    if (S_ISSOCK (mode))
        return "a socket";
    return "not a file that can be written";
}
} // namespace

// Renaming over a device or FIFO would put a regular file in its place, so those are opened and
// written as they are.
OutputFile::Kind OutputFile::kindFor (mode_t mode)
{
    if (S_ISREG (mode))
        return Kind::replace;
    if (S_ISCHR (mode) || S_ISFIFO (mode))
        return Kind::stream;
    return Kind::refuse;
}

// Records device and inode rather than trusting the name, so plan() recognises the file through a
// hard link or symbolic link too. If stat fails, result is left alone.
bool OutputFile::protect (const std::string& what, const std::string& path, Protected& result)
{
    struct stat info = {};
    if (::stat (path.c_str(), &info) != 0)
        return false;
    result = { what, path, info.st_dev, info.st_ino };
    return true;
}

// Files that exist are compared by identity; two that do not exist yet have no inode, so their
// target text must match. An existing and a new file are never the same.
bool OutputFile::Plan::sameFileAs (const Plan& other) const
{
    if (exists && other.exists)
        return device == other.device && inode == other.inode;
    return ! exists && ! other.exists && target == other.target;
}

OutputFile::Plan OutputFile::plan (const std::string& what, const std::string& path, bool force, const std::vector<Protected>& keep)
{
    Plan p;
    p.target = path;
    // Fills in p and returns a copy of it, so each check below can refuse in one statement.
    auto refuse = [&] (const std::string& reason) {
        p.kind = Kind::refuse;
        p.refusal = what + " " + path + " " + reason;
        return p;
    };

    // lstat, not stat, because stat reports ENOENT both for a free name and for a link to nothing,
    // and only the first may be created.
    struct stat link = {};
    if (::lstat (path.c_str(), &link) != 0)
    {
        if (errno != ENOENT)
            return refuse (std::string ("cannot be looked at: ") + std::strerror (errno));
        // A missing folder gives ENOENT as well, so it has to be ruled out before the path counts
        // as a new file.
        struct stat folder = {};
        if (::stat (folderOf (path).c_str(), &folder) != 0 || ! S_ISDIR (folder.st_mode))
            return refuse ("cannot be written: its folder does not exist");
        p.kind = Kind::replace;
        return p;
    }

    // From here info describes what would be written: the path itself, or what the link leads to.
    struct stat info = link;
    if (S_ISLNK (link.st_mode))
    {
        if (::stat (path.c_str(), &info) != 0)
            return refuse ("is a symbolic link to nothing");
        // Only a regular file needs its real place: the temporary goes beside it.
        if (S_ISREG (info.st_mode))
        {
            char resolved[PATH_MAX];
            if (::realpath (path.c_str(), resolved) == nullptr)
                return refuse (std::string ("cannot be resolved: ") + std::strerror (errno));
            // Renaming onto the link's own path would replace the link with a file; the resolved
            // path keeps the link and replaces what it points to.
            p.target = resolved;
        }
    }

    p.kind = kindFor (info.st_mode);
    if (p.kind == Kind::refuse)
        return refuse (std::string ("is ") + typeName (info.st_mode));
    // Comes before the force test, so --force cannot overwrite a protected file.
    for (const auto& k : keep)
        if (k.device == info.st_dev && k.inode == info.st_ino)
            return refuse ("is the same file as the " + k.what + " " + k.path);
    if (! force && isReadOnly (p.target, info))
        return refuse ("is read-only (--force replaces it)");

    p.exists = true;
    p.device = info.st_dev;
    p.inode = info.st_ino;
    // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644
    // becomes 0644.
    p.permissions = info.st_mode & 07777;
    return p;
}

OutputFile::OutputFile (std::string what, Plan plan) : what_ (std::move (what)), plan_ (std::move (plan)) {}

OutputFile::~OutputFile()
{
    discard();
}

// Only the first failure sets the message, so later ones cannot hide the cause. Always returns
// false, so callers can return its result directly.
bool OutputFile::failWith (const std::string& action, int errorNumber)
{
    if (! failed_)
        error_ = action + " " + what_ + " " + plan_.target + ": " + std::strerror (errorNumber);
    failed_ = true;
    return false;
}

bool OutputFile::open()
{
    if (plan_.kind == Kind::refuse)
    {
        error_ = plan_.refusal;
        failed_ = true;
        return false;
    }

    if (plan_.kind == Kind::stream)
    {
        // No O_CREAT: the stream must still exist. O_NOCTTY stops a terminal from becoming the
        // controlling one.
        fd_ = ::open (plan_.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        return fd_ >= 0 || failWith ("cannot open", errno);
    }

    installCleanupHandlers();
    std::random_device entropy;
    // Same folder as the target, because rename cannot cross file systems. "/a/b.wav" gives
    // "/a/.b.wav.rendering-" and eight hex digits.
    const auto prefix = folderOf (plan_.target) + "/." + nameOf (plan_.target) + ".rendering-";
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt)
    {
        char tag[16];
        std::snprintf (tag, sizeof (tag), "%08x", (unsigned) entropy());
        temporary_ = prefix + tag;
        slot_ = armSlot (temporary_);
        // O_EXCL fails on a name already in use instead of opening it. Only that case, EEXIST,
        // tries another tag; other errors end the attempt at once.
        fd_ = ::open (temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0)
        {
            const int e = errno;
            disarmSlot (slot_);
            if (e != EEXIST)
            {
                temporary_.clear();
                return failWith ("cannot write", e);
            }
        }
    }
    if (fd_ < 0)
    {
        temporary_.clear();
        return failWith ("cannot write", EEXIST);
    }
    // The replacement keeps the permissions of the file it replaces.
    if (plan_.exists && ::fchmod (fd_, plan_.permissions) != 0)
        return failWith ("cannot write", errno);
    return true;
}

// True may only mean the data was buffered; a failure can surface in a later write, seek or
// commit.
bool OutputFile::write (const void* data, size_t size)
{
    if (failed_ || fd_ < 0)
        return false;
    // Small host blocks would otherwise cost a system call each.
    if (pending_.size() + size > bufferSize && ! flushPending())
        return false;
    // Anything pending was flushed above for a block this large, so writing it directly keeps the
    // bytes in order.
    if (size >= bufferSize)
        return writeAll (data, size);
    pending_.insert (pending_.end(), static_cast<const char*> (data), static_cast<const char*> (data) + size);
    return true;
}

bool OutputFile::flushPending()
{
    const bool ok = writeAll (pending_.data(), pending_.size());
    pending_.clear();
    return ok;
}

// Loops because write may take only part of the data. An interrupted call is retried, and a result
// of zero is reported as EIO so that the loop cannot spin forever.
bool OutputFile::writeAll (const void* data, size_t size)
{
    auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto n = ::write (fd_, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failWith ("failed while writing", n < 0 ? errno : EIO);
        bytes += n;
        size -= (size_t) n;
        streamed_ += n;
    }
    return true;
}

// Pending bytes belong to the old position, so they are written before moving. Streams cannot seek
// and return false.
bool OutputFile::seek (int64_t position)
{
    if (failed_ || fd_ < 0 || isStream() || ! flushPending())
        return false;
    return ::lseek (fd_, (off_t) position, SEEK_SET) == (off_t) position || failWith ("failed while writing", errno);
}

// The order matters: contents are synced before the rename, so a crash should not leave the
// target's name on unfinished data. A failure before the rename leaves the old target as it was.
bool OutputFile::commit (int64_t expectedSize)
{
    if (failed_ || fd_ < 0 || ! flushPending())
        return false;

    // The running count serves streams, which have no file size. For files it would count
    // rewritten bytes twice: 100 bytes, a seek to 0 and 10 more add up to 110 for a 100-byte file.
    int64_t size = streamed_;
    if (! isStream())
    {
        struct stat info = {};
        if (::fstat (fd_, &info) != 0)
            return failWith ("failed while writing", errno);
        size = info.st_size;
    }
    if (size != expectedSize)
    {
        error_ = "failed while writing " + what_ + " " + plan_.target + ": " + std::to_string (size) + " of "
                 + std::to_string (expectedSize) + " bytes written";
        failed_ = true;
        return false;
    }

    if (! isStream() && ::fsync (fd_) != 0)
        return failWith ("failed while writing", errno);
    // Cleared before closing, so that discard() does not close the descriptor again if close
    // reports an error.
    const int fd = fd_;
    fd_ = -1;
    if (::close (fd) != 0)
        return failWith ("failed while writing", errno);
    if (isStream())
        return committed_ = true;

    if (::rename (temporary_.c_str(), plan_.target.c_str()) != 0)
        return failWith ("cannot replace", errno);
    committed_ = true;
    // A signal between the rename and this line finds the temporary's name already gone, so the
    // new target is not touched.
    disarmSlot (slot_);
    temporary_.clear();

    // The rename itself reaches the disk with the folder.
    const int folder = ::open (folderOf (plan_.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = folder >= 0 && ::fsync (folder) == 0;
    // Saved before close can change errno. A failure here returns false although the target is
    // already replaced; committed_ stays true.
    const int e = errno;
    if (folder >= 0)
        ::close (folder);
    return synced || failWith ("cannot sync the folder of", e);
}

// Unlinks before disarming, so a signal in between still covers the temporary. Every field is
// reset, so calling it again, as the destructor may, does nothing more.
void OutputFile::discard()
{
    if (fd_ >= 0)
        ::close (fd_);
    fd_ = -1;
    if (! committed_ && ! temporary_.empty())
        ::unlink (temporary_.c_str());
    temporary_.clear();
    disarmSlot (slot_);
}
