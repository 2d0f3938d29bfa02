// The compass unplugged in the middle of each device operation of the window, in virtual time. For
// every operation a clean run first counts the host bytes it sends and the virtual time it takes;
// then, for n spread over that run (the first frame, each phase boundary, the middle, the end), the
// link vanishes once n host bytes have arrived. Every such run must end within the operation's own
// deadlines, report the failure the way that operation reports failures and show no success for
// it, give back every control it took, leave the connection display agreeing with the port, change
// no file, and never leave a half-replaced GPS image.
//
// "Truthful" connection display: the indicator is on exactly when the link holds a handle that
// reports itself open (an unplugged device's handle stays open until it is closed, as a real
// serial handle does), and the header names that port ("Connected to {port}" after Connect,
// the same after a reconnect) while it is open and claims no connection once it is not.
#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/bound_widgets.h"
#include "app/connection_dot.h"
#include "app/window_texts.h"
#include "firmware/bootloader.h"
#include "firmware/bootloader_entry.h"
#include "firmware/firmware_update.h"
#include "firmware_fixture.h"
#include "gps/gps_image.h"
#include "gps_fixture.h"
#include "link/bytes.h"
#include "link/protocol.h"
#include "settings/settings_io.h"
#include "sim/sample_gps.h"

namespace q47::test {
namespace {

// What every call on the unplugged virtual port SIM0 fails with.
const std::string GONE = "SIM0: device disconnected";
// Every application request (read, write, probe, GPS dump) is one 6-byte frame.
const std::size_t FRAME = frame_bytes(probe_frame()).size();
// A full settings read: the wake probe, ten settings and 20 start-screen bytes.
const std::size_t READ_ALL_BYTES = 31 * FRAME;
const std::size_t FIRMWARE_IMAGE_SIZE = 2000;
const QString FIRMWARE_VERSION = "02.07";
const int WRITTEN_SLOT = 2;  // shown as "03"
const GpsEditorTexts WRITTEN_TEXTS{"Shark Alley", "-34.6", "19.35"};

// A slot write on the sample compass: the dump, the read of the check byte at 896 for the backup,
// then a write frame and a read-back frame for each byte of the slot that differs from what the
// compass holds.
std::size_t slot_write_bytes() {
    const auto area = sim::sample_gps_area();
    GpsImage before{};
    std::copy(area.begin(), area.end(), before.begin());
    GpsImage after = before;
    update_selected_gps_slot_in_memory(after, WRITTEN_SLOT, WRITTEN_TEXTS);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i];
    return FRAME + FRAME + changed * 2 * FRAME;
}
const std::size_t SLOT_WRITE_BYTES = slot_write_bytes();

enum class Op {
    connect_read,      // Connect: presence check, then the settings read and a version readout
    save_all,          // "Save all" and the settings read that follows it
    version_readout,   // read_compass_firmware_version
    gps_download,      // "Download all locations from compass"
    gps_upload,        // presence check, then "Upload GPS file to compass"
    gps_slot_write,    // "Save location to compass" and the download that follows it
    firmware_normal,   // the update through its backup, the reset request and countdown
    firmware_force,    // the update of a compass waiting in its bootloader, at the RF speed
    firmware_restart,  // the normal update, unplugged around Go and the reconnect after it, and
                       // in the comparison with the backup that follows
};

bool is_firmware(Op op) {
    return op == Op::firmware_normal || op == Op::firmware_force || op == Op::firmware_restart;
}

// How a run ends, by where the link went away.
enum class End {
    clean,             // the link outlived the run
    no_answer,         // the presence check before the operation got nothing
    failed,            // the operation failed with `message`
    reads_missed,      // reads gave no value: warnings logged, fallbacks shown, no box
    follow_up_failed,  // the operation succeeded; the read or download that follows it failed
    compare_cut,       // a firmware update succeeded; its comparison with the backup was cut off
};

struct Expect {
    End end = End::clean;
    std::string message;
    // A firmware run that failed between the erase and a passed read-back: the box says the
    // compass has no working firmware.
    bool firmware_lost = false;
    // A firmware run that failed after the reset request and before Go was acknowledged: the
    // restore sends nothing, the status says to use Force upload.
    bool left_in_bootloader = false;
    // What the box adds after the message when the firmware is not lost.
    std::string advice;
    // A firmware run that failed while keeping its backup, before the reset request: the compass
    // was not touched, so no restore follows.
    bool before_entry = false;
};

// An ending, its message and whether the firmware is lost; the rest is added where it applies.
Expect ends(End end, std::string message = {}, bool firmware_lost = false) {
    Expect e;
    e.end = end;
    e.message = std::move(message);
    e.firmware_lost = firmware_lost;
    return e;
}

const std::string FIRMWARE_LOST_NOTE =
    "\n\nThe compass has no working firmware now. Tick Force upload and follow its instructions "
    "to load it again.";

// What a clean run of the operation measured.
struct Clean {
    std::size_t bytes = 0;        // host bytes of the whole run
    std::size_t after_go = 0;     // firmware: bytes sent after Go (on the port kept through it)
    double seconds = 0;           // virtual time of the run
    DisplayedValues shown;        // the settings shown afterwards
    std::vector<ShownBox> boxes;  // what the clean run showed
};

// The backup a normal update keeps before its reset request, in application frames: the presence
// probe, the version readout (a wake, then major and minor), every setting (a full read) and the
// GPS area (the dump, then the check byte at 896).
const std::size_t FIRMWARE_BACKUP_BYTES = FRAME + 3 * FRAME + READ_ALL_BYTES + 2 * FRAME;
// After the reconnect of a normal update: the readout (a wake and its three), then the comparison
// with the backup (every setting and the GPS area again).
const std::size_t READOUT_AFTER_GO_BYTES = 4 * FRAME;
const std::size_t FIRMWARE_COMPARE_BYTES = READ_ALL_BYTES + 2 * FRAME;

// Host bytes of a firmware run up to each step: the backup's application frames (normal path
// only), then from the AN3155 frames: the reset request (normal path only) and the sync byte, the
// erase (command, then 0xFF 0x00), each block (command, address, then the length byte, the data
// and its checksum), each read-back request (command, address, 0xFF 0x00) and Go (command,
// address); then the readout on the reopened port (and, normal path, the comparison).
struct FirmwareLayout {
    std::size_t backup_end = 0, sync_end = 0, erase_end = 0, go_start = 0, go_end = 0;
    std::size_t readout_end = 0;
    std::vector<std::size_t> block_ends;
};

FirmwareLayout firmware_layout(bool force) {
    const std::size_t command = 2, address = 5;
    FirmwareLayout layout;
    layout.backup_end = force ? 0 : FIRMWARE_BACKUP_BYTES;
    layout.sync_end = layout.backup_end + (force ? 0 : FRAME) + 1;
    layout.erase_end = layout.sync_end + command + 2;
    std::size_t at = layout.erase_end;
    const std::size_t filled = filled_firmware_image(Bytes(FIRMWARE_IMAGE_SIZE)).size();
    for (std::size_t sent = 0; sent < filled; sent += BOOTLOADER_BLOCK_SIZE) {
        at += command + address + std::min(BOOTLOADER_BLOCK_SIZE, filled - sent) + 2;
        layout.block_ends.push_back(at);
    }
    at += layout.block_ends.size() * (command + address + 2);
    layout.go_start = at;
    layout.go_end = at + command + address;
    layout.readout_end = layout.go_end + (force ? FRAME : READOUT_AFTER_GO_BYTES);
    return layout;
}

struct Row {
    const char* name;
    Op op;
    // Virtual seconds a failing run may take beyond the clean run, from the constants of the
    // failure path; the check adds a margin of 1 s.
    double extra_seconds;
};

// The reconnect of the post-failure restore: its pause, its window, and the 0.25 s pause after the
// pass that began just before the deadline; and the pauses after three failed block attempts.
const double FIRMWARE_FAILURE_EXTRA = RESTORE_PAUSE_BEFORE + RESTORE_RECONNECT_WINDOW + 0.25 +
                                      BOOTLOADER_BLOCK_ATTEMPTS * BOOTLOADER_RETRY_PAUSE;

// A readout that gets no answer pauses after each of its two attempts.
const double READOUT_FAILURE_EXTRA = VERSION_ATTEMPTS * VERSION_RETRY_PAUSE;

const Row ROWS[] = {
    // The readout's pauses; a failed read costs nothing, and the presence check is shorter than
    // the read it prevents.
    {"connect_read", Op::connect_read, READOUT_FAILURE_EXTRA},
    // A failed exchange ends the write at once; nothing waits on the failure path.
    {"save_all", Op::save_all, 0.0},
    {"version_readout", Op::version_readout, READOUT_FAILURE_EXTRA},
    // A failed port call ends the collection at once, well before its 3 s deadline.
    {"gps_download", Op::gps_download, 0.0},
    // The failed write ends the upload at once.
    {"gps_upload", Op::gps_upload, 0.0},
    // A failed exchange ends the slot write, or the download after it, at once.
    {"gps_slot_write", Op::gps_slot_write, 0.0},
    // The post-failure restore waits out the whole reconnect window on a vanished port.
    {"firmware_normal", Op::firmware_normal, FIRMWARE_FAILURE_EXTRA},
    {"firmware_force", Op::firmware_force, FIRMWARE_FAILURE_EXTRA},
    // As above, plus the readout's two pauses when the link goes after the reconnect.
    {"firmware_restart", Op::firmware_restart, FIRMWARE_FAILURE_EXTRA + READOUT_FAILURE_EXTRA},
};

// How the run with the link gone after n bytes must end, before the firmware run's advice.
Expect expected_end_of_run(Op op, std::size_t n, const Clean& clean) {
    if (n > clean.bytes) return ends(End::clean);
    switch (op) {
        case Op::connect_read:
            // Gone before the first byte: the facility no longer opens the port at all.
            if (n == 0) return ends(End::failed, "could not open SIM0: No such file or directory");
            return n <= FRAME ? ends(End::no_answer) : ends(End::reads_missed);
        case Op::save_all:
            return n <= clean.bytes - READ_ALL_BYTES ? ends(End::failed, GONE)
                                                     : ends(End::follow_up_failed, GONE);
        case Op::version_readout:
            return ends(End::reads_missed);
        case Op::gps_download:
            return ends(End::failed, GONE);
        case Op::gps_upload:
            return n <= FRAME ? ends(End::no_answer) : ends(End::failed, GONE);
        case Op::gps_slot_write:
            return n <= SLOT_WRITE_BYTES ? ends(End::failed, GONE)
                                         : ends(End::follow_up_failed, GONE);
        case Op::firmware_normal:
        case Op::firmware_force:
        case Op::firmware_restart: {
            // Gone before the first byte: the force path cannot reopen the port at its speed.
            if (op == Op::firmware_force && n == 0)
                return ends(End::failed, "could not open SIM0: No such file or directory");
            const FirmwareLayout layout = firmware_layout(op == Op::firmware_force);
            // The update is done and the compass answered: only its comparison is cut off.
            if (n > layout.readout_end) return ends(End::compare_cut);
            // After Go the new firmware must answer on the reopened port, or the run fails.
            if (n > layout.go_end) return ends(End::failed, NO_ANSWER_AFTER_UPDATE);
            if (op != Op::firmware_force && n <= layout.backup_end) {
                // The backup could not be read whole: the update ends before its reset request.
                Expect e = ends(End::failed, GONE);
                e.before_entry = true;
                return e;
            }
            // From the erase until the read-back has passed, the flash holds no whole program.
            const bool lost = n > layout.sync_end && n <= layout.go_start;
            // Block writes are retried, so a port failure there ends in the retries' message.
            std::size_t start = layout.erase_end;
            for (std::size_t i = 0; i < layout.block_ends.size(); ++i) {
                if (n > start && n <= layout.block_ends[i])
                    return ends(End::failed,
                            "Failed to program block at 0x" +
                                hex8(BOOTLOADER_BASE +
                                     static_cast<std::uint32_t>(i * BOOTLOADER_BLOCK_SIZE)) +
                                " after retries",
                            lost);
                start = layout.block_ends[i];
            }
            return ends(End::failed, GONE, lost);
        }
    }
    return {};
}

// How the run with the link gone after n bytes must end. A firmware run whose reset request was
// handed to the port (a write that the link outlives by a byte), or a force run, has the compass in
// its bootloader until Go is acknowledged; after Go only the reconnect failed.
Expect expected_end(Op op, std::size_t n, const Clean& clean) {
    Expect e = expected_end_of_run(op, n, clean);
    if (e.end != End::failed || !is_firmware(op) || e.before_entry) return e;
    const FirmwareLayout layout = firmware_layout(op == Op::firmware_force);
    if (n > layout.go_end) {
        e.advice = "\n\nThe new firmware was written and verified; only the reconnect to the "
                   "compass failed.";
    } else if (op == Op::firmware_force || n > layout.backup_end) {
        e.left_in_bootloader = true;
        e.advice = std::string("\n\nThe compass is probably waiting in its bootloader: tick Force "
                               "upload with the mode \"") +
                   (op == Op::firmware_force ? "RF/direct (115200)" : "Infrared USB dongle (57600)") +
                   "\" and start the update again.";
    }
    return e;
}

// The n values of a row: the first frame, every phase boundary with its neighbours, values spread
// over the run, and its end; every n when the run is short. n = bytes + 1 is a run the link
// outlives.
std::vector<std::size_t> n_values(Op op, const Clean& clean) {
    const std::size_t total = clean.bytes;
    std::set<std::size_t> ns;
    if (op == Op::firmware_restart) {
        // From the last read-back request through Go and the readout on the reopened port, then
        // the comparison with the backup: its first frame, its middle and its end.
        const FirmwareLayout l = firmware_layout(false);
        for (std::size_t n = total - clean.after_go - 8; n <= l.readout_end + 1; ++n) ns.insert(n);
        for (std::size_t n : {l.readout_end + FRAME, (l.readout_end + total) / 2, total - 1, total,
                              total + 1})
            ns.insert(n);
        return {ns.begin(), ns.end()};
    }
    if (total < 24) {
        for (std::size_t n = 0; n <= total + 1; ++n) ns.insert(n);
        return {ns.begin(), ns.end()};
    }
    std::vector<std::size_t> boundaries;
    switch (op) {
        case Op::connect_read:
        case Op::gps_upload:
            boundaries = {FRAME};  // the presence check's probe
            break;
        case Op::save_all:
            boundaries = {total - READ_ALL_BYTES};
            break;
        case Op::gps_slot_write:
            boundaries = {SLOT_WRITE_BYTES};
            break;
        case Op::firmware_normal:
        case Op::firmware_force: {
            const FirmwareLayout l = firmware_layout(op == Op::firmware_force);
            boundaries = {l.sync_end,          l.erase_end, l.block_ends.front(),
                          l.block_ends.back(), l.go_start,  l.go_end};
            // The backup's probe, settings read and GPS area before the reset request.
            if (op == Op::firmware_normal)
                for (std::size_t b : {FRAME, 4 * FRAME, 4 * FRAME + READ_ALL_BYTES, l.backup_end})
                    boundaries.push_back(b);
            break;
        }
        default:
            break;
    }
    for (std::size_t n : {0, 1, 2, 3, 5}) ns.insert(n);
    for (std::size_t k = 1; k < 12; ++k) ns.insert(total * k / 12);
    for (std::size_t b : boundaries)
        for (std::size_t n : {b - 1, b, b + 1}) ns.insert(n);
    for (std::size_t n : {total - 2, total - 1, total, total + 1}) ns.insert(n);
    return {ns.begin(), ns.end()};
}

// One window on a fresh virtual compass, prepared for one operation. Made afresh for each case,
// so that no case inherits another's unplugged link.
class Rig : public GpsTest {
  public:
    Rig() {
        sim::load_sample_gps(*model);
        // Preparing (connecting, selecting files) needs no proof of exclusive exchanges and
        // would only spend the linger's real time; the operation itself runs with it.
        linger_ = checked_facility->checker().linger();
        checked_facility->checker().set_linger({});
        record_firmware_statuses([this](const QString& text) { firmware_statuses << text; });
        firmware_image = image_with_version(FIRMWARE_VERSION.toStdString(), FIRMWARE_IMAGE_SIZE);
        firmware_path = path_in_dir("update.vff");
        write_bytes(firmware_path, vff_bytes(firmware_image));
        gps_path = path_in_dir("reef spots.q4g");
        write_bytes(gps_path, gps_file_of(upload_image()));
        write_bytes(path_in_dir("saved.q4g"), gps_file_of(old_image()));
    }
    ~Rig() override { on_log_line({}); }
    void TestBody() override {}

