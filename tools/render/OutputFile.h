#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

// A file the renderer writes for the user (the audio or the saved state), written so that no file
// is lost: a regular file is written beside its target, synced and renamed over it only when it
// is complete, and the temporary is removed on any failure and on SIGINT, SIGTERM and SIGHUP; a
// symbolic link is followed and its target replaced the same way; a FIFO or a character device
// is written straight through. Every write, sync, close and rename is checked.
class OutputFile
{
public:
    enum class Kind
    {
        replace,
        stream,
        refuse,
    };

    // What is done with an existing file of this type (st_mode).
    static Kind kindFor (mode_t mode);

    // A file that must not be written over, such as the input; hard links and symbolic links to
    // it are the same file.
    struct Protected
    {
        std::string what, path;
        dev_t device = 0;
        ino_t inode = 0;
    };
    // False when the file cannot be looked at.
    static bool protect (const std::string& what, const std::string& path, Protected& result);

    struct Plan
    {
        Kind kind = Kind::refuse;
        // Where the bytes go: the target a link resolves to, or the path as given.
        std::string target;
        std::string refusal;
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        mode_t permissions = 0;

        bool sameFileAs (const Plan& other) const;
    };

    // `what` names the file in messages ("output", "state file"). A folder, a block device, a
    // socket, a link to nothing, a path in a missing folder, one of `keep` and (unless `force`) a
    // read-only file are refused.
    static Plan plan (const std::string& what, const std::string& path, bool force, const std::vector<Protected>& keep);

    OutputFile (std::string what, Plan);
    ~OutputFile();
    OutputFile (const OutputFile&) = delete;
    OutputFile& operator= (const OutputFile&) = delete;

    bool isStream() const { return plan_.kind == Kind::stream; }

    // Each returns false with `error()` set; after the first failure every call fails.
    bool open();
    bool write (const void* data, size_t size);
    bool seek (int64_t position);
    // The file must then hold exactly `expectedSize` bytes; only then does it replace the target.
    bool commit (int64_t expectedSize);

    const std::string& error() const { return error_; }

private:
    bool failWith (const std::string& action, int errorNumber);
    bool writeAll (const void* data, size_t size);
    bool flushPending();
    void discard();

    std::string what_;
    Plan plan_;
    std::string temporary_;
    int fd_ = -1, slot_ = -1;
    static constexpr size_t bufferSize = 1 << 16;
    std::vector<char> pending_;
    int64_t streamed_ = 0;
    bool failed_ = false, committed_ = false;
    std::string error_;
};
