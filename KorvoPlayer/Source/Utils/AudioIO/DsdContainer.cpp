/*
 * Wraps a C stdio file for the container parsers, with 64-bit offsets. The object owns its handle:
 * open() releases the previous one first, and without an open file the position and read calls
 * return 0.
 */
#include "Utils/AudioIO/DsdContainer.h"

sacd_media_t::~sacd_media_t()
{
    close();
}

bool sacd_media_t::open (const char* newPath)
{
    close();

    if (newPath == nullptr)
        return false;

    // "e": close-on-exec, so no program the player starts inherits the open file.
    file = std::fopen (newPath, "rbe");

    if (file == nullptr)
        return false;

    // Stored only after a successful open, so a failed attempt leaves the earlier name in place.
    path = newPath;
    return true;
}

bool sacd_media_t::close()
{
    if (file != nullptr)
        std::fclose (file);

    file = nullptr;
    return true;
}

bool sacd_media_t::seek (int64_t offset, int whence)
{
    if (file != nullptr)
        fseeko (file, (off_t) offset, whence);

    return true;
}

int64_t sacd_media_t::get_position()
{
    return file != nullptr ? (int64_t) ftello (file) : 0;
}

size_t sacd_media_t::read (void* buffer, size_t length)
{
    if (file == nullptr || buffer == nullptr || length == 0)
        return 0;

    // An element size of 1 makes the result a byte count, so a short read reports how much
    // arrived.
    return std::fread (buffer, 1, length, file);
}

int64_t sacd_media_t::skip (int64_t offset)
{
    if (file == nullptr)
        return 0;

    fseeko (file, (off_t) offset, SEEK_CUR);
    return (int64_t) ftello (file);
}

const char* sacd_media_t::get_name() const
{
    return path.c_str();
}

int64_t sacd_media_t::get_size()
{
    const auto here = get_position();

    if (! seek (0, SEEK_END))
        return -1;

    const auto size = get_position();
    seek (here, SEEK_SET);
    return size;
}