    using AppTest::any_port_open;
    using AppTest::clock;
    using AppTest::dialogs;
    using AppTest::firmware_page;
    using AppTest::firmware_run_active;
    using AppTest::link;
    using AppTest::log_lines;
    using AppTest::model;
    using AppTest::workers_idle;
    using AppTest::on_log_line;
    using AppTest::poster;
    using AppTest::shown_settings;
    using AppTest::ui;
    using GpsTest::page;
    using GpsTest::sample_image;
    using GpsTest::statuses;
    using GpsTest::window_image;

    // The image the window holds before a GPS transfer. Every slot differs from the compass's
    // and the file's, so that an image replaced only in part cannot pass for either.
    static GpsImage old_image() {
        GpsImage image{};
        for (int slot = 0; slot < GPS_SLOTS; ++slot)
            update_selected_gps_slot_in_memory(
                image, slot,
                {"Old Harbour " + std::to_string(slot + 1), std::to_string(50 + slot) + ".5",
                 std::to_string(slot) + ".25"});
        return image;
    }
    static GpsImage upload_image() {
        GpsImage image = sample_image();
        update_selected_gps_slot_in_memory(image, 4, {"Upload Reef", "12.5", "-45.25"});
        return image;
    }
    static GpsImage with_written_slot(GpsImage image) {
        update_selected_gps_slot_in_memory(image, WRITTEN_SLOT, WRITTEN_TEXTS);
        return image;
    }
    // The window's image once the editor is committed into the slot.
    static GpsImage committed_image() { return with_written_slot(old_image()); }
    // What the download after a slot write brings: only the slot's bytes were written.
    static GpsImage compass_after_slot_write() {
        return as_downloaded(with_written_slot(sample_image()));
    }
    // The compass's GPS area as its dump delivers it: the check byte is the XOR of the data.
    static GpsImage as_downloaded(GpsImage image) {
        image[GPS_CHECK_INDEX] = 0;
        for (std::size_t i = 0; i < GPS_CHECK_INDEX; ++i) image[GPS_CHECK_INDEX] ^= image[i];
        return image;
    }

