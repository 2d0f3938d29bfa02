// One running window per user: the open request, the window's server and a launch's hand-over.
#include "app/single_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>
#include <string_view>

#include "link/error.h"
#include "link/utf8.h"

#ifdef Q_OS_WIN
#include <QtCore/qt_windows.h>
#else
#include <unistd.h>
#endif

namespace q47 {

namespace {

// The first bytes of a request, which tell the window within a few bytes whether the sender speaks
// this format. Four bytes of file count follow, then each path as four bytes of length and its
// UTF-8 bytes.
constexpr std::string_view MAGIC = "Q47DPV-OPEN/1\n";

// Most significant byte first, whatever the machine's own order: 258 is written as 00 00 01 02.
void put_u32(QByteArray& out, quint32 value) {
    out.append(static_cast<char>((value >> 24) & 0xFF));
    out.append(static_cast<char>((value >> 16) & 0xFF));
    out.append(static_cast<char>((value >> 8) & 0xFF));
    out.append(static_cast<char>(value & 0xFF));
}

// The caller must have checked that four bytes exist from `at`. The cast to quint8 keeps a byte of
// 0x80 or more from being sign-extended over the bytes already gathered.
quint32 get_u32(const QByteArray& bytes, qsizetype at) {
    quint32 value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<quint8>(bytes[at + i]);
    return value;
}

bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto sequence = utf8_sequence_at(text, i);
        if (!sequence) return false;
        i += sequence->length;
    }
    return true;
}

// Why a path cannot travel in a request, or an empty text when it can.
QString path_problem(std::string_view bytes) {
    // Both the sender and the receiver apply these checks, so a path is refused by the same rules
    // at either end. The length bound counts UTF-8 bytes, not characters.
    if (bytes.empty()) return QStringLiteral("an empty path");
    if (bytes.size() > static_cast<std::size_t>(OPEN_REQUEST_MAX_PATH_BYTES))
        return QStringLiteral("a path longer than %1 bytes").arg(OPEN_REQUEST_MAX_PATH_BYTES);
    if (bytes.find('\0') != std::string_view::npos) return QStringLiteral("a path with a NUL byte");
    // This must come before the conversion below, which would silently put replacement characters
    // in place of bad bytes and so name another file.
    if (!valid_utf8(bytes)) return QStringLiteral("a path that is not valid UTF-8");
    const QString path = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // The running window may have a different working directory, where a relative path would point
    // elsewhere.
    if (!QDir::isAbsolutePath(path)) return QStringLiteral("a relative path");
    return {};
}

OpenRequestParse invalid(const QString& problem) {
    OpenRequestParse parse;
    parse.state = OpenRequestParse::State::invalid;
    parse.problem = problem;
    return parse;
}

}  // namespace

