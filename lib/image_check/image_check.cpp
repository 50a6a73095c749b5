/*
 * Looks up each image file, opens it read-only and streams it through the record decoder, stopping
 * at the first fault. The checks of one file, of a model's files and of a whole folder build on
 * each other, and each hands back an ImageFault that tests false when nothing is wrong. The
 * refusal of an output path works apart from them: it compares names and file identities with the
 * catalogue's images and reads no contents. Nothing is kept between calls, so each call sees the
 * disk as it is then.
 */
#include "image_check.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <set>

#include "catalogue/query.h"
#include "kernel/file_lookup.h"
#include "image_records.h"

namespace flashdl {
namespace images {

namespace {

std::string absolute(const std::string &folder)
{
    // Joined as text only: with the current directory /home/op, "img" gives /home/op/img, and any
    // ".." inside stays. At the root no second slash is added.
    if (!folder.empty() && folder[0] == '/')
        return folder;
    char cwd[PATH_MAX];
    std::string here = getcwd(cwd, sizeof cwd) ? cwd : ".";
    if (folder.empty() || folder == ".")
        return here;
    return here + (here == "/" ? "" : "/") + folder;
}

// Reads the open file through the decoder; the fault's `what` and `line`.
bool read_records(int fd, Format format, ImageFault *f)
{
    RecordDecoder decoder(format);
    // A piece may end in the middle of a record; the decoder holds the unfinished line until the
    // next one.
    std::vector<char> buf(64 * 1024);
    for (;;) {
        ssize_t n = read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            f->what = std::string("cannot be read: ") + std::strerror(errno);
            return false;
        }
        if (n == 0)
            break;
        if (!decoder.take(buf.data(), static_cast<size_t>(n)))
            break;
    }
    // finish() judges a last line that has no line end and demands an end record, so an empty file
    // fails here. A read error returned earlier, leaving the line at 0.
    if (decoder.faulty() || !decoder.finish()) {
        f->line = decoder.fault().line;
        f->what = decoder.fault().what;
        return false;
    }
    return true;
}

constexpr const char *kMendAdvice = "mend or replace the file and run again";

}  // namespace

ImageFault check_image(const std::string &folder, const std::string &file)
{
    // The file name is filled in only on the ways out with a fault, because a non-empty one is
    // what makes the result true.
    ImageFault f;
    std::string where = absolute(folder);
    f.path = where + (where == "/" ? "" : "/") + file;
    FileLookup found = find_file(where, file);
    if (found.result != FileLookup::Result::found) {
        f.what = found.why_not();
        f.file = file;
        // The twins' words say which to keep; a missing file is not mended.
        f.advice = found.result == FileLookup::Result::absent      ? "copy the file there and run again"
                   : found.result == FileLookup::Result::ambiguous ? "then run again"
                                                                   : kMendAdvice;
        return f;
    }
    f.path = found.path;
    // As _lopen opens it: a FIFO or a device is no image, and is not opened.
    struct stat st;
    int fd = -1;
    // Checked by name before the open and by descriptor after it, since the file may be replaced
    // in between. O_NONBLOCK keeps the open of a FIFO put there from waiting for a writer, and is
    // cleared again before reading.
    if (stat(f.path.c_str(), &st) != 0) {
        f.what = open_error_text(errno);
    } else if (!S_ISREG(st.st_mode)) {
        f.what = "not a regular file";
    } else if ((fd = open(f.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) < 0) {
        f.what = open_error_text(errno);
    } else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
               fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        f.what = "not a regular file";
    } else if (read_records(fd, format_of(file), &f)) {
        close(fd);
        return ImageFault();
    }
    if (fd >= 0)
        close(fd);
    f.file = file;
    f.advice = kMendAdvice;
    return f;
}

ImageFault check_model_images(int model, const std::string &folder)
{
    for (int n = 0; n < CatalogueImageCount(model); n++)
        if (ImageFault f = check_image(folder, CatalogueImageFile(model, n)))
            return f;
    return ImageFault();
}

ImageFault check_folder_images(const std::vector<int> &models, const std::string &folder)
{
    std::set<std::string> checked;
    for (int m : models) {
        if (ImageFault f = check_model_images(m, folder))
            return f;
        for (int n = 0; n < CatalogueImageCount(m); n++)
            checked.insert(CatalogueImageFile(m, n));
    }
    for (int m = 0; m < MODEL_COUNT; m++) {
        for (int n = 0; n < CatalogueImageCount(m); n++) {
            std::string file = CatalogueImageFile(m, n);
            // insert() tells whether the name is new: files that passed above, or that several
            // models share, are not read again.
            if (!checked.insert(file).second)
                continue;
            FileLookup found = find_file(absolute(folder), file);
            // Only absence is excused; an ambiguous name goes on to check_image, which reports it.
            if (found.result == FileLookup::Result::absent)
                continue;  // a model this folder does not serve
            if (ImageFault f = check_image(folder, file))
                return f;
        }
    }
    return ImageFault();
}

std::string image_file_refusal(const std::string &path, const std::string &folder)
{
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
    // name.
    std::string base = path.substr(path.find_last_of('/') + 1);
    struct stat target;
    // False for a file not yet made; then only its own name can match.
    bool there = stat(path.c_str(), &target) == 0;
    // Where a link leads counts as much as its own name: a link to an image
    // of another folder is that image.
    std::string led_to;
    if (char *real = there ? realpath(path.c_str(), nullptr) : nullptr) {
        led_to = real;
        free(real);
        led_to = led_to.substr(led_to.find_last_of('/') + 1);
    }
    for (int m = 0; m < MODEL_COUNT; m++)
        for (int n = 0; n < CatalogueImageCount(m); n++) {
            std::string image = CatalogueImageFile(m, n);
            bool same = strcasecmp(base.c_str(), image.c_str()) == 0 || strcasecmp(led_to.c_str(), image.c_str()) == 0;
            FileLookup found;
            struct stat st;
            // Device and inode together identify a file, so a hard link under another name is
            // caught. The lookup is made only when the names have not already matched.
            if (!same && there && (found = find_file(absolute(folder), image)).result == FileLookup::Result::found &&
                stat(found.path.c_str(), &st) == 0)
                same = st.st_dev == target.st_dev && st.st_ino == target.st_ino;
            if (same)
                return "that is the image file " + image + " of the " + CatalogueToken(m) +
                       (strcasecmp(base.c_str(), image.c_str()) == 0 ? "" : " (through a link)") +
                       ": it would be written into; name a file of its own";
        }
    return "";
}

std::string fault_text(const ImageFault &f)
{
    return "image file " + f.path + ": " + (f.line ? "line " + std::to_string(f.line) + ": " : "") + f.what;
}

}  // namespace images
}  // namespace flashdl