    void prepare(Op op) {
        if (op == Op::firmware_force) {
            model->start_in_bootloader();
            ui.tick("forceUploadCheck");
        }
        if (op != Op::connect_read) {
            connect_to();
            poster->release_delayed();  // the connect's second readout
            settle();
        }
        // Connected at 57600 for the infrared dongle, then switched to RF: the run reopens the
        // port at 115200 before its first sync.
        if (op == Op::firmware_force)
            ui.choose("forceModeCombo", FirmwarePage::FORCE_UPLOAD_MODE_RF);
        switch (op) {
            case Op::save_all:
                // A setting that differs from the compass's, so settings are written besides the
                // text.
                ui.type("declinationEdit", "5");
                break;
            case Op::gps_download:
            case Op::gps_upload:
                show_image(old_image());
                break;
            case Op::gps_slot_write:
                show_image(old_image());
                user_selects(WRITTEN_SLOT);
                type_editor(QString::fromStdString(WRITTEN_TEXTS.name),
                            QString::fromStdString(WRITTEN_TEXTS.latitude),
                            QString::fromStdString(WRITTEN_TEXTS.longitude));
                break;
            case Op::firmware_normal:
            case Op::firmware_force:
            case Op::firmware_restart:
                dialogs->file_answers.push_back(firmware_path);
                ui.click("selectFirmwareButton");
                settle();
                break;
            default:
                break;
        }
        dialogs->clear();
        statuses.clear();
        firmware_statuses.clear();
        log_mark_ = log_lines().size();
        checked_facility->checker().set_linger(linger_);
    }