// Throws Error instead of shortening the list or leaving a path out. An empty list is allowed and
// gives just the 14 opening bytes and a zero count, 18 bytes; the single path "/a" makes it 24.
QByteArray encode_open_request(const QStringList& paths) {
    if (paths.size() > OPEN_REQUEST_MAX_FILES)
        throw Error("at most " + std::to_string(OPEN_REQUEST_MAX_FILES) +
                    " files can be handed to the running window at once");
    QByteArray out(MAGIC.data(), static_cast<qsizetype>(MAGIC.size()));
    put_u32(out, static_cast<quint32>(paths.size()));
    for (const QString& path : paths) {
        const QByteArray bytes = path.toUtf8();
        const QString problem = path_problem(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        if (!problem.isEmpty()) throw Error((problem + QStringLiteral(": ") + path).toStdString());
        put_u32(out, static_cast<quint32>(bytes.size()));
        out.append(bytes);
    }
    // Paths that are each within their own bound can still add up to too much, so the whole is
    // measured as well.
    if (out.size() > OPEN_REQUEST_MAX_BYTES)
        throw Error("the file names are too long to hand to the running window (more than " +
                    std::to_string(OPEN_REQUEST_MAX_BYTES) + " bytes)");
    return out;
}

// Keeps nothing between calls: the caller passes everything received so far, from the first byte,
// and calls again with more while the state is incomplete. Paths are filled in only when the state
// is complete.
OpenRequestParse parse_open_request(const QByteArray& bytes) {
    if (bytes.size() > OPEN_REQUEST_MAX_BYTES)
        return invalid(QStringLiteral("more than %1 bytes").arg(OPEN_REQUEST_MAX_BYTES));
    const qsizetype magic_size = static_cast<qsizetype>(MAGIC.size());
    // Only the part that has arrived is compared, so "Q47" waits for more while "GET" is refused
    // at once.
    const qsizetype seen = std::min(bytes.size(), magic_size);
    if (std::string_view(bytes.constData(), static_cast<std::size_t>(seen)) !=
        MAGIC.substr(0, static_cast<std::size_t>(seen)))
        return invalid(QStringLiteral("not an open request"));
    OpenRequestParse parse;  // incomplete until the last path is whole
    qsizetype at = magic_size;
    if (bytes.size() < at + 4) return parse;
    const quint32 count = get_u32(bytes, at);
    at += 4;
    // Refused before any path is read, so a huge count can't keep the window waiting for paths.
    if (count > static_cast<quint32>(OPEN_REQUEST_MAX_FILES))
        return invalid(
            QStringLiteral("%1 files (at most %2)").arg(count).arg(OPEN_REQUEST_MAX_FILES));
    QStringList paths;
    for (quint32 i = 0; i < count; ++i) {
        if (bytes.size() < at + 4) return parse;
        const quint32 length = get_u32(bytes, at);
        at += 4;
        if (length == 0) return invalid(QStringLiteral("an empty path"));
        // The length is judged before its bytes arrive, which also keeps the sums below small.
        if (length > static_cast<quint32>(OPEN_REQUEST_MAX_PATH_BYTES))
            return invalid(
                QStringLiteral("a path longer than %1 bytes").arg(OPEN_REQUEST_MAX_PATH_BYTES));
        if (bytes.size() < at + static_cast<qsizetype>(length)) return parse;
        const std::string_view path(bytes.constData() + at, length);
        at += static_cast<qsizetype>(length);
        const QString problem = path_problem(path);
        if (!problem.isEmpty()) return invalid(problem);
        paths << QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
    }
    // A connection carries one request and nothing after it.
    if (at != bytes.size()) return invalid(QStringLiteral("bytes after the last path"));
    parse.state = OpenRequestParse::State::complete;
    parse.paths = paths;
    return parse;
}

// The window and a later launch must arrive at the same name to meet, so it depends only on the
// program, the user and, outside Windows, the runtime directory.
QString window_socket_name(const QString& program, const QString& runtime_dir) {
#ifdef Q_OS_WIN
    Q_UNUSED(runtime_dir);
    // A pipe name; the server's user-only access option keeps other users out.
    QString user = qEnvironmentVariable("USERNAME");
    // A backslash is not allowed within a pipe's name.
    user.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return program + QStringLiteral("-window-") + user;
#else
    const QString dir = runtime_dir.isEmpty()
                            ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
                            : runtime_dir;
    return QDir(dir).filePath(program + QStringLiteral("-window-%1.socket").arg(::getuid()));
#endif
}

WindowServer::WindowServer(QObject* parent) : QObject(parent) {
    // Takes effect only if set before listen().
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    // The program ends without tearing anything down: the socket file goes when the window
    // closes, so the next start finds no stale one.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, [this] { server_.close(); });
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (server_.hasPendingConnections()) take_connection();
    });
}

bool WindowServer::listen(const QString& name) {
    problem_.clear();
    if (server_.listen(name)) return true;
    if (server_.serverError() == QAbstractSocket::AddressInUseError) {
        // Either a window listens there, or one crashed and left its socket file behind.
        QLocalSocket probe;
        probe.connectToServer(name);
        // An answer proves a live window, whose socket must not be removed. Only when nobody
        // answers within half a second is the name taken as a leftover, removed and tried once
        // more.
        if (probe.waitForConnected(500)) {
            problem_ = QStringLiteral("another window listens on ") + name;
            return false;
        }
        QLocalServer::removeServer(name);
        if (server_.listen(name)) return true;
    }
    problem_ = server_.errorString();
    return false;
}

