// The "GPS Locations" page: its cards and controls, the image it shows and the editor of the
// selected slot, and the operations behind its buttons: committing the editor, the GPS file (save,
// open), the web map, and the three transfers. Checks, dialogs and commits run on the UI thread;
// each transfer's device work runs on the session's worker, which calls the core
// (gps/gps_transfers.h) and hands its results back. The image is only ever replaced whole, on the
// UI thread.
#include "app/gps_page.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <atomic>
#include <memory>

#include "app/bound_widgets.h"
#include "app/card_controls.h"
#include "app/connect_first.h"
#include "app/gps_file_formats.h"
#include "app/observable.h"
#include "app/styles.h"
#include "app/user_dialogs.h"
#include "gps/gps_file.h"
#include "gps/gps_image.h"
#include "gps/gps_transfers.h"
#include "link/error.h"
#include "link/file_io.h"
#include "link/protocol.h"

namespace q47 {

namespace {

constexpr const char* LIST_BACKGROUND = "#f8fafc";
constexpr const char* SELECTED_ROW = "#1565c0";
constexpr const char* TIP_TEXT = "#ff0000";
// The toolkit's plain label look on the flat theme: dark text on the light theme grey.
constexpr const char* PLAIN_LABEL_BACKGROUND = "#dcdad5";

// The slot list: 28 characters wide and 18 rows tall at its natural size, flat, one row at a time.
class GpsListBox : public QListWidget {
  public:
    explicit GpsListBox(QWidget* parent) : QListWidget(parent) {
        setSelectionMode(QAbstractItemView::SingleSelection);
        setFrameShape(QFrame::NoFrame);
        // The selected row: the palette's highlighted text (white) on a blue dark enough to read
        // it (a contrast of 5.6:1), with or without the focus.
        QPalette colours = palette();
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            colours.setColor(group, QPalette::Highlight, QColor(SELECTED_ROW));
            colours.setColor(group, QPalette::HighlightedText, QColor(colors::SELECTED_TEXT));
        }
        setPalette(colours);
        setStyleSheet(QStringLiteral("QListWidget { background-color: %1; color: #1c1c1c;"
                                     " border: none; selection-background-color: %2;"
                                     " selection-color: %3; }"
                                     " QListWidget::item:selected { background-color: %2;"
                                     " color: %3; }")
                          .arg(LIST_BACKGROUND, SELECTED_ROW, colors::SELECTED_TEXT));
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // Rows are as tall as the style draws them, once there are rows to ask.
        const int row = count() > 0 ? sizeHintForRow(0) : metrics.height();
        const int width = 28 * metrics.averageCharWidth() + 2 * frameWidth() + 4;
        const int height = 18 * row + 2 * frameWidth();
        return {width, height};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }
};

QLabel* make_status_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    set_style_name(label, "Status");
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QString two_digits(int number) {
    return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
}

}  // namespace

