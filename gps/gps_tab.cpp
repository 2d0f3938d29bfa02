// The "GPS Locations" tab of the desktop app: the "GPS actions" card (the four whole-image actions,
// status line, upload progress, memory-bank tip, file-name line), the list of the 20 slots and the
// editor of the selected slot. It shows gps_data and fills the editor; the file and transfer
// operations behind its buttons live in app/gps_ops.cpp.
#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/bound_widgets.h"
#include "app/card_controls.h"
#include "app/q47_app.h"
#include "app/styles.h"
#include "gps/gps_image.h"

namespace q47 {

void GpsTabUi::create_values(QObject* owner) {
    gps_slot_var = new StringVar({}, owner);
    gps_name_var = new StringVar({}, owner);
    gps_lat_var = new StringVar({}, owner);
    gps_lon_var = new StringVar({}, owner);
    gps_status_var = new StringVar(QStringLiteral("No GPS data loaded"), owner);
    gps_file_var = new StringVar({}, owner);
    gps_upload_progress_var = new IntVar(0, owner);
}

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

void Q47App::build_gps_tab() {
    auto* page = static_cast<QVBoxLayout*>(gps_tab->layout());
    page->setSpacing(0);

    // The card "GPS actions".
    QGroupBox* actions = add_card(gps_tab, QStringLiteral("GPS actions"));
    actions->setObjectName(QStringLiteral("gpsActionsCard"));
    QFrame* actions_frame = add_card_content(actions);
    auto* actions_column = new QVBoxLayout(actions_frame);
    actions_column->setContentsMargins(0, 0, 0, 0);
    actions_column->setSpacing(0);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(3, 0, 3, 0);
    buttons->setSpacing(3 + 3);
    gps.gps_download_button =
        new QPushButton(QStringLiteral("Download all locations from compass"), actions_frame);
    gps.gps_upload_file_button =
        new QPushButton(QStringLiteral("Upload GPS file to compass"), actions_frame);
    gps.gps_save_button = new QPushButton(QStringLiteral("Save GPS file"), actions_frame);
    gps.gps_open_button = new QPushButton(QStringLiteral("Open GPS file"), actions_frame);
    for (QPushButton* button : {gps.gps_download_button, gps.gps_upload_file_button,
                                gps.gps_save_button, gps.gps_open_button})
        buttons->addWidget(button);
    gps.gps_download_button->setObjectName(QStringLiteral("gpsDownloadButton"));
    gps.gps_upload_file_button->setObjectName(QStringLiteral("gpsUploadButton"));
    gps.gps_save_button->setObjectName(QStringLiteral("gpsSaveFileButton"));
    gps.gps_open_button->setObjectName(QStringLiteral("gpsOpenFileButton"));
    buttons->addStretch(1);
    actions_column->addLayout(buttons);

    gps.gps_status_label = make_status_label(gps.gps_status_var->get(), actions_frame);
    gps.gps_status_label->setObjectName(QStringLiteral("gpsStatusLabel"));
    bind_label(gps.gps_status_label, gps.gps_status_var);
    actions_column->addSpacing(8);
    actions_column->addWidget(gps.gps_status_label);
    actions_column->addSpacing(4);

    gps.gps_upload_progress = new QProgressBar(actions_frame);
    gps.gps_upload_progress->setObjectName(QStringLiteral("gpsUploadProgress"));
    gps.gps_upload_progress->setOrientation(Qt::Horizontal);
    gps.gps_upload_progress->setTextVisible(false);
    set_style_name(gps.gps_upload_progress, "Green");
    bind_progress(gps.gps_upload_progress, gps.gps_upload_progress_var);
    actions_column->addWidget(gps.gps_upload_progress);
    actions_column->addSpacing(6);

    gps.gps_tip_label = new QLabel(
        QStringLiteral("Tip: check on the compass that the correct memory bank is selected before "
                       "saving GPS data"),
        actions_frame);
    gps.gps_tip_label->setObjectName(QStringLiteral("gpsTipLabel"));
    gps.gps_tip_label->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background-color: %2; padding: 1px 3px; }")
            .arg(TIP_TEXT, PLAIN_LABEL_BACKGROUND));
    actions_column->addWidget(gps.gps_tip_label, 0, Qt::AlignLeft);
    actions_column->addSpacing(6);

    gps.gps_file_label = make_status_label(gps.gps_file_var->get(), actions_frame);
    gps.gps_file_label->setObjectName(QStringLiteral("gpsFileLabel"));
    bind_label(gps.gps_file_label, gps.gps_file_var);
    actions_column->addWidget(gps.gps_file_label);

    page->addWidget(actions);
    page->addSpacing(8);

    // The body: "Locations" and "Selected location" side by side in 1 : 2, at their natural
    // height; extra height stays empty below them.
    auto* body = app_frame(gps_tab);
    auto* columns = new QHBoxLayout(body);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(6 + 6);

    QGroupBox* locations = add_card(body, QStringLiteral("Locations"));
    locations->setObjectName(QStringLiteral("gpsLocationsCard"));
    gps.gps_listbox = new GpsListBox(locations);
    gps.gps_listbox->setObjectName(QStringLiteral("gpsList"));
    gps.gps_listbox->setFont(QApplication::font());
    locations->layout()->addWidget(gps.gps_listbox);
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
    gps.gps_slot_entry = add_entry(0, QStringLiteral("Slot:"), gps.gps_slot_var, 10);
    gps.gps_slot_entry->setReadOnly(true);
    // Nothing to type there: Tab passes it by (a click still selects its text to copy).
    gps.gps_slot_entry->setFocusPolicy(Qt::ClickFocus);
    gps.gps_name_entry = add_entry(1, QStringLiteral("Name:"), gps.gps_name_var, 34);
    // The name field stretches across its column from its natural width.
    gps.gps_name_entry->setMaximumWidth(QWIDGETSIZE_MAX);
    grid->removeWidget(gps.gps_name_entry);
    grid->addWidget(gps.gps_name_entry, 1, 1);
    gps.gps_lat_entry = add_entry(2, QStringLiteral("Latitude:"), gps.gps_lat_var, 18);
    gps.gps_lon_entry = add_entry(3, QStringLiteral("Longitude:"), gps.gps_lon_var, 18);
    gps.gps_slot_entry->setObjectName(QStringLiteral("gpsSlotEdit"));
    gps.gps_name_entry->setObjectName(QStringLiteral("gpsNameEdit"));
    gps.gps_lat_entry->setObjectName(QStringLiteral("gpsLatitudeEdit"));
    gps.gps_lon_entry->setObjectName(QStringLiteral("gpsLongitudeEdit"));

    auto* map_cell = new QWidget(editor);
    auto* map_row = new QHBoxLayout(map_cell);
    map_row->setContentsMargins(10, 0, 0, 0);
    gps.gps_show_map_button = new QPushButton(QStringLiteral("Show location on map"), map_cell);
    gps.gps_show_map_button->setObjectName(QStringLiteral("gpsShowMapButton"));
    map_row->addWidget(gps.gps_show_map_button);
    grid->addWidget(map_cell, 2, 2, Qt::AlignLeft);

    auto* write_cell = new QWidget(editor);
    auto* write_row = new QVBoxLayout(write_cell);
    write_row->setContentsMargins(0, 10, 0, 0);
    gps.gps_write_button = new QPushButton(QStringLiteral("Save location to compass"), write_cell);
    gps.gps_write_button->setObjectName(QStringLiteral("gpsWriteSlotButton"));
    write_row->addWidget(gps.gps_write_button);
    grid->addWidget(write_cell, 4, 1, Qt::AlignLeft);
    // When the list makes the row taller, the editor keeps its rows together at the top.
    grid->setRowStretch(5, 1);

    // Both cards fill the row, which is as tall as the taller of them.
    columns->addWidget(selected, 2);
    page->addWidget(body);
    page->addStretch(1);

    connect(gps.gps_download_button, &QPushButton::clicked, this,
            [this] { gps_download_from_compass(); });
    connect(gps.gps_upload_file_button, &QPushButton::clicked, this,
            [this] { gps_upload_file_to_compass(); });
    connect(gps.gps_save_button, &QPushButton::clicked, this, [this] { gps_save_file(); });
    connect(gps.gps_open_button, &QPushButton::clicked, this, [this] { gps_open_file(); });
    connect(gps.gps_show_map_button, &QPushButton::clicked, this, [this] { gps_show_on_map(); });
    connect(gps.gps_write_button, &QPushButton::clicked, this,
            [this] { gps_write_selected_slot(); });
    // The user's selection, by mouse or keyboard; the window's own selections block this signal.
    connect(gps.gps_listbox, &QListWidget::itemSelectionChanged, this,
            [this] { on_gps_slot_selected(); });
    // A click on the row that is already selected changes no selection; it refills the editor
    // all the same, as a user who clicks a row expects.
    connect(gps.gps_listbox, &QListWidget::itemClicked, this, [this] { on_gps_slot_selected(); });
}

