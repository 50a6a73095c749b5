// loaders.cpp - the flash loaders: an image is taken a byte at a time,
// written into boot RAM or flash only once it arrived whole and valid, then
// programmed; and the proof that a memory holds a given image file.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "modem_parts.h"

namespace flashdl {

void Modem::start_loader(Memory m, ImageFormat f, nsec t)
{
    Image img;
    img.memory = m;
    img.format = f;
    img.start = t;
    images_.push_back(std::move(img));
    if (images_.size() > kImagesKept) {
        images_forgotten_ += images_.front().length > 0;
        images_.pop_front();
        if (trailing_image_ > 0) trailing_image_--;
        else trailing_ = false;
    }
    reader_ = std::make_unique<RecordReader>(f, m == Memory::BootRam ? kBootRamSize : model_->flash_size);
    // The host sends the file once it has the whole prompt ("\r\n..\r\n",
    // "\r\nHEX>\r\n"), at least six characters long.
    file_from_ = t + opts_.latency + 6 * (kSec * 10 / 115200);
    state_ = State::Loading;
    log(t, std::string("loader waits for the ") + (m == Memory::BootRam ? "boot RAM" : "flash") + " image");
}

bool Modem::loader_byte(uint8_t b, nsec t)
{
    Image &img = images_.back();
    bool eol = b == '\r' || b == '\n';
    // Line ends before the prompt went out (the command's LF, the last
    // image's CR LF) are not the file's: counted, they would shift every
    // line number. Blank lines the file begins with come after it, and
    // are lines of the file.
    if (img.length == 0 && eol && t < file_from_)
        return false;
    img.length++;
    img.digest = digest_add(img.digest, b);
    // The line a bad record is on, for the verdict; a line, not the image.
    if (eol) {
        img.line_ended = true;
    } else {
        if (img.line_ended) img.last_line.clear();
        img.line_ended = false;
        if (img.last_line.size() < kLastLineKept) img.last_line.push_back(static_cast<char>(b));
    }
    RecordReader::Status st = reader_->feed(b);
    // Counted as they come: an image the host stops sending is told by
    // what it got so far, not by what a reader that never finished had.
    img.records = reader_->data_records();
    img.data_bytes = reader_->image().bytes_written;
    if (st == RecordReader::Status::More) return true;

    img.end = t;
    const char *where = img.memory == Memory::BootRam ? "boot RAM" : "flash";
    bool srec = model_->family == Family::SRecord;
    if (st == RecordReader::Status::Done && img.error.empty()) {
        img.complete = true;
        trailing_ = true;
        trailing_image_ = images_.size() - 1;
        char buf[128];
        snprintf(buf, sizeof buf, "image into %s whole: %u records, %u bytes", where, img.records, img.data_bytes);
        log(t, buf);
        if (img.memory == Memory::BootRam) {
            boot_ram_ = reader_->image();
            boot_loaded_ = true;
            img.programmed = true;
            emit("\r\n..\r\n", t + opts_.latency);
            start_loader(Memory::Flash, ImageFormat::SRecord, t);
        } else {
            // Erased now, written when programming ends (fire_timer): a
            // modem stopped or unplugged before that holds no image. The
            // reader keeps the image until then.
            flash_.reset(model_->flash_size);
            state_ = State::Programming;
            timer_ = t + opts_.flash_time;
        }
        return true;
    }
    if (img.error.empty()) {
        img.error = reader_->error();
        img.bad_line = reader_->error_line();
        img.bad_reason = reader_->error_reason();
    }
    // The answer is logged as a command's is: a host that does not show it
    // can then be told from a modem that never gave it.
    std::string answer = "\r\nLOAD ERROR " + img.error + "\r\n";
    log(t, std::string("image into ") + where + " dropped: " + img.error + "   < " + printable(answer));
    emit(answer, t + opts_.latency);
    reader_.reset();
    state_ = srec ? State::Command : State::Monitor;
    saw_a_ = in_cmd_ = false;
    return true;
}

void Modem::fire_timer(nsec t)
{
    timer_ = kNever;
    if (state_ == State::Programming) {
        flash_ = reader_->image();
        images_.back().programmed = true;
        reader_.reset();
        bool srec = model_->family == Family::SRecord;
        if (srec) emit("\r\n" + std::to_string(images_.back().data_bytes) + " bytes programmed\r\n", t);
        else emit("\r\nBoot>\r\n", t);
        log(t, "flash programmed; rebooting");
        state_ = State::Rebooting;
        after_reboot_ = srec ? State::Command : State::Monitor;
        timer_ = t + kRebootTime;
    } else if (state_ == State::Rebooting) {
        state_ = after_reboot_;
        echo_ = opts_.echo;
        saw_a_ = in_cmd_ = false;
        log(t, state_ == State::Monitor ? "rebooted into the boot monitor" : "rebooted");
    }
}

// -------------------------------------------------------------------- proof

bool Modem::holds(const MemoryImage &m, uint32_t size, const std::string &path, std::string *why) const
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        if (why) *why = "cannot read " + path;
        return false;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    MemoryImage want;
    std::string w;
    if (!read_image_text(ss.str(), format_for_name(path), size, &want, &w)) {
        if (why) *why = path + ": " + w;
        return false;
    }
    return m.same_as(want, why);
}

bool Modem::flash_holds_image(const std::string &path, std::string *why) const
{
    if (!model_) {
        if (why) *why = "nothing attached";
        return false;
    }
    return holds(flash_, model_->flash_size, path, why);
}

bool Modem::boot_ram_holds_image(const std::string &path, std::string *why) const
{
    return holds(boot_ram_, kBootRamSize, path, why);
}

}  // namespace flashdl
