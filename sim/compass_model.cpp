// The virtual compass's application firmware: frame parsing with resynchronisation, the EEPROM,
// the GPS dump, the guarded reset for upload, and the fault switches tests use.
#include "sim/compass_model.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/error.h"
#include "link/protocol.h"

namespace q47::sim {

namespace {

constexpr std::size_t FRAME_SIZE = 6;
constexpr std::uint16_t DUMP_START = 256;  // the GPS area: 20 slots of 32 bytes
constexpr std::size_t DUMP_LENGTH = 640;

enum class Scan { incomplete, bad, frame };

// Whether the bytes at the front can start a frame. Judged on what has arrived so far, so that
// garbage is dropped at once and a frame arriving in pieces is kept.
Scan scan_frame(const std::uint8_t* p, std::size_t available) {
    const std::uint8_t op = p[0];
    std::uint8_t second = 0;
    switch (op) {
        case 'G':
            second = 'T';
            break;
        case 'W':
            second = 'R';
            break;
        case 'D':
            second = 'R';
            break;
        case 'R':
            break;  // the guard follows; it is judged once the frame is complete
        default:
            return Scan::bad;
    }
    if (second != 0 && available >= 2 && p[1] != second) return Scan::bad;
    if (available >= 5 && p[4] != FRAME_SEPARATOR) return Scan::bad;
    return available >= FRAME_SIZE ? Scan::frame : Scan::incomplete;
}

std::string os_text() {
    return std::strerror(errno);
}

}  // namespace

CompassModel::CompassModel() {
    eeprom_[FIRMWARE_MAJOR_ADDRESS] = 1;
    eeprom_[FIRMWARE_MINOR_ADDRESS] = 5;
}

std::uint8_t CompassModel::peek(std::uint16_t address) const {
    std::lock_guard lock(mutex_);
    return eeprom_.at(address);
}

void CompassModel::poke(std::uint16_t address, std::uint8_t value) {
    std::lock_guard lock(mutex_);
    eeprom_.at(address) = value;
}

std::array<std::uint8_t, EEPROM_SIZE> CompassModel::image() const {
    std::lock_guard lock(mutex_);
    return eeprom_;
}

void CompassModel::set_image(const std::array<std::uint8_t, EEPROM_SIZE>& image) {
    std::lock_guard lock(mutex_);
    eeprom_ = image;
}

void CompassModel::load_image(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw Error("Cannot read compass image " + path + ": " + os_text());
    // One byte more than an image, so that a longer file is told apart from a full one.
    std::array<std::uint8_t, EEPROM_SIZE + 1> buffer{};
    std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    bool failed = std::ferror(file) != 0;
    std::string error = failed ? os_text() : std::string();
    std::fclose(file);
    if (failed) throw Error("Cannot read compass image " + path + ": " + error);
    if (got != EEPROM_SIZE) {
        std::string size =
            got > EEPROM_SIZE ? "more than " + std::to_string(EEPROM_SIZE) : std::to_string(got);
        throw Error("Compass image " + path + " has " + size + " bytes; an image has exactly " +
                    std::to_string(EEPROM_SIZE));
    }
    std::array<std::uint8_t, EEPROM_SIZE> image{};
    std::copy_n(buffer.begin(), EEPROM_SIZE, image.begin());
    set_image(image);
}

void CompassModel::save_image(const std::string& path) const {
    const auto data = image();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw Error("Cannot write compass image " + path + ": " + os_text());
    bool ok = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    std::string error = ok ? std::string() : os_text();
    // Buffered data reaches the disk only at close, so a full disk shows up here.
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        error = os_text();
    }
    if (!ok) throw Error("Cannot write compass image " + path + ": " + error);
}

Faults CompassModel::faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

void CompassModel::set_faults(const Faults& faults) {
    std::lock_guard lock(mutex_);
    // A new disconnect count starts from now, so a test can say "after the next N bytes".
    if (faults.vanish_after_bytes != faults_.vanish_after_bytes) bytes_seen_ = 0;
    faults_ = faults;
}