GpsPage::GpsPage(DeviceSession& session, UserDialogs& dialogs, QWidget* parent)
    : QFrame(parent), session_(session), dialogs_(dialogs) {
    set_style_name(this, "App");
    setObjectName(QStringLiteral("gpsPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);

    gps_slot_var_ = new StringVar({}, this);
    gps_name_var_ = new StringVar({}, this);
    gps_lat_var_ = new StringVar({}, this);
    gps_lon_var_ = new StringVar({}, this);
    gps_status_var_ = new StringVar(QStringLiteral("No GPS data loaded"), this);
    gps_file_var_ = new StringVar({}, this);
    gps_upload_progress_var_ = new IntVar(0, this);
    gps_data_.fill(0);
    gps_status_var_->on_change(this, [this](const QString& text) { emit status_changed(text); });

    build();
    // The list gets its 20 rows from the (still empty) image.
    refresh_gps_list();

    // The session's GPS results.
    connect(&session_, &DeviceSession::gps_downloaded, this, [this](const GpsImage& image) {
        // The new image whole, ahead of the rebuild that shows it.
        show_gps_image(image);
        gps_download_complete_ui();
    });
    connect(&session_, &DeviceSession::gps_upload_progress, this, &GpsPage::on_gps_upload_progress);
    connect(&session_, &DeviceSession::gps_uploaded, this, &GpsPage::on_gps_uploaded);
    connect(&session_, &DeviceSession::gps_slot_written, this, &GpsPage::on_gps_slot_written);
    connect(&session_, &DeviceSession::gps_slot_not_written, this,
            &GpsPage::on_gps_slot_not_written);
}

void GpsPage::log(const QString& message) {
    session_.log().log(message.toStdString());
}

QString GpsPage::status() const {
    return gps_status_var_->get();
}

void GpsPage::show_status(const QString& text) {
    gps_status_var_->set(text);
}

void GpsPage::show_file_line(const QString& text) {
    gps_file_var_->set(text);
}

void GpsPage::show_progress(int percent) {
    gps_upload_progress_var_->set(percent);
}

void GpsPage::compass_answered() {
    if (gps_status_var_->get() == QStringLiteral("Compass not responding"))
        gps_status_var_->set(QString());
}

void GpsPage::upload_presence_checked(Presence presence) {
    if (presence == Presence::answered) {
        gps_upload_chosen_file();
    } else {
        gps_status_var_->set(QStringLiteral("Compass not responding"));
        dialogs_.show_warning(
            QStringLiteral("Warning"),
            QStringLiteral("No active serial port selected") + COMPASS_SILENT_STEP);
    }
}

void GpsPage::show_failed(DeviceSession::State operation, const DeviceFailure& failure) {
    using State = DeviceSession::State;
    if (operation == State::GpsSlotWrite) gps_upload_progress_var_->set(0);
    if (operation == State::GpsUpload) {
        gps_status_var_->set(QStringLiteral("GPS upload failed"));
        gps_upload_progress_var_->set(0);
    } else if (operation == State::GpsSlotWrite && failure.slot) {
        gps_status_var_->set(
            QStringLiteral("Slot %1 not written").arg(*failure.slot + 1, 2, 10, QLatin1Char('0')));
    }
}

std::vector<std::pair<QWidget*, bool>> GpsPage::device_controls(bool held, bool uploading) const {
    return {
        {gps_download_button_, !held},
        {gps_upload_file_button_, !held && !uploading},
        {gps_write_button_, !held},
    };
}

std::vector<std::pair<QWidget*, const char*>> GpsPage::tooltip_texts() const {
    return {
        {gps_download_button_, "Read all GPS locations from the compass into the app."},
        {gps_upload_file_button_,
         "Upload all GPS locations from a GPS file (.q4g) to the compass."},
        {gps_save_button_, "Save the currently loaded GPS locations to a GPS file (.q4g)."},
        {gps_open_button_, "Open a GPS backup file (.q4g) from disk."},
        {gps_show_map_button_, "Open the selected location in a web browser map."},
    };
}

std::vector<std::pair<QWidget*, QString>> GpsPage::controls_in_reading_order() const {
    return {
        {gps_download_button_, {}},
        {gps_upload_file_button_, {}},
        {gps_save_button_, {}},
        {gps_open_button_, {}},
        {gps_upload_progress_, QStringLiteral("GPS upload progress")},
        {gps_listbox_, QStringLiteral("GPS locations")},
        {gps_slot_entry_, QStringLiteral("Slot")},
        {gps_name_entry_, QStringLiteral("Name")},
        {gps_lat_entry_, QStringLiteral("Latitude")},
        {gps_show_map_button_, {}},
        {gps_lon_entry_, QStringLiteral("Longitude")},
        {gps_write_button_, {}},
    };
}

void GpsPage::build() {
    auto* page = static_cast<QVBoxLayout*>(this->layout());
    page->setSpacing(0);

    // The card "GPS actions".
    QGroupBox* actions = add_card(this, QStringLiteral("GPS actions"));
    actions->setObjectName(QStringLiteral("gpsActionsCard"));
    QFrame* actions_frame = add_card_content(actions);
    auto* actions_column = card_layout<QVBoxLayout>(actions_frame);

    QHBoxLayout* buttons = add_card_button_row(actions_column);
    gps_download_button_ =
        new QPushButton(QStringLiteral("Download all locations from compass"), actions_frame);
    gps_upload_file_button_ =
        new QPushButton(QStringLiteral("Upload GPS file to compass"), actions_frame);
    gps_save_button_ = new QPushButton(QStringLiteral("Save GPS file"), actions_frame);
    gps_open_button_ = new QPushButton(QStringLiteral("Open GPS file"), actions_frame);
    for (QPushButton* button :
         {gps_download_button_, gps_upload_file_button_, gps_save_button_, gps_open_button_})
        buttons->addWidget(button);
    gps_download_button_->setObjectName(QStringLiteral("gpsDownloadButton"));
    gps_upload_file_button_->setObjectName(QStringLiteral("gpsUploadButton"));
    gps_save_button_->setObjectName(QStringLiteral("gpsSaveFileButton"));
    gps_open_button_->setObjectName(QStringLiteral("gpsOpenFileButton"));
    buttons->addStretch(1);

    gps_status_label_ = make_status_label(gps_status_var_->get(), actions_frame);
    gps_status_label_->setObjectName(QStringLiteral("gpsStatusLabel"));
    bind_label(gps_status_label_, gps_status_var_);
    actions_column->addSpacing(8);
    actions_column->addWidget(gps_status_label_);
    actions_column->addSpacing(4);

    gps_upload_progress_ = new QProgressBar(actions_frame);
    gps_upload_progress_->setObjectName(QStringLiteral("gpsUploadProgress"));
    gps_upload_progress_->setOrientation(Qt::Horizontal);
    gps_upload_progress_->setTextVisible(false);
    set_style_name(gps_upload_progress_, "Green");
    bind_progress(gps_upload_progress_, gps_upload_progress_var_);
    actions_column->addWidget(gps_upload_progress_);
    actions_column->addSpacing(6);

    gps_tip_label_ = new QLabel(
        QStringLiteral("Tip: check on the compass that the correct memory bank is selected before "
                       "saving GPS data"),
        actions_frame);
    gps_tip_label_->setObjectName(QStringLiteral("gpsTipLabel"));
    gps_tip_label_->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background-color: %2; padding: 1px 3px; }")
            .arg(TIP_TEXT, PLAIN_LABEL_BACKGROUND));
    actions_column->addWidget(gps_tip_label_, 0, Qt::AlignLeft);
    actions_column->addSpacing(6);

    gps_file_label_ = make_status_label(gps_file_var_->get(), actions_frame);
    gps_file_label_->setObjectName(QStringLiteral("gpsFileLabel"));
    bind_label(gps_file_label_, gps_file_var_);
    actions_column->addWidget(gps_file_label_);

    page->addWidget(actions);
    page->addSpacing(8);

    // The body: "Locations" and "Selected location" side by side in 1 : 2, at their natural
    // height; extra height stays empty below them.
    auto* body = app_frame(this);
    auto* columns = new QHBoxLayout(body);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(6 + 6);

    QGroupBox* locations = add_card(body, QStringLiteral("Locations"));
    locations->setObjectName(QStringLiteral("gpsLocationsCard"));
    gps_listbox_ = new GpsListBox(locations);
    gps_listbox_->setObjectName(QStringLiteral("gpsList"));
    gps_listbox_->setFont(QApplication::font());
    locations->layout()->addWidget(gps_listbox_);
    columns->addWidget(locations, 1);

    QGroupBox* selected = add_card(body, QStringLiteral("Selected location"));
    selected->setObjectName(QStringLiteral("gpsEditorCard"));
    QFrame* editor = add_card_content(selected);
    auto* grid = new QGridLayout(editor);
    // Every cell has 4 px on either side and 6 px above and below; neighbours' gaps add up.
    grid->setContentsMargins(4, 6, 4, 6);
    grid->setHorizontalSpacing(4 + 4);
    grid->setVerticalSpacing(6 + 6);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 0);

    auto add_entry = [&](int row, const QString& label, StringVar* var, int chars) {
        grid->addWidget(make_status_label(label, editor), row, 0, Qt::AlignLeft);
        auto* entry = new QLineEdit(editor);
        bind_line_edit(entry, var);
        set_width_chars(entry, chars);
        grid->addWidget(entry, row, 1, Qt::AlignLeft);
        return entry;
    };
    gps_slot_entry_ = add_entry(0, QStringLiteral("Slot:"), gps_slot_var_, 10);
    gps_slot_entry_->setReadOnly(true);
    // Nothing to type there: Tab passes it by (a click still selects its text to copy).
    gps_slot_entry_->setFocusPolicy(Qt::ClickFocus);
    gps_name_entry_ = add_entry(1, QStringLiteral("Name:"), gps_name_var_, 34);
    // The name field stretches across its column from its natural width.
    gps_name_entry_->setMaximumWidth(QWIDGETSIZE_MAX);
    grid->removeWidget(gps_name_entry_);
    grid->addWidget(gps_name_entry_, 1, 1);
    gps_lat_entry_ = add_entry(2, QStringLiteral("Latitude:"), gps_lat_var_, 18);
    gps_lon_entry_ = add_entry(3, QStringLiteral("Longitude:"), gps_lon_var_, 18);
    gps_slot_entry_->setObjectName(QStringLiteral("gpsSlotEdit"));
    gps_name_entry_->setObjectName(QStringLiteral("gpsNameEdit"));
    gps_lat_entry_->setObjectName(QStringLiteral("gpsLatitudeEdit"));
    gps_lon_entry_->setObjectName(QStringLiteral("gpsLongitudeEdit"));

    auto* map_cell = new QWidget(editor);
    auto* map_row = new QHBoxLayout(map_cell);
    map_row->setContentsMargins(10, 0, 0, 0);
    gps_show_map_button_ = new QPushButton(QStringLiteral("Show location on map"), map_cell);
    gps_show_map_button_->setObjectName(QStringLiteral("gpsShowMapButton"));
    map_row->addWidget(gps_show_map_button_);
    grid->addWidget(map_cell, 2, 2, Qt::AlignLeft);

    auto* write_cell = new QWidget(editor);
    auto* write_row = new QVBoxLayout(write_cell);
    write_row->setContentsMargins(0, 10, 0, 0);
    gps_write_button_ = new QPushButton(QStringLiteral("Save location to compass"), write_cell);
    gps_write_button_->setObjectName(QStringLiteral("gpsWriteSlotButton"));
    write_row->addWidget(gps_write_button_);
    grid->addWidget(write_cell, 4, 1, Qt::AlignLeft);
    // When the list makes the row taller, the editor keeps its rows together at the top.
    grid->setRowStretch(5, 1);

    // Both cards fill the row, which is as tall as the taller of them.
    columns->addWidget(selected, 2);
    page->addWidget(body);
    page->addStretch(1);

    connect(gps_download_button_, &QPushButton::clicked, this,
            [this] { gps_download_from_compass(); });
    connect(gps_upload_file_button_, &QPushButton::clicked, this,
            [this] { gps_upload_file_to_compass(); });
    connect(gps_save_button_, &QPushButton::clicked, this, [this] { gps_save_file(); });
    connect(gps_open_button_, &QPushButton::clicked, this, [this] { gps_open_file(); });
    connect(gps_show_map_button_, &QPushButton::clicked, this, [this] { gps_show_on_map(); });
    connect(gps_write_button_, &QPushButton::clicked, this, [this] { gps_write_selected_slot(); });
    // The user's selection, by mouse or keyboard; the window's own selections block this signal.
    connect(gps_listbox_, &QListWidget::itemSelectionChanged, this,
            [this] { on_gps_slot_selected(); });
    // A click on the row that is already selected changes no selection; it refills the editor
    // all the same, as a user who clicks a row expects.
    connect(gps_listbox_, &QListWidget::itemClicked, this, [this] { on_gps_slot_selected(); });
}