void WindowServer::take_connection() {
    QLocalSocket* socket = server_.nextPendingConnection();
    if (!socket) return;
    // Owned by the server's side: deleted once it is closed, whatever ends it.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A child of the socket, so it goes when the socket is deleted.
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    auto buffer = std::make_shared<QByteArray>();
    // Shared by the copies of the lambdas below. Whichever outcome comes first sets it, and later
    // signals then do nothing; without it, abort() or the normal close could report a refusal
    // through the disconnected signal.
    auto done = std::make_shared<bool>(false);
    auto drop = [this, socket, done](const QString& why) {
        if (*done) return;
        *done = true;
        emit request_refused(why);
        socket->abort();
        socket->deleteLater();
    };
    connect(timer, &QTimer::timeout, this,
            [drop] { drop(QStringLiteral("the request did not arrive whole in time")); });
    auto read = [this, socket, buffer, done, drop] {
        if (*done) return;
        // Never more than one byte past the bound is kept: that byte is enough to refuse.
        const qint64 room = OPEN_REQUEST_MAX_BYTES + 1 - buffer->size();
        buffer->append(socket->read(std::max<qint64>(room, 1)));
        const OpenRequestParse parse = parse_open_request(*buffer);
        if (parse.state == OpenRequestParse::State::invalid) return drop(parse.problem);
        if (parse.state == OpenRequestParse::State::incomplete) return;
        *done = true;
        const char accepted = OPEN_REQUEST_ACCEPTED;
        socket->write(&accepted, 1);
        socket->flush();
        socket->disconnectFromServer();
        // Emitted after the answer is sent, so the waiting launch isn't held up by whatever
        // opening the files involves.
        emit files_arrived(parse.paths);
    };
    connect(socket, &QLocalSocket::readyRead, this, read);
    connect(socket, &QLocalSocket::disconnected, this,
            [drop] { drop(QStringLiteral("the connection closed before the request was whole")); });
    // Started once and not restarted by arriving data, so a sender that trickles bytes is still
    // cut off.
    timer->start(read_timeout_ms_);
    // Bytes that came before readyRead was connected may bring no further signal.
    if (socket->bytesAvailable() > 0) read();
}

// Blocks the caller. The timeout applies to each wait separately, so the whole call can last
// longer than timeout_ms.
HandOver hand_over_files(const QString& name, const QByteArray& request, int timeout_ms) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeout_ms)) {
        // Only these two errors mean that nobody listens. Any other, such as a timeout, counts as
        // refused, so that a busy window isn't taken for an absent one.
        const auto error = socket.error();
        return error == QLocalSocket::ServerNotFoundError ||
                       error == QLocalSocket::ConnectionRefusedError
                   ? HandOver::no_window
                   : HandOver::refused;
    }
    socket.write(request);
    if (!socket.waitForBytesWritten(timeout_ms)) return HandOver::refused;
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(timeout_ms)) return HandOver::refused;
    }
    char answer = 0;
    if (socket.read(&answer, 1) != 1 || answer != OPEN_REQUEST_ACCEPTED) return HandOver::refused;
    return HandOver::handed;
}

// Ends in one of two ways: with an exit code and no server, when this launch should stop, or with
// a server, when it should become the window.
SingleWindow claim_single_window(const QString& program, const QStringList& paths,
                                 const QString& runtime_dir) {
    SingleWindow claim;
    const QString name = window_socket_name(program, runtime_dir);
    auto end_here = [&](int code, const QString& why) {
        std::fprintf(stderr, "%s: %s\n", qUtf8Printable(program), qUtf8Printable(why));
        claim.exit_code = code;
        claim.server.reset();
        return std::move(claim);
    };
    QByteArray request;
    try {
        // Encoded before looking for a window, so a bad path ends the launch with code 2 even when
        // none is running.
        request = encode_open_request(paths);
    } catch (const std::exception& e) {
        return end_here(2, QString::fromStdString(e.what()));
    }
    const QString not_answering =
        QStringLiteral("a window of %1 is running but did not take the files").arg(program);
    switch (hand_over_files(name, request)) {
        case HandOver::handed:
            claim.exit_code = 0;
            return claim;
        case HandOver::refused:
            return end_here(1, not_answering);
        case HandOver::no_window:
            break;
    }
    claim.server = std::make_unique<WindowServer>();
    // If this fails and the second hand-over isn't accepted either, the claim still carries the
    // server, though it isn't listening, and no exit code is set here.
    if (claim.server->listen(name)) return claim;
    // Another launch may have started listening since the first look: the files go to it.
    if (hand_over_files(name, request) == HandOver::handed) {
        claim.exit_code = 0;
        claim.server.reset();
    }
    return claim;
}

}  // namespace q47