Counters CompassModel::counters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

bool CompassModel::reset_requested() const {
    std::lock_guard lock(mutex_);
    return reset_requested_;
}

bool CompassModel::vanished() const {
    std::lock_guard lock(mutex_);
    return vanished_locked();
}

bool CompassModel::vanished_locked() const {
    return faults_.vanish_after_bytes && bytes_seen_ >= *faults_.vanish_after_bytes;
}

Bytes CompassModel::receive(const Bytes& data, bool previous_reply_unread) {
    std::lock_guard lock(mutex_);
    std::size_t take = data.size();
    if (faults_.vanish_after_bytes) {
        if (vanished_locked()) return {};
        take = std::min(take, *faults_.vanish_after_bytes - bytes_seen_);
    }
    bytes_seen_ += take;
    // After the reset the application firmware no longer runs.
    if (reset_requested_) return {};
    pending_.insert(pending_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
    return parse_pending(previous_reply_unread);
}

Bytes CompassModel::parse_pending(bool previous_reply_unread) {
    Bytes out;
    bool reply_unread = previous_reply_unread;
    std::size_t pos = 0;
    while (pos < pending_.size() && !reset_requested_) {
        Scan scan = scan_frame(pending_.data() + pos, pending_.size() - pos);
        if (scan == Scan::incomplete) break;
        if (scan == Scan::bad) {
            // Resynchronise: drop one byte and look for a frame start at the next.
            if (!in_garbage_) ++counters_.garbled;
            in_garbage_ = true;
            ++pos;
            continue;
        }
        Bytes frame(pending_.begin() + static_cast<std::ptrdiff_t>(pos),
                    pending_.begin() + static_cast<std::ptrdiff_t>(pos + FRAME_SIZE));
        pos += FRAME_SIZE;
        in_garbage_ = false;
        if (frame[0] == 'R' &&
            !std::equal(RESET_UPLOAD_GUARD.begin(), RESET_UPLOAD_GUARD.end(), frame.begin() + 1)) {
            ++counters_.garbled;  // a reset without the right guard is ignored
            continue;
        }
        ++counters_.frames;
        if (reply_unread) ++counters_.interleaved;
        Bytes reply = handle_frame(frame);
        if (reply.empty()) continue;
        reply_unread = true;
        out.insert(out.end(), faults_.stray_prefix.begin(), faults_.stray_prefix.end());
        out.insert(out.end(), reply.begin(), reply.end());
    }
    if (reset_requested_) pos = pending_.size();
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
    return out;
}

Bytes CompassModel::handle_frame(const Bytes& frame) {
    const std::uint16_t address = static_cast<std::uint16_t>(frame[2] | (frame[3] << 8));
    switch (frame[0]) {
        case 'G': {
            ++counters_.reads;
            if (faults_.silent || address >= EEPROM_SIZE) return {};
            std::uint8_t value = eeprom_[address];
            if (auto wrong = faults_.wrong_readback.find(address);
                wrong != faults_.wrong_readback.end())
                value = wrong->second;
            return {'v', 'a', value, 0x00, REPLY_END};
        }
        case 'W': {
            ++counters_.writes;
            if (faults_.silent || address >= EEPROM_SIZE) return {};
            if (faults_.no_ack_from && address >= *faults_.no_ack_from) return {};
            eeprom_[address] = frame[5];
            return {'w', 'a', frame[2], frame[3], REPLY_END};
        }
        case 'D': {
            if (faults_.silent) return {};
            Bytes reply(eeprom_.begin() + DUMP_START, eeprom_.begin() + DUMP_START + DUMP_LENGTH);
            std::uint8_t check = 0;
            for (std::uint8_t b : reply) check ^= b;
            reply.insert(reply.end(), {'d', 's', check, check, REPLY_END});
            return reply;
        }
        case 'R': {
            if (faults_.silent) return {};
            reset_requested_ = true;
            return Bytes(RESET_UPLOAD_ACK.begin(), RESET_UPLOAD_ACK.end());
        }
        default:
            return {};
    }
}

}  // namespace q47::sim