int GpsPage::gps_list_selected_row() const {
    if (!gps_listbox_) return -1;
    const QList<QListWidgetItem*> items = gps_listbox_->selectedItems();
    return items.isEmpty() ? -1 : gps_listbox_->row(items.front());
}

void GpsPage::refresh_gps_list() {
    if (!gps_listbox_) return;
    const std::optional<int> remembered = selected_gps_index_;
    const QSignalBlocker block(gps_listbox_);
    gps_listbox_->clear();
    for (int slot = 0; slot < GPS_SLOTS; ++slot)
        gps_listbox_->addItem(two_digits(slot + 1) + ' ' +
                              QString::fromStdString(decode_gps_name(gps_data_, slot)));
    if (remembered && *remembered >= 0 && *remembered < gps_listbox_->count()) {
        gps_listbox_->setCurrentRow(*remembered, QItemSelectionModel::ClearAndSelect);
        gps_listbox_->scrollToItem(gps_listbox_->item(*remembered));
    }
}

namespace {
struct EditorTexts {
    QString slot, name, lat, lon;
};

// The editor's texts for the slot as the list and the image have it.
EditorTexts editor_texts(const GpsImage& image, int slot) {
    const auto [lat, lon] = get_slot_lat_lon(image, slot);
    return {two_digits(slot + 1), QString::fromStdString(decode_gps_name(image, slot)),
            QString::fromStdString(format_gps_coordinate(lat)),
            QString::fromStdString(format_gps_coordinate(lon))};
}

}  // namespace

