// The main window's widgets: the outer frame, the header with the port controls, the two body
// columns, the logo and the hero picture, and the card and warning-note builders.
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPaintEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWindow>
#include <iostream>

#include "app/bound_widgets.h"
#include "app/card_controls.h"
#include "app/connection_dot.h"
#include "app/firmware_page.h"
#include "app/gps_page.h"
#include "app/picture_decode.h"
#include "app/q47_app.h"
#include "app/settings_page.h"
#include "app/styles.h"
#include "app/window_backups.h"
#include "resources/hero_image.h"

namespace q47 {

void HeaderUi::create_values(QObject* owner) {
    port_var = new StringVar({}, owner);
    connected_info_var = new StringVar(QStringLiteral("Not connected"), owner);
    software_version_var = new StringVar(
        QStringLiteral("Q47 DPV software version ") + QString::fromLatin1(VERSION_NOT_READ), owner);
    version_source_var = new StringVar({}, owner);
    settings_progress_var = new IntVar(0, owner);
}

namespace {

// The window as drawn, and its smallest size, where the screen has the room.
constexpr int WINDOW_WIDTH = 1320;
constexpr int WINDOW_HEIGHT = 940;
constexpr int MIN_WIDTH = 1180;
constexpr int MIN_HEIGHT = 860;

// A scroll area that asks its layout for the content's full width: beside it, the other column
// gives way first, and the content scrolls sideways only where the window itself is too narrow.
class FullWidthScrollArea : public QScrollArea {
  public:
    QSize minimumSizeHint() const override {
        QSize hint = QScrollArea::minimumSizeHint();
        if (const QWidget* content = widget()) {
            const int scroll_bar = verticalScrollBar()->sizeHint().width();
            hint.setWidth(content->minimumSizeHint().width() + 2 * frameWidth() + scroll_bar);
        }
        return hint;
    }
};

// The hero picture: shown at its own size where there is room, and scaled down (its proportions
// kept) where there is not. It asks for no room of its own, so on a small or scaled screen its
// column narrows and shortens before a page scrolls sideways or the status card leaves the screen.
class ShrinkingPicture : public QLabel {
  public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override {
        return pixmap().isNull() ? QLabel::minimumSizeHint() : QSize(0, 0);
    }
    // Its width as drawn; its height is what the column has left (the card stretches), so the
    // column never scrolls for the picture's sake.
    QSize sizeHint() const override {
        if (pixmap().isNull()) return QLabel::sizeHint();
        return QSize(QLabel::sizeHint().width(), 0);
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        const QPixmap picture = pixmap();
        const QSize natural = picture.deviceIndependentSize().toSize();
        const QRect room = contentsRect();
        if (picture.isNull() || (natural.width() <= room.width() && natural.height() <= room.height())) {
            QLabel::paintEvent(event);
            return;
        }
        const QSize shown = natural.scaled(room.size(), Qt::KeepAspectRatio);
        if (shown.isEmpty()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QRect target(QPoint(0, 0), shown);
        target.moveCenter(room.center());
        painter.drawPixmap(target, picture);
    }
};

// A frameless scroll area in the window's colour that shows the content at its full size where
// there is room, and scrolls it where there is not.
QScrollArea* scrolling(QWidget* content) {
    auto* area = new FullWidthScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    set_style_name(area, "App");
    set_style_name(area->viewport(), "App");
    area->setWidget(content);
    // No Tab stop of its own: the focus goes to the controls, and the area scrolls to the one
    // that has it.
    area->setFocusPolicy(Qt::NoFocus);
    return area;
}

}  // namespace

void Q47App::show_page(QWidget* tab) {
    for (int i = 0; i < tabs_->count(); ++i) {
        if (tabs_->widget(i)->isAncestorOf(tab) || tabs_->widget(i) == tab) {
            tabs_->setCurrentIndex(i);
            return;
        }
    }
}

void Q47App::fit_window_to_screen(const QRect& available) {
    // What the window's frame (title bar, borders) takes around it: known once it is shown,
    // estimated before.
    QSize frame = root_->frameGeometry().size() - root_->geometry().size();
    if (!root_->isVisible() || frame.isEmpty()) {
        const int border = root_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
        frame = QSize(2 * border, root_->style()->pixelMetric(QStyle::PM_TitleBarHeight) + border);
    }
    const QSize drawn(WINDOW_WIDTH, WINDOW_HEIGHT), drawn_minimum(MIN_WIDTH, MIN_HEIGHT);
    if (available.width() >= drawn.width() + frame.width() &&
        available.height() >= drawn.height() + frame.height()) {
        root_->setMinimumSize(drawn_minimum);
        root_->resize(drawn);
        return;
    }
    // A screen smaller than the drawn window: the window takes what the screen has, its pages
    // scroll, and it can be made smaller still.
    const QSize room = (available.size() - frame).expandedTo(QSize(1, 1));
    root_->setMinimumSize(drawn_minimum.boundedTo(room));
    root_->resize(drawn.boundedTo(room));
    if (root_->isVisible()) root_->move(available.topLeft());
}

void Q47App::follow_screen() {
    QWindow* window = root_->windowHandle();
    if (!window || followed_window_ == window) return;
    followed_window_ = window;
    // Moved to a screen of another size or scale, or that screen's free area changed (a task
    // bar moved): fit again.
    auto watch = [this](QScreen* screen) {
        disconnect(screen_area_connection_);
        if (!screen) return;
        screen_area_connection_ =
            connect(screen, &QScreen::availableGeometryChanged, this,
                    [this](const QRect& area) { fit_window_to_screen(area); });
        fit_window_to_screen(screen->availableGeometry());
    };
    connect(window, &QWindow::screenChanged, this, watch);
    watch(window->screen());
}

void Q47App::build_ui() {
    auto* root_layout = new QVBoxLayout(root_);
    root_layout->setContentsMargins(0, 0, 0, 0);
    // The outer frame stays transparent: the root paints the window's first pixels (the margin
    // around the frame), and the frames inside are opaque.
    main_frame_ = new QFrame(root_);
    set_style_name(main_frame_, "App");
    root_layout->addWidget(main_frame_);

    auto* outer = new QVBoxLayout(main_frame_);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(0);
    build_header(outer);

    auto* body = app_frame();
    auto* body_layout = new QHBoxLayout(body);
    body_layout->setContentsMargins(0, 0, 0, 0);
    body_layout->setSpacing(0);
    QWidget* left = app_frame();
    QWidget* right = app_frame();
    body_layout->addWidget(left, 1);
    body_layout->addWidget(right, 1);
    outer->addSpacing(10);
    outer->addWidget(body, 1);
    outer->addSpacing(8);

    build_left_column(left);
    build_right_column(right);
    // The log starts empty; the window has no log view.
}

void Q47App::build_header(QVBoxLayout* outer) {
    auto* header_frame = app_frame();
    auto* column = new QVBoxLayout(header_frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    outer->addWidget(header_frame);

    // The program's name in large letters stands for the logo: no logo picture is shipped.
    header_.logo_label = new QLabel(QStringLiteral("Q47 DPV"), header_frame);
    header_.logo_label->setObjectName(QStringLiteral("logoLabel"));
    header_.logo_label->setStyleSheet(plain_label_sheet(colors::LOGO_FALLBACK, colors::WINDOW));
    header_.logo_label->setFont(ui_font_semibold(28));
    column->addWidget(header_.logo_label, 0, Qt::AlignLeft);

    header_.subtitle_label = new QLabel(
        QStringLiteral("Desktop utility for settings, GPS locations, and firmware management"),
        header_frame);
    set_style_name(header_.subtitle_label, "SubHeader");
    header_.subtitle_label->setObjectName(QStringLiteral("subtitleLabel"));
    column->addSpacing(6);
    column->addWidget(header_.subtitle_label, 0, Qt::AlignLeft);
    column->addSpacing(12);

    // The port row; neighbouring margins add up, as the gaps below spell out.
    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    auto* port_label = new QLabel(QStringLiteral("Serial port:"), header_frame);
    port_label->setStyleSheet(plain_label_sheet(colors::TEXT, colors::WINDOW));
    port_label->setFont(ui_font(10));
    port_label->setObjectName(QStringLiteral("portLabel"));
    row->addWidget(port_label);
    row->addSpacing(8);
    header_.port_combo = new VarComboBox(header_.port_var, header_frame);
    header_.port_combo->setObjectName(QStringLiteral("portCombo"));
    header_.port_combo->set_width_chars(20);
    row->addWidget(header_.port_combo);
    row->addSpacing(10 + 20);
    header_.connect_button = new QPushButton(QStringLiteral("Connect"), header_frame);
    set_style_name(header_.connect_button, "Accent");
    header_.connect_button->setObjectName(QStringLiteral("connectButton"));
    row->addWidget(header_.connect_button);
    row->addSpacing(3 + 3);
    header_.disconnect_button = new QPushButton(QStringLiteral("Disconnect"), header_frame);
    header_.disconnect_button->setObjectName(QStringLiteral("disconnectButton"));
    row->addWidget(header_.disconnect_button);
    row->addSpacing(3 + 10);
    header_.write_all_button = new QPushButton(QStringLiteral("Save all"), header_frame);
    header_.write_all_button->setObjectName(QStringLiteral("saveAllButton"));
    row->addWidget(header_.write_all_button);
    row->addStretch(1);
    column->addLayout(row);

    header_.refresh_ports_button =
        new QPushButton(QStringLiteral("Refresh serial port list"), header_frame);
    set_style_name(header_.refresh_ports_button, "Small");
    header_.refresh_ports_button->setObjectName(QStringLiteral("refreshPortsButton"));
    auto* refresh_row = new QHBoxLayout();
    refresh_row->setSpacing(0);
    refresh_row->addSpacing(76);
    refresh_row->addWidget(header_.refresh_ports_button);
    refresh_row->addStretch(1);
    column->addSpacing(4 + 6);
    column->addLayout(refresh_row);

    header_.connection_dot = new ConnectionDot(header_frame);
    header_.connection_dot->setObjectName(QStringLiteral("connectionIndicator"));
    column->addSpacing(10);
    column->addWidget(header_.connection_dot, 0, Qt::AlignLeft);
    set_connection_indicator(false);

    header_.header_status_label = new QLabel(header_frame);
    set_style_name(header_.header_status_label, "HeaderStatus");
    header_.header_status_label->setObjectName(QStringLiteral("headerStatusLabel"));
    bind_label(header_.header_status_label, header_.connected_info_var);
    column->addSpacing(4);
    column->addWidget(header_.header_status_label, 0, Qt::AlignLeft);

    connect(header_.connect_button, &QPushButton::clicked, this, [this] { connect_port(); });
    connect(header_.disconnect_button, &QPushButton::clicked, this, [this] { disconnect_port(); });
    connect(header_.write_all_button, &QPushButton::clicked, this,
            [this] { write_all_settings(); });
    connect(header_.refresh_ports_button, &QPushButton::clicked, this, [this] { load_ports(); });
}

void Q47App::build_left_column(QWidget* column) {
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 10, 0);
    tabs_ = new QTabWidget(column);
    tabs_->setObjectName(QStringLiteral("tabs"));
    tabs_->setDocumentMode(false);
    layout->addWidget(tabs_);

    settings_page_ = new SettingsPage(*session_, *dialogs_);
    // Each page scrolls when the window is smaller than the page (a small or scaled screen).
    tabs_->addTab(scrolling(settings_page_), QStringLiteral("Compass Settings"));
    // Made in its scroll area on its tab, so its controls take the styles and fonts they are
    // shown with while they are built.
    QScrollArea* gps_area = scrolling(nullptr);
    tabs_->addTab(gps_area, QStringLiteral("GPS Locations"));
    gps_page_ = new GpsPage(*session_, *dialogs_, gps_area->viewport());
    gps_area->setWidget(gps_page_);
    QScrollArea* firmware_area = scrolling(nullptr);
    tabs_->addTab(firmware_area, QStringLiteral("Update Firmware"));
    firmware_page_ = new FirmwarePage(*session_, *dialogs_, firmware_area->viewport());
    firmware_area->setWidget(firmware_page_);
    connect(firmware_page_, &FirmwarePage::file_selected, this, [this](const QString& version) {
        set_software_version_text(version, VersionSource::file);
        start_version_readout();
    });
    connect(tabs_, &QTabWidget::currentChanged, this, &Q47App::on_tab_changed);

    // The settings page is built once it is in its scroll area, so its controls take the window's
    // named styles and fonts while they are built, and measure themselves as they will be shown.
    settings_page_->build();
    settings_page_->add_file_card_button(add_backups_button(*this, settings_page_));
}

void Q47App::build_right_column(QWidget* outer_column) {
    auto* outer = new QVBoxLayout(outer_column);
    outer->setContentsMargins(10, 0, 0, 0);
    outer->setSpacing(0);
    // The column scrolls as a whole when the window is shorter than its cards.
    QWidget* column = app_frame();
    outer->addWidget(scrolling(column));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QGroupBox* visual = add_card(column, QStringLiteral("Visual"));
    visual->setObjectName(QStringLiteral("visualCard"));
    header_.hero_label = new ShrinkingPicture(visual);
    header_.hero_label->setObjectName(QStringLiteral("heroLabel"));
    header_.hero_label->setStyleSheet(plain_label_sheet(colors::TEXT, colors::CARD));
    header_.hero_label->setAlignment(Qt::AlignCenter);
    visual->layout()->addWidget(header_.hero_label);
    update_hero_image();
    layout->addWidget(visual, 1);
    layout->addSpacing(10);

    QGroupBox* status = add_card(column, QStringLiteral("Status"));
    status->setObjectName(QStringLiteral("statusCard"));
    // What the version below is of (the compass's firmware, or the chosen file), above it.
    header_.version_source_label = new QLabel(status);
    header_.version_source_label->setObjectName(QStringLiteral("softwareVersionSourceLabel"));
    set_style_name(header_.version_source_label, "Status");
    header_.version_source_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    bind_label(header_.version_source_label, header_.version_source_var);
    status->layout()->addWidget(header_.version_source_label);
    header_.status_label = new QLabel(status);
    header_.status_label->setObjectName(QStringLiteral("softwareVersionLabel"));
    set_style_name(header_.status_label, "Status");
    header_.status_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // It wraps rather than hold the column wide on a narrow window.
    header_.status_label->setWordWrap(true);
    bind_label(header_.status_label, header_.software_version_var);
    status->layout()->addWidget(header_.status_label);
    status->layout()->addItem(new QSpacerItem(0, 4, QSizePolicy::Minimum, QSizePolicy::Fixed));
    header_.settings_progress = new QProgressBar(status);
    header_.settings_progress->setObjectName(QStringLiteral("settingsProgress"));
    header_.settings_progress->setTextVisible(false);
    set_style_name(header_.settings_progress, "Green");
    bind_progress(header_.settings_progress, header_.settings_progress_var);
    status->layout()->addWidget(header_.settings_progress);
    layout->addWidget(status);
}

void Q47App::update_hero_image(const char* base64) {
    if (!header_.hero_label) return;
    DecodedPicture decoded = decode_png_base64(base64 ? base64 : HERO_IMAGE_BASE64);
    if (!decoded.image.isNull()) {
        header_.hero_label->setPixmap(QPixmap::fromImage(std::move(decoded.image)));
        return;
    }
    std::cout << "Image load error: " << decoded.error.toStdString() << std::endl;
    header_.hero_label->setPixmap(QPixmap());
    header_.hero_label->setText(QStringLiteral("Hero image unavailable"));
    header_.hero_label->setFont(ui_font(14, QFont::Bold));
    header_.hero_label->setAlignment(Qt::AlignCenter);
}

}  // namespace q47