    void start(Op op) {
        switch (op) {
            case Op::connect_read:
                ui.choose("portCombo", "SIM0");
                ui.click("connectButton");
                break;
            case Op::save_all:
                ui.click("saveAllButton");
                break;
            case Op::version_readout:
                // Opening the firmware page asks the compass for its version.
                ui.select_tab("GPS Locations");
                ui.select_tab("Update Firmware");
                break;
            case Op::gps_download:
                ui.click("gpsDownloadButton");
                break;
            case Op::gps_upload:
                dialogs->file_answers = {gps_path};
                ui.click("gpsUploadButton");
                break;
            case Op::gps_slot_write:
                dialogs->ok_answers = {true};
                ui.click("gpsWriteSlotButton");
                break;
            case Op::firmware_normal:
            case Op::firmware_force:
            case Op::firmware_restart:
                dialogs->ok_answers = {true};
                ui.click("startUpdateButton");
                break;
        }
    }

    void unplug_after(std::size_t n) {
        sim::Faults faults = model->faults();
        faults.vanish_after_bytes = n;
        model->set_faults(faults);
    }

    // Log lines written since the operation started.
    std::vector<std::string> new_log() const {
        const auto lines = log_lines();
        return {lines.begin() + static_cast<std::ptrdiff_t>(log_mark_), lines.end()};
    }
    bool logged_now(const std::string& line) const {
        const auto lines = new_log();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::size_t count_new(const std::function<bool(const std::string&)>& match) const {
        const auto lines = new_log();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), match));
    }

    // The application's port and, if it is a virtual one, what the host wrote to it.
    std::shared_ptr<SerialPort> port() const { return link().ser(); }
    static std::size_t written(const std::shared_ptr<SerialPort>& port) {
        auto* checked = dynamic_cast<ExclusivePort*>(port.get());
        auto* sim = checked ? dynamic_cast<sim::SimPort*>(&checked->inner()) : nullptr;
        return sim ? sim->written().size() : 0;
    }

    std::vector<QWidget*> controls() const {
        return {ui.find("connectButton"),      ui.find("disconnectButton"),
                ui.find("saveAllButton"),      ui.find("refreshPortsButton"),
                ui.find("gpsDownloadButton"),  ui.find("gpsUploadButton"),
                ui.find("gpsWriteSlotButton"), ui.find("gpsSaveFileButton"),
                ui.find("gpsOpenFileButton"),  ui.find("selectFirmwareButton"),
                ui.find("startUpdateButton"),  ui.find("forceUploadCheck"),
                ui.find("forceModeCombo"),     ui.find("gpsShowMapButton")};
    }

    std::map<QString, Bytes> files() const {
        std::map<QString, Bytes> out;
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files))
            out[name] = read_bytes(path_in_dir(name));
        return out;
    }

    Bytes firmware_image;
    QString firmware_path, gps_path;
    QStringList firmware_statuses;

  private:
    ExchangeChecker::Linger linger_;
    std::size_t log_mark_ = 0;
};