void GpsPage::fill_gps_editor(int slot) {
    const EditorTexts texts = editor_texts(gps_data_, slot);
    gps_slot_var_->set(texts.slot);
    gps_name_var_->set(texts.name);
    gps_lat_var_->set(texts.lat);
    gps_lon_var_->set(texts.lon);
}

void GpsPage::show_gps_image(const GpsImage& image) {
    gps_data_ = image;
    refresh_gps_list();
    refill_gps_editor();
}

void GpsPage::replace_gps_image(const GpsImage& image) {
    gps_data_ = image;
    refresh_gps_list();
}

void GpsPage::refill_gps_editor() {
    if (selected_gps_index_ && *selected_gps_index_ >= 0 && *selected_gps_index_ < GPS_SLOTS) {
        fill_gps_editor(*selected_gps_index_);
        return;
    }
    for (StringVar* var : {gps_slot_var_, gps_name_var_, gps_lat_var_, gps_lon_var_})
        var->set(QString());
}

bool GpsPage::gps_editor_edited() const {
    if (!selected_gps_index_) return true;
    const EditorTexts shown = editor_texts(gps_data_, *selected_gps_index_);
    return gps_name_var_->get() != shown.name || gps_lat_var_->get() != shown.lat ||
           gps_lon_var_->get() != shown.lon;
}

