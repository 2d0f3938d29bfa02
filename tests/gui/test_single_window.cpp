// One running window: the open request a second launch sends and its bounds, and the window
// taking a second launch's files (or only coming to the front), a stale socket replaced, and
// connections that send anything but a valid request dropped and logged.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <cstring>
#include <fstream>
#include <future>
#include <string>

#include "app/file_arguments.h"
#include "app/single_instance.h"
#include "app_fixture.h"
#include "gps/gps_file.h"
#include "link/error.h"
#include "sim/sample_gps.h"

namespace q47::test {
namespace {

using State = OpenRequestParse::State;

// A request written byte by byte, apart from the encoder.
QByteArray raw_request(quint32 count, const std::vector<QByteArray>& paths,
                       QByteArray magic = "Q47DPV-OPEN/1\n") {
    // Big-endian, whatever the byte order of the machine: i = 0 shifts by 24 and gives the highest
    // byte first, so 3 becomes 00 00 00 03.
    auto u32 = [](quint32 v) {
        QByteArray b(4, '\0');
        for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
        return b;
    };
    // The count is written as passed in, not taken from paths.size(), so a case can announce 33
    // files and carry none.
    QByteArray out = magic + u32(count);
    // Each path follows its own length in bytes, not characters: "/a" becomes 00 00 00 02 and then
    // the two bytes of the path.
    for (const QByteArray& path : paths) out += u32(static_cast<quint32>(path.size())) + path;
    return out;
}

TEST(OpenRequest, CarriesAbsolutePathsInOrderAndIsIncompleteUntilWhole) {
    // The space, the newline and the Ü matter here. Lengths, not separators, divide the paths, and
    // Ü takes two bytes in UTF-8, so the length sent is greater than the QString's size.
    const QStringList paths{QStringLiteral("/home/diver/reef spots.q4g"),
                            QStringLiteral("/tmp/Überfahrt\nzwei.q47s"), QStringLiteral("/a")};
    const QByteArray request = encode_open_request(paths);
    // Checked against bytes built by hand: a round trip alone would still pass if encoder and
    // parser shared the same mistake.
    EXPECT_EQ(request, raw_request(3, {paths[0].toUtf8(), paths[1].toUtf8(), "/a"}));

    const OpenRequestParse whole = parse_open_request(request);
    ASSERT_EQ(whole.state, State::complete) << whole.problem.toStdString();
    EXPECT_EQ(whole.paths, paths);
    // Every shorter prefix, from no bytes at all up to one byte short, must ask for more instead
    // of being refused, because a stream socket may deliver a request in pieces.
    for (qsizetype cut = 0; cut < request.size(); ++cut)
        EXPECT_EQ(parse_open_request(request.left(cut)).state, State::incomplete) << cut;

    // No files: the window only comes to the front.
    const OpenRequestParse none = parse_open_request(encode_open_request({}));
    // A count of zero is a complete request. An empty path list therefore does not mean that
    // something is missing; the state has to be read first.
    EXPECT_EQ(none.state, State::complete);
    EXPECT_TRUE(none.paths.isEmpty());
}

TEST(OpenRequest, AnythingBeyondItsBoundsIsRefusedAsSoonAsItShows) {
    // The slash and 4095 more bytes make exactly 4096, the longest path accepted. The cases below
    // append one byte to this same path to cross the bound.
    const QByteArray longest = "/" + QByteArray(OPEN_REQUEST_MAX_PATH_BYTES - 1, 'x');
    const std::vector<QByteArray> most(OPEN_REQUEST_MAX_FILES, "/f.q4g");
    EXPECT_EQ(parse_open_request(raw_request(1, {longest})).state, State::complete);
    EXPECT_EQ(parse_open_request(raw_request(OPEN_REQUEST_MAX_FILES, most)).state, State::complete);

    // Each case expects one exact text, which also fixes the order of the checks. The path in "too
    // much" breaks the path bound as well, yet the total size is what gets reported. "Too many
    // files" sends only the count, 33, and must not be left waiting for paths. The NUL case gives
    // its length, 12, because a QByteArray made from a plain C string would end at the zero byte.
    // C0 AF is a two-byte spelling of "/", which UTF-8 forbids.
    const struct {
        const char* what;
        QByteArray bytes;
        QString problem;
    } cases[] = {
        {"garbage", "GET / HTTP/1.1\r\n\r\n", "not an open request"},
        {"a wrong first byte alone", "X", "not an open request"},
        {"too much", raw_request(1, {"/" + QByteArray(70 * 1024, 'x')}), "more than 65536 bytes"},
        {"too many files", raw_request(OPEN_REQUEST_MAX_FILES + 1, {}), "33 files (at most 32)"},
        {"a path too long", raw_request(1, {longest + "x"}), "a path longer than 4096 bytes"},
        {"a relative path", raw_request(1, {"reef.q4g"}), "a relative path"},
        {"a NUL byte", raw_request(1, {QByteArray("/tmp/a\0b.q4g", 12)}), "a path with a NUL byte"},
        {"an overlong UTF-8 form", raw_request(1, {"/tmp/\xC0\xAF.q4g"}),
         "a path that is not valid UTF-8"},
        {"a lone continuation byte", raw_request(1, {"/tmp/\x9B.q4g"}),
         "a path that is not valid UTF-8"},
        {"an empty path", raw_request(1, {""}), "an empty path"},
        {"bytes after the last path", raw_request(1, {"/a"}) + "x", "bytes after the last path"},
    };
    for (const auto& c : cases) {
        const OpenRequestParse parse = parse_open_request(c.bytes);
        EXPECT_EQ(parse.state, State::invalid) << c.what;
        EXPECT_EQ(parse.problem, c.problem) << c.what;
        // A refused request yields no paths, not even those read before the fault was met.
        EXPECT_TRUE(parse.paths.isEmpty()) << c.what;
    }
}

TEST(OpenRequest, ALaunchDoesNotSendWhatTheWindowWouldRefuse) {
    QStringList many;
    // The loop includes its upper bound, so it makes 33 paths, f0 to f32, one more than a request
    // may hold.
    for (int i = 0; i <= OPEN_REQUEST_MAX_FILES; ++i) many << QStringLiteral("/f%1.q4g").arg(i);
    EXPECT_THROW(encode_open_request(many), Error);
    EXPECT_THROW(encode_open_request({QStringLiteral("reef.q4g")}), Error);
    // A slash and 4096 letters are 4097 bytes, one over the limit. The encoder throws instead of
    // cutting the path short.
    EXPECT_THROW(encode_open_request({QStringLiteral("/") + QString(4096, QLatin1Char('x'))}),
                 Error);
}

// The window of a program whose socket lives in a temporary runtime folder.
class SingleWindowTest : public AppTest {
  protected:
    static inline const QString PROGRAM = QStringLiteral("q47dpv-test");