// The distinct ports the application held during a run, as seen from any thread.
class PortsUsed {
  public:
    void add(const std::shared_ptr<SerialPort>& port) {
        std::lock_guard lock(mutex_);
        if (port && std::find(ports_.begin(), ports_.end(), port) == ports_.end())
            ports_.push_back(port);
    }
    std::vector<std::shared_ptr<SerialPort>> all() const {
        std::lock_guard lock(mutex_);
        return ports_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<SerialPort>> ports_;
};

bool is_port_warning(const std::string& line) {
    const std::string tail = ": " + GONE;
    return line.rfind("Warning ", 0) == 0 && line.size() > tail.size() &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

const ShownBox SLOT_QUESTION{"question", "Write GPS location",
                             "TIP: Check on the compass that the correct memory bank is selected "
                             "before writing GPS data.\n\nContinue?"};
const ShownBox FIRMWARE_QUESTION{"question", "Firmware update", "Update firmware?"};
const ShownBox FORCE_QUESTION{"question", "Firmware update",
                              "Force upload is enabled.\n\nUse this only when the compass has no "
                              "valid firmware or normal upload cannot start.\n\nContinue with "
                              "firmware update?"};
const ShownBox DOWNLOAD_DONE{"info", "Done", "Downloading GPS locations done"};
const ShownBox UPLOAD_OPEN{"open", "Open GPS location file", ""};

ShownBox error_box(const std::string& message) {
    return {"error", "Error", QString::fromStdString(message)};
}

// The box of a device action that failed with this message: a device gone from its port is shown
// as the lost connection, with what to do; any other failure with its own text.
ShownBox failure_box(const std::string& message, const QString& note = {}) {
    const QString text =
        message == GONE ? CONNECTION_LOST_TEXT : QString::fromStdString(message);
    return {"error", "Error", text + note};
}

// Whether the window must log the link as lost after a run that ended so: every cut that the run
// met (the last exchange's answer included: a cut at the run's last byte loses it) closes the port
// and says "Not connected"; only a cut after the run is never seen. Connect whose open failed had
// no port to lose. A firmware run restores its connection itself: no value.
std::optional<bool> link_lost_shown(Op op, const Expect& e) {
    if (is_firmware(op)) return std::nullopt;
    if (e.end == End::clean) return false;
    if (op == Op::connect_read && e.end == End::failed) return false;
    return true;
}

// What the operation shows and logs for its ending, and what it leaves in the window.
void check_report(Rig& r, Op op, const Expect& e, const Clean& clean, const GpsImage& gps_before,
                  const QString& gps_status_before, const QString& software_before) {
    const auto boxes = r.dialogs->boxes();
    const bool failed = e.end == End::failed;
    const std::size_t port_warnings = r.count_new(is_port_warning);
    // A device that went from the port shows as a lost connection: the port is closed and the
    // window says it is not connected. Whether the run met the cut follows from where it was;
    // a firmware run restores its connection itself, and its box says whether the link went.
    const bool lost_logged = r.count_new([](const std::string& l) {
        return l.rfind("Connection lost on SIM0: ", 0) == 0;
    }) > 0;
    const std::optional<bool> lost_expected = link_lost_shown(op, e);
    if (lost_expected) {
        EXPECT_EQ(lost_logged, *lost_expected) << "the lost link is logged";
    }
    const bool lost = lost_expected.value_or(lost_logged);
    // An operation that reports no failure of its own (a read) leaves that to the lost link.
    const std::vector<ShownBox> lost_boxes{failure_box(GONE)};
    // (Connect whose check went unanswered logs the lost link and ends with its own texts.)
    const bool connect_unanswered = op == Op::connect_read && e.end == End::no_answer;
    if (lost_expected && *lost_expected && !connect_unanswered) {
        EXPECT_FALSE(r.any_port_open());
        EXPECT_FALSE(r.ui.shows_connected());
        EXPECT_EQ(r.ui.text("headerStatusLabel"), "Not connected");
        EXPECT_EQ(r.ui.text("firmwareStatusLabel"), "Not connected");
    } else if (lost_expected && op != Op::connect_read) {
        // The link outlived the run (or Connect never made one): the window stays connected.
        EXPECT_TRUE(r.any_port_open());
        EXPECT_TRUE(r.ui.shows_connected());
        EXPECT_EQ(r.ui.text("headerStatusLabel"), "Connected to SIM0");
    }
    // A failure that is not expected (and a run the link outlives) leaves no trace of the port.
    if (e.end == End::clean) {
        EXPECT_EQ(r.count_new([](const std::string& l) { return l.find(GONE) != l.npos; }), 0u);
        EXPECT_EQ(boxes, clean.boxes);
    }
    if (e.end == End::reads_missed) {
        EXPECT_GT(port_warnings, 0u) << "the missed reads are logged";
    }

    switch (op) {
        case Op::connect_read: {
            if (e.end == End::no_answer) {
                EXPECT_EQ(
                    boxes,
                    (std::vector<ShownBox>{{"warning", "Connection failed",
                                            "Connection failed – no response from compass\n"
                                            "If a firmware update failed, switch the compass off "
                                            "and follow the Force upload steps."}}));
                EXPECT_EQ(r.ui.text("headerStatusLabel"), "No response from compass");
                EXPECT_EQ(r.ui.text("firmwareStatusLabel"), "No response from compass");
                EXPECT_EQ(r.link().ser(), nullptr);
                EXPECT_FALSE(r.link().connected_port_name().has_value());
                break;
            }
            if (failed) {
                // The open failed: its text in the error box, and nothing else changes.
                EXPECT_EQ(boxes, (std::vector<ShownBox>{{"error", "Error",
                                                         QString::fromStdString(e.message) +
                                                             OPEN_FAILED_STEP}}));
                EXPECT_EQ(r.ui.text("headerStatusLabel"), "Not connected");
                EXPECT_EQ(r.link().ser(), nullptr);
                break;
            }
            // A read cut off by the lost link reports nothing of its own: the lost link's box.
            EXPECT_EQ(boxes, lost ? lost_boxes : std::vector<ShownBox>{});
            if (!lost) {
                EXPECT_EQ(r.ui.text("headerStatusLabel"), "Connected to SIM0");
                EXPECT_EQ(r.ui.text("firmwareStatusLabel"), "Connected – select a firmware file");
            }
            // Each setting shows what the compass holds, or its fallback where its read failed:
            // with the device gone, or with the port the lost connection closed meanwhile.
            const auto read_failed = [&r](const std::string& name) {
                const std::string prefix = "Warning " + name + ": ";
                return r.count_new(
                           [&prefix](const std::string& l) { return l.rfind(prefix, 0) == 0; }) > 0;
            };
            const DisplayedValues fallback = displayed_from_read(SettingsReadResult{});
            const DisplayedValues shown = r.shown_settings();
            for (const auto& def : single_byte_settings()) {
                const bool missed = read_failed(def.log_name);
                EXPECT_EQ(shown.at(def.key),
                          missed ? fallback.at(def.key) : clean.shown.at(def.key))
                    << def.key;
            }
            const bool version_missed =
                read_failed("firmware major") || read_failed("firmware minor");
            if (lost) break;  // the version texts went back to "--.--" with the connection
            EXPECT_EQ(r.ui.text("compassVersionLabel"), version_missed
                                                            ? "Current compass version ??.??"
                                                            : "Current compass version 01.05");
            EXPECT_EQ(r.ui.text("softwareVersionLabel"),
                      version_missed ? software_before : "Q47 DPV software version 01.05");
            break;
        }
        case Op::save_all:
            if (failed) {
                EXPECT_EQ(boxes, std::vector<ShownBox>{failure_box(e.message)});
                EXPECT_TRUE(r.logged_now("WRITE ALL error: " + e.message));
                // No summary, and the settings are not read again.
                EXPECT_EQ(r.count_new(
                              [](const std::string& l) { return l.rfind("screen color", 0) == 0; }),
                          0u);
            } else if (e.end == End::follow_up_failed) {
                // The write's own summary, then the lost link of the read after it.
                std::vector<ShownBox> expected = clean.boxes;
                if (lost) expected.insert(expected.end(), lost_boxes.begin(), lost_boxes.end());
                EXPECT_EQ(boxes, expected);
                EXPECT_EQ(r.count_new([](const std::string& l) {
                    return l.rfind("WRITE ALL error", 0) == 0;
                }),
                          0u);
                EXPECT_GT(port_warnings, 0u);
            }
            break;
        case Op::version_readout:
            EXPECT_EQ(boxes, lost ? lost_boxes : std::vector<ShownBox>{});
            if (e.end == End::reads_missed) {
                EXPECT_EQ(r.ui.text("compassVersionLabel"), "Current compass version ??.??");
                EXPECT_EQ(r.ui.text("softwareVersionLabel"), software_before);
            }
            break;
        case Op::gps_download:
            if (failed) {
                EXPECT_EQ(boxes, std::vector<ShownBox>{failure_box(e.message)});
                EXPECT_TRUE(r.logged_now("GPS download error: " + e.message));
                EXPECT_EQ(r.window_image(), gps_before);
                EXPECT_EQ(r.ui.text("gpsStatusLabel"), gps_status_before);
                EXPECT_TRUE(r.statuses.empty());
            } else {
                EXPECT_EQ(r.window_image(), Rig::as_downloaded(Rig::sample_image()));
            }
            break;
        case Op::gps_upload:
            if (e.end == End::no_answer) {
                EXPECT_EQ(boxes, (std::vector<ShownBox>{{"warning", "Warning",
                                                         "No active serial port selected" +
                                                             GpsPage::COMPASS_SILENT_STEP}}));
                EXPECT_EQ(r.ui.text("gpsStatusLabel"), "Compass not responding");
                EXPECT_EQ(r.window_image(), gps_before);
            } else if (failed) {
                // Once the first byte was written, the box says the compass holds a mix.
                const bool began =
                    std::any_of(r.statuses.begin(), r.statuses.end(), [](const QString& s) {
                        return s.startsWith("Uploading GPS file to compass... 1/");
                    });
                EXPECT_EQ(boxes, (std::vector<ShownBox>{
                                     UPLOAD_OPEN,
                                     failure_box(e.message, began ? GpsPage::PARTLY_WRITTEN_NOTE +
                                                                        GpsPage::UPLOAD_AGAIN_STEP
                                                                  : QString())}));
                EXPECT_TRUE(r.logged_now("GPS upload error: " + e.message));
                EXPECT_EQ(r.ui.text("gpsStatusLabel"), "GPS upload failed");
                EXPECT_EQ(r.ui.progress("gpsUploadProgress"), 0);
                EXPECT_EQ(r.ui.text("gpsFileLabel"), "reef spots");
                EXPECT_EQ(r.window_image(), gps_before);
                EXPECT_EQ(std::count(r.statuses.begin(), r.statuses.end(),
                                     "GPS file uploaded to compass"),
                          0);
            } else {
                EXPECT_EQ(r.window_image(), Rig::upload_image());
            }
            break;
        case Op::gps_slot_write: {
            const ShownBox written{"info", "Done", "GPS location 03 written"};
            const auto delays = r.poster->delays();
            const bool reselect = std::find(delays.begin(), delays.end(), 800) != delays.end();
            if (failed) {
                // The note that the compass holds part of the slot comes once a byte was
                // written; where the link went is what decides.
                ASSERT_EQ(boxes.size(), 2u);
                EXPECT_EQ(boxes[0], SLOT_QUESTION);
                EXPECT_TRUE(boxes[1] == failure_box(e.message) ||
                            boxes[1] == failure_box(e.message, GpsPage::PARTLY_WRITTEN_NOTE +
                                                                   GpsPage::SLOT_AGAIN_STEP))
                    << boxes[1].text.toStdString();
                EXPECT_TRUE(r.logged_now("GPS slot write error: " + e.message));
                EXPECT_EQ(r.ui.text("gpsStatusLabel"), "Slot 03 not written");
                EXPECT_FALSE(reselect);
                // The image keeps the slot the editor committed before the worker started.
                EXPECT_EQ(r.window_image(), Rig::committed_image());
            } else if (e.end == End::follow_up_failed) {
                EXPECT_EQ(boxes,
                          (std::vector<ShownBox>{SLOT_QUESTION, written, failure_box(e.message)}));
                EXPECT_TRUE(r.logged_now("GPS download error: " + e.message));
                EXPECT_EQ(r.ui.text("gpsStatusLabel"), "Slot 03 written to compass");
                EXPECT_TRUE(reselect);
                EXPECT_EQ(r.window_image(), Rig::committed_image());
            } else {
                EXPECT_EQ(r.window_image(), Rig::compass_after_slot_write());
            }
            break;
        }
        case Op::firmware_normal:
        case Op::firmware_force:
        case Op::firmware_restart: {
            const ShownBox question = op == Op::firmware_force ? FORCE_QUESTION : FIRMWARE_QUESTION;
            EXPECT_FALSE(r.firmware_run_active());
            if (failed) {
                EXPECT_EQ(boxes,
                          (std::vector<ShownBox>{
                              question,
                              {"error", "Error",
                               QString::fromStdString(e.message) +
                                   (lost ? FirmwarePage::LINK_LOST_DURING_RUN_NOTE : QString()) +
                                   QString::fromStdString(e.firmware_lost ? FIRMWARE_LOST_NOTE
                                                                          : e.advice)}}));
                EXPECT_TRUE(r.logged_now("Firmware update error: " + e.message));
                const std::size_t reconnect_errors = r.count_new([](const std::string& l) {
                    return l ==
                           "Post-failure reconnect error: Unable to reopen serial port after "
                           "reset (preferred: SIM0)";
                });
                // A run that ended while keeping its backup touched nothing: no restore.
                EXPECT_EQ(reconnect_errors, e.before_entry ? 0u : 1u);
                if (e.message.rfind("Failed to program block", 0) == 0) {
                    // Each attempt's port failure is in the retry lines.
                    EXPECT_GT(r.count_new([](const std::string& l) {
                        return l.rfind("Block write retry needed at 0x", 0) == 0 &&
                               l.find(GONE) != l.npos;
                    }),
                              0u);
                }
                EXPECT_TRUE(r.firmware_statuses.contains("Firmware update failed"));
                EXPECT_FALSE(r.firmware_statuses.contains("Upload finished"));
                // The restore's outcome is the last word: the link is gone, so nothing answers;
                // a compass left in its bootloader is not asked, and the status says what to do.
                EXPECT_EQ(r.ui.text("firmwareStatusLabel"),
                          e.before_entry         ? "Firmware update failed"
                          : e.left_in_bootloader ? "Firmware update failed - use Force upload"
                                                 : "Firmware update failed - compass not answering");
                EXPECT_FALSE(r.any_port_open());
            } else if (e.end == End::compare_cut) {
                // The update is done; the link went while the compass was read for the
                // comparison: no question, and the lost link shown after the run's own box.
                EXPECT_EQ(boxes, (std::vector<ShownBox>{question,
                                                        {"info", "Ready", "Upload finished."},
                                                        failure_box(GONE)}));
                EXPECT_EQ(r.ui.text("firmwareStatusLabel"), "Upload finished");
                EXPECT_EQ(r.count_new([](const std::string& l) {
                    return l.rfind("The compass could not be compared with the backup: ", 0) == 0;
                }),
                          1u);
                EXPECT_FALSE(r.any_port_open());
                EXPECT_EQ(r.ui.text("headerStatusLabel"), "Not connected");
                const Bytes flash = r.model->flash();
                EXPECT_TRUE(
                    std::equal(r.firmware_image.begin(), r.firmware_image.end(), flash.begin()));
            } else {
                EXPECT_EQ(boxes,
                          (std::vector<ShownBox>{question, {"info", "Ready", "Upload finished."}}));
                EXPECT_EQ(r.ui.text("firmwareStatusLabel"), "Upload finished");
                EXPECT_EQ(r.ui.text("headerStatusLabel"), "Connected to SIM0");
                const QString version = op == Op::firmware_force ? "--.--" : FIRMWARE_VERSION;
                EXPECT_EQ(r.ui.text("compassVersionLabel"), "Current compass version " + version);
                const Bytes flash = r.model->flash();
                EXPECT_TRUE(
                    std::equal(r.firmware_image.begin(), r.firmware_image.end(), flash.begin()));
            }
            break;
        }
    }
    // Operations that do not transfer GPS data leave the image alone.
    if (op != Op::gps_download && op != Op::gps_upload && op != Op::gps_slot_write) {
        EXPECT_EQ(r.window_image(), gps_before);
    }
}

// Runs the operation once on a fresh window, with the link gone after n bytes (no fault when n
// has no value), and checks everything that must hold however it ended. Fills `clean` when n has
// no value.
void run_case(const Row& row, std::optional<std::size_t> n, Clean& clean) {
    Rig r;
    r.prepare(row.op);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    const std::map<QString, Bytes> files_before = r.files();
    const GpsImage gps_before = r.window_image();
    const Bytes firmware_before = r.firmware_page().decoded_firmware();
    const QString gps_status_before = r.ui.text("gpsStatusLabel");
    const QString software_before = r.ui.text("softwareVersionLabel");
    std::vector<bool> enabled_before;
    for (QWidget* control : r.controls()) enabled_before.push_back(control->isEnabled());

    // The GPS image the window may hold at any moment: the old one or a complete new one.
    std::vector<GpsImage> whole_images{gps_before, Rig::as_downloaded(Rig::sample_image()),
                                       Rig::upload_image(), Rig::committed_image(),
                                       Rig::compass_after_slot_write()};
    int half_images_seen = 0;
    auto check_image = [&] {
        if (std::find(whole_images.begin(), whole_images.end(), r.window_image()) ==
            whole_images.end())
            ++half_images_seen;
    };
    r.dialogs->on_box = [&](const ShownBox&) { check_image(); };
    QObject::connect(&r.page(), &GpsPage::status_changed, &r.page(), [&] { check_image(); });

    // The clean run counts what the host wrote on every port it used: the one open when it
    // started, one a force upload reopens at its speed, and the one a reconnect opens.
    const std::shared_ptr<SerialPort> port_before = r.port();
    const std::size_t written_before = Rig::written(port_before);
    auto ports_used = std::make_shared<PortsUsed>();
    ports_used->add(port_before);
    if (!n) {
        r.on_log_line([ports_used, &r](const std::string&) { ports_used->add(r.link().ser()); });
    }
    if (n) r.unplug_after(*n);
    const double started = r.clock->now();
    r.start(row.op);
    r.ui.settle();  // fails the test when a worker is still running
    const double took = r.clock->now() - started;
    r.dialogs->on_box = nullptr;

    if (!n) {
        r.on_log_line({});
        const std::shared_ptr<SerialPort> port_after = r.port();
        ports_used->add(port_after);
        clean.bytes = 0;
        for (const auto& port : ports_used->all()) clean.bytes += Rig::written(port);
        clean.bytes -= written_before;
        clean.seconds = took;
        clean.shown = r.shown_settings();
        clean.boxes = r.dialogs->boxes();
        if (is_firmware(row.op)) {
            // The byte layout the expectations are built on is what the run sent.
            const FirmwareLayout layout = firmware_layout(row.op == Op::firmware_force);
            // The run keeps its port through the restart: what came after Go went on it too.
            ASSERT_GE(clean.bytes, layout.go_end);
            clean.after_go = clean.bytes - layout.go_end;
            // After the restart: the presence check (force), or a wake and the readout's three
            // and the comparison with the backup.
            EXPECT_EQ(clean.after_go, row.op == Op::firmware_force
                                          ? FRAME
                                          : READOUT_AFTER_GO_BYTES + FIRMWARE_COMPARE_BYTES);
        }
    }
    const Expect e = n ? expected_end(row.op, *n, clean) : Expect{};

    // It ends within the operation's own deadlines.
    EXPECT_LE(took, clean.seconds + row.extra_seconds + 1.0) << "virtual seconds";

    check_report(r, row.op, e, clean, gps_before, gps_status_before, software_before);
    EXPECT_EQ(r.count_new([](const std::string& l) { return l.rfind("Worker error", 0) == 0; }),
              0u);

    // Every control that was enabled before is enabled again, and no busy cursor is left; after
    // a lost connection, "Select firmware file" waits for the next Connect, as after Disconnect.
    const bool lost = link_lost_shown(row.op, e).value_or(r.count_new([](const std::string& l) {
        return l.rfind("Connection lost on SIM0: ", 0) == 0;
    }) > 0);
    const auto controls = r.controls();
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (lost && !r.any_port_open() && controls[i] == r.ui.find("selectFirmwareButton"))
            continue;
        // A force run that finished unticks Force upload, and the mode box follows the tick.
        if (controls[i] == r.ui.find("forceModeCombo") && !r.ui.checked("forceUploadCheck"))
            continue;
        if (enabled_before[i]) {
            EXPECT_TRUE(controls[i]->isEnabled())
                << "control " << i << ", a " << controls[i]->metaObject()->className();
        }
    }
    EXPECT_TRUE(r.workers_idle());
    EXPECT_FALSE(r.ui.find("settingsPage")->testAttribute(Qt::WA_SetCursor));

    // The connection display agrees with the port.
    const bool open = r.any_port_open();
    EXPECT_EQ(r.ui.shows_connected(), open);
    const QString header = r.ui.text("headerStatusLabel");
    if (open) {
        const QString name = QString::fromStdString(r.port()->name());
        EXPECT_EQ(r.link().connected_port_name(), name.toStdString());
        EXPECT_EQ(header, "Connected to " + name);
    } else {
        EXPECT_FALSE(header.startsWith("Connected")) << header.toStdString();
    }

    // No file changed, no image half replaced, the firmware image kept.
    EXPECT_EQ(r.files(), files_before);
    EXPECT_EQ(half_images_seen, 0);
    check_image();
    EXPECT_EQ(half_images_seen, 0) << "gps_data is neither the old image nor a whole new one";
    EXPECT_EQ(r.firmware_page().decoded_firmware(), firmware_before);
}

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class UnplugMatrix : public ::testing::TestWithParam<Row> {};

TEST_P(UnplugMatrix, EveryCutEndsReportedAndRestored) {
    const Row& row = GetParam();
    Clean clean;
    {
        SCOPED_TRACE("clean run");
        run_case(row, std::nullopt, clean);
    }
    ASSERT_FALSE(HasFailure()) << "the clean run must pass before its cuts mean anything";
    ASSERT_GT(clean.bytes, 0u);

    const std::vector<std::size_t> ns = n_values(row.op, clean);
    EXPECT_GE(ns.size(), std::min<std::size_t>(20, clean.bytes + 2));
    for (std::size_t n : ns) {
        SCOPED_TRACE("link gone after " + std::to_string(n) + " of " + std::to_string(clean.bytes) +
                     " bytes");
        run_case(row, n, clean);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, UnplugMatrix, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

// A USB adapter that enumerates again under another name once the new firmware starts: the
// reconnect finds it there.
class ReenumeratingPort : public GpsTest {
  protected:
    ~ReenumeratingPort() override { on_log_line({}); }

    // Connects to SIM0 and selects a firmware file with the image; the readouts have finished.
    void connect_and_select(const Bytes& image) {
        write_bytes(path_in_dir("update.vff"), vff_bytes(image));
        connect_to("SIM0");
        dialogs->file_answers.push_back(path_in_dir("update.vff"));
        ui.click("selectFirmwareButton");
        settle();
        poster->release_delayed();
        settle();
    }
    // The system reports SIM0 and SIM1 as one USB adapter (its name changes when it comes back).
    void same_adapter_on_both() {
        for (const char* name : {"SIM0", "SIM1"}) {
            PortInfo adapter;
            adapter.name = name;
            adapter.vendor_id = 0x0403;
            adapter.product_id = 0x6001;
            adapter.serial_number = "A50285BI";
            facility->set_identity(adapter);
        }
    }
    // Starts the update, confirmed, and lets it run to its end.
    void run_update() {
        dialogs->clear();
        dialogs->ok_answers = {true};
        ui.click("startUpdateButton");
        settle();
    }
};

TEST_F(ReenumeratingPort, TheReconnectFindsTheCompassUnderItsNewName) {
    const Bytes image = image_with_version("02.07", FIRMWARE_IMAGE_SIZE);
    facility->set_listed({"SIM0"});  // SIM1 is not there yet when the run starts
    same_adapter_on_both();
    connect_and_select(image);

    // From the moment Go's address is acknowledged only SIM1 is listed and SIM0 no longer opens.
    const std::string go_command =
        "Bootloader TX: " + hex2(BOOTLOADER_CMD_GO) + " " + hex2(BOOTLOADER_CMD_GO ^ 0xFF);
    auto acks_after_go = std::make_shared<int>(-1);
    on_log_line([this, go_command, acks_after_go](const std::string& line) {
        if (line.find(go_command) != std::string::npos) *acks_after_go = 0;
        if (*acks_after_go < 0 || line.find("Bootloader RX: 0x79") == std::string::npos) return;
        if (++*acks_after_go == 2) {  // the command's, then the address's
            facility->set_listed({"SIM1"});
            facility->set_unopenable({"SIM0"});
        }
    });
    run_update();

    EXPECT_EQ(*acks_after_go, 2);
    EXPECT_EQ(dialogs->boxes(),
              (std::vector<ShownBox>{FIRMWARE_QUESTION, {"info", "Ready", "Upload finished."}}));
    EXPECT_EQ(ui.text("firmwareStatusLabel"), "Upload finished");
    EXPECT_EQ(ui.text("headerStatusLabel"), "Connected to SIM1");
    // The port the window opened last, and holds open, is SIM1 at the application's speed.
    ASSERT_NE(sim_port(), nullptr);
    ASSERT_TRUE(sim_port()->is_open());
    EXPECT_EQ(sim_port()->name(), "SIM1");
    EXPECT_EQ(sim_port()->baudrate(), 57600);
    EXPECT_EQ(facility->opened().back(), "SIM1");
    EXPECT_TRUE(ui.shows_connected());
    EXPECT_TRUE(logged("Serial reopened on SIM1 @ 57600"));
    EXPECT_EQ(ui.text("compassVersionLabel"), "Current compass version 02.07");
    const Bytes flash = model->flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

// The compass's port vanishes after Go, while another port that was there all along stays: that
// port may be a modem or another board (even one on the same kind of adapter), so the restore
// leaves it alone and the window ends "Not connected".
TEST_F(ReenumeratingPort, APortListedBeforeTheRunIsNeverOpened) {
    same_adapter_on_both();
    connect_and_select(image_with_version("02.07", FIRMWARE_IMAGE_SIZE));  // SIM1 is listed too
    on_log_line([this](const std::string& line) {
        if (line.find("Starting new firmware...") == std::string::npos) return;
        facility->set_listed({"SIM1"});
        facility->set_unopenable({"SIM0"});
    });
    run_update();

    const auto opened = facility->opened();
    EXPECT_EQ(std::count(opened.begin(), opened.end(), "SIM1"), 0);
    const auto boxes = dialogs->boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], error_box("Unable to reopen serial port after reset (preferred: SIM0)\n\n"
                                  "The new firmware was written and verified; only the reconnect "
                                  "to the compass failed."));
    EXPECT_EQ(ui.text("headerStatusLabel"), "Not connected");
    EXPECT_FALSE(ui.shows_connected());
    EXPECT_FALSE(any_port_open());
    EXPECT_EQ(ui.text("firmwareStatusLabel"), "Firmware update failed - compass not answering");
}

}  // namespace
}  // namespace q47::test