void GpsPage::on_gps_slot_selected() {
    const int row = gps_list_selected_row();
    if (row < 0) return;
    selected_gps_index_ = row;
    fill_gps_editor(row);
}

void GpsPage::reselect_gps_slot(int slot) {
    if (!gps_listbox_ || slot < 0 || slot >= gps_listbox_->count()) return;
    selected_gps_index_ = slot;
    {
        const QSignalBlocker block(gps_listbox_);
        gps_listbox_->clearSelection();
        gps_listbox_->setCurrentRow(slot, QItemSelectionModel::ClearAndSelect);
        gps_listbox_->scrollToItem(gps_listbox_->item(slot));
    }
    fill_gps_editor(slot);
}

namespace {

const FileFilters GPS_FILE_FILTERS{{QStringLiteral("Q47 DPV GPS file"), QStringLiteral("*.q4g")}};
const QString GPS_FILE_EXTENSION = QStringLiteral(".q4g");
const QString MAP_ADDRESS = QStringLiteral("https://www.google.com/maps?q=%1,%2");

QString text_of(const std::exception& e) {
    return QString::fromStdString(e.what());
}

QString display_name(const QString& path) {
    return QString::fromStdString(file_display_name(path.toStdString()));
}

}  // namespace

std::optional<int> GpsPage::resolve_gps_slot() {
    if (!selected_gps_index_) {
        const int row = gps_list_selected_row();
        if (row >= 0) selected_gps_index_ = row;
    }
    return selected_gps_index_;
}