    // Built from the same program name and folder that start_window and second_launch pass on, so
    // all of them meet at one socket.
    QString socket_name() const { return window_socket_name(PROGRAM, runtime.path()); }
    // What a program does at its start, with no files of its own.
    void start_window() {
        // No exit code means that this process is the one to open the window, and it then holds
        // the server that later launches talk to. The claim comes first because
        // open_files_from_desktop is given that server.
        single = claim_single_window(PROGRAM, {}, runtime.path());
        ASSERT_FALSE(single.exit_code);
        ASSERT_TRUE(single.server);
        open_files_from_desktop(app, given_files, single.server.get(), {});
    }
    // A second launch, on a thread of its own while the window runs: its exit code, or none
    // when it would have opened a window itself.
    std::future<std::optional<int>> second_launch(const QStringList& files) {
        // The window handles requests in the event loop of the test's thread, so the launch needs
        // another thread or neither side would get on. The list is captured by value since the
        // call returns before the thread is done. The future of std::async waits in its
        // destructor, so the thread cannot outlive the fixture it reads runtime from.
        return std::async(std::launch::async, [this, files] {
            SingleWindow launch = claim_single_window(PROGRAM, files, runtime.path());
            return launch.exit_code;
        });
    }
    // A client that sends bytes and waits for the window to answer or close; what it answered.
    std::future<QByteArray> send_raw(const QByteArray& bytes, bool stay = false) {
        // The socket name is worked out before the thread starts and captured by value, so the
        // thread uses nothing of the fixture.
        return std::async(std::launch::async, [name = socket_name(), bytes, stay] {
            QLocalSocket socket;
            socket.connectToServer(name);
            // This text differs from an empty answer, so a failed connection cannot pass for a
            // refused request.
            if (!socket.waitForConnected(2000)) return QByteArray("(not connected)");
            socket.write(bytes);
            socket.waitForBytesWritten(2000);
            QByteArray answer;
            // Ends when the window closes the connection or when one wait runs out. The limit
            // applies to each wait, not to the whole exchange.
            while (socket.state() == QLocalSocket::ConnectedState &&
                   socket.waitForReadyRead(stay ? 5000 : 3000))
                answer += socket.readAll();
            // Picks up bytes that arrived together with the close, which the loop would leave
            // unread.
            answer += socket.readAll();
            return answer;
        });
    }
    QString write_gps_file(const QString& name) {
        // The file is the header followed by the sample area. The stream closes as the function
        // returns, so the file is whole on disk before a caller hands its path to a launch.
        const QString path = QDir(files.path()).filePath(name);
        std::ofstream out(path.toStdString(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(GPS_HEADER.data()), GPS_HEADER.size());
        const auto area = sim::sample_gps_area();
        out.write(reinterpret_cast<const char*>(area.data()), area.size());
        return path;
    }
    bool logged_starting(const std::string& prefix) const {
        // rfind with position 0 can match only at the start of the line, which suits log lines
        // whose ending varies, such as those with a path.
        for (const auto& line : log_lines())
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }

    QTemporaryDir runtime;
    QTemporaryDir files;
    // Declared last and so destroyed first: the server goes while its runtime folder still exists.
    SingleWindow single;
};

TEST_F(SingleWindowTest, ASecondLaunchHandsItsFilesToTheRunningWindowWhichComesToTheFront) {
    start_window();
    // Minimized first, so that coming to the front can be seen as a change.
    window->showMinimized();
    const QString reef = write_gps_file("reef.q4g");

    auto launch = second_launch({reef});
    // wait_until keeps the window's events running, which the launch depends on. Calling
    // launch.get() before it would block this thread while the request waits to be handled.
    ASSERT_TRUE(ui.wait_until([this] { return ui.text("gpsFileLabel") == "reef"; }));
    EXPECT_EQ(launch.get(), std::optional<int>(0));
    settle();
    EXPECT_FALSE(window->isMinimized());
    EXPECT_EQ(ui.current_tab(), "GPS Locations");
    EXPECT_EQ(ui.text("gpsStatusLabel"), "GPS file loaded");
    EXPECT_TRUE(dialogs->boxes().empty());

    // With no files it only comes to the front.
    window->showMinimized();
    // Moves off the GPS tab the first launch selected, so the check below can tell that a launch
    // without files leaves the tab alone.
    ui.select_tab("Compass Settings");
    auto plain = second_launch({});
    ASSERT_TRUE(ui.wait_until([this] { return !window->isMinimized(); }));
    EXPECT_EQ(plain.get(), std::optional<int>(0));
    EXPECT_EQ(ui.current_tab(), "Compass Settings");
    EXPECT_TRUE(dialogs->boxes().empty());
}

TEST_F(SingleWindowTest, TheSocketIsTheUsersAloneAndAStaleOneIsReplaced) {
    EXPECT_EQ(QFileInfo(socket_name()).absolutePath(),
              QFileInfo(runtime.path()).absoluteFilePath());
    // The user id is part of the name, which keeps the sockets of two users apart even in a shared
    // folder.
    EXPECT_TRUE(socket_name().contains(QString::number(::getuid())));
    EXPECT_NE(window_socket_name(QStringLiteral("q47dpv"), runtime.path()),
              window_socket_name(QStringLiteral("q47dpv-demo"), runtime.path()));

    // What a crashed window leaves: the socket file, with nobody listening on it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // bind creates the socket file and close does not remove it. As listen is never called, a
    // connection to it is refused, just as after a crash.
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = socket_name().toLocal8Bit();
    // Strictly less, so at least one zero byte of the cleared address stays behind the path as its
    // terminator.
    ASSERT_LT(static_cast<std::size_t>(path.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(socket_name()));

    start_window();
    EXPECT_TRUE(single.server->listening());
    const auto permissions = QFileInfo(socket_name()).permissions();
    // One shared bit is enough to fail: the mask holds read and write for both the group and all
    // others.
    EXPECT_FALSE(permissions &
                 (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther))
        << std::hex << permissions;

    // A whole launch through the new socket shows that it really serves requests, beyond merely
    // reporting that it listens.
    const QString reef = write_gps_file("reef.q4g");
    auto launch = second_launch({reef});
    ASSERT_TRUE(ui.wait_until([this] { return ui.text("gpsFileLabel") == "reef"; }));
    EXPECT_EQ(launch.get(), std::optional<int>(0));
}

TEST_F(SingleWindowTest, AConnectionThatSendsNoValidRequestIsDroppedAndLogged) {
    start_window();
    // Must be well below the client's 5000 ms wait, so that for half a request it is the window
    // that gives up first.
    single.server->set_read_timeout_ms(100);
    const QString reef = write_gps_file("reef.q4g");
    const QByteArray whole = encode_open_request({reef});
    // "Too much" begins with a complete, valid request for a real file, so acting on the first
    // part before the size is known would show up in the label. "Half a request" lacks only its
    // last 3 bytes: nothing in it is wrong, so only the read timeout can end it.
    const struct {
        const char* what;
        QByteArray bytes;
        std::string logged;
    } cases[] = {
        {"garbage", "GET / HTTP/1.1\r\n\r\n", "not an open request"},
        {"too much", whole + QByteArray(70 * 1024, 'x'), "more than 65536 bytes"},
        {"a relative path", raw_request(1, {"reef.q4g"}), "a relative path"},
        {"half a request", whole.left(whole.size() - 3),
         "the request did not arrive whole in time"},
    };
    for (const auto& c : cases) {
        auto answer = send_raw(c.bytes, true);
        const std::string line = "Request from another launch refused: " + c.logged;
        EXPECT_TRUE(ui.wait_until([&] { return logged(line); })) << c.what;
        // A wait of 0 ms only asks whether the client is done, so the window's events go on
        // running between the questions.
        EXPECT_TRUE(ui.wait_until([&] {
            return answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        })) << c.what;
        EXPECT_EQ(answer.get(), QByteArray()) << c.what;  // no acceptance
    }
    settle();
    EXPECT_FALSE(logged_starting("Opening "));
    EXPECT_EQ(ui.text("gpsFileLabel"), "");
    EXPECT_TRUE(dialogs->boxes().empty());

    // The window still takes a valid request after them.
    auto launch = send_raw(whole);
    ASSERT_TRUE(ui.wait_until([this] { return ui.text("gpsFileLabel") == "reef"; }));
    // Acceptance is exactly one byte, and nothing follows it.
    EXPECT_EQ(launch.get(), QByteArray(1, OPEN_REQUEST_ACCEPTED));
}

TEST_F(SingleWindowTest, AWindowWhoseServerCannotListenStillStartsAndSaysSo) {
    // Neither "missing" nor "folder" exists under the runtime folder, so no socket file can be
    // made there.
    const QString nowhere = QDir(runtime.path()).filePath(QStringLiteral("missing/folder"));
    single = claim_single_window(PROGRAM, {}, nowhere);
    ASSERT_FALSE(single.exit_code);
    // The server object is there even when it could not listen, so a caller must ask listening()
    // and not just test the pointer.
    ASSERT_TRUE(single.server);
    EXPECT_FALSE(single.server->listening());

    open_files_from_desktop(app, given_files, single.server.get(), {});
    EXPECT_TRUE(logged_starting("Files from later launches cannot be handed to this window: "));
    connect_to("SIM0");  // the window works as ever
    EXPECT_TRUE(ui.shows_connected());
}

}  // namespace
}  // namespace q47::test