int Q47App::gps_list_selected_row() const {
    if (!gps.gps_listbox) return -1;
    const QList<QListWidgetItem*> items = gps.gps_listbox->selectedItems();
    return items.isEmpty() ? -1 : gps.gps_listbox->row(items.front());
}

void Q47App::refresh_gps_list() {
    if (!gps.gps_listbox) return;
    const std::optional<int> remembered = selected_gps_index;
    const QSignalBlocker block(gps.gps_listbox);
    gps.gps_listbox->clear();
    for (int slot = 0; slot < GPS_SLOTS; ++slot)
        gps.gps_listbox->addItem(two_digits(slot + 1) + ' ' +
                                 QString::fromStdString(decode_gps_name(gps_data, slot)));
    if (remembered && *remembered >= 0 && *remembered < gps.gps_listbox->count()) {
        gps.gps_listbox->setCurrentRow(*remembered, QItemSelectionModel::ClearAndSelect);
        gps.gps_listbox->scrollToItem(gps.gps_listbox->item(*remembered));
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

void fill_gps_editor(Q47App& app, int slot) {
    const EditorTexts texts = editor_texts(app.gps_data, slot);
    app.gps.gps_slot_var->set(texts.slot);
    app.gps.gps_name_var->set(texts.name);
    app.gps.gps_lat_var->set(texts.lat);
    app.gps.gps_lon_var->set(texts.lon);
}
}  // namespace

void Q47App::show_gps_image(const GpsImage& image) {
    gps_data = image;
    refresh_gps_list();
    refill_gps_editor();
}

void Q47App::refill_gps_editor() {
    if (selected_gps_index && *selected_gps_index >= 0 && *selected_gps_index < GPS_SLOTS) {
        fill_gps_editor(*this, *selected_gps_index);
        return;
    }
    for (StringVar* var : {gps.gps_slot_var, gps.gps_name_var, gps.gps_lat_var, gps.gps_lon_var})
        var->set(QString());
}

bool Q47App::gps_editor_edited() const {
    if (!selected_gps_index) return true;
    const EditorTexts shown = editor_texts(gps_data, *selected_gps_index);
    return gps.gps_name_var->get() != shown.name || gps.gps_lat_var->get() != shown.lat ||
           gps.gps_lon_var->get() != shown.lon;
}

void Q47App::on_gps_slot_selected() {
    const int row = gps_list_selected_row();
    if (row < 0) return;
    selected_gps_index = row;
    fill_gps_editor(*this, row);
}

void Q47App::reselect_gps_slot(int slot) {
    if (!gps.gps_listbox || slot < 0 || slot >= gps.gps_listbox->count()) return;
    selected_gps_index = slot;
    {
        const QSignalBlocker block(gps.gps_listbox);
        gps.gps_listbox->clearSelection();
        gps.gps_listbox->setCurrentRow(slot, QItemSelectionModel::ClearAndSelect);
        gps.gps_listbox->scrollToItem(gps.gps_listbox->item(slot));
    }
    fill_gps_editor(*this, slot);
}

}  // namespace q47