int GpsPage::update_selected_gps_slot_in_memory() {
    const std::optional<int> slot = resolve_gps_slot();
    if (!slot) throw Error("Select a memory location first");
    q47::update_selected_gps_slot_in_memory(
        gps_data_, *slot,
        GpsEditorTexts{gps_name_var_->get().toStdString(), gps_lat_var_->get().toStdString(),
                       gps_lon_var_->get().toStdString()});
    refresh_gps_list();
    return *slot;
}

void GpsPage::gps_show_on_map() {
    double lat = 0, lon = 0;
    try {
        lat = parse_gps_coordinate(gps_lat_var_->get().toStdString());
        lon = parse_gps_coordinate(gps_lon_var_->get().toStdString());
    } catch (const std::exception&) {
        dialogs_.show_warning(QStringLiteral("Warning"),
                              QStringLiteral("Enter valid latitude and longitude first"));
        return;
    }
    // Written so that not-a-number fails the range tests too.
    if (!(lat >= -90.0 && lat <= 90.0)) {
        dialogs_.show_warning(QStringLiteral("Warning"),
                              QStringLiteral("Latitude must be between -90 and 90"));
        return;
    }
    if (!(lon >= -180.0 && lon <= 180.0)) {
        dialogs_.show_warning(QStringLiteral("Warning"),
                              QStringLiteral("Longitude must be between -180 and 180"));
        return;
    }
    // Only the two formatted numbers go into the address, whatever else was typed.
    const QString lat_text = QString::fromStdString(format_gps_coordinate(lat));
    const QString lon_text = QString::fromStdString(format_gps_coordinate(lon));
    const QString address = MAP_ADDRESS.arg(lat_text, lon_text);
    try {
        dialogs_.open_url(address);
    } catch (const std::exception& e) {
        dialogs_.show_error(QStringLiteral("Error"),
                            QStringLiteral("Unable to open browser: ") + text_of(e));
        return;
    }
    gps_status_var_->set(QStringLiteral("Opened map for %1, %2").arg(lat_text, lon_text));
    log(QStringLiteral("Opened map: ") + address);
}

void GpsPage::gps_save_file() {
    const std::optional<QString> path = dialogs_.ask_save_file(
        QStringLiteral("Save all GPS data to a file"), gps_save_filters(), GPS_FILE_EXTENSION);
    if (!path) return;
    QStringList warnings;
    try {
        // The editor goes into its slot only when the user changed it: committing a slot the
        // editor merely shows would rewrite bytes the editor never shows (the tail, characters
        // outside printable ASCII), and a file opened and saved again stays as it was.
        std::optional<int> committed;
        if (resolve_gps_slot() && gps_editor_edited())
            committed = update_selected_gps_slot_in_memory();
        // A GPS file or GPX, by the name's extension; the earlier file survives a failed or
        // interrupted save.
        const SavedGpsFile saved = save_gps_locations_file(*path, gps_data_);
        warnings = saved.warnings;
        gps_file_var_->set(display_name(*path));
        gps_status_var_->set(committed
                                 ? saved.status + QStringLiteral(" (slot %1 synced from editor)")
                                                      .arg(two_digits(*committed + 1))
                                 : saved.status);
    } catch (const std::exception& e) {
        dialogs_.show_error(QStringLiteral("Error"), text_of(e));
        return;
    }
    if (!warnings.isEmpty())
        dialogs_.show_warning(QStringLiteral("Warning"), warnings.join(QLatin1Char('\n')));
}

