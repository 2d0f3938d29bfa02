// The virtual compass's application firmware: frame parsing with resynchronisation, the EEPROM,
// the GPS dump, the guarded reset for upload and the restart into the bootloader and back, and the
// fault switches tests use.
#include "sim/compass_model.h"

#include <algorithm>

#include "link/clock.h"
#include "link/error.h"
#include "link/protocol.h"
#include "sim/image_files.h"

namespace q47::sim {

namespace {

// Layout as the code reads it: opcode, second letter, address low byte, address high byte,
// separator, then a sixth byte that only a write uses as its value. A reset frame carries its
// guard from index 1 on instead.
constexpr std::size_t FRAME_SIZE = 6;
constexpr std::uint16_t DUMP_START = 256;  // the GPS area: 20 slots of 32 bytes
constexpr std::size_t DUMP_LENGTH = 640;

// What parse_pending does with the front bytes: incomplete keeps them for the next arrival, bad
// drops one byte, frame takes all six. A reset frame still has its guard to pass after that.
enum class Scan { incomplete, bad, frame };

// Whether the bytes at the front can start a frame. Judged on what has arrived so far, so that
// garbage is dropped at once and a frame arriving in pieces is kept.
Scan scan_frame(const std::uint8_t* p, std::size_t available) {
    // Read without a check, so the caller must offer at least one byte; parse_pending's loop
    // condition sees to that.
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
    // Zero means there is no second letter to compare. A lone 'G' is incomplete, while 'G'
    // followed by 'X' is bad after two bytes, without waiting for six.
    if (second != 0 && available >= 2 && p[1] != second) return Scan::bad;
    if (available >= 5 && p[4] != FRAME_SEPARATOR) return Scan::bad;
    return available >= FRAME_SIZE ? Scan::frame : Scan::incomplete;
}

}  // namespace

CompassModel::CompassModel() {
    eeprom_[FIRMWARE_MAJOR_ADDRESS] = 1;
    eeprom_[FIRMWARE_MINOR_ADDRESS] = 5;
}

std::uint8_t CompassModel::peek(std::uint16_t address) const {
    std::lock_guard lock(mutex_);
    // at() throws std::out_of_range for an address of 1024 or more; poke does the same.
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
    // The file is read and its size judged before any lock is taken, so a failure leaves the
    // EEPROM as it was. set_image takes the lock itself, and the mutex is not recursive, so it
    // must not be called with the lock held.
    const Bytes data = read_image_file(path, EEPROM_SIZE, "compass image");
    if (data.size() != EEPROM_SIZE) {
        std::string size = data.size() > EEPROM_SIZE ? "more than " + std::to_string(EEPROM_SIZE)
                                                     : std::to_string(data.size());
        throw Error("Compass image " + path + " has " + size + " bytes; an image has exactly " +
                    std::to_string(EEPROM_SIZE));
    }
    std::array<std::uint8_t, EEPROM_SIZE> image{};
    std::copy_n(data.begin(), EEPROM_SIZE, image.begin());
    set_image(image);
}

void CompassModel::save_image(const std::string& path) const {
    // Works on a copy taken under the lock, so writing the file does not block the other calls.
    const auto data = image();
    write_image_file(path, Bytes(data.begin(), data.end()), "compass image");
}

Bytes CompassModel::flash() const {
    std::lock_guard lock(mutex_);
    return bootloader_.flash();
}

void CompassModel::set_flash(const Bytes& image) {
    std::lock_guard lock(mutex_);
    bootloader_.set_flash(image);
}

void CompassModel::load_flash(const std::string& path) {
    const Bytes data = read_image_file(path, FLASH_SIZE, "flash image");
    if (data.size() > FLASH_SIZE)
        throw Error("Flash image " + path + " has more than " + std::to_string(FLASH_SIZE) +
                    " bytes; the flash holds " + std::to_string(FLASH_SIZE));
    set_flash(data);
}

void CompassModel::save_flash(const std::string& path) const {
    write_image_file(path, flash(), "flash image");
}

BootloaderCounters CompassModel::bootloader_counters() const {
    std::lock_guard lock(mutex_);
    return bootloader_.counters();
}

bool CompassModel::bootloader_synchronised() const {
    std::lock_guard lock(mutex_);
    // The mode has to be asked too: after a Go the bootloader object stays in its command state
    // until its next restart(), so on its own it would still report itself synchronised while the
    // application runs.
    return mode_ == DeviceMode::bootloader && bootloader_.synchronised();
}

DeviceMode CompassModel::mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

// Not const, unlike the overload without a time, because asking may itself carry out a due restart
// or program start.
DeviceMode CompassModel::mode(double now) {
    std::lock_guard lock(mutex_);
    advance_locked(now);
    return mode_;
}

// Takes effect at once, without the reset delay. A half-received application frame is dropped with
// the switch.
void CompassModel::start_in_bootloader() {
    std::lock_guard lock(mutex_);
    mode_ = DeviceMode::bootloader;
    bootloader_.restart();
    pending_.clear();
}

void CompassModel::power_cycle() {
    start_in_bootloader();
}

bool CompassModel::bootloader_deaf() const {
    std::lock_guard lock(mutex_);
    return mode_ == DeviceMode::bootloader && bootloader_.deaf();
}

void CompassModel::set_reset_delay(double seconds) {
    std::lock_guard lock(mutex_);
    // The delay is read when a step is judged, not when it begins, so a change also applies to a
    // restart already under way.
    reset_delay_ = seconds;
}

void CompassModel::set_start_delay(double seconds) {
    std::lock_guard lock(mutex_);
    start_delay_ = seconds;
}

// Takes at most one step per call. With a reset acknowledged at 10.0 and a delay of 0.7, bytes at
// 10.5 still find the device restarting, and bytes at 10.8 find the bootloader waiting for a new
// sync byte.
void CompassModel::advance_locked(double now) {
    if (mode_ == DeviceMode::restarting && now >= mode_since_ + reset_delay_) {
        mode_ = DeviceMode::bootloader;
        bootloader_.restart();
    }
    if (mode_ == DeviceMode::starting && now >= mode_since_ + start_delay_) {
        // An erased first word is no stack pointer: the jump into such flash runs nothing.
        const Bytes& flash = bootloader_.flash();
        // The flash vector keeps its full size whatever image is loaded, so the first four bytes
        // exist. One of them differing from 0xFF is enough for the program to start.
        const bool erased = std::all_of(flash.begin(), flash.begin() + 4,
                                        [](std::uint8_t b) { return b == FLASH_ERASED; });
        if (erased)
            mode_ = DeviceMode::halted;
        else
            start_application_locked();
    }
}

void CompassModel::clear_data_locked() {
    const std::uint8_t major = eeprom_[FIRMWARE_MAJOR_ADDRESS];
    const std::uint8_t minor = eeprom_[FIRMWARE_MINOR_ADDRESS];
    eeprom_.fill(0);
    eeprom_[FIRMWARE_MAJOR_ADDRESS] = major;
    eeprom_[FIRMWARE_MINOR_ADDRESS] = minor;
}

// Runs before the newly arrived bytes join pending_, so only leftovers are cleared. Clearing
// reset_requested_ lets parse_pending take frames again. An image with "VersionNumber=2.07" and
// then a zero byte stores 2 and 7; without a readable version the EEPROM keeps its old numbers.
void CompassModel::start_application_locked() {
    mode_ = DeviceMode::application;
    reset_requested_ = false;
    pending_.clear();
    in_garbage_ = false;
    ++counters_.starts;
    if (auto version = find_flashed_version(bootloader_.flash())) {
        eeprom_[FIRMWARE_MAJOR_ADDRESS] = version->first;
        eeprom_[FIRMWARE_MINOR_ADDRESS] = version->second;
    }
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
    // Without a count set the device never vanishes; with a count of 0 it is gone from the start.
    return faults_.vanish_after_bytes && bytes_seen_ >= *faults_.vanish_after_bytes;
}

Bytes CompassModel::receive(const Bytes& data, bool previous_reply_unread) {
    return receive(data, previous_reply_unread, steady_clock().now(), DEFAULT_LINE_BAUDRATE);
}

Bytes CompassModel::receive(const Bytes& data, bool previous_reply_unread, double now,
                            int baudrate) {
    // Times are compared with mode_since_ from earlier calls, so successive calls must use the
    // same clock.
    std::lock_guard lock(mutex_);
    std::size_t take = data.size();
    if (faults_.vanish_after_bytes) {
        if (vanished_locked()) return {};
        // With a limit of 10 and 8 bytes seen, a piece of 6 gives only its first 2. The check
        // above keeps this subtraction from wrapping below zero.
        take = std::min(take, *faults_.vanish_after_bytes - bytes_seen_);
    }
    bytes_seen_ += take;
    counters_.host_bytes += take;
    now_ = now;
    // Must come before the switch, so that bytes arriving after the delay reach the program that
    // runs by then.
    advance_locked(now);
    switch (mode_) {
        case DeviceMode::application:
            pending_.insert(pending_.end(), data.begin(),
                            data.begin() + static_cast<std::ptrdiff_t>(take));
            return parse_pending(previous_reply_unread);
        case DeviceMode::bootloader: {
            Bytes out;
            for (std::size_t i = 0; i < take; ++i) {
                // Compared around each single byte, so the EEPROM is cleared exactly when a global
                // erase completes, even in the middle of a piece.
                const std::size_t global_erases = bootloader_.counters().global_erases;
                const bool go = bootloader_.receive(data[i], baudrate, faults_, out);
                if (faults_.erase_clears_data &&
                    bootloader_.counters().global_erases != global_erases)
                    clear_data_locked();
                if (go) {
                    // Go: the program starts; what follows in this piece is lost meanwhile.
                    mode_ = DeviceMode::starting;
                    mode_since_ = now;
                    break;
                }
            }
            return out;
        }
        default:
            return {};  // restarting, starting or halted: nothing listens
    }
}

Bytes CompassModel::parse_pending(bool previous_reply_unread) {
    Bytes out;
    bool reply_unread = previous_reply_unread;
    std::size_t pos = 0;
    // An acknowledged reset ends the loop at once, so frames behind it in the same piece are not
    // handled.
    while (pos < pending_.size() && !reset_requested_) {
        Scan scan = scan_frame(pending_.data() + pos, pending_.size() - pos);
        // The unfinished tail stays in pending_ and is judged again together with the next
        // arrival.
        if (scan == Scan::incomplete) break;
        if (scan == Scan::bad) {
            // Resynchronise: drop one byte and look for a frame start at the next.
            if (!in_garbage_) ++counters_.garbled;
            // A member rather than a local, so garbage spread over several arrivals still counts
            // as one stretch.
            in_garbage_ = true;
            ++pos;
            continue;
        }
        Bytes frame(pending_.begin() + static_cast<std::ptrdiff_t>(pos),
                    pending_.begin() + static_cast<std::ptrdiff_t>(pos + FRAME_SIZE));
        pos += FRAME_SIZE;
        in_garbage_ = false;
        // The whole six-byte frame is skipped here, not just one byte as with garbage.
        if (frame[0] == 'R' &&
            !std::equal(RESET_UPLOAD_GUARD.begin(), RESET_UPLOAD_GUARD.end(), frame.begin() + 1)) {
            ++counters_.garbled;  // a reset without the right guard is ignored
            continue;
        }
        ++counters_.frames;
        if (reply_unread) ++counters_.interleaved;
        Bytes reply = handle_frame(frame);
        if (reply.empty()) continue;
        // Later frames in this piece now count as interleaved: two reads arriving together with
        // nothing unread before give frames 2, interleaved 1.
        reply_unread = true;
        out.insert(out.end(), faults_.stray_prefix.begin(), faults_.stray_prefix.end());
        out.insert(out.end(), reply.begin(), reply.end());
    }
    if (reset_requested_) pos = pending_.size();
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
    return out;
}

Bytes CompassModel::handle_frame(const Bytes& frame) {
    // Low byte first: 0x39 then 0x01 is 0x0139, or 313. The field can reach 65535, hence the range
    // checks in the read and write cases.
    const std::uint16_t address = static_cast<std::uint16_t>(frame[2] | (frame[3] << 8));
    switch (frame[0]) {
        case 'G': {
            ++counters_.reads;
            if (faults_.silent || address >= EEPROM_SIZE) return {};
            std::uint8_t value = eeprom_[address];
            // Falsifies only this reply; the stored byte and the dump keep the real value.
            if (auto wrong = faults_.wrong_readback.find(address);
                wrong != faults_.wrong_readback.end())
                value = wrong->second;
            return {'v', 'a', value, 0x00, REPLY_END};
        }
        case 'W': {
            ++counters_.writes;
            if (faults_.silent || address >= EEPROM_SIZE) return {};
            // Returns before the store, so such a write is neither acknowledged nor kept.
            if (faults_.no_ack_from && address >= *faults_.no_ack_from) return {};
            std::uint8_t value = frame[5];
            if (auto wrong = faults_.store_wrong.find(address);
                wrong != faults_.store_wrong.end() && wrong->second > 0) {
                // Each wrong store uses up one of the count, unless it is FAULT_ALWAYS; at zero
                // the entry has no more effect. A value of 0x0F is stored as 0xF0 but acknowledged
                // as usual, so only reading it back shows the difference.
                if (wrong->second != FAULT_ALWAYS) --wrong->second;
                value = static_cast<std::uint8_t>(~value);
            }
            eeprom_[address] = value;
            return {'w', 'a', frame[2], frame[3], REPLY_END};
        }
        case 'D': {
            if (faults_.silent) return {};
            Bytes reply(eeprom_.begin() + DUMP_START, eeprom_.begin() + DUMP_START + DUMP_LENGTH);
            std::uint8_t check = 0;
            // XOR over the 640 data bytes only, taken before the trailer is added. The trailer
            // carries it twice, making the reply 645 bytes long.
            for (std::uint8_t b : reply) check ^= b;
            reply.insert(reply.end(), {'d', 's', check, check, REPLY_END});
            return reply;
        }
        case 'R': {
            // Without the acknowledgement there is no reset either: the application keeps running.
            if (faults_.silent || faults_.no_reset_ack) return {};
            reset_requested_ = true;
            ++counters_.resets;
            mode_ = DeviceMode::restarting;
            // The delay counts from the arrival time of the piece that held this frame.
            mode_since_ = now_;
            // Replaces only the reply bytes; the restart goes ahead whatever they say.
            if (faults_.reset_reply) return *faults_.reset_reply;
            return Bytes(RESET_UPLOAD_ACK.begin(), RESET_UPLOAD_ACK.end());
        }
        default:
            return {};
    }
}

}  // namespace q47::sim
