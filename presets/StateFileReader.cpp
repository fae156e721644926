/*
 * Reads a whole file into memory up to a byte limit and reports what stopped it otherwise. Windows
 * goes through JUCE's file calls; other platforms check the path, open it without blocking, check
 * the opened descriptor again and then read in chunks, polling while a pipe has no data.
 */
#include "presets/StateFileReader.h"

#if ! JUCE_WINDOWS
    #include <cerrno>
    #include <fcntl.h>
    #include <poll.h>
    #include <sys/stat.h>
    #include <unistd.h>
#endif

namespace StateFileReader
{
#if JUCE_WINDOWS
Result read (const juce::File& file, const Options& options, juce::MemoryBlock& content)
{
    if (! file.exists())
        return Result::missing;
    if (! file.existsAsFile())
        return Result::notARegularFile;
    if (file.getSize() > (juce::int64) options.maxBytes)
        return Result::tooLarge;
    if (! file.loadFileAsData (content))
        return Result::unreadable;
    // Checked again after loading, as the file may have grown since its size was taken.
    return content.getSize() > options.maxBytes ? Result::tooLarge : Result::ok;
}
#else
namespace
{
// Closes the descriptor on whichever return path is taken.
class ScopedFd
{
public:
    explicit ScopedFd (int f) : fd (f) {}
    ~ScopedFd()
    {
        if (fd >= 0)
            ::close (fd);
    }
    const int fd;

    JUCE_DECLARE_NON_COPYABLE (ScopedFd)
};
} // namespace

// Content may hold part of the file when the result is not ok, so callers must go by the result.
Result read (const juce::File& file, const Options& options, juce::MemoryBlock& content)
{
    content.reset();
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return Result::missing;

    // Checked before opening: opening some devices does something by itself.
    struct stat info;
    if (::stat (path.toRawUTF8(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Result::missing : Result::unreadable;

    // Kept apart from info, which fstat overwrites: a regular file swapped for a FIFO before the
    // open is then refused.
    const bool isPipe = S_ISFIFO (info.st_mode);
    if (! S_ISREG (info.st_mode) && ! (isPipe && options.allowPipes))
        return Result::notARegularFile;
    if (S_ISREG (info.st_mode) && (uint64_t) info.st_size > options.maxBytes)
        return Result::tooLarge;

    // Non-blocking, so that opening a FIFO without a writer returns at once.
    const ScopedFd in (::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.fd < 0)
        return Result::unreadable;

    // The name may point at something else by now.
    if (::fstat (in.fd, &info) != 0 || (! S_ISREG (info.st_mode) && ! (isPipe && S_ISFIFO (info.st_mode))))
        return Result::notARegularFile;

    char buffer[16384];
    for (;;)
    {
        const auto n = ::read (in.fd, buffer, sizeof (buffer));
        if (n > 0)
        {
            // A file can grow while it is read.
            if (content.getSize() + (size_t) n > options.maxBytes)
                return Result::tooLarge;
            content.append (buffer, (size_t) n);
            continue;
        }
        // End of file, or a pipe with no writer left. A FIFO nobody has opened for writing also
        // ends here, as ok with empty content.
        if (n == 0)
            return Result::ok;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Result::unreadable;

        // The timeout starts afresh with each wait, so it limits the writer's silence and not the
        // whole read.
        pollfd waitFor { in.fd, POLLIN, 0 };
        const auto ready = ::poll (&waitFor, 1, options.pipeTimeoutMs);
        if (ready == 0)
            return Result::timedOut;
        if (ready < 0 && errno != EINTR)
            return Result::unreadable;
    }
}
#endif
} // namespace StateFileReader