void GpsPage::gps_open_file() {
    const std::optional<QString> path =
        dialogs_.ask_open_file(QStringLiteral("Open GPS location file"), gps_open_filters());
    if (!path) return;
    QStringList warnings;
    try {
        // A GPS file, or the waypoints of a GPX file, by the name's extension.
        const OpenedGpsFile opened = open_gps_locations_file(*path);
        show_gps_image(opened.image);
        gps_file_var_->set(display_name(*path));
        gps_status_var_->set(opened.status);
        // The box counts the warnings of a kind; the log keeps each one.
        for (const QString& warning : opened.warnings)
            log(QStringLiteral("GPX import: ") + warning);
        warnings = opened.summary;
    } catch (const std::exception& e) {
        dialogs_.show_error(QStringLiteral("Error"), text_of(e));
        return;
    }
    if (!warnings.isEmpty())
        dialogs_.show_warning(QStringLiteral("Warning"), warnings.join(QLatin1Char('\n')));
}

void GpsPage::gps_download_from_compass() {
    if (!session_.port_is_open()) {
        dialogs_.show_warning(QStringLiteral("Warning"), CONNECT_FIRST_TEXT);
        return;
    }
    session_.download_gps();
}

void GpsPage::gps_download_complete_ui() {
    gps_status_var_->set(QStringLiteral("GPS data downloaded from compass"));
    // The list is now the compass's (also after a slot write's follow-up download): the file line
    // no longer names a file opened before.
    gps_file_var_->set(QStringLiteral("GPS data downloaded from compass"));
    // The new status and list are drawn before the box takes over: the window's pending
    // drawing is done now, and only that, not a repaint of the whole window.
    if (window()->isVisible()) QCoreApplication::sendPostedEvents(window(), QEvent::UpdateRequest);
    dialogs_.show_info(QStringLiteral("Done"), QStringLiteral("Downloading GPS locations done"));
}

void GpsPage::show_compass_not_responding() {
    gps_status_var_->set(QStringLiteral("Compass not responding"));
    dialogs_.show_warning(QStringLiteral("Warning"), CONNECT_FIRST_TEXT);
}

void GpsPage::gps_upload_file_to_compass() {
    if (!session_.port_is_open()) {
        show_compass_not_responding();
        return;
    }
    // The presence check waits up to half a second for a silent compass: on the session's
    // worker, with the upload button held meanwhile, so the window stays live.
    // A session without a worker runs nothing: said at once rather than nothing happening.
    if (!session_.check_presence(DeviceSession::State::CheckingCompass))
        dialogs_.show_error(QStringLiteral("Error"),
                            QStringLiteral("The GPS upload could not be started"));
}

QString GpsPage::gps_upload_status(std::size_t done, std::size_t total, double elapsed) {
    QString text = QString::fromStdString(gps_upload_status_text(done, total));
    // Once the first bytes show the pace, the time the rest will take at it.
    if (done > 0 && done < total && elapsed > 0) {
        const double left = elapsed * static_cast<double>(total - done) / static_cast<double>(done);
        text += QStringLiteral(", about %1 s left").arg(static_cast<long>(left + 0.5));
    }
    return text;
}

void GpsPage::gps_upload_chosen_file() {
    const std::optional<QString> path =
        dialogs_.ask_open_file(QStringLiteral("Open GPS location file"), GPS_FILE_FILTERS);
    if (!path) return;
    GpsImage data{};
    try {
        data = read_gps_upload_file(path->toStdString());
    } catch (const std::exception& e) {
        dialogs_.show_error(QStringLiteral("Error"), text_of(e));
        return;
    }
    if (!session_.upload_gps(data, *path)) {
        dialogs_.show_error(QStringLiteral("Error"),
                            QStringLiteral("The GPS upload could not be started"));
        return;
    }
    // The file line names the file being uploaded, not the one opened before.
    gps_file_var_->set(display_name(*path));
}

void GpsPage::on_gps_upload_progress(std::size_t done, std::size_t total, double elapsed) {
    const QString status = gps_upload_status(done, total, elapsed);
    const int percent = gps_upload_percent(done, total);
    const bool first = done == 0;
    if (first) gps_upload_progress_var_->set(percent);
    gps_status_var_->set(status);
    if (!first) gps_upload_progress_var_->set(percent);
}

void GpsPage::on_gps_uploaded(const GpsImage& image) {
    show_gps_image(image);
    gps_upload_progress_var_->set(100);
    gps_status_var_->set(QStringLiteral("GPS file uploaded to compass"));
    dialogs_.show_info(QStringLiteral("Done"), QStringLiteral("Uploading GPS locations done"));
    log(QStringLiteral("GPS upload finished"));
}

void GpsPage::gps_write_selected_slot() {
    if (!session_.port_is_open()) {
        dialogs_.show_warning(QStringLiteral("Warning"), CONNECT_FIRST_TEXT);
        return;
    }
    if (!resolve_gps_slot()) {
        dialogs_.show_warning(QStringLiteral("Warning"),
                              QStringLiteral("Select a memory location first"));
        return;
    }
    if (!dialogs_.ask_ok_cancel(QStringLiteral("Write GPS location"),
                                QStringLiteral("TIP: Check on the compass that the correct memory "
                                               "bank is selected before writing GPS data.\n\n"
                                               "Continue?")))
        return;
    int slot = 0;
    try {
        slot = update_selected_gps_slot_in_memory();
    } catch (const std::exception& e) {
        dialogs_.show_error(QStringLiteral("Error"), text_of(e));
        return;
    }
    // About 9 s of exchanges with nothing else moving: the page shows the busy cursor (while the
    // session has the write) and the status says what is going on.
    gps_status_var_->set(QStringLiteral("Writing GPS location %1...").arg(two_digits(slot + 1)));
    // The session writes from this copy, never from the live image.
    if (!session_.write_gps_slot(gps_data_, slot)) {
        gps_status_var_->set(QStringLiteral("Slot %1 not written").arg(two_digits(slot + 1)));
        dialogs_.show_error(QStringLiteral("Error"),
                            QStringLiteral("The slot write could not be started"));
    }
}

void GpsPage::on_gps_slot_written(int slot, const GpsImage& image) {
    const QString number = two_digits(slot + 1);
    show_gps_image(image);
    gps_upload_progress_var_->set(100);
    gps_status_var_->set(QStringLiteral("Slot %1 written to compass").arg(number));
    // The box comes first, then the download that shows the compass again with its own.
    dialogs_.show_info(QStringLiteral("Done"),
                       QStringLiteral("GPS location %1 written").arg(number));
    refresh_after(slot);
}

void GpsPage::on_gps_slot_not_written(int slot, const std::optional<GpsImage>& held,
                                      const QString& message) {
    // Bytes read back wrong: the list and the editor show what the compass now holds, read
    // again, rather than what was meant to be written.
    const QString number = two_digits(slot + 1);
    if (held) show_gps_image(*held);
    gps_upload_progress_var_->set(0);
    gps_status_var_->set(
        held ? QStringLiteral("Slot %1 not written as entered - the list shows what the compass "
                              "holds")
                   .arg(number)
             : QStringLiteral("Slot %1 not written as entered").arg(number));
    dialogs_.show_error(QStringLiteral("Error"), message + PARTLY_WRITTEN_NOTE);
    log(QStringLiteral("GPS slot write error: ") + message);
}

void GpsPage::refresh_after(int slot) {
    gps_download_from_compass();
    session_.poster().post_delayed(GPS_RESELECT_DELAY_MS, [page = QPointer<GpsPage>(this), slot] {
        if (page) page->reselect_gps_slot(slot);
    });
    gps_status_var_->set(QStringLiteral("Slot %1 written to compass").arg(two_digits(slot + 1)));
}

}  // namespace q47
